// JSON text: the compact form in which every stored record and every answer of the
// platform and the host is written, and reading a text back.
#pragma once

#include <json/json.h>

#include <string>

namespace tane {

// The compact text of value (no indentation, no newline).
std::string CompactJson(const Json::Value& value);
// Reads text into *value. false (and *value null) when text is not JSON.
bool ParseJson(const std::string& text, Json::Value* value);

}  // namespace tane
