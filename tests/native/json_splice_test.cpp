// A change rewrites a text already in the writer's form around the one value it edits. That must
// give exactly the bytes of writing the whole edited document, and any text in another form must be
// recognised as such, or the rewrite would corrupt the file.
#include "json/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace quillmere {
namespace {

// The value at a path of member names ("/a/n"), or nullptr.
Json* value_at(Json& document, std::string_view path) {
  Json* node = &document;
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::string_view name = path.substr(0, path.find('/'));
    path.remove_prefix(name.size());
    if (!node->is_object()) return nullptr;
    auto found = node->find(name);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

// The edit of every case: a member added and one changed, so the value changes size.
void edit(Json& object) {
  object["added"] = "new \"text\"";
  object["k"] = 2;
}

std::string whole_document_rewrite(std::string_view text, std::string_view path) {
  Json document = parse_json_text(text).value();
  Json* object = value_at(document, path);
  if (object != nullptr && object->is_object()) edit(*object);
  return write_json(document);
}

// nullopt when the text is not in the writer's form.
std::optional<std::string> spliced_rewrite(std::string_view text, std::string_view path) {
  const JsonSelection keep{path};
  auto read = parse_canonical_json_text(text, keep);
  EXPECT_TRUE(read.ok()) << text;
  if (!read.ok() || !read.value()) return std::nullopt;
  CanonicalJsonText& canonical = *read.value();
  Json* object = value_at(canonical.selected, path);
  if (object == nullptr) {
    EXPECT_EQ(canonical.value_end, 0u) << text;
  }
  if (object == nullptr || !object->is_object()) return std::string(text);
  edit(*object);
  return splice_json(text, canonical.value_begin, canonical.value_end, *object);
}

// A canonical verdict must mean the text is the writer's own, and the splice must then give the
// whole-document rewrite's bytes.
void expect_same_rewrite(std::string_view text, std::string_view path, bool canonical) {
  SCOPED_TRACE(std::string(text));
  const Json document = parse_json_text(text).value();
  const auto spliced = spliced_rewrite(text, path);
  EXPECT_EQ(spliced.has_value(), canonical);
  if (!spliced) return;
  EXPECT_EQ(write_json(document), text);
  EXPECT_EQ(*spliced, whole_document_rewrite(text, path));
}

struct SpliceCase {
  const char* label;
  std::string text;
  bool canonical;
  std::string path = "/a/n";
};

inline void PrintTo(const SpliceCase& c, std::ostream* out) { *out << c.label; }

class Splice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(Splice, GivesTheWholeDocumentBytesOrDeclines) {
  expect_same_rewrite(GetParam().text, GetParam().path, GetParam().canonical);
}

// A document in the writer's form with `member` (key and value) beside the edited object.
std::string around(const std::string& member) { return R"({"a":{"n":{"k":1}},"z":)" + member + "}"; }

INSTANTIATE_TEST_SUITE_P(
    Forms, Splice,
    ::testing::Values(
        SpliceCase{"Compact", R"({"a":{"n":{"k":1}},"b":[1,"x",null,true,false,{},[]]})", true},
        SpliceCase{"LeadingSpace", R"( {"a":{"n":{"k":1}}})", false},
        SpliceCase{"TrailingNewline", "{\"a\":{\"n\":{\"k\":1}}}\n", false},
        SpliceCase{"SpaceAfterColon", R"({"a":{"n": {"k":1}}})", false},
        SpliceCase{"SpaceInArray", around("[1, 2]"), false},
        SpliceCase{"TabInEmptyObject", around("{\t}"), false},
        SpliceCase{"UnsortedKeys", R"({"b":1,"a":{"n":{"k":1}}})", false},
        SpliceCase{"UnsortedInsideEditedObject", R"({"a":{"n":{"z":1,"k":1}}})", false},
        SpliceCase{"UnsortedDeepElsewhere", around(R"([{"y":1,"x":2}])"), false},
        SpliceCase{"RepeatedKey", R"({"a":{"n":{"k":1}},"a":{"n":{"k":3}}})", false},
        SpliceCase{"RepeatedKeyElsewhere", around(R"({"x":1,"x":1})"), false},
        SpliceCase{"PrefixSortsFirst", R"({"a":{"n":{"k":1}},"ab":1,"b":{"name":1,"nameResolved":2}})", true},
        SpliceCase{"UpperBeforeLowerBeforeNonAscii", "{\"B\":1,\"a\":{\"n\":{}},\"z\":1,\"\xC3\xA9\":2}", true},
        SpliceCase{"EscapedKey", R"({"a":{"n":{"k":1}},"b\u0041":1})", false},
        SpliceCase{"EscapedKeyThatSortsRight", R"({"a":{"n":{"k":1}},"b\"":1})", false},
        SpliceCase{"WrittenEscapes", around(R"("q\" b\\ \b\f\n\r\t \u0000\u0001\u001f ")"), true},
        SpliceCase{"EscapedDelete", around(R"("\u007f")"), false},
        SpliceCase{"RawSlashAndNonAscii", around("\"/ \xC3\xA9 \xF0\x9F\x98\x80 <\""), true},
        SpliceCase{"EscapedSlash", around(R"("\/")"), false},
        SpliceCase{"UpperCaseHex", around(R"("\u001F")"), false},
        SpliceCase{"LongFormOfShortEscape", around(R"("\u000a")"), false},
        SpliceCase{"EscapedLessThan", around(R"("\u003c")"), false},
        SpliceCase{"EscapedNonAscii", around(R"("\u00e9")"), false},
        SpliceCase{"EscapedSurrogatePair", around(R"("\ud83d\ude00")"), false},
        SpliceCase{"EscapeInsideEditedObject", R"({"a":{"n":{"k":"\/"}}})", false},
        SpliceCase{"Integers", around("[0,1,-1,18446744073709551615,-9223372036854775808]"), true},
        SpliceCase{"BigIntegers", around("[18446744073709551616,-9223372036854775809]"), true},
        SpliceCase{"MinusZero", around("-0"), false},
        SpliceCase{"Floats", around("[1.0,-0.0,0.1,12.345678901234567,1e-300,1e+21,1.5e+300]"), true},
        SpliceCase{"TrailingZeroInFraction", around("1.50"), false},
        SpliceCase{"LeadingZeroFraction", around("0.10"), false},
        SpliceCase{"WholeFloatWithExponent", around("1e5"), false},
        SpliceCase{"UpperCaseExponent", around("1E5"), false},
        SpliceCase{"ExponentWithoutSign", around("1e21"), false},
        SpliceCase{"ExponentOfSmallFloat", around("1.0e-300"), false},
        SpliceCase{"FloatNotShortest", around("0.10000000000000001"), false},
        SpliceCase{"EditedObjectFirst", R"({"a":{"n":{"k":1},"o":2},"b":1})", true},
        SpliceCase{"EditedObjectLast", R"({"0":[],"a":{"m":1,"n":{"k":1}}})", true},
        SpliceCase{"EditedObjectEmpty", R"({"a":{"n":{}}})", true},
        SpliceCase{"EditedObjectDeep", R"({"a":{"b":1,"c":{"d":{"n":{"k":1}},"e":1}},"f":1})", true, "/a/c/d/n"},
        SpliceCase{"EditedObjectIsTheDocument", R"({"k":1,"z":[1]})", true, ""},
        SpliceCase{"PathLeadsToNoObject", R"({"a":{"n":[1]},"b":1})", true},
        SpliceCase{"PathLeadsNowhere", R"({"a":1})", true}));

// Faults are those of a whole reading, also where the text is in the writer's form up to them.
TEST(Splice, FaultsAreThoseOfAWholeReading) {
  const JsonSelection keep{"/a/n"};
  for (const std::string text : {R"({"a":{"n":{"k":1}},"b":[1,]})", R"({"a":{"n":{"k":01}}})", R"({"a":{"n":)",
                                 R"({"a":{"n":{}},"b":1e999})", "{\"a\":{\"n\":{}},\"b\":\"\xC3(\"}", ""}) {
    auto whole = parse_json_text(text);
    ASSERT_FALSE(whole.ok()) << text;
    EXPECT_THAT(parse_canonical_json_text(text, keep), test::FailsWith(whole.error())) << text;
  }
}

// Random documents spelled in random forms: every spelling the reader takes, the writer's own among
// them. A text the reader calls canonical must be the writer's text, and a text that is the
// writer's text with no escaped key must be called canonical.
class RandomText {
 public:
  explicit RandomText(unsigned seed) : random_(seed) {}

  // A document whose member "a" holds the object "n", among other members.
  std::string document() {
    // Most documents get no or few bytes in another form, so that one such byte among many in the
    // writer's form is met often.
    noise_ = pick<int>({0, 0, 1, 1, 3, 10});
    std::vector<std::pair<std::string, std::string>> members = {{"a", object(1, true)}};
    add_members(members, 1);
    return object_text(members);
  }

 private:
  bool noise() { return chance(noise_); }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  template <class T>
  const T& pick(const std::vector<T>& choices) { return choices[below(static_cast<int>(choices.size()))]; }

  std::string space() { return noise() ? pick<std::string>({" ", "\n", "\t", "\r\n"}) : ""; }

  std::string number() {
    switch (below(5)) {
      case 0: return std::to_string(std::uniform_int_distribution<std::uint64_t>()(random_) >> below(64));
      case 1: return std::to_string(-static_cast<std::int64_t>(std::uniform_int_distribution<std::uint64_t>()(random_) >> (1 + below(63))) - 1);
      case 2:
        if (noise()) return pick<std::string>({"-0", "1E5", "1e5", "2.50", "0.10", "1.0e-300", "1e21"});
        return pick<std::string>({"0", "18446744073709551616", "-9223372036854775809", "99999999999999999999999"});
      default: {
        const double value = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random_), below(200) - 100);
        std::string text = write_json(Json(value));
        if (noise() && text.find('e') == std::string::npos) text += "0";
        if (noise()) std::replace(text.begin(), text.end(), 'e', 'E');
        return text;
      }
    }
  }

  // A decoded text and its spelling.
  std::pair<std::string, std::string> string(bool key) {
    static const std::vector<std::string> pieces = {"a", "b", "n", "Z", "/", "\"", "\\", "\n", "\b", "\x01", "\x1f",
                                                    "<", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7f"};
    std::string decoded, spelled = "\"";
    for (int i = below(key ? 3 : 6); i > 0; --i) {
      std::string piece = pick(pieces);
      // A key that needs an escape is declined even in the writer's form, so keys get few.
      while (key && !noise() && write_json(Json(piece)).find('\\') != std::string::npos) piece = pick(pieces);
      decoded += piece;
      spelled += spelling(piece);
    }
    return {decoded, spelled + "\""};
  }

  std::string spelling(const std::string& piece) {
    std::string written = write_json(Json(piece));
    written = written.substr(1, written.size() - 2);
    if (!noise()) return written;
    const auto c = static_cast<unsigned char>(piece[0]);
    if (piece == "/") return "\\/";
    if (piece == "\xC3\xA9") return "\\u00e9";
    if (piece == "\xF0\x9F\x98\x80") return "\\ud83d\\ude00";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    const char* hex = chance(50) ? kUpper : kLower;
    return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
  }

  std::string value(int depth) {
    if (depth > 4) return number();
    switch (below(7)) {
      case 0: return number();
      case 1: return string(false).second;
      case 2: return pick<std::string>({"true", "false", "null"});
      case 3: {
        std::string text = "[" + space();
        for (int i = below(4); i > 0; --i) text += value(depth + 1) + space() + (i > 1 ? "," + space() : "");
        return text + "]";
      }
      default: return object(depth + 1, false);
    }
  }

  std::string object(int depth, bool holds_edited) {
    std::vector<std::pair<std::string, std::string>> members;
    if (holds_edited) members.emplace_back("n", object(depth + 1, false));
    add_members(members, depth);
    return object_text(members);
  }

  void add_members(std::vector<std::pair<std::string, std::string>>& members, int depth) {
    for (int i = below(4); i > 0; --i) {
      auto [decoded, spelled] = string(true);
      // The edited path stays unique; a spelled repeat of another key is a case of its own.
      if (decoded == "a" || decoded == "n") continue;
      spellings_[decoded] = spelled;
      members.emplace_back(decoded, value(depth + 1));
      if (noise()) members.push_back(members.back());
    }
    if (!noise()) {
      std::stable_sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    }
  }

  std::string object_text(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{" + space();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) text += "," + space();
      const auto& [decoded, value_text] = members[i];
      auto spelled = spellings_.find(decoded);
      text += (spelled != spellings_.end() ? spelled->second : "\"" + decoded + "\"") + space() + ":" + space() +
              value_text + space();
    }
    return text + "}";
  }

  std::mt19937_64 random_;
  int noise_ = 0;  // percent
  std::map<std::string, std::string> spellings_;
};

TEST(Splice, RandomDocumentsGiveTheWholeDocumentBytes) {
  RandomText random(20261213);
  int canonical_count = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = random.document();
    SCOPED_TRACE(text);
    auto whole = parse_json_text(text);
    ASSERT_TRUE(whole.ok()) << whole.error();
    const bool is_writers_text = write_json(whole.value()) == text;
    const auto spliced = spliced_rewrite(text, "/a/n");
    if (spliced) {
      ++canonical_count;
      ASSERT_TRUE(is_writers_text);
      ASSERT_EQ(*spliced, whole_document_rewrite(text, "/a/n"));
    } else if (is_writers_text) {
      // Only a key with an escape is declined although the writer would spell it so.
      ASSERT_NE(text.find("\\"), std::string::npos);
    }
  }
  // The generator must give both forms often enough for the comparison to mean something.
  EXPECT_GT(canonical_count, 400);
  EXPECT_LT(canonical_count, 3600);
}

}  // namespace
}  // namespace quillmere
