/*
 * These tests cover run_powershell_script, which finds powershell.exe under SystemRoot and starts
 * it with fixed arguments and the script. It hands over the request JSON and turns the exit status
 * and output into a JSON answer or failure text. Each test gets a temporary Windows folder as
 * SystemRoot, with no PowerShell in it, so by default a run fails. Tests install a fake PowerShell
 * whose behaviour is described as JSON. read_windows_settings is checked for the prefixes it adds
 * to some of these failures.
 */
#include "backend/windows/powershell_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

#include "backend/windows/powershell_scripts.h"
#include "test_support.h"

namespace quillmere {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// Members are initialised in declaration order. system_root must come before root, which sets
// SystemRoot from it.
class PowerShellRunner : public ::testing::Test {
 protected:
  TempDir machine;
  fs::path system_root = machine / "Windows";
  ScopedEnv root{"SystemRoot", system_root.string()};
  Json request = Json{{"action", "process"}, {"process", "chrome"}};
};

// A nullopt value unsets the variable for this test only, and the run stops before looking for any
// program.
TEST_F(PowerShellRunner, NeedsSystemRootAndStartsNothingWithout) {
  ScopedEnv unset("SystemRoot", std::nullopt);
  auto run = run_powershell_script(ACTION_SCRIPT, request);
  ASSERT_FALSE(run.ok());
  EXPECT_THAT(run, test::FailsWith("SystemRoot is unavailable"));
}

// A trailing separator on SystemRoot is not doubled. The parts joined after it always use forward
// slashes. For example, "C:\\Windows\\" gives
// "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe".
TEST_F(PowerShellRunner, JoinsSystemRootWithoutDoubledSeparator) {
#ifdef _WIN32
  EXPECT_EQ(powershell_program("C:\\Windows\\").string(), "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe");
  EXPECT_EQ(powershell_program("C:\\Windows").string(), "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe");
  EXPECT_EQ(powershell_program("C:/Windows/").string(), "C:/Windows/System32/WindowsPowerShell/v1.0/powershell.exe");
#else
  EXPECT_EQ(powershell_program("/x/Windows/").string(), "/x/Windows/System32/WindowsPowerShell/v1.0/powershell.exe");
  EXPECT_EQ(powershell_program("/x/Windows").string(), "/x/Windows/System32/WindowsPowerShell/v1.0/powershell.exe");
#endif
}

// Here not even the System32 folders exist, so the system reports a missing path, not a missing
// file.
TEST_F(PowerShellRunner, MissingProgramGivesSystemErrorText) {
  auto run = run_powershell_script(ACTION_SCRIPT, request);
  ASSERT_FALSE(run.ok());
  EXPECT_THAT(run, test::FailsWith(test::os_error_text(test::path_not_found)));
}

// The fake records each argument followed by a "--" line. This shows the order -NoLogo,
// -NoProfile, -NonInteractive, -Command, then the script text as one argument.
TEST_F(PowerShellRunner, PassesArgumentsAndRequestIntact) {
  test::install_fake_powershell(system_root, Json{{"recordArguments", test::text_of(system_root / "args.txt")},
                                                  {"recordRequest", test::text_of(system_root / "request.txt")},
                                                  {"stdout", "{\"running\":true}\n"}});
  // The quote, backslash, slash and non-ASCII letter must reach the child exactly as written.
  const Json odd = Json{{"enabled", false}, {"id", "we\"ird\\id/é"}};
  auto run = run_powershell_script(ACTION_SCRIPT, odd);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(write_json(run.value()), R"({"running":true})");
  EXPECT_EQ(test::read_file(system_root / "request.txt"), R"({"enabled":false,"id":"we\"ird\\id/é"})");
  EXPECT_EQ(test::read_file(system_root / "args.txt"),
            "-NoLogo\n--\n-NoProfile\n--\n-NonInteractive\n--\n-Command\n--\n" + std::string(ACTION_SCRIPT) + "\n--\n");
}

struct ChildCase {
  const char* name;
  Json does;  // what the fake PowerShell does
  bool ok;
  std::string answer_or_error;
};

// Keeps test names short in listings.
inline void PrintTo(const ChildCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.name); }


// Each case gets its own fixture, and so a fresh temporary SystemRoot.
class PowerShellChildren : public PowerShellRunner, public ::testing::WithParamInterface<ChildCase> {};

// Answers are compared after write_json, which sorts keys. {"b":1,"a":[]} is therefore expected as
// {"a":[],"b":1}.
TEST_P(PowerShellChildren, TurnsOutputIntoAnswerOrFailureText) {
  test::install_fake_powershell(system_root, GetParam().does);
  auto run = run_powershell_script(INVENTORY_SCRIPT, Json::object());
  ASSERT_EQ(run.ok(), GetParam().ok) << (run.ok() ? write_json(run.value()) : run.error());
  EXPECT_EQ(run.ok() ? write_json(run.value()) : run.error(), GetParam().answer_or_error);
}

// On a non-zero exit, the error output trimmed at both ends is the outcome: inner indentation
// stays, and standard output is ignored even if it is JSON. With no error output the text is
// empty. An invalid byte becomes U+FFFD, written as EF BF BD. Empty output, non-JSON and a second
// value fail with the parser's text. On exit 0 the error output is ignored, and "null" is a valid
// answer.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerShellChildren,
    ::testing::Values(
        ChildCase{"AnswerWithLineBreak", Json{{"stdout", "{\"b\":1,\"a\":[]}\r\n"}}, true, R"({"a":[],"b":1})"},
        ChildCase{"ErrorTextTrimmed", Json{{"stderr", "  Access denied.\n  At line:1\n\n"}, {"exit", 1}}, false,
                  "Access denied.\n  At line:1"},
        ChildCase{"FailsSilently", Json{{"stdout", "{\"ignored\":1}\n"}, {"exit", 3}}, false, ""},
        // A JSON answer is refused after a non-zero exit: the error output is the outcome.
        ChildCase{"AnswerAfterNonZeroExitIsRefused",
                  Json{{"stdout", "{\"enabled\":false}\n"}, {"stderr", "Windows did not retain the requested setting.\n"},
                       {"exit", 1}},
                  false, "Windows did not retain the requested setting."},
        ChildCase{"InvalidUtf8InError", Json{{"stderrBytes", "bad \u00ff byte"}, {"exit", 1}}, false,
                  "bad \xEF\xBF\xBD byte"},
        ChildCase{"EmptyOutput", Json::object(), false, "EOF while parsing a value at line 1 column 0"},
        ChildCase{"NotJson", Json{{"stdout", "WARNING: something\n"}}, false, "expected value at line 1 column 1"},
        ChildCase{"SecondValue", Json{{"stdout", "{}\n{}\n"}}, false, "trailing characters at line 2 column 1"},
        ChildCase{"StandardErrorIgnoredOnSuccess", Json{{"stderr", "noise\n"}, {"stdout", "null\n"}}, true,
                  "null"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Wine shows a console window only on a screen (X's DISPLAY); without one, no program has one.
bool console_windows_shown() {
  // Only Wine's ntdll exports wine_get_version, so finding it tells Wine from Windows.
  bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return !wine || std::getenv("DISPLAY") != nullptr;
}
#endif

// The window has no console, and PowerShell is a console program: started without CREATE_NO_WINDOW
// it would get a console window of its own, which flashes up on every refresh and every switch.
// The fake PowerShell first lets go of the test's console, so that what it starts is started as
// the window starts PowerShell, and that program tells whether it got a console window.
TEST_F(PowerShellRunner, ChildGetsNoConsoleWindow) {
#ifndef _WIN32
  GTEST_SKIP() << "console windows are Windows' own";
#else
  // On a real Windows system this always runs; under Wine it needs a display.
  if (!console_windows_shown()) {
    GTEST_SKIP() << "wine shows no console window without a screen; tests/windows/run runs this again on one";
  }
#endif
  // The child writes "no" to this file when it finds it has no console window.
  fs::path shown = system_root / "console-window.txt";
  fs::path child = system_root / "child.exe";
  test::install_fake_program(child, Json{{"recordConsoleWindow", test::text_of(shown)}, {"stdout", "{}\n"}});
  test::install_fake_powershell(system_root, Json{{"withoutConsole", true}, {"then", test::text_of(child)}});
  auto run = run_powershell_script(ACTION_SCRIPT, request);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(test::read_file(shown), "no");
}

// If the runner read one stream to its end before the other, the child would block on the other,
// full pipe and never exit.
TEST_F(PowerShellRunner, ChildFloodingBothPipesDoesNotStall) {
  // Far beyond a pipe's buffer on both streams, written interleaved.
  test::install_fake_powershell(system_root, Json{{"flood", 400}, {"stdout", "[1]\n"}});
  auto run = run_powershell_script(INVENTORY_SCRIPT, Json::object());
  // On failure only the first 80 characters are printed, because the flood can make the error text
  // huge.
  ASSERT_TRUE(run.ok()) << run.error().substr(0, 80);
  EXPECT_EQ(write_json(run.value()), "[1]");
}

// A missing program and a non-JSON answer get a prefix naming Windows settings. The script's own
// error text and a missing SystemRoot come through bare.
TEST_F(PowerShellRunner, ReadWindowsSettingsHasItsOwnWording) {
  auto missing = read_windows_settings();
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing,
              test::FailsWith("Could not read Windows settings: " + test::os_error_text(test::path_not_found)));

  // The fake is told to fail if it receives a request. The parse error of "oops" shows that it ran
  // without one.
  test::install_fake_powershell(system_root, Json{{"failWhenRequestSet", "request was set"}, {"stdout", "oops\n"}});
  auto invalid = read_windows_settings();
  ASSERT_FALSE(invalid.ok());
  EXPECT_THAT(invalid, test::FailsWith("Invalid Windows response: expected value at line 1 column 1"));

  test::install_fake_powershell(system_root, Json{{"stderr", "Denied\n"}, {"exit", 1}});
  EXPECT_THAT(read_windows_settings(), test::FailsWith("Denied"));

  ScopedEnv unset("SystemRoot", std::nullopt);
  EXPECT_THAT(read_windows_settings(), test::FailsWith("SystemRoot is unavailable"));
}

}  // namespace
}  // namespace quillmere
