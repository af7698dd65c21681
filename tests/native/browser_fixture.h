#pragma once
// A stand-in user's machine for the browser tests: LOCALAPPDATA, APPDATA and SystemRoot inside a
// temporary folder, Chromium profiles written as real files, and a fake PowerShell that answers
// the "is the browser running" question and counts how often it was asked.
#include <gtest/gtest.h>

#include <string>

#include "backend/chromium/browsers.h"
#include "backend/chromium/permission.h"
#include "backend/data_files.h"
#include "json/document.h"
#include "test_support.h"

namespace quillmere::test {

// {"profile":{"content_settings":{"exceptions":{"notifications":N,"notification_interactions":I}}}}
// with the members given; null leaves a member out.
inline Json preferences_with(const Json& notifications, const Json& interactions = nullptr) {
  Json exceptions = Json::object();
  if (!notifications.is_null()) exceptions["notifications"] = notifications;
  if (!interactions.is_null()) exceptions["notification_interactions"] = interactions;
  return Json{{"profile", {{"content_settings", {{"exceptions", exceptions}}}}}};
}

class BrowserMachine : public ::testing::Test {
 protected:
  TempDir machine;
  fs::path local = machine / "Local";
  fs::path roaming = machine / "Roaming";
  fs::path system_root = machine / "Windows";
  ScopedEnv local_env{"LOCALAPPDATA", local.string()};
  ScopedEnv roaming_env{"APPDATA", roaming.string()};
  ScopedEnv root_env{"SystemRoot", system_root.string()};

  fs::path chrome_data() const { return local / "Google/Chrome/User Data"; }
  fs::path edge_data() const { return local / "Microsoft/Edge/User Data"; }
  fs::path brave_data() const { return local / "BraveSoftware/Brave-Browser/User Data"; }
  fs::path data_folder() const { return local / "Quillmere"; }

  // Writes a profile's Preferences in the browser's own indented form.
  fs::path write_profile(const fs::path& user_data, const std::string& folder, const Json& preferences) {
    fs::path path = user_data / platform::path_from_utf8(folder) / "Preferences";
    write_file(path, preferences.dump(3));
    return path;
  }

  // PowerShell answers {"running":false} to the first `closed_calls` questions and
  // {"running":true} afterwards, counting its calls in the file "calls".
  void install_browser_check(int closed_calls = 1000) {
    install_fake_powershell(system_root, Json{{"countCallsIn", text_of(system_root / "calls")},
                                              {"runningAfterCalls", closed_calls}});
  }

  int powershell_calls() const {
    std::string text = read_file(system_root / "calls");
    return text.empty() ? 0 : std::stoi(text);
  }

  // Every file in a folder whose name starts with the prefix.
  static int count_files(const fs::path& folder, const std::string& prefix) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    }
    return count;
  }
};

// Chrome's profile "Default" with a browser that is closed unless a test says otherwise.
class ChromeDefaultProfile : public BrowserMachine {
 protected:
  ChromeDefaultProfile() { install_browser_check(); }

  const ChromiumBrowser chrome = chromium_browsers()[0];
  fs::path preferences_path = chrome_data() / "Default/Preferences";
  fs::path pending_path = chrome_data() / "Default/Preferences.quillmere-pending";
  fs::path restore_path = data_folder() / "Chrome-Default.json";

  Result<Json> change(std::optional<std::string> pattern, bool enabled) {
    return change_chromium_permission(chrome, "Default", pattern, enabled);
  }
  int backups() const { return count_files(preferences_path.parent_path(), "Preferences.quillmere-backup-"); }
};

}  // namespace quillmere::test
