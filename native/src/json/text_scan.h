#pragma once
// The byte-level rules of JSON text that the reader, the quick pass and the writer share. Internal
// to json/.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::json_text {

inline constexpr int kMaxDepth = 127;

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a two-character escape stands for, given the letter after the backslash; 0 when
// that letter makes no such escape (none of them stands for NUL).
inline char short_escape_value(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// The first byte at or after `i` that a string cannot simply carry over: the quotation mark, the
// backslash, a control character or the start of a multi-byte UTF-8 sequence. Large documents are
// mostly such plain runs, so they are scanned sixteen bytes at a time where the processor allows.
// Inlined: it is called for every string, and most are shorter than one pass of the loop.
inline __attribute__((always_inline)) std::size_t plain_run_end(std::string_view text, std::size_t i) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A signed comparison: bytes from 0x80 up count as negative, so they stop the run too.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

// A finite float as write_json prints it, the form nlohmann's writer has always used: shortest
// round trip, ".0" on whole numbers. `out` has room for 64 bytes; answers the end of the text.
inline char* write_float_text(char* out, double value) { return nlohmann::detail::to_chars(out, out + 64, value); }

}  // namespace quillmere::json_text
