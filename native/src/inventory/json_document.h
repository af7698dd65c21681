#pragma once
// The one JSON model and text form of the native side. Objects keep their members in byte order
// of the keys (nlohmann's default std::map), so walking and writing follow that order at every
// depth; text is compact and escapes only what must be escaped.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillmere {

using Json = nlohmann::json;

// Where a reader fault lies: one-based line, column counted in bytes from the line's start.
struct JsonFault {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;
};

// Parses exactly one JSON value surrounded only by white space. Strings must be valid UTF-8,
// arrays and objects nest at most 127 levels. Integers keep their kind: unsigned when 0 or more,
// signed when negative, a float when they do not fit in 64 bits.
Result<Json> parse_json_text(std::string_view text);

// The fault of the last parse as a structured value, for callers that need the pieces.
std::variant<Json, JsonFault> parse_json_document(std::string_view text);

// Fault description, then " at line ", line, " column ", column.
std::string json_error_text(const JsonFault& fault);

// Compact text with sorted keys; invalid UTF-8 in a string is written as U+FFFD.
std::string write_json(const Json& value);

// The member of an object, or nullptr when the value is no object or has no such member.
const Json* object_member(const Json& value, std::string_view name);

// Document equality in which integers and floats never compare equal (2 is not 2.0).
bool json_equal_strict(const Json& left, const Json& right);

}  // namespace quillmere
