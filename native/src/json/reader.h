#pragma once
// The strict reader: exactly one JSON value, with the fault texts and positions callers show.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "json/value.h"

namespace quillmere {

// Where a reader fault lies: one-based line, column counted in bytes from the line's start.
struct JsonFault {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;
};

// Parses exactly one JSON value surrounded only by white space. Strings must be valid UTF-8,
// arrays and objects nest at most 127 levels. Integers keep their kind: unsigned when 0 or more,
// signed when negative, a big integer (big_integer.h) when they do not fit in 64 bits.
Result<Json> parse_json_text(std::string_view text);

// The fault of the last parse as a structured value, for callers that need the pieces.
std::variant<Json, JsonFault> parse_json_document(std::string_view text);

// Fault description, then " at line ", line, " column ", column.
std::string json_error_text(const JsonFault& fault);

}  // namespace quillmere
