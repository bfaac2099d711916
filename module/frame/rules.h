// Parameter rule sets, built afresh in each call:
//   Rules().Add("name", kTypeString, true).Check(request)
#pragma once

#include <json/json.h>

namespace TANE {
class APIRequest;
}

namespace tane::module {

enum ParamType : int {
  kTypeInt = 1,
  kTypeString = 4,
  kTypeBool = 5,
  kTypeObject = 7,
  kTypeArray = 8,
  kTypeStringOrArray = 9,
  kTypeObjectOrArray = 12,
  kTypeObjectArray = 13,
};

class Rules {
 public:
  Rules();
  Rules& Add(const char* name, int type, bool necessary);
  const Json::Value& Value() const { return rules_; }
  // ParameterChecker::check(request, rules).
  bool Check(TANE::APIRequest* request) const;

 private:
  Json::Value rules_;
};

}  // namespace tane::module
