// The URL encoder: the unreserved set kept, everything else in %XX, and the output's fit.
#include <gtest/gtest.h>

#include "tane/base/cgi.h"

namespace {

TEST(UrlEncode, UnreservedSetAndFit) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {{"Photo_2024-v1.0~", "Photo_2024-v1.0~"},
                {"a b/c", "a%20b%2Fc"},
                {"Ärger", "%C3%84rger"},
                {"\"';%+&=?#", "%22%27%3B%25%2B%26%3D%3F%23"},
                {"", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    char out[64];
    EXPECT_EQ(0, TaneCgiURLEncode(c.in, out, sizeof(out)));
    EXPECT_STREQ(c.out, out);
  }
  char small[4];
  EXPECT_EQ(0, TaneCgiURLEncode("abc", small, 4));
  EXPECT_NE(0, TaneCgiURLEncode("abcd", small, 4));
  EXPECT_NE(0, TaneCgiURLEncode("a b", small, 4));  // "a%20" and the NUL do not fit
  EXPECT_STREQ("", small);
  EXPECT_NE(0, TaneCgiURLEncode(nullptr, small, 4));
}

}  // namespace
