/*
 * Tests the JSON reader, the selective reading that builds only chosen member paths or hands
 * members to fold callbacks, the writer and strict equality, all through parse_json_text,
 * write_json and json_equal_strict. Most checks compare a selective or folded parse against a
 * whole parse of the same text, so that both accept the same inputs and fail with the same message
 * and position. The fault table feeds a parameterised suite that reruns every case inside skipped
 * and folded members. The remaining tests cover integer kinds, integers beyond 64 bits, depth
 * limits, duplicate keys, key order and escaping in written text.
 */
#include "json/document.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "test_support.h"

namespace quillmere {
namespace {

// One fault case: the text to parse and the exact message expected, which always ends with the
// line and column of the fault.
struct FaultCase {
  std::string text;
  std::string error;
};

// Keeps test names short in listings.
inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }


// Each FaultCase below runs through the three tests of this suite, once as a whole document and
// again wrapped inside members.
class JsonFaults : public ::testing::TestWithParam<FaultCase> {};

// Two paths to build. The "*" step matches every key at its level, as BuildsOnlyTheSelectedMembers
// shows with s1, s2 and s3 all kept.
const JsonSelection kSomeMembers{"/profile/name", "/a/*/setting"};

// Reads a value through the fold interface: objects member by member, a member "skip" unbuilt, a
// member "v" whole, others again as objects (null when they are none). Answers the keys and
// values it met, so that a test sees what was read.
Json fold_everything(JsonValueReader& reader) {
  // Keys and their answers alternate in this array: a skipped key adds only itself, and any other
  // key adds itself followed by one answer.
  Json seen = Json::array();
  const bool is_object = reader.read_object([&](std::string_view key) {
    seen.push_back(std::string(key));
    if (key == "skip") {
      reader.skip_value();
    } else if (key == "v") {
      seen.push_back(reader.read_value());
    } else {
      // Recursion reads any non-object value as well, so a member that is neither "skip" nor "v"
      // is answered with null, as the "c":"d" pair in FoldAnswerStandsInForTheValue shows.
      seen.push_back(fold_everything(reader));
    }
  });
  // Only an object yields the list. Any other value, an empty array included, yields null, so the
  // caller can tell an empty object ([]) from a non-object.
  return is_object ? seen : Json(nullptr);
}

// Answers whether the value was an object, without reading any member.
Json fold_object_or_not(JsonValueReader& reader) {
  // The bool becomes a JSON true or false, so "g":[{}] is answered false even though the array
  // holds an object.
  return reader.read_object([&](std::string_view) { reader.skip_value(); });
}

// A selection that builds /profile/name and gives members f and g to the fold functions. Whatever
// a fold answers is stored in place of the member's value.
const JsonSelection kFolded{{"/profile/name"}, {{"/f", fold_everything}, {"/g", fold_object_or_not}}};

TEST_P(JsonFaults, ReportsFaultWithPosition) {
  auto parsed = parse_json_text(GetParam().text);
  ASSERT_FALSE(parsed.ok()) << GetParam().text;
  // The expected text includes the position, so the fault must be found at the same character, not
  // merely somewhere in the text.
  EXPECT_THAT(parsed, test::FailsWith(GetParam().error));
  // Reading only some members checks the rest just as strictly.
  auto selected = parse_json_text(GetParam().text, kSomeMembers);
  ASSERT_FALSE(selected.ok()) << GetParam().text;
  EXPECT_THAT(selected, test::FailsWith(GetParam().error));
}

// Each fault inside a member that a selection skips, beside one it builds: the same text as a
// whole parse gives.
TEST_P(JsonFaults, SameFaultInsideSkippedMembers) {
  // The first wrapping puts the fault in a top-level member that is not selected, beside the built
  // /profile/name. The second puts it under the wildcard path, next to a selected "setting"
  // member.
  for (const std::string& text : {"{\"profile\":{\"name\":\"n\"},\"skipped\":" + GetParam().text + "}",
                                  "{\"a\":{\"x\":{\"other\":" + GetParam().text + ",\"setting\":1}}}"}) {
    auto whole = parse_json_text(text);
    ASSERT_FALSE(whole.ok()) << text;
    auto selected = parse_json_text(text, kSomeMembers);
    ASSERT_FALSE(selected.ok()) << text;
    // The test compares against the whole parse rather than GetParam().error, because wrapping
    // moves the column of the fault.
    EXPECT_THAT(selected, test::FailsWith(whole.error())) << text;
  }
}

// The same faults where a fold reads the value: built, skipped, or the object's end read past.
TEST_P(JsonFaults, SameFaultInsideFoldedMembers) {
  // The five wrappings cover these cases: a value that fold_everything recurses into, a value it
  // skips, a value it builds with read_value followed by another member, a value read by
  // fold_object_or_not, and a value handed straight to a fold.
  for (const std::string& text : {"{\"f\":{\"k\":" + GetParam().text + "}}",
                                  "{\"f\":{\"k\":{\"skip\":" + GetParam().text + "}}}",
                                  "{\"f\":{\"v\":" + GetParam().text + ",\"k\":1}}",
                                  "{\"g\":" + GetParam().text + "}", "{\"f\":" + GetParam().text + "}"}) {
    auto whole = parse_json_text(text);
    ASSERT_FALSE(whole.ok()) << text;
    auto folded = parse_json_text(text, kFolded);
    ASSERT_FALSE(folded.ok()) << text;
    EXPECT_THAT(folded, test::FailsWith(whole.error())) << text;
  }
}

// Columns count characters from 1 within a line and point at the last character read, or 0 before
// any. For example, "[1,2" reaches EOF after its fourth character, so the fault is at column 4,
// and in "{\"a\":1} {}" the trailing brace is character 9.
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
        FaultCase{"1e999", "number out of range at line 1 column 1"},
        FaultCase{"[0.5e-999]", "number out of range at line 1 column 2"},
        FaultCase{"[" + std::string(400, '9') + "]", "number out of range at line 1 column 2"},
        // Past the lengths below which a number cannot leave the float range unread.
        FaultCase{"[1" + std::string(250, '0') + "e99]", "number out of range at line 1 column 2"},
        FaultCase{"[0." + std::string(250, '0') + "1e-99]", "number out of range at line 1 column 2"},
        FaultCase{"[1e0309]", "number out of range at line 1 column 2"},
        FaultCase{"-", "EOF while parsing a value at line 1 column 1"},
        FaultCase{"[1.]", "invalid number at line 1 column 4"},
        FaultCase{"tru", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"nul1", "expected ident at line 1 column 4"},
        FaultCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        FaultCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        FaultCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        FaultCase{"{1:2}", "key must be a string at line 1 column 2"},
        FaultCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        FaultCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        FaultCase{"\"a long plain run of text before the \x01 control\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 38"},
        FaultCase{"\"a long plain run of text before the bad \xC3 byte\"",
                  "invalid unicode code point at line 1 column 42"}));

// Spaces, tabs, carriage returns and newlines on either side of the single value are accepted and
// dropped from the written text.
TEST(JsonReader, AcceptsWhiteSpaceAroundOneValue) {
  auto parsed = parse_json_text(" \t\r\n{\"a\":[1,-2,3.5,true,null,\"x\"]}\n\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(write_json(parsed.value()), "{\"a\":[1,-2,3.5,true,null,\"x\"]}");
}

TEST(JsonReader, KeepsIntegerKinds) {
  // The values run from the largest unsigned 64-bit integer and the smallest signed one to one
  // more than the unsigned maximum, which needs more than 64 bits.
  auto parsed = parse_json_text(
      "[0,18446744073709551615,-1,-9223372036854775808,18446744073709551616,2.0,-0]");
  ASSERT_TRUE(parsed.ok());
  const Json& v = parsed.value();
  // Non-negative integers are held as unsigned. Only negative ones take the signed kind, as v[2]
  // shows.
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_EQ(v[3].get<std::int64_t>(), INT64_MIN);
  // 2^64 cannot be held in a 64-bit kind, so it is kept as a big integer that does not count as a
  // number.
  EXPECT_TRUE(is_big_integer(v[4]) && !v[4].is_number());  // beyond 64 bits: no 64-bit kind
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_unsigned());  // "-0" is the integer 0, held as every 0 is
}

// Each '[' adds one level. The 128th opening bracket, at column 128, is where the limit is
// reported.
TEST(JsonReader, NestsAtMost127Levels) {
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_text(deep_ok).ok());
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto parsed = parse_json_text(too_deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_THAT(parsed, test::FailsWith("recursion limit exceeded at line 1 column 128"));
}

TEST(JsonReader, DecodesEscapesAndKeepsLastDuplicate) {
  // The escapes include a surrogate pair, which must be joined into one code point, and the key k2
  // appears twice.
  auto parsed = parse_json_text(R"({"k":"\u00e9\ud83d\ude00\/\"","k2":1,"k2":2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value()["k"], "\xC3\xA9\xF0\x9F\x98\x80/\"");
  // When a key is repeated, the later value replaces the earlier one.
  EXPECT_EQ(parsed.value()["k2"], 2);
}

TEST(JsonReader, DepthLimitHoldsInSkippedMembers) {
  // The outer object counts as a level, so 126 arrays inside it make 127 levels, which passes,
  // while 127 arrays make 128, which fails even though the member is never built.
  const std::string deep_ok = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(parse_json_text(deep_ok, kSomeMembers).ok());
  const std::string too_deep = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  auto parsed = parse_json_text(too_deep, kSomeMembers);
  auto whole = parse_json_text(too_deep);
  ASSERT_FALSE(whole.ok());
  EXPECT_THAT(parsed, test::FailsWith(whole.error()));
}

// Values a selection skips, sound and faulty, in the forms the skipping settles quickly and those it
// leaves to the full reading: the same acceptance and the same fault as a whole parse, and a sound
// value left at its very end, which a fault just after it shows.
TEST(JsonSelection, SkippedValuesReadAsStrictlyAsWhole) {
  // Only /keep is built, so every value under "skip" is read purely to check it and find where it
  // ends.
  const JsonSelection keep{"/keep"};
  // Texts put together by appending, which keeps mingw's compiler from a false overlap warning.
  const auto around = [](std::string_view before, std::string_view value, std::string_view after) {
    std::string text(before);
    text += value;
    text += after;
    return text;
  };
  // Each value is placed both where skipping can settle it quickly and where a full reading is
  // needed. 125 nested arrays inside the two wrapping objects reach the 127-level limit exactly,
  // and 126 go one level past it.
  const std::string tricky[] = {
      // sound
      " { \"a\" : [ 1 , { } , [ ] , \"x\" ] , \"b\" : { \"c\" : null } } ", "[[[[]]],{\"\":{}}]",
      R"("\"\\\/\b\f\n\r\t\u00e9\u00E9\ud83d\ude00\uD83D\uDE00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 plain\"",
      "[-0,0,0.5,-1.25,1e5,1E+5,-1.5e-3,9223372036854775807,1234567890123456789,18446744073709551616]",
      around("[1.", std::string(297, '1'), "]"), around("[1.", std::string(298, '1'), "]"),
      "[true,false,null]", "true", "null", "-0", "12", std::string(125, '[') + std::string(125, ']'),
      // faulty
      std::string(126, '[') + std::string(126, ']'), "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{,}", "[,1]", "{\"a\":}",
      "[tru]", "[nulll]", "[-]", "[01]", "[-01]", "[1.]", "[1.e5]", "[1e]", "[1e+]", "[.5]", "[+1]", "[1e400]",
      around("[", std::string(20, '9'), "0]"), "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"", "\"\\u12\"",
      "\"\\q\"", "\"\\", "\"\xC3\"", "\"\xF8\x88\x80\x80\x80\"", "\"a\x1F\"", "[1 2]", "{\"a\":1 \"b\":2}",
      "[\"a\"", "{\"a\":[", "{\"a\"", "{\"a\":{}", "[1,", "[]]", "{1:2}"};
  for (const std::string& value : tricky) {
    // The four wrappings are: followed by another member; followed by a member and a trailing
    // comma, whose fault position shows where the skip stopped; as the last member; and one object
    // deeper under the folded "f", where fold_everything skips it.
    for (const std::string& text :
         {around("{\"skip\":", value, ",\"keep\":1}"), around("{\"skip\":", value, ",\"keep\":1,}"),
          around("{\"skip\":", value, "}"), around("{\"f\":{\"skip\":", value, "}}")}) {
      auto whole = parse_json_text(text);
      auto selected = parse_json_text(text, keep);
      // Acceptance must agree for every text. The error text is compared only when both parses
      // fail.
      ASSERT_EQ(selected.ok(), whole.ok()) << text;
      if (!whole.ok()) {
        EXPECT_THAT(selected, test::FailsWith(whole.error())) << text;
      }
      auto folded = parse_json_text(text, kFolded);
      ASSERT_EQ(folded.ok(), whole.ok()) << text;
      if (!whole.ok()) {
        EXPECT_THAT(folded, test::FailsWith(whole.error())) << text;
      }
    }
  }
}

TEST(JsonSelection, BuildsOnlyTheSelectedMembers) {
  const std::string text = R"({"a":{"s1":{"setting":1,"other":[1,2]},"s2":[3],"s3":{"x":true}},)"
                           R"("b":{"setting":4},"profile":{"avatar":"x","name":{"deep":[1]}}})";
  // Only /profile/name and setting under any member of /a are built. Everything else is read and
  // dropped.
  auto selected = parse_json_text(text, kSomeMembers);
  ASSERT_TRUE(selected.ok()) << selected.error();
  // A path's end is kept whole; where a path goes deeper a non-object is held as null.
  EXPECT_EQ(write_json(selected.value()),
            R"({"a":{"s1":{"setting":1},"s2":null,"s3":{}},"profile":{"name":{"deep":[1]}}})");
  // A root that is not an object cannot carry any path, so the result is null.
  EXPECT_EQ(write_json(parse_json_text("[1]", kSomeMembers).value()), "null");
}

TEST(JsonSelection, FoldAnswerStandsInForTheValue) {
  auto folded = parse_json_text(
      R"({"f":{"v":[1,{"x":2}],"skip":{"x":[1,2]},"\u0062":{"c":"d","v":"e"}},"g":[{}],"other":{"f":1},)"
      R"("profile":{"name":"n"}})",
      kFolded);
  ASSERT_TRUE(folded.ok()) << folded.error();
  // "other" is absent because it is neither selected nor folded. The escaped key is matched and
  // written in its decoded form.
  EXPECT_EQ(write_json(folded.value()),
            R"({"f":["v",[1,{"x":2}],"skip","b",["c",null,"v","e"]],"g":false,"profile":{"name":"n"}})");
  // A repeated key keeps the last value's answer, whatever kinds the two are.
  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"g":{},"g":1})", R"({"g":false})"},
           {R"({"g":1,"g":{"x":1}})", R"({"g":true})"},
           {R"({"f":{"a":1},"f":{}})", R"({"f":[]})"},
           {R"({"profile":{"name":"x"},"profile":[]})", R"({"profile":null})"}}) {
    auto parsed = parse_json_text(text, kFolded);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(write_json(parsed.value()), expected) << text;
  }
}

TEST(JsonSelection, DepthLimitHoldsInFoldedMembers) {
  for (int depth : {126, 127}) {
    const std::string text = "{\"f\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    // Both wrapping objects count as levels, so depth - 1 arrays give depth + 1 levels in total:
    // 126 passes and 127 fails, the same as the single-wrapper text.
    const std::string nested = "{\"f\":{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}}";
    const std::string built = "{\"f\":{\"v\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}}";
    for (const std::string& t : {text, nested, built}) {
      auto whole = parse_json_text(t);
      auto folded = parse_json_text(t, kFolded);
      ASSERT_EQ(folded.ok(), whole.ok()) << t;
      // depth + 1 levels pass only when they are at most 127, that is, only for depth 126.
      EXPECT_EQ(folded.ok(), depth == 126) << t;
      if (!whole.ok()) {
        EXPECT_THAT(folded, test::FailsWith(whole.error()));
      }
    }
  }
}

TEST(JsonSelection, LastDuplicateWinsWholeAndEscapedKeysMatch) {
  auto selected = parse_json_text(
      R"({"profile":{"name":"first","extra":1},"\u0070rofile":{"other":2},"a":{"k":{"setting":1},"k":{"setting":2}}})",
      kSomeMembers);
  ASSERT_TRUE(selected.ok()) << selected.error();
  // The escaped key matches "profile" once it is decoded. Its later value replaces the first
  // whole, and it lacks "name", so profile comes out as an empty object. The later k wins in the
  // same way.
  EXPECT_EQ(write_json(selected.value()), R"({"a":{"k":{"setting":2}},"profile":{}})");
}

// Integers beyond 64 bits are carried with their digits; floats keep the form they always had.
TEST(JsonBigIntegers, WrittenBackWithTheirValue) {
  // Each text must come back byte for byte, including signs and digits beyond the 64-bit range, at
  // any depth.
  for (const std::string text : {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890",
                                 R"({"a":[18446744073709551616,{"b":-100000000000000000000000}],"c":1.5})"}) {
    auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(write_json(parsed.value()), text);
  }
  // 1E5 is read as a float and written as 100000.0, and 1e300 is written as 1e+300, so floats are
  // not written back in their input form.
  EXPECT_EQ(write_json(parse_json_text("[1.8446744073709552e+19,2.0,1E5,0.1,-0.0,1e300]").value()),
            "[1.8446744073709552e+19,2.0,100000.0,0.1,-0.0,1e+300]");
}

TEST(JsonBigIntegers, EqualOnlyToTheSameInteger) {
  const Json big = parse_json_text(R"({"n":18446744073709551616})").value();
  EXPECT_TRUE(json_equal_strict(big, parse_json_text(R"({"n":18446744073709551616})").value()));
  // What a writer that rounds them to floats would have produced is noticed on reading back.
  EXPECT_FALSE(json_equal_strict(big, parse_json_text(R"({"n":1.8446744073709552e+19})").value()));
  EXPECT_FALSE(json_equal_strict(big, parse_json_text(R"({"n":18446744073709551617})").value()));
  EXPECT_FALSE(json_equal_strict(big, parse_json_text(R"({"n":18446744073709551615})").value()));
}

// nlohmann's own writer would print a big integer as a list of bytes; it refuses instead, at any
// depth and in either layout. Its == compares big integers by their digits.
TEST(JsonBigIntegers, LibraryWriterRefusesThemAndEqualityComparesDigits) {
  for (const char* text : {"18446744073709551616", R"({"n":18446744073709551616})",
                           R"([1,{"a":[-9223372036854775809]}])"}) {
    const Json value = parse_json_text(text).value();
    // dump with and without indentation and the stream operator each throw std::logic_error as
    // soon as a big integer is met, even one nested inside arrays and objects.
    EXPECT_THROW(static_cast<void>(value.dump()), std::logic_error) << text;
    EXPECT_THROW(static_cast<void>(value.dump(2)), std::logic_error) << text;
    std::ostringstream out;
    EXPECT_THROW(out << value, std::logic_error) << text;
  }
  const Json big = parse_json_text("18446744073709551616").value();
  // The same digits compare equal. A different value, the opposite sign or a float form do not.
  EXPECT_TRUE(big == parse_json_text("18446744073709551616").value());
  for (const char* other : {"18446744073709551617", "-18446744073709551616", "1.8446744073709552e+19"}) {
    EXPECT_FALSE(big == parse_json_text(other).value()) << other;
  }
}

// The writer's text for everything but big integers is nlohmann's, byte for byte, as it always was.
TEST(JsonWriter, SameTextAsNlohmannWriter) {
  Json value = parse_json_text(R"({"s":"q\" \\ \/ \b\f\n\r\t \u0001\u001f\u007f \u00e9\u2028\ud83d\ude00",)"
                               R"("n":[0,-1,18446744073709551615,-9223372036854775808,0.1,-2.5e-300,1e21,123456.789],)"
                               R"("l":[true,false,null,[],{}],"":{"k\u0000":"long plain text without any escape in it"}})")
                   .value();
  // The string under "bad" and the NaN under "nan" must both be handled exactly as dump does with
  // the replace error handler, compact and without ASCII escaping.
  value["bad"] = std::string("\xC3(\xFF\xED\xA0\x80ok\xF0\x9F\x98");
  value["nan"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write_json(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(JsonWriter, SortsKeysByBytesAtEveryDepth) {
  // Keys are set out of order at several depths, including an object inside an array.
  Json value = Json::object();
  value["nameResolved"] = true;
  value["name"] = "a";
  value["Zeta"] = Json{{"b", 1}, {"B", 2}, {"a", Json::array({Json{{"y", 1}, {"x", 2}}})}};
  // Byte order puts upper-case letters before lower-case, so Zeta precedes name and B precedes a.
  // A key that is a prefix of another, such as name, comes first.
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
  // A parsed 2 is held as unsigned, yet it equals both a signed and an unsigned 2. Integer
  // signedness is ignored while float versus integer is not.
  auto two = parse_json_text("2").value();
  EXPECT_TRUE(json_equal_strict(two, Json(2)));
  EXPECT_TRUE(json_equal_strict(two, Json(2u)));
  EXPECT_FALSE(json_equal_strict(two, Json(2.0)));
  EXPECT_FALSE(json_equal_strict(parse_json_text("[2.0]").value(), parse_json_text("[2]").value()));
  EXPECT_TRUE(json_equal_strict(parse_json_text(R"({"a":[1,{"b":null}]})").value(),
                                Json{{"a", Json::array({1, Json{{"b", nullptr}}})}}));
  // -1 and the unsigned value cast from it share their bits but differ in value, so they are
  // unequal.
  EXPECT_FALSE(json_equal_strict(Json(-1), Json(static_cast<std::uint64_t>(-1))));
  EXPECT_FALSE(json_equal_strict(Json{{"a", 1}}, Json{{"b", 1}}));
}

}  // namespace
}  // namespace quillmere
