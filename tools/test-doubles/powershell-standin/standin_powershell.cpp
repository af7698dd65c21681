#include "standin_powershell.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/text_encoding.h"
#include "standin_registry.h"

namespace quillmere::standin {
namespace {

// One element compared with `-eq 'text'`: PowerShell converts the text to the element's kind.
bool element_equals_text(const Json& element, std::string_view text) {
  if (element.is_string()) return equal_ignoring_case(element.get_ref<const std::string&>(), text);
  if (element.is_boolean()) return element.get<bool>() == !text.empty();  // [bool]'text'
  return false;  // a number: the text does not convert; objects and null never equal a text
}

bool element_equals_true(const Json& element) {
  if (element.is_boolean()) return element.get<bool>();
  if (element.is_string()) return equal_ignoring_case(element.get_ref<const std::string&>(), "True");
  if (element.is_number()) return element.get<double>() == 1.0;
  return false;
}

// An array on the left of -eq filters its elements; the condition holds when one matched.
template <class Match>
bool condition(const Json* value, Match match) {
  if (value == nullptr) return false;
  if (!value->is_array()) return match(*value);
  for (const Json& element : *value) {
    if (match(element)) return true;
  }
  return false;
}

bool is_white_space_only(std::string_view text) { return trim_white_space(text).empty(); }

void append_utf8(std::string& out, std::string_view piece) { out.append(piece.data(), piece.size()); }

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Hexadecimal: up to 16 digits, the top bit being the sign (Convert.ToInt64(s, 16)).
    std::uint64_t bits = 0;
    auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    auto value = static_cast<std::int64_t>(bits);
    return negative ? -value : value;
  }
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative && magnitude > max) return std::nullopt;
  if (negative && magnitude > max + 1) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// A real literal ("1.5e17") casts by rounding half to even.
std::optional<std::int64_t> parse_real_text(const std::string& text) {
  if (text.empty() || text.find_first_not_of("+-0123456789.eE") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double real = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(real)) return std::nullopt;
  double rounded = std::nearbyint(real);
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::string hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  return buffer;
}

void write_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\'': case '<': case '>': case '&': out += hex4(c); continue;
      default: break;
    }
    if (c < 0x20) {
      out += hex4(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += hex4(0x85);
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += hex4(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void write_value(std::string& out, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(out, name);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      break;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const OrderedJson& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case OrderedJson::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    default: out += value.dump(); break;  // null, booleans and integers print plainly
  }
}

}  // namespace

bool equals_text(const Json* value, std::string_view text) {
  return condition(value, [text](const Json& element) { return element_equals_text(element, text); });
}

bool equals_true(const Json* value) { return condition(value, element_equals_true); }

bool equals_one(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_string()) return value->get_ref<const std::string&>() == "1";  // "1" -eq 1 compares as text
  if (value->is_array()) {
    // -eq filters an array: the condition holds when an element matched (each match is a true value).
    return std::any_of(value->begin(), value->end(), [](const Json& element) { return equals_one(&element); });
  }
  auto number = to_int64(*value);
  return number && *number == 1;
}

bool is_null_or_white_space(const std::string* text) { return text == nullptr || is_white_space_only(*text); }

std::string expand_environment_variables(std::string_view text, const Json& environment) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    std::size_t close = text.find('%', i + 1);
    if (close != std::string_view::npos && close > i + 1) {
      std::string_view name = text.substr(i + 1, close - i - 1);
      const Json* found = nullptr;
      for (const auto& [variable, value] : environment.items()) {
        if (equal_ignoring_case(variable, name)) {
          found = &value;
          break;
        }
      }
      if (found != nullptr) {
        append_utf8(out, found->get_ref<const std::string&>());
        i = close + 1;
        continue;
      }
    }
    out += text[i++];  // keep the "%" and look for a reference from the next character on
  }
  return out;
}

std::optional<std::int64_t> to_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    // A QWORD beyond the signed range reads back as the negative Int64 of the same bits.
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  std::string text = trim_white_space(value.get_ref<const std::string&>());
  if (text.empty()) return 0;  // [int64]'' and [int64]' ' are 0
  if (auto integer = parse_integer_text(text)) return integer;
  return parse_real_text(text);
}

std::optional<std::int64_t> filetime_to_unix_ms(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto ticks = to_int64(*value);
  if (!ticks || *ticks <= 0 || *ticks > last_filetime) return std::nullopt;
  return *ticks / 10000 - 11644473600000;
}

std::optional<WildcardPattern> parse_wildcard(std::string_view text) {
  const std::u16string p = utf8_to_utf16(fold_case(text));
  WildcardPattern pattern;
  std::size_t i = 0;
  while (i < p.size()) {
    const char16_t c = p[i];
    if (c == u'`') {
      // A trailing backtick stands for itself.
      pattern.push_back({WildcardStep::Kind::literal, i + 1 < p.size() ? p[i + 1] : c, {}});
      i += i + 1 < p.size() ? 2 : 1;
    } else if (c == u'*') {
      pattern.push_back({WildcardStep::Kind::any_run, 0, {}});
      ++i;
    } else if (c == u'?') {
      pattern.push_back({WildcardStep::Kind::any_one, 0, {}});
      ++i;
    } else if (c == u'[') {
      // The set's characters up to the first ] not escaped; an unescaped - between two of them
      // makes a range, one at either end stands for itself.
      std::vector<std::pair<char16_t, bool>> items;  // character, escaped
      bool closed = false;
      for (++i; i < p.size(); ++i) {
        if (p[i] == u'`' && i + 1 < p.size()) {
          items.emplace_back(p[++i], true);
        } else if (p[i] == u']') {
          closed = true;
          ++i;
          break;
        } else {
          items.emplace_back(p[i], false);
        }
      }
      if (!closed || items.empty()) return std::nullopt;
      WildcardStep set{WildcardStep::Kind::set, 0, {}};
      for (std::size_t k = 0; k < items.size();) {
        if (k + 2 < items.size() && items[k + 1] == std::pair<char16_t, bool>(u'-', false)) {
          if (items[k + 2].first < items[k].first) return std::nullopt;
          set.ranges.emplace_back(items[k].first, items[k + 2].first);
          k += 3;
        } else {
          set.ranges.emplace_back(items[k].first, items[k].first);
          ++k;
        }
      }
      pattern.push_back(std::move(set));
    } else {
      pattern.push_back({WildcardStep::Kind::literal, c, {}});
      ++i;
    }
  }
  return pattern;
}

bool wildcard_matches(const WildcardPattern& pattern, std::string_view name) {
  const std::u16string n = utf8_to_utf16(fold_case(name));
  auto step_matches = [](const WildcardStep& step, char16_t unit) {
    switch (step.kind) {
      case WildcardStep::Kind::literal: return step.unit == unit;
      case WildcardStep::Kind::any_one: return true;
      case WildcardStep::Kind::set:
        for (const auto& [low, high] : step.ranges) {
          if (unit >= low && unit <= high) return true;
        }
        return false;
      case WildcardStep::Kind::any_run: return false;
    }
    return false;
  };
  // Iterative matching with one backtrack point for the last "*".
  std::size_t pi = 0, ni = 0, star = WildcardPattern::size_type(-1), resume = 0;
  while (ni < n.size()) {
    if (pi < pattern.size() && pattern[pi].kind != WildcardStep::Kind::any_run && step_matches(pattern[pi], n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < pattern.size() && pattern[pi].kind == WildcardStep::Kind::any_run) {
      star = pi++;
      resume = ni;
    } else if (star != WildcardPattern::size_type(-1)) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < pattern.size() && pattern[pi].kind == WildcardStep::Kind::any_run) ++pi;
  return pi == pattern.size();
}

std::string powershell_error(std::string_view message, std::string_view category, std::string_view error_id) {
  std::string out(message);
  out += "\n    + CategoryInfo          : ";
  out += category;
  out += "\n    + FullyQualifiedErrorId : ";
  out += error_id;
  return out;
}

std::string method_error(std::string_view method, int arguments, std::string_view message,
                         std::string_view exception) {
  std::string text = "Exception calling \"" + std::string(method) + "\" with \"" + std::to_string(arguments) +
                     "\" argument(s): \"" + std::string(message) + "\"";
  return powershell_error(text, "NotSpecified: (:) [], MethodInvocationException", exception);
}

std::string convert_to_json(const OrderedJson& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace quillmere::standin
