// ParameterChecker: what each type code admits, and presence of necessary parameters.
#include <gtest/gtest.h>

#include "tane/base/json.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/param_checker.h"
#include "tane_webapi/worker_protocol.h"

namespace {

Json::Value Parse(const char* text) {
  Json::Value v;
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> r(rb.newCharReader());
  std::string err;
  EXPECT_TRUE(r->parse(text, text + strlen(text), &v, &err)) << text;
  return v;
}

TEST(ParameterChecker, TypeCodes) {
  static const struct {
    int code;
    const char* value;
    bool ok;
  } kCases[] = {
      {1, "5", true},
      {1, "-3", true},
      {1, "9223372036854775807", true},
      {1, "18446744073709551615", false},
      {1, "1.5", false},
      {1, "5.0", false},  // a real with an integer value is still a real
      {1, "1e2", false},
      {1, "[5]", false},
      {1, "\"5\"", false},
      {1, "true", false},
      {1, "null", false},
      {4, "\"photo\"", true},
      {4, "\"\"", true},
      {4, "5", false},
      {4, "[\"a\"]", false},
      {5, "true", true},
      {5, "false", true},
      {5, "1", false},
      {5, "\"true\"", false},
      {5, "0", false},
      {5, "null", false},
      {7, "{}", true},
      {7, "{\"a\":1}", true},
      {7, "[]", false},
      {7, "null", false},
      {8, "[]", true},
      {8, "[1,\"a\",{}]", true},
      {8, "{}", false},
      {8, "\"a\"", false},
      {9, "\"a\"", true},
      {9, "[\"a\",\"b\"]", true},
      {9, "[]", true},
      {9, "[\"a\",1]", false},
      {9, "5", false},
      {9, "[null]", false},
      {9, "[[\"a\"]]", false},
      {9, "{\"a\":\"b\"}", false},
      {12, "{}", true},
      {12, "[{},{\"a\":1}]", true},
      {12, "[{},1]", false},
      {12, "\"a\"", false},
      {12, "[[{}]]", false},
      {12, "[{},null]", false},
      {12, "null", false},
      {13, "[{}]", true},
      {13, "[]", true},
      {13, "{}", false},
      {13, "[{},\"a\"]", false},
      {13, "[null]", false},
      {13, "[[]]", false},
      {2, "5", false},
      {0, "5", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
    EXPECT_EQ(ParameterChecker::matches(c.code, Parse(c.value)), c.ok);
    Json::Value rules;
    rules["field"]["p"]["type"] = c.code;
    rules["field"]["p"]["necessary"] = true;
    Json::Value params;
    params["p"] = Parse(c.value);
    TANE::APIRequest req("A", 1, "m", params, "admin");
    EXPECT_EQ(ParameterChecker::check(&req, rules), c.ok);
  }
}

TEST(ParameterChecker, NecessaryAndOptional) {
  Json::Value rules;
  rules["field"]["name"]["type"] = 4;
  rules["field"]["name"]["necessary"] = true;
  rules["field"]["limit"]["type"] = 1;
  rules["field"]["limit"]["necessary"] = false;
  static const struct {
    const char* params;
    bool ok;
  } kCases[] = {
      {"{\"name\":\"a\"}", true},
      {"{\"name\":\"a\",\"limit\":3}", true},
      {"{\"name\":\"a\",\"limit\":\"3\"}", false},  // present optional of the wrong kind
      {"{\"limit\":3}", false},                     // necessary missing
      {"{}", false},
      {"{\"name\":\"a\",\"other\":[1]}", true},  // parameters outside the rules are not checked
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.params);
    TANE::APIRequest req("A", 1, "m", Parse(c.params), "admin");
    EXPECT_EQ(ParameterChecker::check(&req, rules), c.ok);
  }
}

// Rule sets and values a client or a module could get wrong are answered, never thrown on.
TEST(ParameterChecker, MalformedRulesAndDeepValues) {
  static const char* const kRules[] = {
      "{\"field\":{\"n\":{\"type\":33333333333333323}}}",  // beyond int
      "{\"field\":{\"n\":{\"type\":-1}}}",
      "{\"field\":{\"n\":{\"type\":1.5}}}",
      "{\"field\":{\"n\":5}}",
      "{\"field\":[1]}",
  };
  for (const char* text : kRules) {
    SCOPED_TRACE(text);
    TANE::APIRequest req("A", 1, "m", Parse("{\"n\":5}"), "admin");
    EXPECT_FALSE(ParameterChecker::check(&req, Parse(text)));
  }
  // A text nested past the JSON reader's limit is no JSON value: it stays a string.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  Json::Value v = TANE::APIRequest::DecodeParam(deep);
  EXPECT_TRUE(v.isString());
  EXPECT_EQ(v.asString(), deep);
  EXPECT_TRUE(TANE::APIRequest::DecodeParam("[[1]]").isArray());
}

// Text with a NUL or that is not well-formed UTF-8 is refused wherever it stands in a checked
// parameter (a name, an array item, a member or key of an object); later code would cut it
// at the NUL or fold it to U+FFFD, so that two different texts named the same thing.
TEST(ParameterChecker, RefusesNulAndInvalidUtf8) {
  static const struct {
    int code;
    std::string text;  // raw JSON bytes
    bool ok;
  } kCases[] = {
      {4, "\"victim\"", true},
      {4, "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81\"", true},
      {4, "\"victim\\u0000junk\"", false},
      {4, std::string("\"x\0y\"", 5), false},
      {4, "\"\xc3\"", false},              // cut sequence
      {4, "\"\xed\xa0\x80\"", false},      // a surrogate
      {4, "\"\xc0\xaf\"", false},          // overlong "/"
      {4, "\"\xf4\x90\x80\x80\"", false},  // beyond U+10FFFF
      {4, "\"\x80\"", false},              // lone continuation byte
      {9, "[\"a\",\"b\\u0000\"]", false},
      {9, "[\"a\",\"\xff\"]", false},
      {7, "{\"name\":\"a\\u0000b\"}", false},
      {7, "{\"enc_passwd\":\"Short\\u0000-and-then\"}", false},
      {7, "{\"k\\u0000\":1}", false},
      {7, "{\"a\":{\"b\":[\"\xc3\"]}}", false},
      {7, "{\"a\":{\"b\":[\"ok\"]}}", true},
      {13, "[{\"name\":\"u\\u0000\"}]", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.text);
    Json::Value value;
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> r(rb.newCharReader());
    std::string err;
    ASSERT_TRUE(r->parse(c.text.data(), c.text.data() + c.text.size(), &value, &err));
    Json::Value rules;
    rules["field"]["p"]["type"] = c.code;
    rules["field"]["p"]["necessary"] = true;
    Json::Value params;
    params["p"] = value;
    TANE::APIRequest req("A", 1, "m", params, "admin");
    EXPECT_EQ(ParameterChecker::check(&req, rules), c.ok);
  }
}

}  // namespace

namespace {

// Form texts decoded, carried to the worker and checked: a string parameter keeps the text
// as typed, every other kind reads the decoded value, and name=photo and name="photo" agree.
TEST(ParameterChecker, StringParametersKeepTheTextAsTyped) {
  static const struct {
    const char* typed;
    int code;
    bool pass;
    const char* want;  // the value's compact JSON text after the check
  } kCases[] = {
      {"12345678", 4, true, "\"12345678\""},
      {"true", 4, true, "\"true\""},
      {"null", 4, true, "\"null\""},
      {"1.50", 4, true, "\"1.50\""},
      {"-0", 4, true, "\"-0\""},
      {"1e3", 9, true, "\"1e3\""},
      {" 7 ", 4, true, "\" 7 \""},
      {"photo", 4, true, "\"photo\""},
      {"\"photo\"", 4, true, "\"photo\""},
      {"12345678", 1, true, "12345678"},
      {"true", 5, true, "true"},
      {"[\"a\"]", 9, true, "[\"a\"]"},
      {"[1]", 4, false, "[1]"},
      {"{\"a\":1}", 4, false, "{\"a\":1}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    tane::host::WorkerRequest sent;
    sent.api = "A";
    sent.version = 1;
    sent.method = "m";
    sent.module = "/m.so";
    tane::host::SetTextParam(&sent, "p", c.typed);
    const std::string text = tane::host::WorkerRequestText(sent);
    tane::host::WorkerRequest got;
    std::string reason;
    ASSERT_TRUE(tane::host::ParseWorkerRequest(text, &got, &reason)) << reason;
    TANE::APIRequest req(got.api, got.version, got.method, got.params, "admin");
    req.SetTypedTexts(got.texts);
    const std::string rules =
        "{\"field\":{\"p\":{\"type\":" + std::to_string(c.code) + ",\"necessary\":true}}}";
    EXPECT_EQ(c.pass, ParameterChecker::check(&req, Parse(rules.c_str())));
    EXPECT_EQ(c.want, tane::CompactJson(req.GetParam("p", Json::Value())));
  }
  // A value that came as JSON (not typed as text) is not a string: still refused.
  TANE::APIRequest req("A", 1, "m", Parse("{\"p\":12345678}"), "admin");
  EXPECT_FALSE(ParameterChecker::check(&req, Parse("{\"field\":{\"p\":{\"type\":4}}}")));
}

}  // namespace
