// The Windows commands end to end: quillmere-invoke as its own process on a stand-in machine.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "standin_fixture.h"

namespace quillmere {
namespace {

using test::sender_key;
using test::StandinMachine;

struct Invoked {
  int exit_code = -1;
  Json answer;
};

Invoked invoke(const std::string& command, const std::string& arguments = "{}") {
  platform::ProcessRequest request{test::built_program("quillmere-invoke"), {command, arguments}, {}};
  auto output = platform::run_hidden_process(request);
  EXPECT_TRUE(output.ok()) << output.error();
  if (!output.ok()) return {};
  auto answer = parse_json_text(output.value().standard_output);
  EXPECT_TRUE(answer.ok()) << output.value().standard_output << output.value().standard_error;
  return {output.value().exit_code, answer.ok() ? answer.value() : Json()};
}

// The answer with the capture time removed, which differs on every read.
Json without_time(Json envelope) {
  if (envelope["value"].is_object()) envelope["value"].erase("capturedAt");
  return envelope;
}

class InvokeWindowsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "wine gives every process its own SystemRoot, LOCALAPPDATA and APPDATA, so a child cannot be "
                    "pointed at this machine; tests/windows/commands runs quillmere-invoke.exe on the wine prefix";
#endif
  }

  StandinMachine machine{Json{{"registry", {{sender_key("Contoso.Mail"), {{"Enabled", 0}}},
                                            {test::registration_key("HKCU", "Contoso.Mail"), {{"DisplayName", "@{mail}"}}}}},
                              {"startApps", Json::array()},
                              {"indirectStrings", {{"@{mail}", "Contoso Mail"}}}}};
};

TEST_F(InvokeWindowsCommands, ReadChangeAndReadAgain) {
  const Json sender = Json{{"enabled", false}, {"id", "Contoso.Mail"}, {"lastNotificationAt", nullptr},
                           {"name", "Contoso Mail"}, {"nameResolved", true}, {"settingSource", "explicit"}};
  const Json warnings = Json::array();

  Invoked settings = invoke("get_notification_settings");
  EXPECT_EQ(settings.exit_code, 0);
  EXPECT_TRUE(settings.answer["value"]["capturedAt"].is_number_integer());
  EXPECT_EQ(without_time(settings.answer),
            (Json{{"ok", true}, {"value", {{"globalEnabled", true}, {"senders", {sender}}, {"source", "windows-registry"},
                                           {"warnings", warnings}}}}));

  Invoked inventory = invoke("get_inventory");
  EXPECT_EQ(inventory.exit_code, 0);
  EXPECT_EQ(inventory.answer["value"]["groups"][0]["senders"], Json::array({sender}));
  EXPECT_EQ(inventory.answer["value"]["groups"][0]["id"], "windows");

  Invoked on = invoke("set_source_enabled", R"({"groupId":"windows","senderId":"Contoso.Mail","enabled":true})");
  EXPECT_EQ(on.exit_code, 0);
  EXPECT_EQ(write_json(on.answer), R"({"ok":true,"value":{"enabled":true}})");

  Invoked global = invoke("set_source_enabled", R"({"groupId":"windows","senderId":"__global__","enabled":false})");
  EXPECT_EQ(write_json(global.answer), R"({"ok":true,"value":{"enabled":false}})");
  Invoked group_wide = invoke("set_source_enabled", R"({"groupId":"windows","senderId":null,"enabled":true})");
  EXPECT_EQ(write_json(group_wide.answer), R"({"ok":true,"value":{"enabled":true}})");

  Invoked after = invoke("get_inventory");
  EXPECT_EQ(after.answer["value"]["senders"][0]["enabled"], true);
  EXPECT_EQ(after.answer["value"]["globalEnabled"], true);
  EXPECT_EQ(machine.called_scripts(),
            (std::vector<std::string>{"inventory", "inventory", "inventory", "action", "action", "action", "inventory"}));
}

TEST_F(InvokeWindowsCommands, FailuresTravelInTheEnvelope) {
  Invoked missing = invoke("set_source_enabled", R"({"groupId":"windows","senderId":"Gone.App","enabled":true})");
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(write_json(missing.answer), R"({"error":{"message":"Sender was not found. Refresh the list."},"ok":false})");

  Invoked opened = invoke("open_notification_settings");
  EXPECT_EQ(write_json(opened.answer), R"({"ok":true,"value":{"opened":true}})");

  Json state = machine.state();
  state["fail"] = {"open", "settings"};
  machine.write_state(state);
  Invoked not_opened = invoke("open_notification_settings");
  EXPECT_TRUE(not_opened.answer["error"]["message"].get<std::string>().starts_with("Start-Process : "));
  Invoked unreadable = invoke("get_notification_settings");
  EXPECT_EQ(unreadable.answer["error"]["code"], "NOTIFICATION_SETTINGS_UNAVAILABLE");
}

}  // namespace
}  // namespace quillmere
