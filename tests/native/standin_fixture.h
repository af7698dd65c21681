#pragma once
// A stand-in Windows machine in a temporary folder: the stand-in PowerShell linked where the runner
// looks for powershell.exe, standin.json as the registry, and SystemRoot, LOCALAPPDATA and APPDATA
// pointing into it for the fixture's lifetime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/document.h"
#include "test_support.h"

namespace quillmere::test {

inline const std::string settings_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";
inline const std::string push_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";

inline std::string sender_key(const std::string& id) { return settings_key + "\\" + id; }
inline std::string registration_key(const std::string& hive, const std::string& id) {
  return hive + "\\Software\\Classes\\AppUserModelId\\" + id;
}

class StandinMachine {
 public:
  explicit StandinMachine(const Json& state = Json{{"registry", Json::object()}, {"startApps", Json::array()}}) {
    fs::path program = powershell_path(system_root_);
    fs::create_directories(program.parent_path());
#ifdef _WIN32
    fs::copy_file(built_program("quillmere-powershell-standin"), program);  // wine has no symbolic links
#else
    fs::create_symlink(built_program("quillmere-powershell-standin"), program);
#endif
    write_state(state);
  }

  const fs::path& root() const { return root_.path(); }
  const fs::path& system_root() const { return system_root_; }
  fs::path state_file() const { return system_root_ / "standin.json"; }

  void write_state(const Json& state) const { write_file(state_file(), write_json(state)); }
  std::string state_text() const { return read_file(state_file()); }
  Json state() const { return parse_json_text(state_text()).value(); }

  // One parsed {"request":R,"script":S} per PowerShell run, in run order.
  std::vector<Json> calls() const {
    std::vector<Json> lines;
    std::istringstream log(read_file(system_root_ / "standin-calls.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(parse_json_text(line).value());
    return lines;
  }
  std::vector<std::string> called_scripts() const {
    std::vector<std::string> scripts;
    for (const Json& call : calls()) scripts.push_back(call["script"].get<std::string>());
    return scripts;
  }

  // On every run whose request holds `text`, copies `from` over `to` before the stand-in runs.
  void copy_before_standin(const std::string& text, const fs::path& from, const fs::path& to) const {
    fs::path program = powershell_path(system_root_);
    fs::remove(program);
    // The stand-in beside it, where it finds the machine on every system.
    fs::path standin = program.parent_path() / "powershell-standin.exe";
    fs::copy_file(built_program("quillmere-powershell-standin"), standin);
    install_fake_program(program, Json{{"whenRequestContains", text},
                                       {"copyFrom", text_of(from)},
                                       {"copyTo", text_of(to)},
                                       {"then", text_of(standin)}});
  }

 private:
  TempDir root_;
  fs::path system_root_ = root_ / "Windows";
  ScopedEnv system_root_env_{"SystemRoot", system_root_.string()};
  ScopedEnv local_app_data_{"LOCALAPPDATA", (root_ / "Users/user/AppData/Local").string()};
  ScopedEnv app_data_{"APPDATA", (root_ / "Users/user/AppData/Roaming").string()};
};

// A member of a registry key in standin.json, or null when absent.
inline Json registry_value(const Json& state, const std::string& key, const std::string& name) {
  const Json& registry = state.at("registry");
  if (!registry.contains(key) || !registry.at(key).contains(name)) return nullptr;
  return registry.at(key).at(name);
}

}  // namespace quillmere::test
