// JSON text read in tests.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>

namespace tane_test {

// text as JSON; a test failure (naming the text) when it is not JSON.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder rb;
  std::istringstream in(text);
  std::string err;
  EXPECT_TRUE(Json::parseFromStream(rb, in, &v, &err)) << text;
  return v;
}

}  // namespace tane_test
