// ParameterChecker: presence and kind of each parameter named in a rule set.
#include "tane_webapi/param_checker.h"

#include <string>

#include "tane_webapi/api_request.h"

namespace {

// A JSON integer that fits 64 signed bits (what the methods read with asInt/asInt64).
bool IsInteger(const Json::Value& v) {
  return v.type() == Json::intValue || (v.type() == Json::uintValue && v.isInt64());
}

bool AllOf(const Json::Value& array, bool (*pred)(const Json::Value&)) {
  for (const Json::Value& item : array) {
    if (!pred(item)) return false;
  }
  return true;
}

bool IsString(const Json::Value& v) { return v.isString(); }
bool IsObject(const Json::Value& v) { return v.isObject(); }

// Well-formed UTF-8 without NUL: no cut or overlong sequence, no surrogate, nothing beyond
// U+10FFFF. Later steps would cut a text at a NUL or fold a bad byte to U+FFFD, so that two
// different texts would name the same folder.
bool IsCleanText(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    unsigned char c = *p++;
    if (c == 0) return false;
    if (c < 0x80) continue;
    int more;
    unsigned int min, cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

// Every text inside a value (strings, array items, members and member names) is clean.
bool AllTextClean(const Json::Value& v) {
  if (v.isString()) return IsCleanText(v.asString());
  if (v.isArray()) return AllOf(v, AllTextClean);
  if (v.isObject()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!IsCleanText(it.name()) || !AllTextClean(*it)) return false;
    }
  }
  return true;
}

thread_local std::vector<Json::Value>* tCapture = nullptr;

}  // namespace

void ParameterChecker::CaptureRules(std::vector<Json::Value>* into) { tCapture = into; }

bool ParameterChecker::matches(int code, const Json::Value& value) {
  switch (code) {
    case 1:
      return IsInteger(value);
    case 4:
      return value.isString();
    case 5:
      return value.isBool();
    case 7:
      return value.isObject();
    case 8:
      return value.isArray();
    case 9:
      return value.isString() || (value.isArray() && AllOf(value, IsString));
    case 12:
      return value.isObject() || (value.isArray() && AllOf(value, IsObject));
    case 13:
      return value.isArray() && AllOf(value, IsObject);
    default:
      return false;
  }
}

bool ParameterChecker::check(TANE::APIRequest* request, const Json::Value& rules) {
  if (tCapture) {
    tCapture->push_back(rules);
    return false;
  }
  if (!request || !rules.isObject()) return false;
  const Json::Value& fields = rules["field"];
  if (fields.isNull()) return true;
  if (!fields.isObject()) return false;
  // In the order of the names (as getMemberNames gives them), each rule read in place.
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& rule = *it;
    // A type code beyond int is no known code (and asInt would throw on it).
    if (!rule.isObject()) return false;
    static const char kType[] = "type";
    static const char kNecessary[] = "necessary";
    const Json::Value* type = rule.find(kType, kType + sizeof(kType) - 1);
    if (!type || !type->isInt()) return false;
    if (!request->HasParam(name)) {
      const Json::Value* necessary = rule.find(kNecessary, kNecessary + sizeof(kNecessary) - 1);
      if (necessary && necessary->isBool() && necessary->asBool()) return false;
      continue;
    }
    Json::Value value = request->GetParam(name, Json::Value());
    // A string parameter sent as text keeps the text as typed ("12345678", "true"), which
    // the decoding read as another kind of value.
    const int code = type->asInt();
    std::string typed;
    if ((code == 4 || code == 9) && !value.isString() && !value.isArray() &&
        request->GetTextParam(name, &typed)) {
      value = Json::Value(typed);
      request->SetParam(name, value);
    }
    if (!matches(code, value) || !AllTextClean(value)) return false;
  }
  return true;
}
