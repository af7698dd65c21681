#include "json/big_integer.h"

#include <charconv>
#include <stdexcept>

namespace quillmere {

void BigIntegerDigits::refuse_library_writer() {
  throw std::logic_error("a document holding an integer beyond 64 bits is written with write_json, not dump()");
}

Json big_integer_value(std::string_view digits) { return Json::binary(BigIntegerDigits(digits)); }

bool is_big_integer(const Json& value) { return value.is_binary(); }

std::string_view big_integer_digits(const Json& value) {
  if (!is_big_integer(value)) return {};
  return value.get_binary().digits();
}

double big_integer_nearest_float(const Json& value) {
  const std::string_view digits = big_integer_digits(value);
  double nearest = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), nearest);
  return nearest;
}

}  // namespace quillmere
