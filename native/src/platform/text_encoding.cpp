/*
 * Converts between UTF-8, UTF-16 and code points. utf8_step decodes one sequence and is shared by
 * the lossy decoder, the error describer, the UTF-16 encoder and the trimmer, so all of them agree
 * on what is valid. The lossy functions replace each invalid part and go on.
 * utf8_error_description and utf16_is_well_formed only report. Whitespace trimming and a debug
 * quoting helper are here too.
 */
#include "platform/text_encoding.h"

#include <cstdint>

namespace quillmere {
namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

// Expects a code point no higher than 0x10FFFF; for example 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9
// (0x80 | 0x29).
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// One step of UTF-8 decoding at i. Returns the length of a valid sequence (valid = true), or the
// length of the maximal invalid subpart to replace (valid = false), never 0.
struct Step {
  std::size_t length;
  bool valid;
  char32_t code_point;
  bool truncated = false;  // the input ended inside a sequence that could still have been valid
};

// Requires i < s.size().
Step utf8_step(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need;
  // These bounds apply to the second byte only. E0 needs at least A0 and F0 at least 90, which
  // rejects overlong forms. ED stops at 9F, which rejects surrogates. F4 stops at 8F, which caps
  // code points at 0x10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Covers continuation bytes seen first, C0, C1 and F5 to FF, each replaced as one byte.
    return {1, false, 0};
  }
  std::size_t k = 1;
  for (; k < need; ++k) {
    // The length returned counts only the bytes that exist, so the caller steps exactly to the
    // end.
    if (i + k >= s.size()) return {k, false, 0, true};
    const unsigned char b = at(i + k);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    // The offending byte is not counted, so decoding resumes at it: E2 41 gives one replacement,
    // then 'A'.
    if (b < low || b > high) return {k, false, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need, true, cp};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  const Step step = utf8_step(bytes, i);
  return step.valid ? step.length : 0;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Step step = utf8_step(bytes, i);
    if (step.valid) out.append(bytes.substr(i, step.length));
    else out.append(kReplacement);
    i += step.length;
  }
  return out;
}

std::optional<std::string> utf8_error_description(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    Step step = utf8_step(bytes, i);
    if (!step.valid) {
      // A sequence cut short by the end of the input is incomplete rather than invalid.
      if (step.truncated) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      }
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
             std::to_string(i);
    }
    i += step.length;
  }
  return std::nullopt;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

bool utf16_is_well_formed(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string decode_utf16le_lossy(std::string_view bytes) {
  // An odd trailing byte is dropped by the division.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return utf16_to_utf8_lossy(units);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Step step = utf8_step(text, i);
    // Each invalid part becomes U+FFFD, a single unit.
    char32_t cp = step.valid ? step.code_point : 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += step.length;
  }
  return out;
}

namespace {
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}
}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-white character seen
  std::size_t i = 0;
  bool seen = false;
  while (i < text.size()) {
    Step step = utf8_step(text, i);
    // Invalid bytes count as non-white, so they are kept and can mark the start or end.
    bool white = step.valid && is_white_space(step.code_point);
    if (!white) {
      if (!seen) begin = i;
      seen = true;
      end = i + step.length;
    }
    i += step.length;
  }
  // Empty or all-white input gives an empty string.
  if (!seen) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string wide_to_utf8_lossy(std::wstring_view text) {
  // The reinterpretation relies on wchar_t being 16 bits, as it is on Windows.
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace quillmere
