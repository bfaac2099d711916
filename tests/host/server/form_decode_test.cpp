// The server's decoders of what a client sends, each against a table of the inputs clients
// and attackers write: URL-encoded fields (escapes, empty and repeated fields, the login's
// name filter), the multipart boundary and parts, and the nesting bound of a JSON value.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/form_decode.h"

namespace {

using tane::host::DecodeForm;
using tane::host::DecodeMultipart;
using tane::host::FormPart;
using tane::host::JsonNestingDepth;
using tane::host::MultipartBoundary;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(DecodeForm, FieldsInOrderWithTheirEscapes) {
  struct Case {
    std::string text;
    Fields fields;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=x+y%20z", {{"a", "x y z"}}},
      {"%61%3D=b%26c", {{"a=", "b&c"}}},  // escaped '=' and '&' are data
      {"a=%4", {{"a", "%4"}}},            // malformed escapes are kept as they are
      {"a=%zz%", {{"a", "%zz%"}}},
      {"a=%00", {{"a", std::string(1, '\0')}}},
      {"a&b=", {{"a", ""}, {"b", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeForm(c.text), c.fields) << c.text;
  }
}

TEST(DecodeForm, OnlyTheNamedFieldsWhenGivenNames) {
  static const char* const kLogin[] = {"method", "account", "passwd", nullptr};
  EXPECT_EQ(DecodeForm("method=login&api=x&account=a%40b&passwd=p+w&account=c", kLogin),
            (Fields{{"method", "login"}, {"account", "a@b"}, {"passwd", "p w"}, {"account", "c"}}));
  EXPECT_EQ(DecodeForm("api=x&version=1", kLogin), Fields{});
}

TEST(MultipartBoundary, FromTheContentType) {
  struct Case {
    std::string type, boundary;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=xyz", "xyz"},
      {"multipart/form-data; boundary=\"a b\"", "a b"},
      {"multipart/form-data; BOUNDARY=q", "q"},
      {"multipart/form-data; charset=utf-8; boundary=k", "k"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=\"open", ""},
      {"multipart/form-data; boundary=" + std::string(201, 'b'), ""},  // longer than any client's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultipartBoundary(c.type), c.boundary) << c.type;
  }
}

TEST(DecodeMultipart, PartsAndMalformedBodies) {
  const std::string field = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::vector<std::string> contents;  // of the parts, when ok
  };
  const Case cases[] = {
      {"two parts",
       "--B\r\n" + field + "1\r\n--B\r\n" + field + "x\r\ny\r\n--B--\r\n",
       true,
       {"1", "x\r\ny"}},
      {"a preamble", "ignored\r\n--B\r\n" + field + "1\r\n--B--", true, {"1"}},
      {"the boundary inside a line", "--B\r\n" + field + "x--By\r\n--B--", true, {"x--By"}},
      {"an empty part", "--B\r\n" + field + "\r\n--B--", true, {""}},
      {"no parts", "--B--", true, {}},
      {"no closing boundary", "--B\r\n" + field + "1", false, {}},
      {"a part without a name", "--B\r\nContent-Type: text/plain\r\n\r\n1\r\n--B--", false, {}},
      {"a head without its end", "--B\r\nContent-Disposition: form-data; name=\"a\"", false, {}},
      {"a longer boundary", "--BX\r\n" + field + "1\r\n--BX--", false, {}},
      {"no boundary at all", "hello", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FormPart> parts;
    ASSERT_EQ(DecodeMultipart(c.body, "B", &parts), c.ok);
    if (!c.ok) continue;
    std::vector<std::string> contents;
    for (const FormPart& p : parts) contents.emplace_back(p.content);
    EXPECT_EQ(contents, c.contents);
  }
  std::vector<FormPart> parts;
  EXPECT_FALSE(DecodeMultipart("--\r\n" + field + "1\r\n----", "", &parts));  // no boundary
}

TEST(DecodeMultipart, NameFileNameAndTypeOfAPart) {
  const std::string body =
      "--B\r\ncontent-disposition: form-data; name=\"password_file_tmp\"; filename=\"k.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nkey\r\n--B\r\n"
      "Content-Disposition: form-data; name=plain\r\n\r\nv\r\n--B--\r\n";
  std::vector<FormPart> parts;
  ASSERT_TRUE(DecodeMultipart(body, "B", &parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "password_file_tmp");
  EXPECT_EQ(parts[0].filename, "k.bin");
  EXPECT_EQ(parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(parts[0].content, "key");
  EXPECT_EQ(parts[1].name, "plain");  // an unquoted name
  EXPECT_EQ(parts[1].filename, "");   // a plain field, not a file
  EXPECT_EQ(parts[1].content, "v");
}

TEST(JsonNestingDepth, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    int depth;
  };
  const Case cases[] = {
      {"", 0},
      {"12", 0},
      {"[1]", 1},
      {"[[{}]]", 3},
      {"{\"a\":[1,{\"b\":[]}]}", 4},
      {"\"[[[\"", 0},              // inside a string
      {"[\"\\\"[[\"]", 1},         // an escaped quote does not end the string
      {"]]][", 1},                 // closing brackets first do not go below zero
      {std::string(65, '['), 65},  // not valid JSON: counted all the same
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNestingDepth(c.text), c.depth) << c.text;
  }
}

}  // namespace
