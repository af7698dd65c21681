#pragma once
// Text decoding rules shared by everything that turns outside bytes into text: child process
// output, toast payloads, file names, database values.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Quotes text for a diagnostic: in double quotes, with quotes, backslashes and control characters
// written as backslash escapes (\n, \t, \u{1b}, ...).
std::string debug_quoted(std::string_view text);

// UTF-8 with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 little-endian bytes; an odd last byte is dropped, unpaired surrogates become U+FFFD.
std::string decode_utf16le_lossy(std::string_view bytes);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
bool utf16_is_well_formed(std::u16string_view units);

// UTF-8 to UTF-16 code units (the text must be valid UTF-8; invalid bytes become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);

#ifdef _WIN32
// The same two conversions for Windows' wide strings, whose wchar_t is a UTF-16 code unit.
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8_lossy(std::wstring_view text);
#endif

// The length of the well-formed UTF-8 sequence that starts at index i (1 to 4), or 0 when the bytes
// there do not begin one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// Nothing for valid UTF-8; otherwise where and how it goes wrong, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 5".
std::optional<std::string> utf8_error_description(std::string_view bytes);

// Removes Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string trim_white_space(std::string_view text);

}  // namespace quillmere
