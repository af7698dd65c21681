// quillmere-invoke: what it tells a newcomer, that its calls are the window's calls, and the
// Windows commands end to end with the harness as its own process on a stand-in machine.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "bridge_arguments.h"
#include "invoke_usage.h"
#include "commands/command_table.h"
#include "platform/process.h"
#include "standin_fixture.h"

namespace quillmere {
namespace {

using test::ScopedEnv;
using test::sender_key;
using test::StandinMachine;

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Windows' C runtime writes a text stream's line ends as CR LF; the lines themselves are the same.
std::string lf_lines(std::string text) {
#ifdef _WIN32
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  }
  return lines;
#else
  return text;
#endif
}

Ran run_harness(const std::vector<std::string>& arguments) {
  platform::ProcessRequest request{test::built_program("quillmere-invoke"), arguments, {}};
  auto output = platform::run_hidden_process(request);
  EXPECT_TRUE(output.ok()) << output.error();
  if (!output.ok()) return {};
  return {output.value().exit_code, lf_lines(output.value().standard_output), lf_lines(output.value().standard_error)};
}

struct Invoked {
  int exit_code = -1;
  Json answer;
};

Invoked invoke(const std::string& command, const std::string& arguments = "{}") {
  Ran ran = run_harness({command, arguments});
  auto answer = parse_json_text(ran.out);
  EXPECT_TRUE(answer.ok()) << ran.out << ran.err;
  return {ran.exit_code, answer.ok() ? answer.value() : Json()};
}

// ---------------------------------------------------------------------------------------------
// What the harness says about itself

class PromiseChannel : public AnswerChannel {
 public:
  explicit PromiseChannel(std::shared_ptr<std::promise<std::optional<std::string>>> promise)
      : promise_(std::move(promise)) {}
  void resolve(std::string) override { promise_->set_value(std::nullopt); }
  void reject(Json value) override { promise_->set_value(value.get<std::string>()); }

 private:
  std::shared_ptr<std::promise<std::optional<std::string>>> promise_;
};

// Calls a command on bodies that answer at once: nothing when the call was answered, the rejection
// text when it was rejected.
std::optional<std::string> rejection_of(const std::string& command, const Json& page_value) {
  CommandTable table = command_table();
  for (CommandSpec& spec : table) spec.body = [](const ArgumentValues&) -> Result<Json> { return Json(); };
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answered = promise->get_future();
  CommandCall call{command, invoke::bridge_arguments(page_value), std::make_unique<PromiseChannel>(promise)};
  if (!dispatch_command_with(table, call)) return command_not_found_text(command);
  return answered.get();
}

// Each documented command is one the dispatcher takes, its example is accepted, and each argument is
// required or optional and of the type the help says.
// wine gives every process its own SystemRoot, LOCALAPPDATA and APPDATA, so a harness started from
// a test cannot be pointed at the test's machine there.
#ifdef _WIN32
#define SKIP_WHERE_CHILDREN_GET_THEIR_OWN_MACHINE() \
  GTEST_SKIP() << "wine gives every process its own SystemRoot, LOCALAPPDATA and APPDATA, so a child cannot be " \
                  "pointed at this machine; tests/windows/commands runs quillmere-invoke.exe on the wine prefix"
#else
#define SKIP_WHERE_CHILDREN_GET_THEIR_OWN_MACHINE() static_cast<void>(0)
#endif

TEST(InvokeUsage, HelpAgreesWithTheDispatcher) {
  const auto& commands = invoke::command_usages();
  ASSERT_EQ(commands.size(), 6u);
  for (const invoke::CommandUsage& command : commands) {
    SCOPED_TRACE(command.name);
    const Json example = command.example_arguments.empty() ? Json::object() : parse_json_text(command.example_arguments).value();
    EXPECT_EQ(rejection_of(command.name, example), std::nullopt);
    EXPECT_EQ(command.arguments.size(), example.size());
    for (const invoke::ArgumentUsage& argument : command.arguments) {
      SCOPED_TRACE(argument.name);
      ASSERT_TRUE(example.contains(argument.name));
      Json without = example;
      without.erase(argument.name);
      EXPECT_EQ(rejection_of(command.name, without).has_value(), argument.required);
      Json wrong = example;
      wrong[argument.name] = 7;
      const std::string expected = argument.json_type.substr(0, argument.json_type.find(' '));
      EXPECT_TRUE(rejection_of(command.name, wrong).value_or("").ends_with("expected a " + expected));
    }
  }
  const std::string help = invoke::usage_text();
  for (const invoke::CommandUsage& command : commands) {
    EXPECT_NE(help.find("Example: quillmere-invoke " + command.name), std::string::npos) << command.name;
  }
  for (const char* text : {"SystemRoot", "LOCALAPPDATA", "APPDATA", "build/quillmere-demo-machine DIR",
                           "System32/WindowsPowerShell/v1.0/powershell.exe", "\n  0 ", "\n  2 ", "\n  64 "}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

TEST(InvokeUsage, NearestCommandToATypo) {
  const std::pair<const char*, const char*> cases[] = {
      {"get_inventroy", "get_inventory"},
      {"GET_INVENTORY", "get_inventory"},
      {"set_source_enable", "set_source_enabled"},
      {"set-source-enabled", "set_source_enabled"},
      {"get_notifcation_log", "get_notification_logs"},
      {"get_notification_setting", "get_notification_settings"},
      {"clear_notification_histroy", "clear_notification_history"},
      {"open_settings", "open_notification_settings"},
      {"get_logs", "get_notification_logs"},
      {"get_settings", "get_notification_settings"},
      {"clear_history", "clear_notification_history"},
      {"inventory", "get_inventory"},
      {"", "get_inventory"},
  };
  for (const auto& [typed, nearest] : cases) EXPECT_EQ(invoke::nearest_command(typed).name, nearest) << typed;
}

TEST(InvokeUsage, NumbersAsJavaScriptWritesThem) {
  const std::pair<double, const char*> cases[] = {
      {1, "1"}, {-0.0, "0"}, {0.1, "0.1"}, {-1.5, "-1.5"}, {100, "100"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {1.5e300, "1.5e+300"}, {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.23e-18, "1.23e-18"},
      {12345678901234567890.0, "12345678901234567000"}, {5e-324, "5e-324"}, {123.456, "123.456"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(invoke::javascript_number_text(number), text) << text;
}

// The page's value becomes what the bridge script sends: a list as raw bytes (as a Uint8Array holds
// them), anything else as JSON after the web view's own JSON.stringify.
TEST(InvokeUsage, ArgumentsAsTheBridgeSendsThem) {
  struct Case {
    const char* page_value;
    CommandArguments sent;
  };
  const Case cases[] = {
      {"[1,2]", RawPayload{"\x01\x02"}},
      {"[]", RawPayload{""}},
      {"[256,-1,1.9,true,null,\"a\"]", RawPayload{std::string("\x00\xff\x01\x01\x00\x00", 6)}},
      {R"({"record":1.0,"n":[1e2,-0,0.5,12345678901234567890],"s":"1.0"})",
       parse_json_text(R"({"record":1,"n":[100,0,0.5,12345678901234567000],"s":"1.0"})").value()},
      {"null", Json()},
      {"\"text\"", Json("text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_value);
    const CommandArguments sent = invoke::bridge_arguments(parse_json_text(c.page_value).value());
    ASSERT_EQ(sent.index(), c.sent.index());
    if (const auto* bytes = std::get_if<RawPayload>(&sent)) {
      EXPECT_EQ(bytes->bytes, std::get<RawPayload>(c.sent).bytes);
    } else {
      EXPECT_TRUE(json_equal_strict(std::get<Json>(sent), std::get<Json>(c.sent))) << write_json(std::get<Json>(sent));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The harness as a newcomer meets it

TEST(InvokeHarness, HelpAndUsage) {
  Ran help = run_harness({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, invoke::usage_text());
  EXPECT_EQ(help.err, "");

  Ran bare = run_harness({});
  EXPECT_EQ(bare.exit_code, 64);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, invoke::usage_text());

  struct Misuse {
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Misuse misuses[] = {
      {{"get_notification_logs", "{record:true}"}, "quillmere-invoke: ARGS_JSON is not JSON: key must be a string at line 1 column 2\n"},
      {{"get_notification_logs", ""}, "quillmere-invoke: ARGS_JSON is not JSON: EOF while parsing a value at line 1 column 0\n"},
      {{"get_inventory", "{}", "{}"}, "quillmere-invoke: expected a command and at most one ARGS_JSON\n"},
  };
  for (const Misuse& misuse : misuses) {
    Ran ran = run_harness(misuse.arguments);
    EXPECT_EQ(ran.exit_code, 64);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, std::string(misuse.reason) + invoke::kHelpPointer);
  }
}

// A newcomer's first steps: every example of the help answers on the demo machine.
TEST(InvokeHarness, EveryExampleAnswersOnTheDemoMachine) {
  SKIP_WHERE_CHILDREN_GET_THEIR_OWN_MACHINE();
  test::TempDir dir;
  const std::filesystem::path root = dir / "machine";
  ASSERT_TRUE(platform::run_hidden_process({test::built_program("quillmere-demo-machine"), {root.string()}, {}}).ok());
  ScopedEnv system_root("SystemRoot", (root / "Windows").string());
  ScopedEnv local_app_data("LOCALAPPDATA", (root / "Users/user/AppData/Local").string());
  ScopedEnv app_data("APPDATA", (root / "Users/user/AppData/Roaming").string());
  for (const invoke::CommandUsage& command : invoke::command_usages()) {
    std::vector<std::string> arguments{command.name};
    if (!command.example_arguments.empty()) arguments.push_back(command.example_arguments);
    Ran ran = run_harness(arguments);
    EXPECT_EQ(ran.exit_code, 0) << command.name;
    EXPECT_TRUE(ran.out.starts_with(R"({"ok":true,"value":)")) << command.name << ": " << ran.out;
    EXPECT_EQ(ran.err, "") << command.name;
  }
}

// Standard output holds exactly the window's rejection; the hint goes to standard error.
TEST(InvokeHarness, UnknownCommandGetsTheWindowsRejectionAndAHint) {
  const std::pair<const char*, const char*> cases[] = {
      {"get_inventroy", "get_inventory"}, {"Get_Notification_Logs", "get_notification_logs"}, {"open_settings", "open_notification_settings"}};
  for (const auto& [name, nearest] : cases) {
    Ran ran = run_harness({name});
    EXPECT_EQ(ran.exit_code, 2) << name;
    EXPECT_EQ(ran.out, "\"Command " + std::string(name) + " not found\"\n");
    EXPECT_EQ(ran.err, "quillmere-invoke: \"" + std::string(name) + "\" is not a command; the nearest is " + nearest +
                           ".\nCommands: get_inventory set_source_enabled get_notification_logs get_notification_settings "
                           "clear_notification_history open_notification_settings\n" + invoke::kHelpPointer);
  }
}

// Arguments the page could pass take the bridge's road, so the rejection is the one the page gets.
TEST(InvokeHarness, RejectionsAreTheWindows) {
  SKIP_WHERE_CHILDREN_GET_THEIR_OWN_MACHINE();
  StandinMachine machine;
  const std::string logs = "invalid args `record` for command `get_notification_logs`: ";
  const std::string change = "invalid args `groupId` for command `set_source_enabled`: ";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"get_notification_logs", "[1,2]"},
       logs + "command get_notification_logs expected a value for key record but the IPC call used a bytes payload"},
      {{"set_source_enabled", "[]"},
       change + "command set_source_enabled expected a value for key groupId but the IPC call used a bytes payload"},
      {{"get_notification_logs", R"({"record":1.0})"}, logs + "invalid type: integer `1`, expected a boolean"},
      {{"get_notification_logs", R"({"record":12345678901234567890})"},
       logs + "invalid type: integer `12345678901234567000`, expected a boolean"},
      {{"get_notification_logs", "null"}, logs + "command get_notification_logs missing required key record"},
      {{"get_notification_logs"}, logs + "command get_notification_logs missing required key record"},
      {{"set_source_enabled", R"({"groupId":"windows","enabled":"false"})"},
       "invalid args `enabled` for command `set_source_enabled`: invalid type: string \"false\", expected a boolean"},
  };
  for (const auto& [arguments, rejection] : cases) {
    Ran ran = run_harness(arguments);
    EXPECT_EQ(ran.exit_code, 2) << arguments.back();
    EXPECT_EQ(ran.out, write_json(Json(rejection)) + "\n");
    EXPECT_EQ(ran.err, "");
  }
  // A command without arguments takes a list like anything else.
  Ran cleared = run_harness({"clear_notification_history", "[1,2]"});
  EXPECT_EQ(cleared.exit_code, 0);
  EXPECT_EQ(cleared.out, R"({"error":{"message":"no such table: history"},"ok":false})" "\n");
  EXPECT_EQ(machine.calls().size(), 0u);
}

// A machine that cannot serve is named on standard error, with the way to a stand-in machine;
// standard output keeps the answer the window would get.
TEST(InvokeHarness, EnvironmentThatCannotServeIsNamed) {
  SKIP_WHERE_CHILDREN_GET_THEIR_OWN_MACHINE();
  struct Case {
    const char* variable;
    bool unset;  // else pointed at a folder without PowerShell
    const char* command;
    const char* answer;
    const char* named;
  };
  const Case cases[] = {
      {"SystemRoot", true, "get_notification_settings",
       R"({"error":{"code":"NOTIFICATION_SETTINGS_UNAVAILABLE","message":"SystemRoot is unavailable"},"ok":false})",
       "quillmere-invoke: SystemRoot is not set, so the commands cannot find Windows PowerShell, started as "
       "%SystemRoot%/System32/WindowsPowerShell/v1.0/powershell.exe.\n"},
      {"SystemRoot", false, "open_notification_settings", R"x({"error":{"message":"No such file or directory (os error 2)"},"ok":false})x",
       "/Elsewhere/System32/WindowsPowerShell/v1.0/powershell.exe (SystemRoot is \""},
      {"LOCALAPPDATA", true, "clear_notification_history", R"({"error":{"message":"Local app data is unavailable"},"ok":false})",
       "quillmere-invoke: LOCALAPPDATA is not set, so the commands cannot find the Chrome, Edge and Brave profiles, "
       "Windows' notification database and Quillmere's data folder.\n"},
      {"APPDATA", true, "clear_notification_history", R"({"error":{"message":"no such table: history"},"ok":false})",
       "quillmere-invoke: APPDATA is not set, so the commands cannot find the Firefox profiles.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    StandinMachine machine;
    ScopedEnv changed(c.variable, c.unset ? std::nullopt : std::optional<std::string>((machine.root() / "Elsewhere").string()));
    Ran ran = run_harness({c.command});
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.out, std::string(c.answer) + "\n");
    EXPECT_NE(ran.err.find(c.named), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.err.ends_with(invoke::standin_machine_advice())) << ran.err;
  }

  StandinMachine machine;
  Ran served = run_harness({"clear_notification_history"});
  EXPECT_EQ(served.out, R"({"error":{"message":"no such table: history"},"ok":false})" "\n");
  EXPECT_EQ(served.err, "");
}

// ---------------------------------------------------------------------------------------------
// The Windows commands end to end

// The answer with the capture time removed, which differs on every read.
Json without_time(Json envelope) {
  if (envelope["value"].is_object()) envelope["value"].erase("capturedAt");
  return envelope;
}

class InvokeWindowsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WHERE_CHILDREN_GET_THEIR_OWN_MACHINE();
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
