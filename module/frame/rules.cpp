// Rules: a parameter rule set built up field by field and checked by the host's
// ParameterChecker.
#include "frame/rules.h"

#include "tane_webapi/param_checker.h"

namespace tane::module {

Rules::Rules() : rules_(Json::objectValue) { rules_["field"] = Json::Value(Json::objectValue); }

Rules& Rules::Add(const char* name, int type, bool necessary) {
  Json::Value rule(Json::objectValue);
  rule["type"] = type;
  rule["necessary"] = necessary;
  rules_["field"][name] = rule;
  return *this;
}

bool Rules::Check(TANE::APIRequest* request) const {
  return ParameterChecker::check(request, rules_);
}

}  // namespace tane::module
