// JSON text read in tests.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "tane/base/json.h"

namespace tane_test {

// text as JSON; a test failure (naming the text) when it is not JSON.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(tane::ParseJson(text, &v)) << text;
  return v;
}

}  // namespace tane_test
