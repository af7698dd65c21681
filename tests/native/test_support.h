#pragma once
// Small fixtures shared by the native tests: a temporary folder, scoped environment variables,
// whole-file helpers and a stand-in machine layout.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quillmere::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillmere-test-XXXXXX").string();
    path_ = fs::path(::mkdtemp(pattern.data()));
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
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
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

// Puts an executable shell script where the runner expects PowerShell.
inline void install_fake_powershell(const fs::path& system_root, const std::string& body) {
  fs::path program = powershell_path(system_root);
  write_file(program, "#!/bin/sh\n" + body);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

inline const fs::path build_dir() { return QUILLMERE_BUILD_DIR; }

}  // namespace quillmere::test
