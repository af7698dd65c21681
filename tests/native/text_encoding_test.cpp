/*
 * Pins the helpers of platform/text_encoding.h with small byte strings: lossy UTF-8 and UTF-16LE
 * decoding that put a replacement character where bytes are bad, a description of the first UTF-8
 * error, Unicode-aware trimming and debug quoting.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(decode_utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, the following byte stands alone.
  EXPECT_EQ(decode_utf8_lossy("\xE2\x80" "A"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(decode_utf8_lossy(""), "");
}

// The reported index is the byte offset where the bad sequence starts, and a sequence cut off by
// the end of the text is called incomplete rather than invalid.
TEST(Utf8Errors, DescribeWhereItGoesWrong) {
  EXPECT_FALSE(utf8_error_description("fine \xF0\x9F\x98\x80").has_value());
  EXPECT_EQ(*utf8_error_description("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  // A lead byte followed by a byte that cannot continue it counts as a one-byte invalid sequence.
  EXPECT_EQ(*utf8_error_description("ab\xE2\x28\xA1"), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(*utf8_error_description("abc\xE2\x82"), "incomplete utf-8 byte sequence from index 3");
}

TEST(Utf16Lossy, DecodesLittleEndianAndReplacesLoneSurrogates) {
  EXPECT_EQ(decode_utf16le_lossy(std::string("H\0i\0", 4)), "Hi");
  EXPECT_EQ(decode_utf16le_lossy(std::string("H\0i\0!", 5)), "Hi");  // odd byte dropped
  EXPECT_EQ(decode_utf16le_lossy(std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80");
  // A high surrogate not followed by a low one becomes one replacement, and the next unit still
  // decodes.
  EXPECT_EQ(decode_utf16le_lossy(std::string("\x3D\xD8" "A\0", 4)), "\xEF\xBF\xBD" "A");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space("  \t\n a b \r\n"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte-order mark is not white space
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(debug_quoted("plain é"), "\"plain é\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quoted(std::string("\n\r\t\0\x1b\x7f", 6)), "\"\\n\\r\\t\\0\\u{1b}\\u{7f}\"");
}

}  // namespace
}  // namespace quillmere
