/*
 * Parses JSON text with a recursive-descent parser that throws an internal stop at the first
 * fault, which parse_json_document turns into a line and byte column. The parser keeps integer
 * kinds, limits nesting depth, checks UTF-8 and surrogate escapes, and lets a later duplicate key
 * win. Alongside it are the error text, compact writing, member lookup, and an equality that keeps
 * integers and floats apart.
 */
#include "inventory/json_document.h"

#include "platform/text_encoding.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

namespace quillmere {
namespace {

// Deepest nesting of arrays and objects; the outermost one counts as depth 1, so 127 nested arrays
// parse and the 128th stops.
constexpr int kMaxDepth = 127;

// Thrown inside the parser only; parse_json_document turns it into a JsonFault.
struct ParseStop {
  const char* description;
  std::size_t index;  // the byte the fault was found at (text size for the end of input)
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Walks the text once with a single byte position; each parse step starts at pos_ and leaves it
// just past what it consumed.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Only white space may follow the value, so "1 2" stops with trailing characters at the 2.
  Json parse_document() {
    Json value = parse_value(0);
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
  [[noreturn]] void stop(const char* description) { throw ParseStop{description, pos_}; }
  [[noreturn]] void stop_at(const char* description, std::size_t index) {
    throw ParseStop{description, index};
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // Callers check at_end first; peek does not.
  char peek() const { return text_[pos_]; }

  // depth is the nesting of the enclosing container; only arrays and objects add one.
  Json parse_value(int depth) {
    skip_space();
    if (at_end()) stop("EOF while parsing a value");
    switch (peek()) {
      case 'n': return parse_literal("null", Json(nullptr));
      case 't': return parse_literal("true", Json(true));
      case 'f': return parse_literal("false", Json(false));
      case '"': return Json(parse_string());
      case '[': return parse_array(depth + 1);
      case '{': return parse_object(depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
        stop("expected value");
    }
  }

  // Matches the word byte by byte: "nul" at the end stops with EOF, and "nulx" stops with expected
  // ident.
  Json parse_literal(std::string_view word, Json value) {
    for (char expected : word) {
      if (at_end()) stop("EOF while parsing a value");
      if (peek() != expected) stop("expected ident");
      ++pos_;
    }
    return value;
  }

  Json parse_array(int depth) {
    // The depth is checked before the bracket is consumed, so the fault points at that bracket.
    if (depth > kMaxDepth) stop("recursion limit exceeded");
    ++pos_;
    Json array = Json::array();
    skip_space();
    if (at_end()) stop("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      array.push_back(parse_value(depth));
      skip_space();
      if (at_end()) stop("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return array;
      }
      if (peek() != ',') stop("expected `,` or `]`");
      ++pos_;
      skip_space();
      // A comma followed by the closing bracket is its own fault, so [1,] reads as a trailing
      // comma rather than a missing value.
      if (!at_end() && peek() == ']') stop("trailing comma");
    }
  }

  Json parse_object(int depth) {
    if (depth > kMaxDepth) stop("recursion limit exceeded");
    ++pos_;
    Json object = Json::object();
    // Members are inserted through a reference to the object's map.
    auto& members = object.get_ref<Json::object_t&>();
    skip_space();
    if (at_end()) stop("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      skip_space();
      if (at_end()) stop("EOF while parsing an object");
      if (peek() != '"') stop("key must be a string");
      std::string key = parse_string();
      skip_space();
      if (at_end()) stop("EOF while parsing an object");
      if (peek() != ':') stop("expected `:`");
      ++pos_;
      // A repeated key keeps its last value, as browsers do when they read their own files.
      members.insert_or_assign(std::move(key), parse_value(depth));
      skip_space();
      if (at_end()) stop("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return object;
      }
      if (peek() != ',') stop("expected `,` or `}`");
      ++pos_;
      skip_space();
      if (!at_end() && peek() == '}') stop("trailing comma");
    }
  }

  // Follows the JSON number grammar: an optional minus, then 0 or a digit run with no leading
  // zero, an optional fraction and an optional exponent; anything else stops with invalid number.
  Json parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) stop("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      // 01 is refused, while 0, 0.5 and 0e1 pass.
      if (!at_end() && peek() >= '0' && peek() <= '9') stop("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      stop("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) stop("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) stop("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) stop("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) stop("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      // The minus is skipped so that the magnitude parses as unsigned, and the sign is applied
      // afterwards.
      const char* digits = negative ? first + 1 : first;
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits, last, magnitude);
      // from_chars fails for magnitudes above 18446744073709551615, which then take the float path
      // below.
      if (ec == std::errc() && end == last) {
        if (!negative) return Json(magnitude);
        constexpr std::uint64_t kMinMagnitude =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (magnitude == 0) return Json(std::uint64_t{0});  // "-0" is the integer 0
        // -5 gives magnitude 5 and the signed integer -5.
        if (magnitude < kMinMagnitude) return Json(-static_cast<std::int64_t>(magnitude));
        // A magnitude of 9223372036854775808 is one past the int64 maximum and fits only as the
        // minimum itself; -9223372036854775809 falls through to a float.
        if (magnitude == kMinMagnitude) return Json(std::numeric_limits<std::int64_t>::min());
      }
      // Too large for 64 bits: kept as the nearest float, like the browsers' own readers.
    }
    double number = 0;
    auto [end, ec] = std::from_chars(first, last, number);
    // A float that from_chars cannot represent, such as 1e400, stops with the fault placed at the
    // number's first byte.
    if (ec != std::errc() || end != last) stop_at("number out of range", start);
    return Json(number);
  }

  // Reads four hex digits of either case, so 00e9 gives 233.
  unsigned parse_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) stop("EOF while parsing a string");
      char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else stop("invalid escape");
      value = value * 16 + digit;
      ++pos_;
    }
    return value;
  }

  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      // Copy the run of plain bytes in one go; large documents are mostly plain text.
      std::size_t run = pos_;
      while (run < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[run]);
        // Plain bytes are printable ASCII other than the quote and the backslash; quotes,
        // backslashes, control bytes and non-ASCII bytes are each handled below.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) stop("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) stop("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t length = utf8_sequence_length(text_, pos_);
        // A length of 0 from utf8_sequence_length stops the parse; otherwise the whole sequence is
        // copied as it stands.
        if (length == 0) stop("invalid unicode code point");
        out.append(text_.data() + pos_, length);
        pos_ += length;
        continue;
      }
      ++pos_;  // backslash
      if (at_end()) stop("EOF while parsing a string");
      char e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = parse_hex4();
          // A low surrogate may only follow a high one.
          if (cp >= 0xDC00 && cp <= 0xDFFF) stop("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed directly by a backslash-u escape that holds a low
            // surrogate.
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              stop("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            unsigned low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) stop("lone leading surrogate in hex escape");
            // For D83D followed by DE00: 0x10000 + (0x3D << 10) + 0x200 gives 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          quillmere::append_utf8(out, cp);
          break;
        }
        default:
          // pos_ has already moved past the escape letter, so the fault points back at it.
          stop_at("invalid escape", pos_ - 1);
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool integer_kind(const Json& value) {
  return value.is_number_integer();  // signed or unsigned
}

}  // namespace

// The parser outlives the throw so that fault_of can count lines in the same text.
std::variant<Json, JsonFault> parse_json_document(std::string_view text) {
  Parser parser(text);
  try {
    return parser.parse_document();
  } catch (const ParseStop& stop) {
    return parser.fault_of(stop);
  }
}

Result<Json> parse_json_text(std::string_view text) {
  auto parsed = parse_json_document(text);
  // Only the fault's text is kept; callers that need the line and column use parse_json_document.
  if (auto* fault = std::get_if<JsonFault>(&parsed)) return fail(json_error_text(*fault));
  return std::get<Json>(std::move(parsed));
}

std::string json_error_text(const JsonFault& fault) {
  if (fault.line == 0) return fault.description;
  return fault.description + " at line " + std::to_string(fault.line) + " column " +
         std::to_string(fault.column);
}

std::string write_json(const Json& value) {
  // -1 gives no indentation, false keeps non-ASCII bytes as they are, and replace writes invalid
  // UTF-8 as U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* object_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

bool json_equal_strict(const Json& left, const Json& right) {
  if (left.is_number() && right.is_number()) {
    // An integer and a float are never equal here, so 2 and 2.0 differ even though the library's
    // == would match them.
    if (integer_kind(left) != integer_kind(right)) return false;
    if (!integer_kind(left)) return left.get<double>() == right.get<double>();
    // The sign is read first so that a negative signed value is never cast to unsigned; -1 and
    // 18446744073709551615 differ rather than wrapping to equal.
    const bool left_negative = left.is_number_integer() && !left.is_number_unsigned() &&
                               left.get<std::int64_t>() < 0;
    const bool right_negative = right.is_number_integer() && !right.is_number_unsigned() &&
                                right.get<std::int64_t>() < 0;
    if (left_negative != right_negative) return false;
    if (left_negative) return left.get<std::int64_t>() == right.get<std::int64_t>();
    // When both are non-negative, signed 5 and unsigned 5 compare equal through their unsigned
    // values.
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
      // Both maps are ordered by key, so walking them side by side pairs equal keys; the sizes
      // match, so j never runs past the end of b.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !json_equal_strict(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      // The remaining types fall back to the library's equality.
      return left == right;
  }
}

}  // namespace quillmere
