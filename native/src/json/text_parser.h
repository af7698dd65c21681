#pragma once
// The strict reader's one grammar and its state, shared by the files that read with it: whole
// documents (reader.cpp), the quick pass over values nobody reads (quick_skip.cpp), selected parts
// and folds (selection.cpp) and the reading in write_json's form (canonical.cpp). Internal to json/.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/canonical.h"
#include "json/reader.h"
#include "json/selection.h"
#include "json/text_scan.h"

namespace quillmere {

// Thrown inside the parser only; parse_json_document turns it into a JsonFault.
struct ParseStop {
  const char* description;
  std::size_t index;  // the byte the fault was found at (text size for the end of input)
};

// Thrown inside the parser only, by a reading that asked whether the text is in write_json's form,
// at the first byte that shows it is not.
struct FormDiffers {};

// One reader for whole documents, selected parts and checking alone, so that all three accept and
// refuse exactly the same texts with the same faults.
class JsonTextParser {
 public:
  JsonTextParser(std::string_view text, const JsonSelection* selection, bool written_form_only = false)
      : text_(text), selection_(selection), written_form_only_(written_form_only) {}

  // Where the text of the value at the selection's path lies, for a reading in write_json's form.
  bool found_whole_value() const { return whole_end_ != 0; }
  std::size_t whole_begin() const { return whole_begin_; }
  std::size_t whole_end() const { return whole_end_; }

  Json parse_document();
  JsonFault fault_of(const ParseStop& s) const;

 private:
  friend class JsonValueReader;

  [[noreturn]] void stop(const char* description) { throw ParseStop{description, pos_}; }
  [[noreturn]] void stop_at(const char* description, std::size_t index) { throw ParseStop{description, index}; }

  void skip_space() {
    if (pos_ >= text_.size() || !json_text::is_space(text_[pos_])) return;
    if (written_form_only_) throw FormDiffers{};
    while (pos_ < text_.size() && json_text::is_space(text_[pos_])) ++pos_;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // --- values, in the three ways of reading them (reader.cpp) ---

  Json parse_value(int depth);
  void skip_value(int depth);
  void check_value(int depth);

  // --- the quick pass (quick_skip.cpp) ---

  bool skip_value_quickly(int depth);
  std::size_t skip_spaces_at(std::size_t i) const;
  std::size_t skip_key_quickly(std::size_t i) const;
  std::size_t skip_number_quickly(std::size_t i);
  std::size_t skip_string_quickly(std::size_t i) const;
  int hex4_at(std::size_t i) const;

  // --- selected parts and folds (selection.cpp) ---

  Json select_value(int depth, const JsonSelection::Step& step);
  const JsonSelection::Step* selected_member(const JsonSelection::Step& step, std::string_view key) const;
  bool read_positive_integer(int depth);

  // A repeated key keeps its last value, as browsers do when they read their own files. Browsers
  // write their keys in order, so a member usually belongs at the end.
  static void put_member(Json::object_t& members, std::string key, Json value) {
    if (members.empty() || members.rbegin()->first < key) {
      members.emplace_hint(members.end(), std::move(key), std::move(value));
    } else {
      members.insert_or_assign(std::move(key), std::move(value));
    }
  }

  // --- the grammar, shared by all three (reader.cpp) ---

  void read_literal(std::string_view word);

  template <class OnElement>
  void walk_array(int depth, OnElement on_element) {
    if (depth > json_text::kMaxDepth) stop("recursion limit exceeded");
    ++pos_;
    skip_space();
    if (at_end()) stop("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return;
    }
    do {
      on_element();
    } while (!closes_after_member(']', "EOF while parsing a list", "expected `,` or `]`"));
  }

  template <class ReadKey, class OnValue>
  void walk_object(int depth, ReadKey read_key, OnValue on_value) {
    if (depth > json_text::kMaxDepth) stop("recursion limit exceeded");
    ++pos_;
    skip_space();
    if (at_end()) stop("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return;
    }
    std::string_view previous_key;
    for (;;) {
      skip_space();
      if (at_end()) stop("EOF while parsing an object");
      if (peek() != '"') stop("key must be a string");
      const std::size_t key_start = pos_;
      auto key = read_key();
      if (written_form_only_) check_key_form(key_start, previous_key);
      skip_space();
      if (at_end()) stop("EOF while parsing an object");
      if (peek() != ':') stop("expected `:`");
      ++pos_;
      on_value(std::move(key));
      if (closes_after_member('}', "EOF while parsing an object", "expected `,` or `}`")) return;
    }
  }

  // After an element or a member: true when `close` ends the container (it is passed), false when
  // a comma leads on to the next one (it is passed too).
  bool closes_after_member(char close, const char* at_end_text, const char* other_text) {
    skip_space();
    if (at_end()) stop(at_end_text);
    if (peek() == close) {
      ++pos_;
      return true;
    }
    if (peek() != ',') stop(other_text);
    ++pos_;
    skip_space();
    if (!at_end() && peek() == close) stop("trailing comma");
    return false;
  }

  std::string_view read_key(std::string& decoded);
  bool read_string(std::string* out);
  void read_escape(std::string* out);
  unsigned read_hex4();
  void read_digits();
  template <bool kBuild>
  Json read_number();
  double check_float_range(std::string_view number, std::size_t start);

  // --- write_json's form (canonical.cpp) ---

  void check_key_form(std::size_t key_start, std::string_view& previous) const;
  static bool is_written_escape(unsigned cp, std::string_view hex);
  static void check_number_form(std::string_view number, bool is_float);

  std::string_view text_;
  const JsonSelection* selection_;
  // Set when the reading only goes on while the text is exactly what write_json gives for it.
  bool written_form_only_ = false;
  std::size_t pos_ = 0;
  std::size_t whole_begin_ = 0;
  std::size_t whole_end_ = 0;
};

// A parse with the selection (none for a whole document): the document, or where and why it stopped.
std::variant<Json, JsonFault> parse_with(std::string_view text, const JsonSelection* selection);
Result<Json> result_of(std::variant<Json, JsonFault> parsed);

}  // namespace quillmere
