// ParameterChecker: checks a request's parameters against a rule set
// {"field": {name: {"type": code, "necessary": bool}}}.
// Type codes: 1 integer, 4 string, 5 boolean, 7 object, 8 array, 9 string or array of
// strings, 12 object or array of objects, 13 array of objects.
#pragma once

#include <json/json.h>

#include <vector>

namespace TANE {
class APIRequest;
}

class ParameterChecker {
 public:
  // true when every necessary parameter is present and every present one is of its kind.
  static bool check(TANE::APIRequest* request, const Json::Value& rules);
  // Whether value is of the kind of type code code.
  static bool matches(int code, const Json::Value& value);
  // Describing a method (its API description): while into is set, check only appends the
  // rule set it is given to *into and answers false, so that the method goes no further.
  // One thread's setting; null ends it.
  static void CaptureRules(std::vector<Json::Value>* into);
};
