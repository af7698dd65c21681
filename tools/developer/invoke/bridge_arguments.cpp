#include "bridge_arguments.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quillmere::invoke {
namespace {

// A number as the web view's JSON text carries it, read back by the native reader.
Json javascript_number(const Json& number) {
  return parse_json_text(javascript_number_text(number.get<double>())).value();
}

Json after_round_trip(const Json& value) {
  if (value.is_number()) return javascript_number(value);
  if (value.is_array()) {
    Json elements = Json::array();
    for (const Json& element : value) elements.push_back(after_round_trip(element));
    return elements;
  }
  if (value.is_object()) {
    Json members = Json::object();
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) members[key] = after_round_trip(member);
    return members;
  }
  return value;
}

// One element of a list as a Uint8Array stores it: numbers wrap modulo 256, true is 1. Other
// elements are stored as 0 here; no command reads the bytes, only that they came as bytes.
char list_byte(const Json& element) {
  double number = 0;
  if (element.is_number()) number = element.get<double>();
  if (element.is_boolean()) number = element.get<bool>() ? 1 : 0;
  if (!std::isfinite(number)) return 0;
  double wrapped = std::fmod(std::trunc(number), 256.0);
  if (wrapped < 0) wrapped += 256.0;
  return static_cast<char>(static_cast<unsigned char>(wrapped));
}

}  // namespace

std::string javascript_number_text(double number) {
  if (number == 0) return "0";  // -0 too
  char buffer[40];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));  // e.g. "-1.25e+02"
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(1, text.front());
  if (e > 1) digits += text.substr(2, e - 2);
  const int k = static_cast<int>(digits.size());
  const int n = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;  // the decimal point's place
  if (k <= n && n <= 21) return sign + digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  std::string exponential = sign + digits.substr(0, 1);
  if (k > 1) exponential += "." + digits.substr(1);
  return exponential + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
}

CommandArguments bridge_arguments(const Json& page_value) {
  if (page_value.is_array()) {
    RawPayload payload;
    for (const Json& element : page_value) payload.bytes += list_byte(element);
    return payload;
  }
  return after_round_trip(page_value);
}

}  // namespace quillmere::invoke
