// Whole documents: the grammar itself (strings, escapes, numbers, literals) and the ways of reading
// a value with it: building it, checking it, or passing over it quickly where that settles it.
#include "json/text_parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "json/big_integer.h"
#include "platform/text_encoding.h"

namespace quillmere {

using namespace json_text;

Json JsonTextParser::parse_document() {
  Json value = selection_ == nullptr ? parse_value(0) : select_value(0, selection_->step(0));
  skip_space();
  if (pos_ < text_.size()) stop("trailing characters");
  return value;
}

JsonFault JsonTextParser::fault_of(const ParseStop& s) const {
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

Json JsonTextParser::parse_value(int depth) {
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
void JsonTextParser::skip_value(int depth) {
  const std::size_t start = pos_;
  if (!written_form_only_ && skip_value_quickly(depth)) return;
  pos_ = start;
  check_value(depth);
}

void JsonTextParser::check_value(int depth) {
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

void JsonTextParser::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) stop("EOF while parsing a value");
    if (peek() != expected) stop("expected ident");
    ++pos_;
  }
}

// A key as text: the bytes themselves when it holds no escape, else decoded into `decoded`.
std::string_view JsonTextParser::read_key(std::string& decoded) {
  const std::size_t start = pos_;
  if (!read_string(nullptr)) return text_.substr(start + 1, pos_ - start - 2);
  pos_ = start;
  decoded.clear();
  read_string(&decoded);
  return decoded;
}

// Reads a string at the opening quote, decoding it into `out` when given. Answers whether it
// held an escape.
bool JsonTextParser::read_string(std::string* out) {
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

void JsonTextParser::read_escape(std::string* out) {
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

unsigned JsonTextParser::read_hex4() {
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

void JsonTextParser::read_digits() {
  while (!at_end() && is_digit(peek())) ++pos_;
}

// Reads a number; builds its value only when asked to. A number too large or too small for a
// float is refused either way, an integer included.
template <bool kBuild>
Json JsonTextParser::read_number() {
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

// The quick pass and the selected reading check numbers without building them.
template Json JsonTextParser::read_number<false>();

double JsonTextParser::check_float_range(std::string_view number, std::size_t start) {
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) stop_at("number out of range", start);
  return value;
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


std::variant<Json, JsonFault> parse_json_document(std::string_view text) { return parse_with(text, nullptr); }

Result<Json> parse_json_text(std::string_view text) { return result_of(parse_with(text, nullptr)); }

std::string json_error_text(const JsonFault& fault) {
  if (fault.line == 0) return fault.description;
  return fault.description + " at line " + std::to_string(fault.line) + " column " + std::to_string(fault.column);
}

}  // namespace quillmere
