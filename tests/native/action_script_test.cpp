// The action script, run through the real runner on a stand-in machine.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>

#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"
#include "platform/process.h"
#include "standin_fixture.h"

namespace quillmere {
namespace {

using test::registry_value;
using test::sender_key;
using test::StandinMachine;

Result<Json> run_action(const Json& request) { return run_powershell_script(ACTION_SCRIPT, request); }

std::string answer_or_error(const Result<Json>& run) { return run.ok() ? write_json(run.value()) : run.error(); }

Json machine_with_sender(const Json& failures = Json::array()) {
  return Json{{"registry", {{sender_key("Contoso.Mail"), {{"Enabled", 0}, {"LastNotificationAddedTime", 5}}}}},
              {"processes", {"Chrome", "explorer"}},
              {"fail", failures}};
}

TEST(ActionScript, TellsWhetherAProcessOfThatNameRuns) {
  StandinMachine machine(machine_with_sender());
  for (auto [name, running] : std::vector<std::pair<const char*, bool>>{
           {"chrome", true}, {"CHROME", true}, {"msedge", false}, {"chrom", false}, {"chr*", true}}) {
    EXPECT_EQ(answer_or_error(run_action(Json{{"action", "process"}, {"process", name}})),
              write_json(Json{{"running", running}}))
        << name;
  }
}

TEST(ActionScript, OpensTheSettingsPageOrEndsWithStartProcessError) {
  StandinMachine machine(machine_with_sender());
  EXPECT_EQ(answer_or_error(run_action(Json{{"action", "open"}})), R"({"opened":true})");

  machine.write_state(machine_with_sender({"open"}));
  auto run = run_action(Json{{"action", "open"}});
  ASSERT_FALSE(run.ok());
  EXPECT_THAT(run, test::FailsWith(::testing::StartsWith("Start-Process : ")));
}

TEST(ActionScript, WritesTheSendersValueAsRequestedAndReadsItBack) {
  StandinMachine machine(machine_with_sender());
  for (bool enabled : {true, false, true}) {
    EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", enabled}, {"id", "Contoso.Mail"}})),
              write_json(Json{{"enabled", enabled}}));
    Json state = machine.state();
    EXPECT_TRUE(json_equal_strict(registry_value(state, sender_key("Contoso.Mail"), "Enabled"), Json(enabled ? 1u : 0u)));
    EXPECT_EQ(registry_value(state, sender_key("Contoso.Mail"), "LastNotificationAddedTime"), 5);
  }
}

TEST(ActionScript, GlobalSwitchCreatesItsMissingKey) {
  StandinMachine machine(Json{{"registry", {{test::settings_key, Json::object()}}}});
  EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", false}, {"id", "__global__"}})), R"({"enabled":false})");
  EXPECT_TRUE(json_equal_strict(registry_value(machine.state(), test::push_key, "ToastEnabled"), Json(0u)));
  auto snapshot = run_powershell_script(INVENTORY_SCRIPT, Json::object());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value()["globalEnabled"], false);
}

// Any program can register a sender whose key differs from the switch's id in case alone; turning
// it off must touch that sender only, never the switch for all notifications.
TEST(ActionScript, OnlyTheExactIdIsTheGlobalSwitch) {
  for (const char* id : {"__GLOBAL__", "__Global__"}) {
    StandinMachine machine(Json{{"registry", {{sender_key(id), {{"Enabled", 1}}}, {test::push_key, {{"ToastEnabled", 1}}}}}});
    EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", false}, {"id", id}})), R"({"enabled":false})") << id;
    const Json state = machine.state();
    EXPECT_TRUE(json_equal_strict(registry_value(state, sender_key(id), "Enabled"), Json(0u))) << id;
    EXPECT_TRUE(json_equal_strict(registry_value(state, test::push_key, "ToastEnabled"), Json(1))) << id;
  }
  // An id that only holds the switch's name in a list is no switch either.
  StandinMachine machine(Json{{"registry", {{test::push_key, {{"ToastEnabled", 1}}}}}});
  EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", false}, {"id", Json::array({"__global__"})}})),
            "Invalid Windows sender.");
}

// Windows keeps an id that holds "\\" as a chain of keys below Settings (Windows PowerShell's own
// toasts among them); the value is written on exactly that key, never on a key along the way.
TEST(ActionScript, WritesANestedSendersOwnKey) {
  const std::string powershell = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";
  StandinMachine machine(Json{{"registry", {{sender_key(powershell), {{"Enabled", 1}}},
                                            {sender_key("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}"), Json::object()}}}});
  EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", false}, {"id", powershell}})), R"({"enabled":false})");
  const Json registry = machine.state()["registry"];
  EXPECT_EQ(registry, (Json{{sender_key(powershell), {{"Enabled", 0}}},
                            {sender_key("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}"), Json::object()}}));

  // A key on the way that Windows lists only as part of the path is no sender to be created.
  EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", false}, {"id", "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\cmd.exe"}})),
            "This Windows sender is no longer available. Refresh the list.");
  EXPECT_EQ(machine.state()["registry"], registry);
}

TEST(ActionScript, RefusesUnusableSenderIdsBeforeOpeningAnyKey) {
  StandinMachine machine(Json{{"registry", {{sender_key("Contoso.Mail"), Json::object()},
                                            {sender_key("Contoso.Mail") + "\\Sub", Json::object()},
                                            {test::settings_key, Json::object()}}}});
  const std::string before = machine.state_text();
  // Each key of a nested id must be named: .NET would quietly drop an empty one and open another key.
  for (const Json& id : {Json(nullptr), Json(""), Json(7), Json("\\"), Json("\\Contoso.Mail"), Json("Contoso.Mail\\"),
                         Json("Contoso.Mail\\\\Sub"), Json("Contoso.Mail/Sub"), Json("Contoso.Mail\\Sub/")}) {
    EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", true}, {"id", id}})), "Invalid Windows sender.") << id;
  }
  EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", true}})), "Invalid Windows sender.");
  EXPECT_EQ(machine.state_text(), before);
}

TEST(ActionScript, NeverCreatesAVanishedSendersKey) {
  StandinMachine machine(machine_with_sender());
  const std::string before = machine.state_text();
  // The registry gives ".." no meaning: such an id names a key of that name, which is not there.
  for (const char* id : {"Gone.App", "Contoso.Mail\\Gone", "..\\..\\PushNotifications"}) {
    EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", true}, {"id", id}})),
              "This Windows sender is no longer available. Refresh the list.")
        << id;
  }
  EXPECT_EQ(machine.state_text(), before);
}

// .NET refuses a standard user's write when the key is opened or created for writing, before any
// value is written; PowerShell's error names the call that failed.
TEST(ActionScript, RefusedWriteEndsWithPowerShellsErrorAndChangesNothing) {
  StandinMachine machine(machine_with_sender({"write"}));
  const std::string before = machine.state_text();
  auto run = run_action(Json{{"enabled", true}, {"id", "Contoso.Mail"}});
  ASSERT_FALSE(run.ok());
  EXPECT_THAT(run, test::FailsWith(::testing::StartsWith("Exception calling \"OpenSubKey\" with \"2\" argument(s): "
                                                         "\"Requested registry access is not allowed.\"")));
  EXPECT_NE(run.error().find("FullyQualifiedErrorId : SecurityException"), std::string::npos) << run.error();

  auto global = run_action(Json{{"enabled", true}, {"id", "__global__"}});
  ASSERT_FALSE(global.ok());
  EXPECT_THAT(global, test::FailsWith(::testing::StartsWith(
                          "Exception calling \"CreateSubKey\" with \"1\" argument(s): \"Access to the registry key "
                          "'HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications' is denied.\"")));
  EXPECT_EQ(machine.state_text(), before);
}

TEST(ActionScript, ValueThatDoesNotStickFailsTheRequest) {
  StandinMachine machine(machine_with_sender({"readback"}));
  EXPECT_EQ(answer_or_error(run_action(Json{{"enabled", true}, {"id", "Contoso.Mail"}})),
            "Windows did not retain the requested setting.");
  EXPECT_EQ(registry_value(machine.state(), sender_key("Contoso.Mail"), "Enabled"), 0);
}

TEST(ActionScript, UnreadableRequestEndsWithConvertFromJsonError) {
  StandinMachine machine(machine_with_sender());
  test::ScopedEnv request("QUILLMERE_REQUEST", "not json");
  platform::ProcessRequest run{test::powershell_path(machine.system_root()),
                               {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(ACTION_SCRIPT)},
                               {}};
  auto output = platform::run_hidden_process(run);
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output.value().exit_code, 1);
  EXPECT_TRUE(output.value().standard_error.starts_with("ConvertFrom-Json : ")) << output.value().standard_error;
}

// The file system's identity of a file: its inode, or its file index on Windows; 0 when unknown.
std::uint64_t file_identity(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
#else
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
#endif
}

// A reader of standin.json must see the old file or the new one, never a half-written one.
TEST(ActionScript, RewritesTheMachineFileByRenamingANewOneOverIt) {
  StandinMachine machine(machine_with_sender());
  const std::uint64_t before = file_identity(machine.state_file());
  ASSERT_NE(before, 0u);
  ASSERT_TRUE(run_action(Json{{"enabled", true}, {"id", "Contoso.Mail"}}).ok());
  const std::uint64_t after = file_identity(machine.state_file());
  ASSERT_NE(after, 0u);
  EXPECT_NE(before, after);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(machine.system_root())) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
#ifdef _WIN32
  // Windows cannot lock the folder itself, so the stand-in's lock is a file there.
  EXPECT_EQ(files, (std::vector<std::string>{"System32", "standin-calls.log", "standin.json", "standin.lock"}));
#else
  EXPECT_EQ(files, (std::vector<std::string>{"System32", "standin-calls.log", "standin.json"}));
#endif
}

}  // namespace
}  // namespace quillmere
