#pragma once
// An integer written without fraction or exponent that fits in no 64-bit kind. Files of other
// programs carry such numbers (18446744073709551616), and a file rewritten by this program must
// carry them with the same value, so they are held by their decimal text, never rounded to a
// float. They are no number to the 64-bit tests (is_number() is false), like no integer of those
// kinds.
#include <string_view>

#include "json/value.h"

namespace quillmere {

// The big integer of that decimal text ("-" and digits, as the reader found them).
Json big_integer_value(std::string_view digits);

bool is_big_integer(const Json& value);
// Its decimal text ("-" and digits); empty for any other value.
std::string_view big_integer_digits(const Json& value);
// The float nearest to it, for texts that describe a value to a person.
double big_integer_nearest_float(const Json& value);

}  // namespace quillmere
