// The API description (OpenAPI 3) of loaded modules: every API, version and method of their
// tables, each method's parameters with their kind and whether they are required (the rule
// set the method hands to the parameter checker), and the error codes with the sentences
// of the page's table (web/codes.json).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "tane_webapi/module_table.h"

namespace TANE {

// The rule sets that row's method hands to the parameter checker when called with no
// parameters (it stops at its first check): a JSON array of rule sets. The method runs in
// a child process on the system root scratchRoot (a fresh, empty one), so that nothing it
// does reaches the real system; a method past timeoutSec is killed. false with *error set
// when the child failed.
bool CaptureMethodRules(const APITableRow& row, const std::string& scratchRoot, int timeoutSec,
                        Json::Value* ruleSets, std::string* error);

struct DescribedMethod {
  const APITableRow* row;
  Json::Value ruleSets;   // as CaptureMethodRules gives them
  bool described = true;  // false: CaptureMethodRules failed (the method crashed or hung)
};

// The OpenAPI 3.0 document. codes: {"code": "sentence", ...}; negative codes (the page's
// own) are left out.
Json::Value BuildOpenAPI(const std::vector<DescribedMethod>& methods, const Json::Value& codes);

}  // namespace TANE
