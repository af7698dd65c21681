/*
 * Checks, case by case from a table, how single arguments are quoted for a Windows command line,
 * and how the program path and arguments are joined into one line.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

namespace quillmere::platform {
namespace {

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

// Keeps test names short in listings.
inline void PrintTo(const QuoteCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.argument); }


class WindowsQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsQuoting, EachArgumentArrivesIntact) {
  EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsQuoting,
    ::testing::Values(QuoteCase{"-NoLogo", "-NoLogo"},
                      QuoteCase{"", "\"\""},
                      QuoteCase{"a b", "\"a b\""},
                      QuoteCase{"a\tb", "\"a\tb\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"x\"y", "x\\\"y"},
                      QuoteCase{"C:\\dir\\", "C:\\dir\\"},
                      QuoteCase{"C:\\my dir\\", "\"C:\\my dir\\\\\""},
                      QuoteCase{"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
                      QuoteCase{"line1\nline2", "line1\nline2"},
                      QuoteCase{"$x = \"1\"\n", "\"$x = \\\"1\\\"\n\""}));

// The program path is quoted even though it holds no space, and the arguments follow it, separated
// by single spaces.
TEST(WindowsCommandLine, QuotesProgramAndJoinsArguments) {
  EXPECT_EQ(windows_command_line("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                 {"-NoLogo", "-Command", "Write-Output 'a b'"}),
            "\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoLogo -Command "
            "\"Write-Output 'a b'\"");
}

}  // namespace
}  // namespace quillmere::platform
