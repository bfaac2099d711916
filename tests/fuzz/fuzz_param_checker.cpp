// ParameterChecker on any rule set and any parameters: the input is a rule set's JSON, a
// NUL byte, and the parameters' JSON object. Checking never faults.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tane_webapi/api_request.h"
#include "tane_webapi/param_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  if (nul == std::string::npos) return 0;
  Json::Value rules = TANE::APIRequest::DecodeParam(input.substr(0, nul));
  Json::Value params = TANE::APIRequest::DecodeParam(input.substr(nul + 1));
  TANE::APIRequest request("TANE.Fuzz", 1, "check", params, "admin");
  ParameterChecker::check(&request, rules);
  if (params.isObject()) {
    for (const std::string& name : params.getMemberNames()) {
      for (int code : {1, 4, 5, 7, 8, 9, 12, 13, 99}) ParameterChecker::matches(code, params[name]);
    }
  }
  return 0;
}
