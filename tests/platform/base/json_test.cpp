// JSON text: compact writing and reading, byte for byte the text of JsonCpp's stream writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tane/base/json.h"

namespace {

TEST(JsonText, CompactWritingAndReading) {
  Json::Value v;
  v["a"].append(1);
  v["a"].append("x\u00e9");
  v["b"] = Json::Value(Json::objectValue);
  const std::string text = tane::CompactJson(v);
  EXPECT_EQ(R"({"a":[1,"x\u00e9"],"b":{}})", text);
  Json::Value back;
  ASSERT_TRUE(tane::ParseJson(text, &back));
  EXPECT_EQ(v, back);
  back = 7;
  EXPECT_FALSE(tane::ParseJson("{\"a\":", &back));
  EXPECT_TRUE(back.isNull());
}

// The compact text is JsonCpp's stream writer's, byte for byte, for every kind of value:
// texts to escape (control bytes, quotes, DEL, non-ASCII, four-byte and damaged UTF-8, NUL),
// member names to escape, numbers at their limits, reals, holes in arrays, comments.
TEST(JsonText, CompactTextIsTheStreamWritersText) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  std::string every;
  // Zero is left out here; the text with an embedded NUL covers it and needs its explicit length
  // of 10 to reach past that byte.
  for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
  const std::string texts[] = {"",
                               "plain text /path",
                               "q\"b\\s\b\f\n\r\t\x01\x1f\x7f",
                               "x\u00e9\u4e2d\U0001F600",
                               "bad \xff\xfe utf8 \xc3",
                               std::string("nul\0inside", 10),
                               every};
  Json::Value holes(Json::arrayValue);
  // Assigning index 4 gives an array of five elements, where 0 to 3 were never set and read as
  // null.
  holes[4] = 1;
  Json::Value withComments;
  ASSERT_TRUE(
      tane::ParseJson("// head\n{\"a\": 1 /* one */, \"b\": [2, // two\n 3]}", &withComments));
  Json::Value statics(Json::objectValue);
  statics[Json::StaticString("k")] = Json::StaticString("v");
  std::vector<Json::Value> values = {Json::Value(),
                                     true,
                                     false,
                                     0,
                                     Json::Value::minLargestInt,
                                     Json::Value::maxLargestUInt,
                                     0.1,
                                     -0.0,
                                     3.0,
                                     1.5e-7,
                                     1e300,
                                     std::numeric_limits<double>::infinity(),
                                     std::nan(""),
                                     Json::Value(Json::arrayValue),
                                     Json::Value(Json::objectValue),
                                     Json::Value(Json::stringValue),
                                     holes,
                                     withComments,
                                     statics};
  // Gathers all the texts as member names of a single object, each with a one-element array as its
  // value.
  Json::Value all(Json::objectValue);
  // Every text is tried as a bare string and as both name and value of a member. The list starts
  // with 19 values, so a failure trace of 19 + 2n means text n alone and 20 + 2n means it as a
  // member.
  for (const std::string& t : texts) {
    values.emplace_back(t);
    Json::Value keyed(Json::objectValue);
    keyed[t] = t;
    values.push_back(keyed);
    all[t].append(t);
  }
  values.push_back(all);
  Json::Value nested(Json::arrayValue);
  for (const Json::Value& v : values) nested.append(v);
  // Added only after the loop, because growing the vector while iterating over it would invalidate
  // the iterators.
  values.push_back(nested);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Json::writeString(b, values[i]), tane::CompactJson(values[i]));
  }
}

}  // namespace
