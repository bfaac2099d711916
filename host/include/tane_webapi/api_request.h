// The request and response objects that the host hands to an entry function.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>

namespace TANE {

class APIRequest {
 public:
  APIRequest() = default;
  // params: an object of decoded parameter values.
  APIRequest(std::string api, int version, std::string method, Json::Value params,
             std::string user);
  Json::Value GetParam(const std::string& name, const Json::Value& def) const;
  bool HasParam(const std::string& name) const;
  std::string GetLoginUserName() const { return user_; }
  std::string GetAPIClass() const { return api_; }
  std::string GetAPIMethod() const { return method_; }
  int GetAPIVersion() const { return version_; }
  const Json::Value& GetParams() const { return params_; }
  // A parameter value as it arrives in text: JSON text gives its value, any other text
  // (also an empty one) is that string. Where it gives a number, true, false or null, the
  // caller keeps the text as typed beside (SetTypedTexts), so that a parameter that is a
  // string keeps "12345678" or "1.50" as typed, while name=photo and name="photo" agree.
  static Json::Value DecodeParam(const std::string& text);
  void SetParam(const std::string& name, const Json::Value& value) { params_[name] = value; }
  // The texts as typed of the parameters that came as text and were decoded to something
  // else than a string: {name: text}.
  void SetTypedTexts(const Json::Value& texts) { texts_ = texts; }
  // The parameter as a string: its value when that is a string, else the text it was typed
  // as; false when it is neither.
  bool GetTextParam(const std::string& name, std::string* text) const;

 private:
  std::string api_;
  int version_ = 1;
  std::string method_;
  Json::Value params_{Json::objectValue};
  Json::Value texts_{Json::objectValue};
  std::string user_;
};

class APIResponse {
 public:
  void SetSuccess(const Json::Value& data);
  void SetSuccess(Json::Value&& data);  // the same, taking the data over instead of a copy
  // The same, the data given as its compact JSON text (a long list written row by row, so
  // that no tree of the whole answer is built); GetData() and ToJson() read it back when
  // asked, ToCompactText() and WriteCompactText() write it as it is.
  void SetSuccessText(std::string compactData);
  void SetError(int code, const Json::Value& data);
  // The body that the starting request set (a background child reads it, also after it
  // answered itself).
  Json::Value GetBody() const { return hasParentBody_ ? parentBody_ : GetData(); }
  // Keeps body as what GetBody gives (the response of a background child).
  void SetParentBody(const Json::Value& body) {
    parentBody_ = body;
    hasParentBody_ = true;
  }
  void SetEnableOutput(bool enable) { enableOutput_ = enable; }
  bool IsOutputEnabled() const { return enableOutput_; }

  bool IsAnswered() const { return answered_; }
  bool IsSuccess() const { return success_; }
  int GetErrorCode() const { return code_; }
  const Json::Value& GetData() const;
  // The form error of the handler (section, key), carried into the error answer.
  void SetFormError(const std::string& section, const std::string& key);
  const Json::Value& GetFormError() const { return formError_; }
  // {"success": true, "data": ...} or {"success": false, "error": {"code": N, "errors": ...}}.
  // A null success body leaves "data" out; an error without detail carries the form error
  // as its detail, or null.
  Json::Value ToJson() const;
  // The compact JSON text of ToJson(), written without building the envelope (the answer
  // is not copied): what a worker answers.
  std::string ToCompactText() const;
  // The same text given to write in pieces, in order (a long answer is not copied whole).
  void WriteCompactText(const std::function<void(const char*, size_t)>& write) const;
  // Called after every SetSuccess/SetError (a background task records each answer).
  void SetAnswerHook(std::function<void(const APIResponse&)> hook) { hook_ = std::move(hook); }

 private:
  bool answered_ = false;
  bool success_ = false;
  int code_ = 0;
  mutable Json::Value data_;  // read from dataText_ when first asked for
  std::string dataText_;      // the success data's compact text, when given as text
  mutable bool textRead_ = true;
  Json::Value formError_;
  Json::Value parentBody_;
  bool hasParentBody_ = false;
  bool enableOutput_ = true;
  std::function<void(const APIResponse&)> hook_;
};

}  // namespace TANE
