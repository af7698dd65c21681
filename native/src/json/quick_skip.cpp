// The quick pass over values nobody reads. Most of a large document is such members, so a tight
// loop settles the plain cases itself and hands anything else back to the full reading, which then
// reports any fault exactly where it always did.
#include "json/text_parser.h"

#include <cstdint>

#include "platform/text_encoding.h"

namespace quillmere {

using namespace json_text;

// Checks a value and moves past it when it is sound and settled by the plain cases below; answers
// false at anything else (a fault, nesting beyond the limit, a literal cut short), leaving the
// position anywhere. It accepts only what check_value accepts and ends where check_value ends.
bool JsonTextParser::skip_value_quickly(int depth) {
  constexpr std::size_t kFails = std::string_view::npos;
  const std::size_t size = text_.size();
  std::size_t i = pos_;
  // One bit a level for the containers open inside the value: set for an object.
  std::uint64_t is_object[2] = {0, 0};
  int open = 0;
  for (;;) {
    // A value.
    i = skip_spaces_at(i);
    if (i >= size) return false;
    const char c = text_[i];
    if (c == '{' || c == '[') {
      if (depth + open + 1 > kMaxDepth) return false;
      const std::uint64_t bit = std::uint64_t{1} << (open & 63);
      if (c == '{') is_object[open >> 6] |= bit;
      else is_object[open >> 6] &= ~bit;
      ++open;
      i = skip_spaces_at(i + 1);
      if (i >= size) return false;
      if (text_[i] == (c == '{' ? '}' : ']')) {
        ++i;
        --open;
      } else {
        if (c == '{' && (i = skip_key_quickly(i)) == kFails) return false;
        continue;
      }
    } else if (c == '"') {
      if ((i = skip_string_quickly(i)) == kFails) return false;
    } else if (c == '-' || is_digit(c)) {
      i = skip_number_quickly(i);
    } else {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
      if (word.empty() || size - i < word.size()) return false;
      for (const char expected : word) {
        if (text_[i++] != expected) return false;
      }
    }
    // What follows a value: the end of the value read, or the next element or member.
    for (;;) {
      if (open == 0) {
        pos_ = i;
        return true;
      }
      i = skip_spaces_at(i);
      if (i >= size) return false;
      const bool object = (is_object[(open - 1) >> 6] >> ((open - 1) & 63)) & 1;
      const char close = object ? '}' : ']';
      if (text_[i] == close) {
        ++i;
        --open;
        continue;
      }
      if (text_[i] != ',') return false;
      i = skip_spaces_at(i + 1);
      if (i >= size || text_[i] == close) return false;
      if (object && (i = skip_key_quickly(i)) == kFails) return false;
      break;
    }
  }
}

std::size_t JsonTextParser::skip_spaces_at(std::size_t i) const {
  while (i < text_.size() && is_space(text_[i])) ++i;
  return i;
}

// A member's key and its colon, from the key's opening quote; npos where that is not all there.
std::size_t JsonTextParser::skip_key_quickly(std::size_t i) const {
  if (text_[i] != '"' || (i = skip_string_quickly(i)) == std::string_view::npos) return std::string_view::npos;
  i = skip_spaces_at(i);
  if (i >= text_.size() || text_[i] != ':') return std::string_view::npos;
  return i + 1;
}

// A number that needs neither the range test nor a look at its exponent is settled here; any
// other goes through read_number, whose faults are check_value's at the same byte.
std::size_t JsonTextParser::skip_number_quickly(std::size_t i) {
  const std::size_t start = i, size = text_.size();
  if (text_[i] == '-') ++i;
  const std::size_t digits_start = i;
  if (i < size && text_[i] >= '1' && text_[i] <= '9') {
    while (i < size && is_digit(text_[i])) ++i;
  } else if (i < size && text_[i] == '0' && !(i + 1 < size && is_digit(text_[i + 1]))) {
    ++i;
  } else {
    i = size;  // not settled here
  }
  bool fraction = false;
  if (i < size && text_[i] == '.') {
    fraction = true;
    const std::size_t fraction_start = ++i;
    while (i < size && is_digit(text_[i])) ++i;
    if (i == fraction_start) i = size;
  }
  const bool settled = i < size && text_[i] != 'e' && text_[i] != 'E' &&
                       (fraction ? i - start < 300 : i - digits_start <= 19);
  if (settled) return i;
  pos_ = start;
  read_number<false>();
  return pos_;
}

// A string from its opening quote, escapes included; npos where it holds a fault.
std::size_t JsonTextParser::skip_string_quickly(std::size_t i) const {
  constexpr std::size_t kFails = std::string_view::npos;
  ++i;
  for (;;) {
    i = plain_run_end(text_, i);
    if (i >= text_.size()) return kFails;
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return kFails;
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, i);
      if (length == 0) return kFails;
      i += length;
      continue;
    }
    if (i + 1 >= text_.size()) return kFails;
    const char e = text_[i + 1];
    i += 2;
    if (e == 'u') {
      const int cp = hex4_at(i);
      if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return kFails;
      i += 4;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (i + 1 >= text_.size() || text_[i] != '\\' || text_[i + 1] != 'u') return kFails;
        const int low = hex4_at(i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return kFails;
        i += 6;
      }
    } else if (short_escape_value(e) == 0) {
      return kFails;
    }
  }
}

// The four hexadecimal digits at `i` as a number; -1 when they are not all there.
int JsonTextParser::hex4_at(std::size_t i) const {
  if (i + 4 > text_.size()) return -1;
  int value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int digit = hex_digit_value(text_[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace quillmere
