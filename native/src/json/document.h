#pragma once
// The one JSON model and text form of the native side. Objects keep their members in byte order
// of the keys (nlohmann's default std::map), so walking and writing follow that order at every
// depth; text is compact and escapes only what must be escaped.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillmere {

using Json = nlohmann::json;

// Where a reader fault lies: one-based line, column counted in bytes from the line's start.
struct JsonFault {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;
};

class JsonTextParser;

// The reader's place inside one value of a document being parsed, for code that works a large part
// out while it is read instead of building it. Every byte still goes through the reader's own
// grammar, so texts, fault positions and the depth limit are those of a whole parse.
class JsonValueReader {
 public:
  // Reads an object member by member: `on_member(key)` is called with each key (valid during the
  // call only) and must read that member's value through this reader exactly once. A value that is
  // no object is checked, skipped and answered with false.
  template <class OnMember>
  bool read_object(OnMember&& on_member) {
    return read_object_with(&on_member, [](void* callback, std::string_view key) {
      (*static_cast<std::remove_reference_t<OnMember>*>(callback))(key);
    });
  }
  // Builds the value whole.
  Json read_value();
  // Checks the value without building it.
  void skip_value();
  // Reads the value without building it; answers whether read_value would have built an integer
  // above 0 (a big integer is none).
  bool read_positive_integer();

 private:
  friend class JsonTextParser;
  JsonValueReader(JsonTextParser& parser, int depth) : parser_(parser), depth_(depth) {}
  bool read_object_with(void* callback, void (*call)(void*, std::string_view));

  JsonTextParser& parser_;
  int depth_;
};

// Works out what a caller needs from the value at a path while reading it; its answer stands in
// the document in place of the value.
using JsonFold = std::function<Json(JsonValueReader&)>;

// The parts of a document that a reader needs, as paths of member names from the top, "*"
// standing for every member at its step (a named step wins over "*" at the same level). A parse
// with a selection builds only those parts: an object on a path holds only the members on it, a
// value that is no object where a path goes deeper is held as null, and the value at a path's
// end is kept whole, or replaced by its fold's answer. Everything else is read and checked as
// strictly as in a whole parse. A repeated key keeps its last value at every level, folded or not.
class JsonSelection {
 public:
  JsonSelection(std::initializer_list<std::string_view> paths,
                std::initializer_list<std::pair<std::string_view, JsonFold>> folds = {});

  struct Step {
    std::vector<std::pair<std::string, std::size_t>> named;  // member name, index of its step
    std::size_t every = 0;                                    // index of the "*" step; 0 for none
    bool whole = false;                                       // a path ends here
    JsonFold fold;                                            // set where a folded path ends
  };
  const Step& step(std::size_t index) const { return steps_[index]; }

 private:
  Step& add_path(std::string_view path);

  std::vector<Step> steps_;  // steps_[0] is the document itself
};

// Parses exactly one JSON value surrounded only by white space. Strings must be valid UTF-8,
// arrays and objects nest at most 127 levels. Integers keep their kind: unsigned when 0 or more,
// signed when negative, a big integer (below) when they do not fit in 64 bits.
Result<Json> parse_json_text(std::string_view text);

// The same reading, building only the selected parts.
Result<Json> parse_json_text(std::string_view text, const JsonSelection& keep);

// A text already in write_json's form, read for a change of the one value at the selection's only
// path. The text is then write_json of the document it holds, so the text around that value with
// the changed value written in between is write_json of the whole changed document, and nothing
// else of the document needs to be built or written.
struct CanonicalJsonText {
  Json selected;                // as parse_json_text(text, keep) builds it
  std::size_t value_begin = 0;  // where the value at the path lies in the text;
  std::size_t value_end = 0;    // both 0 when the path leads to no value
};

// Reads as parse_json_text(text, keep) does while the text is in write_json's form: no white
// space, the keys of every object in ascending byte order and never escaped, strings escaped and
// numbers printed exactly as write_json does. Answers nullopt at the first byte in another form;
// the caller then parses the text whole, which finds any fault it holds after that byte.
Result<std::optional<CanonicalJsonText>> parse_canonical_json_text(std::string_view text, const JsonSelection& keep);

// write_json of the document that a canonical text holds, with the value at [begin, end) replaced.
std::string splice_json(std::string_view text, std::size_t begin, std::size_t end, const Json& value);

// The fault of the last parse as a structured value, for callers that need the pieces.
std::variant<Json, JsonFault> parse_json_document(std::string_view text);

// Fault description, then " at line ", line, " column ", column.
std::string json_error_text(const JsonFault& fault);

// Compact text with sorted keys; invalid UTF-8 in a string is written as U+FFFD. Big integers are
// written with the digits they were read with.
std::string write_json(const Json& value);
// The same, with room made at once for about `expected_size` bytes, such as the size of the text
// the document was read from, so that a large text is not moved while it grows.
std::string write_json(const Json& value, std::size_t expected_size);

// The member of an object, or nullptr when the value is no object or has no such member.
const Json* object_member(const Json& value, std::string_view name);

// Document equality in which integers and floats never compare equal (2 is not 2.0), and a big
// integer equals only the same integer.
bool json_equal_strict(const Json& left, const Json& right);

// An integer written without fraction or exponent that fits in no 64-bit kind. Files of other
// programs carry such numbers (18446744073709551616), and a file rewritten by this program must
// carry them with the same value, so they are held by their decimal text, never rounded to a
// float. They are no number to the 64-bit tests (is_number() is false), like no integer of
// those kinds.
bool is_big_integer(const Json& value);
// Its decimal text ("-" and digits); empty for any other value.
std::string_view big_integer_digits(const Json& value);
// The float nearest to it, for texts that describe a value to a person.
double big_integer_nearest_float(const Json& value);

}  // namespace quillmere
