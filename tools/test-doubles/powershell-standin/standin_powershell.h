#pragma once
// The few pieces of Windows PowerShell and .NET behaviour the two scripts lean on, reproduced so
// that the stand-in reaches the same answer the scripts would: -eq between mixed kinds, blank
// texts, %NAME% expansion, [int64] casts, FILETIME arithmetic, wildcard names, error rendering
// and the text ConvertTo-Json -Compress prints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/document.h"

namespace quillmere::standin {

// A JSON object that keeps its members in insertion order, as [ordered]@{} does.
using OrderedJson = nlohmann::ordered_json;

// `$value -eq 'text'` used as a condition (value: a member of ConvertFrom-Json's result).
bool equals_text(const Json* value, std::string_view text);
// `$value -eq $true` used as a condition.
bool equals_true(const Json* value);
// `$value -eq 1` for a registry value as GetValue gives it (Registry::value).
bool equals_one(const Json* value);

// [string]::IsNullOrWhiteSpace: .NET's white space is Unicode's White_Space.
bool is_null_or_white_space(const std::string* text);

// [Environment]::ExpandEnvironmentVariables: a defined %NAME% (any letter case) is replaced; an
// unknown one keeps its first "%" and scanning goes on from the next character.
std::string expand_environment_variables(std::string_view text, const Json& environment);

// [int64]$value for a registry value; nothing where the cast throws (an array never converts).
std::optional<std::int64_t> to_int64(const Json& value);

// The script's FILETIME conversion: nothing (null) unless the value casts to an int64 in
// 1 .. the last 100-ns step of the year 9999; then floor(v / 10,000) - 11,644,473,600,000.
std::optional<std::int64_t> filetime_to_unix_ms(const Json* value);
inline constexpr std::int64_t last_filetime = 2650467743999999999;

// A Get-Process -Name pattern as PowerShell's WildcardPattern reads it, letter case ignored:
// * any run, ? any one character, [abc] and [a-z] sets, ` taking the next character as it is.
struct WildcardStep {
  enum class Kind { literal, any_one, any_run, set } kind;
  char16_t unit = 0;                                   // literal
  std::vector<std::pair<char16_t, char16_t>> ranges;  // set: inclusive ranges
};
using WildcardPattern = std::vector<WildcardStep>;
// Nothing when PowerShell refuses the pattern: an unclosed or empty set, a reversed range.
std::optional<WildcardPattern> parse_wildcard(std::string_view pattern);
bool wildcard_matches(const WildcardPattern& pattern, std::string_view name);

// How Windows PowerShell renders an error that ends a -Command run, without the position lines.
std::string powershell_error(std::string_view message, std::string_view category, std::string_view error_id);
// A .NET exception from a method call, as PowerShell wraps it.
std::string method_error(std::string_view method, int arguments, std::string_view message,
                         std::string_view exception);

// ConvertTo-Json -Compress as Windows PowerShell 5.1 writes it: members in the order given and
// its serializer's escapes (also ', <, >, & and the line separators as \u escapes).
std::string convert_to_json(const OrderedJson& value);

}  // namespace quillmere::standin
