// ParameterChecker: presence and kind of each parameter named in a rule set.
#include "tane_webapi/param_checker.h"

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

}  // namespace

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
  if (!request || !rules.isObject()) return false;
  const Json::Value& fields = rules["field"];
  if (fields.isNull()) return true;
  if (!fields.isObject()) return false;
  for (const std::string& name : fields.getMemberNames()) {
    const Json::Value& rule = fields[name];
    // A type code beyond int is no known code (and asInt would throw on it).
    if (!rule.isObject() || !rule["type"].isInt()) return false;
    if (!request->HasParam(name)) {
      if (rule["necessary"].isBool() && rule["necessary"].asBool()) return false;
      continue;
    }
    if (!matches(rule["type"].asInt(), request->GetParam(name, Json::Value()))) return false;
  }
  return true;
}
