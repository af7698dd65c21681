#pragma once
// Small fixtures shared by the native tests: a temporary folder, scoped environment variables,
// whole-file helpers, a stand-in machine layout and the check of a failed Result.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/result.h"
#include "json/document.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillmere {

// How a check shows a Result it did not expect: the value or the failure text.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (!result.ok()) {
    *out << "a failure: " << ::testing::PrintToString(result.error());
  } else if constexpr (std::is_void_v<T>) {
    *out << "a success";
  } else {
    *out << "a success: " << ::testing::PrintToString(result.value());
  }
}

}  // namespace quillmere

namespace quillmere::test {

namespace fs = std::filesystem;

// A Result that failed with a text the matcher (or the text) accepts:
//   EXPECT_THAT(change("a", false), test::FailsWith("Website was not found. Refresh the list."));
// A success fails the check, where asking it for its failure would stop the whole run.
MATCHER_P(FailsWith, text, "fails with a text that " + ::testing::DescribeMatcher<std::string>(text)) {
  if (arg.ok()) {
    *result_listener << "which succeeded";
    return false;
  }
  return ::testing::ExplainMatchResult(text, arg.error(), result_listener);
}

// A Result that succeeded; a failure's text is shown with the check that failed.
MATCHER(Succeeds, "succeeds") { return arg.ok(); }

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    do {
      path_ = fs::temp_directory_path() / ("quillmere-test-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    old_ = platform::environment_text(name);
    assign(value);
  }
  ~ScopedEnv() { assign(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void assign(const std::optional<std::string>& value) const {
#ifdef _WIN32
    // The wide environment is the one the program reads and hands to its children; an empty
    // value stays set there, where the C runtime's _putenv would delete the variable.
    std::u16string name = utf8_to_utf16(name_);
    std::u16string text = value ? utf8_to_utf16(*value) : std::u16string();
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name.c_str()),
                            value ? reinterpret_cast<const wchar_t*>(text.c_str()) : nullptr);
#else
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the runner looks for PowerShell under a SystemRoot.
inline fs::path powershell_path(const fs::path& system_root) {
  return system_root / "System32/WindowsPowerShell/v1.0/powershell.exe";
}

// An operating-system error as the program reports it: Linux's exact text, and on Windows the
// system's own message for the code that Windows gives (wine's wording differs from Windows', so
// there the code and the use of the system's message call are what is pinned).
struct OsError {
  const char* posix_text;
  int windows_code;
};
inline constexpr OsError file_not_found{"No such file or directory (os error 2)", 2};  // ERROR_FILE_NOT_FOUND
inline constexpr OsError path_not_found{"No such file or directory (os error 2)", 3};  // ERROR_PATH_NOT_FOUND
inline constexpr OsError already_exists{"File exists (os error 17)", 80};              // ERROR_FILE_EXISTS
// A file where a folder of the path should be.
inline constexpr OsError not_a_directory{"Not a directory (os error 20)", 3};
// A folder where a file should be: Windows refuses access to it.
inline constexpr OsError is_a_directory{"Is a directory (os error 21)", 5};
// Creating the data folder where a file stands: the standard library reports POSIX's code, and on
// Windows only the C library's errno, which is no system code and so has its message alone.
inline std::string file_in_place_of_folder_text() {
#ifdef _WIN32
  return std::make_error_code(std::errc::not_a_directory).message();
#else
  return "Not a directory (os error 20)";
#endif
}

inline std::string os_error_text(OsError error) {
#ifdef _WIN32
  return platform::os_error_text(error.windows_code);
#else
  return error.posix_text;
#endif
}

inline const fs::path build_dir() { return QUILLMERE_BUILD_DIR; }

// One of the build's programs, with the system's executable suffix.
inline fs::path built_program(const std::string& name) {
#ifdef _WIN32
  return build_dir() / (name + ".exe");
#else
  return build_dir() / name;
#endif
}

// Puts the fake program (tests/native/fake_program) at the path, doing what `does` says.
inline void install_fake_program(const fs::path& program, const Json& does) {
  fs::create_directories(program.parent_path());
  // GCC 12's copy_file cannot overwrite on Windows.
  fs::remove(program);
  fs::copy_file(built_program("quillmere-fake-program"), program);
  fs::path plan = program;
  plan += ".json";
  write_file(plan, write_json(does));
}

// The fake program where the runner expects PowerShell.
inline void install_fake_powershell(const fs::path& system_root, const Json& does) {
  install_fake_program(powershell_path(system_root), does);
}

// The text of a path as the fake program's JSON takes it.
inline std::string text_of(const fs::path& path) { return platform::path_text(path); }

}  // namespace quillmere::test
