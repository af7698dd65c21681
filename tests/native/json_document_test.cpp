#include "inventory/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

struct FaultCase {
  std::string text;
  std::string error;
};

// Keeps test names short in listings.
inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }


class JsonFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonFaults, ReportsFaultWithPosition) {
  auto parsed = parse_json_text(GetParam().text);
  ASSERT_FALSE(parsed.ok()) << GetParam().text;
  EXPECT_EQ(parsed.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, JsonFaults,
    ::testing::Values(
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"  \n  ", "EOF while parsing a value at line 2 column 2"},
        FaultCase{"hello", "expected value at line 1 column 1"},
        FaultCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        FaultCase{"{}\nx", "trailing characters at line 2 column 1"},
        FaultCase{"{\"a\":1} {}", "trailing characters at line 1 column 9"},
        FaultCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        FaultCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        FaultCase{"[1,]", "trailing comma at line 1 column 4"},
        FaultCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        FaultCase{"\"ab", "EOF while parsing a string at line 1 column 3"},
        FaultCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        FaultCase{"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        FaultCase{"01", "invalid number at line 1 column 2"},
        FaultCase{"1e999", "number out of range at line 1 column 1"}));

TEST(JsonReader, AcceptsWhiteSpaceAroundOneValue) {
  auto parsed = parse_json_text(" \t\r\n{\"a\":[1,-2,3.5,true,null,\"x\"]}\n\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(write_json(parsed.value()), "{\"a\":[1,-2,3.5,true,null,\"x\"]}");
}

TEST(JsonReader, KeepsIntegerKinds) {
  auto parsed = parse_json_text(
      "[0,18446744073709551615,-1,-9223372036854775808,18446744073709551616,2.0,-0]");
  ASSERT_TRUE(parsed.ok());
  const Json& v = parsed.value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_EQ(v[3].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[4].is_number_float());  // beyond 64 bits
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_unsigned());  // "-0" is the integer 0, held as every 0 is
}

TEST(JsonReader, NestsAtMost127Levels) {
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_text(deep_ok).ok());
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto parsed = parse_json_text(too_deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, DecodesEscapesAndKeepsLastDuplicate) {
  auto parsed = parse_json_text(R"({"k":"\u00e9\ud83d\ude00\/\"","k2":1,"k2":2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value()["k"], "\xC3\xA9\xF0\x9F\x98\x80/\"");
  EXPECT_EQ(parsed.value()["k2"], 2);
}

TEST(JsonWriter, SortsKeysByBytesAtEveryDepth) {
  Json value = Json::object();
  value["nameResolved"] = true;
  value["name"] = "a";
  value["Zeta"] = Json{{"b", 1}, {"B", 2}, {"a", Json::array({Json{{"y", 1}, {"x", 2}}})}};
  EXPECT_EQ(write_json(value),
            R"({"Zeta":{"B":2,"a":[{"x":2,"y":1}],"b":1},"name":"a","nameResolved":true})");
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  std::string text = "q\" b\\ /\b\t\n\f\r\x01\x1f\x7f \xC3\xA9\xE2\x80\x94";
  EXPECT_EQ(write_json(Json(text)),
            "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9\xE2\x80\x94\"");
}

TEST(JsonWriter, ReplacesInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(write_json(Json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonEquality, IsKindStrict) {
  auto two = parse_json_text("2").value();
  EXPECT_TRUE(json_equal_strict(two, Json(2)));
  EXPECT_TRUE(json_equal_strict(two, Json(2u)));
  EXPECT_FALSE(json_equal_strict(two, Json(2.0)));
  EXPECT_FALSE(json_equal_strict(parse_json_text("[2.0]").value(), parse_json_text("[2]").value()));
  EXPECT_TRUE(json_equal_strict(parse_json_text(R"({"a":[1,{"b":null}]})").value(),
                                Json{{"a", Json::array({1, Json{{"b", nullptr}}})}}));
  EXPECT_FALSE(json_equal_strict(Json(-1), Json(static_cast<std::uint64_t>(-1))));
  EXPECT_FALSE(json_equal_strict(Json{{"a", 1}}, Json{{"b", 1}}));
}

}  // namespace
}  // namespace quillmere
