// The compact JSON text of a value (no indentation, no newline), as every stored record and
// every answer of the platform and the host is written.
#pragma once

#include <json/json.h>

#include <string>

namespace tane {

std::string CompactJson(const Json::Value& value);

}  // namespace tane
