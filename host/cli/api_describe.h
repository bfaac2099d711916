// `tanectl api describe`: the OpenAPI 3 document of the modules (api_describe.cpp).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace tane {
namespace host {

// args: describe [--module PATH]... [--codes FILE] [--output FILE]. Exit code.
int RunApiCommand(int argc, char** argv);

// The document of the modules at these paths with the sentences of codes. false (with a
// message on standard error) when a module cannot be loaded or described.
bool DescribeModules(const std::vector<std::string>& modules, const Json::Value& codes,
                     Json::Value* doc);

}  // namespace host
}  // namespace tane
