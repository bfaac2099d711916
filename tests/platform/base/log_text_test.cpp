// Text from outside written into a log line: what is escaped and what is kept.
#include <gtest/gtest.h>

#include <string>

#include "tane/base/log_text.h"

namespace {

TEST(LogText, EscapesWhatCouldMisleadAReaderAndKeepsTheRest) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } kCases[] = {
      {"plain ASCII", "photo /volume1/a b", "photo /volume1/a b"},
      {"line feed and carriage return", "a\nb\rc", "a\\x0ab\\x0dc"},
      {"other C0 controls and DEL", std::string("\x01\x1b[2J\x7f", 6), "\\x01\\x1b[2J\\x7f"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"the backslash itself", "name\\x0aFORGED", "name\\x5cx0aFORGED"},
      {"C1 controls",
       "a\xc2\x85"
       "b\xc2\x9b"
       "c",
       "a\\u0085b\\u009bc"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"bidi override and isolate",
       "\xe2\x80\xae"
       "gpj.exe\xe2\x81\xa6",
       "\\u202egpj.exe\\u2066"},
      {"bidi marks", "\xe2\x80\x8f\xd8\x9c", "\\u200f\\u061c"},
      {"valid non-ASCII kept", "Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\x81 \xc2\xa0",
       "Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\x81 \xc2\xa0"},
      {"stray continuation and bad lead",
       "a\x80"
       "b\xff",
       "a\\x80b\\xff"},
      {"cut sequence at the end", "ab\xe2\x80", "ab\\xe2\\x80"},
      {"cut sequence before ASCII", "\xe2\x80z", "\\xe2\\x80z"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.out, tane::LogText(c.in));
  }
}

}  // namespace
