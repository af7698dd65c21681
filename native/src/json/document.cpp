#include "json/document.h"

#include "platform/text_encoding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {
namespace {

constexpr int kMaxDepth = 127;

// Marks the binary values that hold big integers; the model holds no other binary values.
constexpr std::uint8_t kBigIntegerSubtype = 0x51;

// Thrown inside the parser only; parse_json_document turns it into a JsonFault.
struct ParseStop {
  const char* description;
  std::size_t index;  // the byte the fault was found at (text size for the end of input)
};

// Thrown inside the parser only, by a reading that asked whether the text is in write_json's form,
// at the first byte that shows it is not.
struct FormDiffers {};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a two-character escape stands for, given the letter after the backslash; 0 when
// that letter makes no such escape (none of them stands for NUL).
char short_escape_value(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// The first byte at or after `i` that a string cannot simply carry over: the quotation mark, the
// backslash, a control character or the start of a multi-byte UTF-8 sequence. Large documents are
// mostly such plain runs, so they are scanned sixteen bytes at a time where the processor allows.
// Inlined: it is called for every string, and most are shorter than one pass of the loop.
inline __attribute__((always_inline)) std::size_t plain_run_end(std::string_view text, std::size_t i) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A signed comparison: bytes from 0x80 up count as negative, so they stop the run too.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

// A finite float as write_json prints it, the form nlohmann's writer has always used: shortest
// round trip, ".0" on whole numbers. `out` has room for 64 bytes; answers the end of the text.
char* write_float_text(char* out, double value) { return nlohmann::detail::to_chars(out, out + 64, value); }

Json big_integer_value(std::string_view digits) {
  return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), kBigIntegerSubtype);
}

}  // namespace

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

  Json parse_document() {
    Json value = selection_ == nullptr ? parse_value(0) : select_value(0, selection_->step(0));
    skip_space();
    if (pos_ < text_.size()) stop("trailing characters");
    return value;
  }

  JsonFault fault_of(const ParseStop& s) const {
    // The position names the offending byte (one-based column); at the end of the input it names
    // the last byte read, so an empty input reports column 0.
    std::size_t end = s.index < text_.size() ? s.index + 1 : text_.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return JsonFault{s.description, line, end - line_start};
  }

 private:
  friend class JsonValueReader;

  [[noreturn]] void stop(const char* description) { throw ParseStop{description, pos_}; }
  [[noreturn]] void stop_at(const char* description, std::size_t index) { throw ParseStop{description, index}; }

  void skip_space() {
    if (pos_ >= text_.size() || !is_space(text_[pos_])) return;
    if (written_form_only_) throw FormDiffers{};
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // write_json writes the keys of an object in ascending byte order, each once, and a key that
  // needs no escape without one; any other key makes the text another writer's.
  void check_key_form(std::size_t key_start, std::string_view& previous) const {
    const std::string_view key = text_.substr(key_start + 1, pos_ - key_start - 2);
    if (key.find('\\') != std::string_view::npos) throw FormDiffers{};
    if (previous.data() != nullptr && !(previous < key)) throw FormDiffers{};
    previous = key;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // --- values, in the three ways of reading them ---

  Json parse_value(int depth) {
    skip_space();
    if (at_end()) stop("EOF while parsing a value");
    switch (peek()) {
      case 'n': read_literal("null"); return Json(nullptr);
      case 't': read_literal("true"); return Json(true);
      case 'f': read_literal("false"); return Json(false);
      case '"': {
        std::string text;
        read_string(&text);
        return Json(std::move(text));
      }
      case '[': {
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        walk_array(depth + 1, [&] { elements.push_back(parse_value(depth + 1)); });
        return array;
      }
      case '{': {
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        walk_object(depth + 1, [&] {
          std::string key;
          read_string(&key);
          return key;
        }, [&](std::string key) { put_member(members, std::move(key), parse_value(depth + 1)); });
        return object;
      }
      default:
        if (peek() == '-' || is_digit(peek())) return read_number<true>();
        stop("expected value");
    }
  }

  // Most of a large document is members nobody reads, so they first go through a tight pass that
  // settles the plain cases itself; the full reading below takes over for the rest and reports any
  // fault exactly where it always did. A reading in write_json's form checks more than the tight
  // pass knows, so it always takes the full one.
  void skip_value(int depth) {
    const std::size_t start = pos_;
    if (!written_form_only_ && skip_value_quickly(depth)) return;
    pos_ = start;
    check_value(depth);
  }

  void check_value(int depth) {
    skip_space();
    if (at_end()) stop("EOF while parsing a value");
    switch (peek()) {
      case 'n': read_literal("null"); return;
      case 't': read_literal("true"); return;
      case 'f': read_literal("false"); return;
      case '"': read_string(nullptr); return;
      case '[': walk_array(depth + 1, [&] { check_value(depth + 1); }); return;
      case '{':
        walk_object(depth + 1, [&] { return read_string(nullptr); }, [&](bool) { check_value(depth + 1); });
        return;
      default:
        if (peek() == '-' || is_digit(peek())) {
          read_number<false>();
          return;
        }
        stop("expected value");
    }
  }

  // Checks a value and moves past it when it is sound and settled by the plain cases below; answers
  // false at anything else (a fault, nesting beyond the limit, a literal cut short), leaving the
  // position anywhere. It accepts only what check_value accepts and ends where check_value ends.
  bool skip_value_quickly(int depth) {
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

  std::size_t skip_spaces_at(std::size_t i) const {
    while (i < text_.size() && is_space(text_[i])) ++i;
    return i;
  }

  // A member's key and its colon, from the key's opening quote; npos where that is not all there.
  std::size_t skip_key_quickly(std::size_t i) const {
    if (text_[i] != '"' || (i = skip_string_quickly(i)) == std::string_view::npos) return std::string_view::npos;
    i = skip_spaces_at(i);
    if (i >= text_.size() || text_[i] != ':') return std::string_view::npos;
    return i + 1;
  }

  // A number that needs neither the range test nor a look at its exponent is settled here; any
  // other goes through read_number, whose faults are check_value's at the same byte.
  std::size_t skip_number_quickly(std::size_t i) {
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
  std::size_t skip_string_quickly(std::size_t i) const {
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
  int hex4_at(std::size_t i) const {
    if (i + 4 > text_.size()) return -1;
    int value = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const int digit = hex_digit_value(text_[k]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  Json select_value(int depth, const JsonSelection::Step& step) {
    if (step.whole) {
      skip_space();
      const std::size_t begin = pos_;
      Json value = parse_value(depth);
      whole_begin_ = begin;
      whole_end_ = pos_;
      return value;
    }
    if (step.fold) {
      JsonValueReader reader(*this, depth);
      return step.fold(reader);
    }
    skip_space();
    if (at_end() || peek() != '{') {
      skip_value(depth);
      return Json(nullptr);  // no object where the selection goes deeper
    }
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    std::string decoded;
    walk_object(depth + 1, [&] { return read_key(decoded); }, [&](std::string_view key) {
      const JsonSelection::Step* next = selected_member(step, key);
      if (next == nullptr) {
        skip_value(depth + 1);
        return;
      }
      std::string name(key);
      put_member(members, std::move(name), select_value(depth + 1, *next));
    });
    return object;
  }

  const JsonSelection::Step* selected_member(const JsonSelection::Step& step, std::string_view key) const {
    for (const auto& [name, index] : step.named) {
      if (name == key) return &selection_->step(index);
    }
    return step.every != 0 ? &selection_->step(step.every) : nullptr;
  }

  // A repeated key keeps its last value, as browsers do when they read their own files. Browsers
  // write their keys in order, so a member usually belongs at the end.
  static void put_member(Json::object_t& members, std::string key, Json value) {
    if (members.empty() || members.rbegin()->first < key) {
      members.emplace_hint(members.end(), std::move(key), std::move(value));
    } else {
      members.insert_or_assign(std::move(key), std::move(value));
    }
  }

  // --- the grammar, shared by all three ---

  void read_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) stop("EOF while parsing a value");
      if (peek() != expected) stop("expected ident");
      ++pos_;
    }
  }

  template <class OnElement>
  void walk_array(int depth, OnElement on_element) {
    if (depth > kMaxDepth) stop("recursion limit exceeded");
    ++pos_;
    skip_space();
    if (at_end()) stop("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      on_element();
      skip_space();
      if (at_end()) stop("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return;
      }
      if (peek() != ',') stop("expected `,` or `]`");
      ++pos_;
      skip_space();
      if (!at_end() && peek() == ']') stop("trailing comma");
    }
  }

  template <class ReadKey, class OnValue>
  void walk_object(int depth, ReadKey read_key, OnValue on_value) {
    if (depth > kMaxDepth) stop("recursion limit exceeded");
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
      skip_space();
      if (at_end()) stop("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return;
      }
      if (peek() != ',') stop("expected `,` or `}`");
      ++pos_;
      skip_space();
      if (!at_end() && peek() == '}') stop("trailing comma");
    }
  }

  // A key as text: the bytes themselves when it holds no escape, else decoded into `decoded`.
  std::string_view read_key(std::string& decoded) {
    const std::size_t start = pos_;
    if (!read_string(nullptr)) return text_.substr(start + 1, pos_ - start - 2);
    pos_ = start;
    decoded.clear();
    read_string(&decoded);
    return decoded;
  }

  // Reads a string at the opening quote, decoding it into `out` when given. Answers whether it
  // held an escape.
  bool read_string(std::string* out) {
    ++pos_;  // opening quote
    bool escaped = false;
    for (;;) {
      const std::size_t run = plain_run_end(text_, pos_);
      if (out != nullptr) out->append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) stop("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return escaped;
      }
      if (c < 0x20) stop("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(text_, pos_);
        if (length == 0) stop("invalid unicode code point");
        if (out != nullptr) out->append(text_.data() + pos_, length);
        pos_ += length;
        continue;
      }
      escaped = true;
      read_escape(out);
    }
  }

  void read_escape(std::string* out) {
    ++pos_;  // backslash
    if (at_end()) stop("EOF while parsing a string");
    const char e = peek();
    ++pos_;
    if (e != 'u') {
      const char plain = short_escape_value(e);
      if (plain == 0) stop_at("invalid escape", pos_ - 1);
      if (e == '/' && written_form_only_) throw FormDiffers{};
      if (out != nullptr) *out += plain;
      return;
    }
    unsigned cp = read_hex4();
    if (written_form_only_ && !is_written_escape(cp, text_.substr(pos_ - 4, 4))) throw FormDiffers{};
    if (cp >= 0xDC00 && cp <= 0xDFFF) stop("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        stop("lone leading surrogate in hex escape");
      }
      pos_ += 2;
      const unsigned low = read_hex4();
      if (low < 0xDC00 || low > 0xDFFF) stop("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) append_utf8(*out, cp);
  }

  // write_json writes a six-character escape only for a control character that has no short one,
  // with lower-case hexadecimal digits.
  static bool is_written_escape(unsigned cp, std::string_view hex) {
    if (cp >= 0x20 || cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return false;
    return hex.find_first_of("ABCDEF") == std::string_view::npos;
  }

  unsigned read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) stop("EOF while parsing a string");
      const int digit = hex_digit_value(peek());
      if (digit < 0) stop("invalid escape");
      value = value * 16 + static_cast<unsigned>(digit);
      ++pos_;
    }
    return value;
  }

  void read_digits() {
    while (!at_end() && is_digit(peek())) ++pos_;
  }

  // Reads a number; builds its value only when asked to. A number too large or too small for a
  // float is refused either way, an integer included.
  template <bool kBuild>
  Json read_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) stop("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) stop("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      read_digits();
    } else {
      stop("invalid number");
    }
    bool fraction = false, exponent = false;
    std::size_t exponent_digits = 0;
    if (!at_end() && peek() == '.') {
      fraction = true;
      ++pos_;
      if (at_end()) stop("EOF while parsing a value");
      if (!is_digit(peek())) stop("invalid number");
      read_digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      exponent = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) stop("EOF while parsing a value");
      if (!is_digit(peek())) stop("invalid number");
      const std::size_t digits_start = pos_;
      read_digits();
      exponent_digits = pos_ - digits_start;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    if (written_form_only_) check_number_form(number, fraction || exponent);
    if (!fraction && !exponent) {
      const std::string_view digits = negative ? number.substr(1) : number;
      // Up to 19 digits always fit; only longer ones need the exact test.
      if (digits.size() <= 19 && !kBuild) return Json();
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      constexpr std::uint64_t kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (ec == std::errc() && (!negative || magnitude <= kMinMagnitude)) {
        if (!kBuild) return Json();
        if (!negative || magnitude == 0) return Json(magnitude);  // "-0" is the integer 0
        if (magnitude == kMinMagnitude) return Json(std::numeric_limits<std::int64_t>::min());
        return Json(-static_cast<std::int64_t>(magnitude));
      }
      check_float_range(number, start);
      return kBuild ? big_integer_value(number) : Json();
    }
    // A short number can neither overflow nor vanish; skip the conversion. Without an exponent that
    // is under 300 characters; with one of at most two digits, under 200 characters (a value from
    // 1e-298 to 1e298, well inside a float's range, or 0).
    if (!kBuild && (exponent ? exponent_digits <= 2 && number.size() < 200 : number.size() < 300)) return Json();
    return Json(check_float_range(number, start));
  }

  bool read_positive_integer(int depth) {
    skip_space();
    const std::size_t start = pos_;
    // Only a number starting with a digit from 1 can be above 0: "0", "-1" and "-0" are not.
    if (at_end() || peek() < '1' || peek() > '9') {
      skip_value(depth);
      return false;
    }
    read_number<false>();
    const std::string_view number = text_.substr(start, pos_ - start);
    if (number.find_first_of(".eE") != std::string_view::npos) return false;
    // Digits of the same count compare as their values; the largest unsigned integer has 20.
    return number.size() < 20 || (number.size() == 20 && number <= "18446744073709551615");
  }

  // write_json prints an integer in plain decimal ("-0" reads as 0 and comes out as "0") and a float
  // in the one form write_float gives it. Number faults are left to the reading that follows.
  static void check_number_form(std::string_view number, bool is_float) {
    if (!is_float) {
      if (number == "-0") throw FormDiffers{};
      return;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return;
    char written[64];
    if (number != std::string_view(written, write_float_text(written, value) - written)) throw FormDiffers{};
  }

  double check_float_range(std::string_view number, std::size_t start) {
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) stop_at("number out of range", start);
    return value;
  }

  std::string_view text_;
  const JsonSelection* selection_;
  // Set when the reading only goes on while the text is exactly what write_json gives for it.
  bool written_form_only_ = false;
  std::size_t pos_ = 0;
  std::size_t whole_begin_ = 0;
  std::size_t whole_end_ = 0;
};

Json JsonValueReader::read_value() { return parser_.parse_value(depth_); }

void JsonValueReader::skip_value() { parser_.skip_value(depth_); }

bool JsonValueReader::read_positive_integer() { return parser_.read_positive_integer(depth_); }

bool JsonValueReader::read_object_with(void* callback, void (*call)(void*, std::string_view)) {
  parser_.skip_space();
  if (parser_.at_end() || parser_.peek() != '{') {
    parser_.skip_value(depth_);
    return false;
  }
  std::string decoded;
  parser_.walk_object(depth_ + 1, [&] { return parser_.read_key(decoded); }, [&](std::string_view key) {
    ++depth_;
    call(callback, key);
    --depth_;
  });
  return true;
}

namespace {

// --- writing ---

void write_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out += '"';
  std::size_t pos = 0;
  for (;;) {
    const std::size_t run = plain_run_end(text, pos);
    out.append(text, pos, run - pos);
    pos = run;
    if (pos >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, pos);
      if (length == 0) {
        // Rare text that is not UTF-8: nlohmann's writer replaces it exactly as before.
        out.resize(start);
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      out.append(text, pos, length);
      pos += length;
      continue;
    }
    ++pos;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  out.append(buffer, write_float_text(buffer, value));
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: write_integer(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: write_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_float(out, value.get<double>()); return;
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
      if (is_big_integer(value)) {
        out += big_integer_digits(value);
        return;
      }
      break;
    case Json::value_t::discarded:
      break;
  }
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::variant<Json, JsonFault> parse_with(std::string_view text, const JsonSelection* selection) {
  JsonTextParser parser(text, selection);
  try {
    return parser.parse_document();
  } catch (const ParseStop& stop) {
    return parser.fault_of(stop);
  }
}

Result<Json> result_of(std::variant<Json, JsonFault> parsed) {
  if (auto* fault = std::get_if<JsonFault>(&parsed)) return fail(json_error_text(*fault));
  return std::get<Json>(std::move(parsed));
}

}  // namespace

JsonSelection::JsonSelection(std::initializer_list<std::string_view> paths,
                             std::initializer_list<std::pair<std::string_view, JsonFold>> folds)
    : steps_(1) {
  for (std::string_view path : paths) add_path(path).whole = true;
  for (const auto& [path, fold] : folds) add_path(path).fold = fold;
}

JsonSelection::Step& JsonSelection::add_path(std::string_view path) {
  std::size_t at = 0;
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/" before each name
    const std::string_view name = path.substr(0, path.find('/'));
    path.remove_prefix(name.size());
    std::size_t next = 0;
    if (name == "*") {
      next = steps_[at].every;
    } else {
      for (const auto& [known, index] : steps_[at].named) {
        if (known == name) next = index;
      }
    }
    if (next == 0) {
      next = steps_.size();
      steps_.emplace_back();
      if (name == "*") steps_[at].every = next;
      else steps_[at].named.emplace_back(std::string(name), next);
    }
    at = next;
  }
  return steps_[at];
}

std::variant<Json, JsonFault> parse_json_document(std::string_view text) { return parse_with(text, nullptr); }

Result<Json> parse_json_text(std::string_view text) { return result_of(parse_with(text, nullptr)); }

Result<Json> parse_json_text(std::string_view text, const JsonSelection& keep) {
  return result_of(parse_with(text, &keep));
}

Result<std::optional<CanonicalJsonText>> parse_canonical_json_text(std::string_view text, const JsonSelection& keep) {
  JsonTextParser parser(text, &keep, true);
  try {
    CanonicalJsonText canonical{parser.parse_document()};
    if (parser.found_whole_value()) {
      canonical.value_begin = parser.whole_begin();
      canonical.value_end = parser.whole_end();
    }
    return std::optional<CanonicalJsonText>(std::move(canonical));
  } catch (const ParseStop& stop) {
    return fail(json_error_text(parser.fault_of(stop)));
  } catch (const FormDiffers&) {
    return std::optional<CanonicalJsonText>();
  }
}

std::string splice_json(std::string_view text, std::size_t begin, std::size_t end, const Json& value) {
  const std::string middle = write_json(value);
  std::string out;
  out.reserve(begin + middle.size() + (text.size() - end));
  out.append(text.substr(0, begin));
  out.append(middle);
  out.append(text.substr(end));
  return out;
}

std::string json_error_text(const JsonFault& fault) {
  if (fault.line == 0) return fault.description;
  return fault.description + " at line " + std::to_string(fault.line) + " column " + std::to_string(fault.column);
}

std::string write_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string write_json(const Json& value, std::size_t expected_size) {
  std::string out;
  out.reserve(expected_size);
  write_value(out, value);
  return out;
}

const Json* object_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

bool is_big_integer(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kBigIntegerSubtype;
}

std::string_view big_integer_digits(const Json& value) {
  if (!is_big_integer(value)) return {};
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

double big_integer_nearest_float(const Json& value) {
  const std::string_view digits = big_integer_digits(value);
  double nearest = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), nearest);
  return nearest;
}

bool json_equal_strict(const Json& left, const Json& right) {
  if (left.is_number() && right.is_number()) {
    if (left.is_number_integer() != right.is_number_integer()) return false;
    if (!left.is_number_integer()) return left.get<double>() == right.get<double>();
    const bool left_negative = !left.is_number_unsigned() && left.get<std::int64_t>() < 0;
    const bool right_negative = !right.is_number_unsigned() && right.get<std::int64_t>() < 0;
    if (left_negative != right_negative) return false;
    if (left_negative) return left.get<std::int64_t>() == right.get<std::int64_t>();
    return left.get<std::uint64_t>() == right.get<std::uint64_t>();
  }
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Json::value_t::array: {
      const auto& a = left.get_ref<const Json::array_t&>();
      const auto& b = right.get_ref<const Json::array_t&>();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal_strict(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& a = left.get_ref<const Json::object_t&>();
      const auto& b = right.get_ref<const Json::object_t&>();
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !json_equal_strict(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return left == right;  // big integers: the same digits
  }
}

}  // namespace quillmere
