#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "test_support.h"

namespace quillmere {
namespace {

struct Answer {
  bool rejected = false;
  std::string text;  // envelope text, or the rejection value as JSON text
};

class FutureChannel : public AnswerChannel {
 public:
  explicit FutureChannel(std::shared_ptr<std::promise<Answer>> promise) : promise_(std::move(promise)) {}
  void resolve(std::string json_text) override { promise_->set_value({false, std::move(json_text)}); }
  void reject(Json value) override { promise_->set_value({true, write_json(value)}); }

 private:
  std::shared_ptr<std::promise<Answer>> promise_;
};

// Bodies that record what they were given and answer with it.
struct Recorded {
  std::atomic<int> calls{0};
};

// The body of a command in a table, for a test to put its own in place of the real one.
CommandBody& body_of(CommandTable& table, std::string_view name) {
  for (CommandSpec& command : table) {
    if (command.name == name) return command.body;
  }
  throw std::logic_error("no command " + std::string(name));
}

// The real table with bodies that record that they ran and answer with what they were given.
CommandTable echo_table(Recorded& recorded) {
  CommandTable table = command_table();
  body_of(table, "get_inventory") = [&recorded](const ArgumentValues&) -> Result<Json> {
    ++recorded.calls;
    return Json{{"inventory", true}};
  };
  body_of(table, "get_notification_settings") = [&recorded](const ArgumentValues&) -> Result<Json> {
    ++recorded.calls;
    return fail("Denied");
  };
  body_of(table, "set_source_enabled") = [&recorded](const ArgumentValues& arguments) -> Result<Json> {
    ++recorded.calls;
    const auto& sender = arguments.optional_text("senderId");
    return Json{{"group", arguments.text("groupId")},
                {"sender", sender ? Json(*sender) : Json(nullptr)},
                {"enabled", arguments.boolean("enabled")}};
  };
  body_of(table, "get_notification_logs") = [&recorded](const ArgumentValues& arguments) -> Result<Json> {
    ++recorded.calls;
    return Json{{"record", arguments.boolean("record")}};
  };
  body_of(table, "clear_notification_history") = [&recorded](const ArgumentValues&) -> Result<Json> {
    ++recorded.calls;
    return fail("");
  };
  body_of(table, "open_notification_settings") = [&recorded](const ArgumentValues&) -> Result<Json> {
    ++recorded.calls;
    return Json{{"opened", true}};
  };
  return table;
}

class Dispatch : public ::testing::Test {
 protected:
  Recorded recorded;
  CommandTable table = echo_table(recorded);

  std::optional<Answer> call(const std::string& name, CommandArguments arguments = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    CommandCall call{name, std::move(arguments), std::make_unique<FutureChannel>(promise)};
    if (!dispatch_command_with(table, call)) return std::nullopt;
    return answered.get();
  }
};

TEST_F(Dispatch, MatchesNamesExactly) {
  for (const char* name : {"get_inventory ", "Get_inventory", "get_inventor", "get", "", "set_source_enabledx",
                           "clear_notification_histor", "open_notification_settingz"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
  EXPECT_EQ(recorded.calls, 0);
}

struct EnvelopeCase {
  std::string command;
  Json arguments;
  std::string envelope;
};

// Keeps test names short in listings.
inline void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.command); }


class Envelopes : public Dispatch, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(Envelopes, AnswerWithCompactSortedEnvelope) {
  auto answer = call(GetParam().command, GetParam().arguments);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->rejected);
  EXPECT_EQ(answer->text, GetParam().envelope);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Envelopes,
    ::testing::Values(
        EnvelopeCase{"get_inventory", Json("ignored"), R"({"ok":true,"value":{"inventory":true}})"},
        EnvelopeCase{"get_notification_settings", Json::object(),
                     R"({"error":{"code":"NOTIFICATION_SETTINGS_UNAVAILABLE","message":"Denied"},"ok":false})"},
        EnvelopeCase{"clear_notification_history", Json::array(), R"({"error":{"message":""},"ok":false})"},
        EnvelopeCase{"open_notification_settings", Json::object(), R"({"ok":true,"value":{"opened":true}})"},
        EnvelopeCase{"get_notification_logs", Json{{"record", true}, {"extra", 1}},
                     R"({"ok":true,"value":{"record":true}})"},
        EnvelopeCase{"set_source_enabled", Json{{"groupId", ""}, {"enabled", false}},
                     R"({"ok":true,"value":{"enabled":false,"group":"","sender":null}})"},
        EnvelopeCase{"set_source_enabled", Json{{"groupId", "windows"}, {"senderId", nullptr}, {"enabled", true}},
                     R"({"ok":true,"value":{"enabled":true,"group":"windows","sender":null}})"},
        EnvelopeCase{"set_source_enabled", Json{{"groupId", "Chrome:Default"}, {"senderId", "a/é"}, {"enabled", true}},
                     R"({"ok":true,"value":{"enabled":true,"group":"Chrome:Default","sender":"a/é"}})"}));

struct RejectionCase {
  std::string command;
  CommandArguments arguments;
  std::string rejection;
};

// Keeps test names short in listings.
inline void PrintTo(const RejectionCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.command); }


class Rejections : public Dispatch, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(Rejections, RejectWithTextAndStartNoBody) {
  auto answer = call(GetParam().command, GetParam().arguments);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->rejected);
  EXPECT_EQ(answer->text, write_json(Json(GetParam().rejection)));
  EXPECT_EQ(recorded.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rejections,
    ::testing::Values(
        RejectionCase{"set_source_enabled", Json::object(),
                      "invalid args `groupId` for command `set_source_enabled`: command set_source_enabled missing "
                      "required key groupId"},
        RejectionCase{"set_source_enabled", Json::array({1}),
                      "invalid args `groupId` for command `set_source_enabled`: command set_source_enabled missing "
                      "required key groupId"},
        RejectionCase{"set_source_enabled", Json{{"groupId", 5}, {"enabled", true}},
                      "invalid args `groupId` for command `set_source_enabled`: invalid type: integer `5`, expected "
                      "a string"},
        RejectionCase{"set_source_enabled", Json{{"groupId", nullptr}},
                      "invalid args `groupId` for command `set_source_enabled`: invalid type: null, expected a string"},
        RejectionCase{"set_source_enabled", Json{{"groupId", "w"}, {"senderId", false}, {"enabled", true}},
                      "invalid args `senderId` for command `set_source_enabled`: invalid type: boolean `false`, "
                      "expected a string"},
        RejectionCase{"set_source_enabled", Json{{"groupId", "w"}, {"senderId", "s"}},
                      "invalid args `enabled` for command `set_source_enabled`: command set_source_enabled missing "
                      "required key enabled"},
        RejectionCase{"set_source_enabled", Json{{"groupId", "w"}, {"enabled", "true"}},
                      "invalid args `enabled` for command `set_source_enabled`: invalid type: string \"true\", "
                      "expected a boolean"},
        RejectionCase{"get_notification_logs", Json{{"record", 1.5}},
                      "invalid args `record` for command `get_notification_logs`: invalid type: floating point "
                      "`1.5`, expected a boolean"},
        // An integer beyond 64 bits is named by the float nearest to it, as when it was read as one.
        RejectionCase{"get_notification_logs", parse_json_text(R"({"record":18446744073709551616})").value(),
                      "invalid args `record` for command `get_notification_logs`: invalid type: floating point "
                      "`1.8446744073709552e+19`, expected a boolean"},
        RejectionCase{"get_notification_logs", Json{{"record", Json::object()}},
                      "invalid args `record` for command `get_notification_logs`: invalid type: map, expected a "
                      "boolean"},
        RejectionCase{"get_notification_logs", RawPayload{"\x01\x02"},
                      "invalid args `record` for command `get_notification_logs`: command get_notification_logs "
                      "expected a value for key record but the IPC call used a bytes payload"},
        RejectionCase{"set_source_enabled", RawPayload{""},
                      "invalid args `groupId` for command `set_source_enabled`: command set_source_enabled expected "
                      "a value for key groupId but the IPC call used a bytes payload"}));

TEST_F(Dispatch, ArgumentlessCommandsIgnoreRawPayload) {
  auto answer = call("get_inventory", RawPayload{"x"});
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->rejected);
}

TEST_F(Dispatch, FaultingBodyAnswersWithWorkerTextAndNextCallIsServed) {
  body_of(table, "get_inventory") = [](const ArgumentValues&) -> Result<Json> { throw std::runtime_error("bo\"om"); };
  body_of(table, "get_notification_settings") = [](const ArgumentValues&) -> Result<Json> { throw 42; };
  auto inventory = call("get_inventory");
  auto parsed = parse_json_text(inventory->text).value();
  EXPECT_EQ(parsed["ok"], false);
  const std::string message = parsed["error"]["message"];
  EXPECT_TRUE(message.starts_with("task ")) << message;
  EXPECT_TRUE(message.ends_with(" panicked with message \"bo\\\"om\"")) << message;
  EXPECT_FALSE(parsed["error"].contains("code"));

  auto settings = parse_json_text(call("get_notification_settings")->text).value();
  EXPECT_EQ(settings["error"]["code"], "NOTIFICATION_SETTINGS_UNAVAILABLE");
  EXPECT_TRUE(settings["error"]["message"].get<std::string>().ends_with(" panicked"));

  body_of(table, "get_inventory") = [](const ArgumentValues&) -> Result<Json> { return Json::array(); };
  EXPECT_EQ(call("get_inventory")->text, R"({"ok":true,"value":[]})");
}

TEST_F(Dispatch, SlowBodyDoesNotHoldBackOtherCalls) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  body_of(table, "get_inventory") = [released](const ArgumentValues&) -> Result<Json> {
    released.wait();
    return Json("slow");
  };
  // Fill more task threads than exist with slow bodies; the logs call must still be answered.
  std::vector<std::future<std::optional<Answer>>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::async(std::launch::async, [&] { return call("get_inventory"); }));
  auto logs = call("get_notification_logs", Json{{"record", false}});
  EXPECT_EQ(logs->text, R"({"ok":true,"value":{"record":false}})");
  release.set_value();
  for (auto& answer : slow) EXPECT_EQ(answer.get()->text, R"({"ok":true,"value":"slow"})");
}

TEST_F(Dispatch, DispatcherReturnsBeforeTheBodyRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  body_of(table, "clear_notification_history") = [released](const ArgumentValues&) -> Result<Json> {
    released.wait();
    return Json{{"cleared", true}};
  };
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  CommandCall pending{"clear_notification_history", Json::object(), std::make_unique<FutureChannel>(promise)};
  EXPECT_TRUE(dispatch_command_with(table, pending));  // returns although the body is blocked
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(answered.get().text, R"({"ok":true,"value":{"cleared":true}})");
}

}  // namespace
}  // namespace quillmere
