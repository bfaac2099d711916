// APIRequest and APIResponse: parameters in, one answer out, in the host's envelope.
#include "tane_webapi/api_request.h"

#include <exception>
#include <string>
#include <memory>
#include <utility>

#include "tane/base/json.h"

namespace TANE {

// Params that are not an object become an empty one, so the lookups below can call find, which
// jsoncpp allows only on an object or null.
APIRequest::APIRequest(std::string api, int version, std::string method, Json::Value params,
                       std::string user)
    : api_(std::move(api)),
      version_(version),
      method_(std::move(method)),
      params_(params.isObject() ? std::move(params) : Json::Value(Json::objectValue)),
      user_(std::move(user)) {}

// Returns a copy. A parameter present with JSON null comes back as null; def stands in only for an
// absent name.
Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& def) const {
  const Json::Value* v = params_.find(name.data(), name.data() + name.size());
  return v ? *v : def;
}

// Text that does not parse as one whole JSON value stays a string: 12 becomes an integer, while
// abc, 12 x and empty text are kept as typed.
Json::Value APIRequest::DecodeParam(const std::string& text) {
  Json::CharReaderBuilder rb;
  rb["failIfExtra"] = true;
  rb["allowComments"] = false;
  rb["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  Json::Value value;
  std::string err;
  // The reader throws on a text nested past its stack limit: such a text is not read as
  // JSON either (the server refuses far shallower ones before a call runs).
  try {
    if (!text.empty() && reader->parse(text.data(), text.data() + text.size(), &value, &err)) {
      return value;
    }
  } catch (const std::exception&) {
  }
  return Json::Value(text);
}

// A value that decoded to something other than a string, such as 12, is looked up in texts_
// instead. With no string there the result is false and *text is untouched, though HasParam is
// true.
bool APIRequest::GetTextParam(const std::string& name, std::string* text) const {
  const Json::Value* v = params_.find(name.data(), name.data() + name.size());
  if (!v) return false;
  if (v->isString()) {
    *text = v->asString();
    return true;
  }
  const Json::Value* typed = texts_.find(name.data(), name.data() + name.size());
  if (!typed || !typed->isString()) return false;
  *text = typed->asString();
  return true;
}

bool APIRequest::HasParam(const std::string& name) const {
  return params_.find(name.data(), name.data() + name.size()) != nullptr;
}

void APIResponse::SetSuccess(const Json::Value& data) {
  // ToCompactText prefers a non-empty dataText_, so text left from an earlier SetSuccessText would
  // be sent in place of data_.
  dataText_.clear();
  textRead_ = true;
  answered_ = true;
  success_ = true;
  code_ = 0;
  data_ = data;
  if (hook_) hook_(*this);
}

void APIResponse::SetSuccess(Json::Value&& data) {
  dataText_.clear();
  textRead_ = true;
  answered_ = true;
  success_ = true;
  code_ = 0;
  data_ = std::move(data);
  // The hook runs last, when every field of the answer is set, because it is handed this object
  // and may read it.
  if (hook_) hook_(*this);
}

// The text is pasted into the envelope unchecked, so it must be one compact JSON value. Parsing
// waits until GetData is called; empty text counts as no data.
void APIResponse::SetSuccessText(std::string compactData) {
  answered_ = true;
  success_ = true;
  code_ = 0;
  data_ = Json::Value();
  dataText_ = std::move(compactData);
  textRead_ = false;
  if (hook_) hook_(*this);
}

// The first call after SetSuccessText parses and stores the result even though the method is
// const. Text that does not parse yields null and is not tried again.
const Json::Value& APIResponse::GetData() const {
  if (!textRead_) {
    textRead_ = true;
    if (!tane::ParseJson(dataText_, &data_)) data_ = Json::Value();
  }
  return data_;
}

void APIResponse::SetError(int code, const Json::Value& data) {
  dataText_.clear();
  textRead_ = true;
  answered_ = true;
  success_ = false;
  code_ = code;
  data_ = data;
  if (hook_) hook_(*this);
}

// Only stores the detail: it neither marks the response answered nor calls the hook. It shows up
// when SetError is given null data.
void APIResponse::SetFormError(const std::string& section, const std::string& key) {
  formError_ = Json::Value(Json::objectValue);
  formError_["section"] = section;
  formError_["key"] = key;
}

Json::Value APIResponse::ToJson() const {
  Json::Value out(Json::objectValue);
  out["success"] = success_;
  if (success_) {
    if (!GetData().isNull()) out["data"] = data_;
    return out;
  }
  Json::Value error(Json::objectValue);
  error["code"] = code_;
  error["errors"] = data_.isNull() ? formError_ : data_;
  out["error"] = error;
  return out;
}

std::string APIResponse::ToCompactText() const {
  // The envelope's members in the order its compact text has them (by name): "data" or
  // "error" before "success", "code" before "errors".
  if (success_ && !dataText_.empty()) return "{\"data\":" + dataText_ + ",\"success\":true}";
  if (success_) {
    // No pending text is left here, so data_ can be read without GetData.
    if (data_.isNull()) return "{\"success\":true}";
    return "{\"data\":" + tane::CompactJson(data_) + ",\"success\":true}";
  }
  return "{\"error\":{\"code\":" + std::to_string(code_) +
         ",\"errors\":" + tane::CompactJson(data_.isNull() ? formError_ : data_) +
         "},\"success\":false}";
}

}  // namespace TANE

namespace TANE {

// Must give the same bytes as ToCompactText; ready text goes out in three writes, which spares
// joining it into another string.
void APIResponse::WriteCompactText(const std::function<void(const char*, size_t)>& write) const {
  if (success_ && !dataText_.empty()) {
    static const char kHead[] = "{\"data\":";
    static const char kTail[] = ",\"success\":true}";
    write(kHead, sizeof(kHead) - 1);
    write(dataText_.data(), dataText_.size());
    write(kTail, sizeof(kTail) - 1);
    return;
  }
  const std::string text = ToCompactText();
  write(text.data(), text.size());
}

}  // namespace TANE
