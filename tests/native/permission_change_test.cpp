// Permission changes: the dispatch by group id, the Windows road and the browser-closed check.
#include "backend/permission_change.h"
#include "backend/windows/browser_process.h"

#include <gtest/gtest.h>

#include "standin_fixture.h"

namespace quillmere {
namespace {

using test::registry_value;
using test::sender_key;
using test::StandinMachine;

// These are the exact refusal texts of the dispatch. outcome() turns a failure into its text, so a
// table cell can compare against them directly.
const std::string not_a_source = "This source requires its browser's notification settings.";
const std::string invalid_profile = "Invalid browser profile.";
const std::string not_found = "Sender was not found. Refresh the list.";

Json machine_state(const Json& failures = Json::array()) {
  return Json{{"registry", {{sender_key("Contoso.Mail"), {{"Enabled", 1}}}, {test::push_key, {{"ToastEnabled", 1}}}}},
              {"startApps", Json::array()},
              {"processes", Json::array()},
              {"fail", failures}};
}

// Success becomes its JSON written out and failure becomes its error text. One string can then
// hold either an answer or a refusal.
std::string outcome(const Result<Json>& change) { return change.ok() ? write_json(change.value()) : change.error(); }

struct RoadCase {
  const char* name;
  std::string group_id;
  std::optional<std::string> sender_id;
  std::string expected;  // answer or failure text; empty: handed to the browser's own change
  std::vector<std::string> scripts;
};

// gtest prints each case by its name, not as raw struct bytes.
void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class Roads : public ::testing::TestWithParam<RoadCase> {};

// Every case asks to turn notifications off. The Windows answers are therefore {"enabled":false}.
TEST_P(Roads, GroupIdChoosesTheRoadBeforeAnythingRuns) {
  const RoadCase& c = GetParam();
  StandinMachine machine(machine_state());
  auto change = change_source_permission(c.group_id, c.sender_id, false);
  // The browser road may run scripts of its own, so the script list is only checked for the cases
  // the dispatch decides.
  if (c.expected.empty()) {
    // The browser's own change decides from here; the dispatch refused nothing.
    EXPECT_NE(outcome(change), invalid_profile);
    EXPECT_NE(outcome(change), not_a_source);
    return;
  }
  EXPECT_EQ(outcome(change), c.expected);
  EXPECT_EQ(machine.called_scripts(), c.scripts);
}

using Scripts = std::vector<std::string>;
// A group-wide change sets at once. A named sender is first looked up by the inventory script,
// then set. An unlisted sender stops after the lookup.
const Scripts none;
const Scripts set_only{"action"};
const Scripts check_then_set{"inventory", "action"};
const Scripts check_only{"inventory"};

// Names are matched case for case. "contoso.mail" is not the listed "Contoso.Mail", "__GLOBAL__"
// is a sender and not the global switch, and "Windows" or "chrome:" is no known group. A profile
// may not be empty, ".", "..", or hold a slash, backslash or another colon. "Profile 1" and "..x"
// pass. The NUL case gives its length, 11, so that "\0x" stays in the string: 7 for "Chrome:", 2
// dots, the NUL and the x.
INSTANTIATE_TEST_SUITE_P(
    Table, Roads,
    ::testing::Values(
        RoadCase{"WindowsGroupWideIsTheGlobalSwitch", "windows", std::nullopt, R"({"enabled":false})", set_only},
        RoadCase{"WindowsExplicitGlobal", "windows", "__global__", R"({"enabled":false})", set_only},
        RoadCase{"WindowsListedSender", "windows", "Contoso.Mail", R"({"enabled":false})", check_then_set},
        RoadCase{"WindowsSenderInOtherCase", "windows", "contoso.mail", not_found, check_only},
        RoadCase{"WindowsEmptySender", "windows", "", not_found, check_only},
        RoadCase{"WindowsGlobalInOtherCaseIsASender", "windows", "__GLOBAL__", not_found, check_only},
        RoadCase{"WindowsInOtherCase", "Windows", std::nullopt, not_a_source, none},
        RoadCase{"EmptyGroup", "", std::nullopt, not_a_source, none},
        RoadCase{"Firefox", "Firefox:abc.default", "https://a.example", not_a_source, none},
        RoadCase{"BrowserWithoutColon", "Chrome", std::nullopt, not_a_source, none},
        RoadCase{"BrowserInOtherCase", "chrome:Default", std::nullopt, not_a_source, none},
        RoadCase{"NoProfile", "Chrome:", std::nullopt, invalid_profile, none},
        RoadCase{"Dot", "Edge:.", std::nullopt, invalid_profile, none},
        RoadCase{"DotDot", "Brave:..", std::nullopt, invalid_profile, none},
        RoadCase{"Slash", "Chrome:a/b", std::nullopt, invalid_profile, none},
        RoadCase{"Backslash", "Chrome:..\\Edge", std::nullopt, invalid_profile, none},
        RoadCase{"FurtherColon", "Chrome:Default:x", std::nullopt, invalid_profile, none},
        RoadCase{"NulEndsThePathEarly", std::string("Chrome:..\0x", 11), std::nullopt, invalid_profile, none},
        RoadCase{"BlankInProfile", "Chrome:Profile 1", "https://a.example", "", none},
        RoadCase{"MerelyBeginsWithDotDot", "Edge:..x", std::nullopt, "", none}),
    [](const auto& info) { return std::string(info.param.name); });

// The inventory run gets an empty request. The action run gets the state and the sender id. The
// sender's Enabled value then reads 0.
TEST(WindowsChange, SendsTheSenderAndStateToTheActionScript) {
  StandinMachine machine(machine_state());
  EXPECT_EQ(outcome(change_source_permission("windows", "Contoso.Mail", false)), R"({"enabled":false})");
  auto calls = machine.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(write_json(calls[0]["request"]), "{}");
  EXPECT_EQ(write_json(calls[1]["request"]), R"({"enabled":false,"id":"Contoso.Mail"})");
  EXPECT_EQ(registry_value(machine.state(), sender_key("Contoso.Mail"), "Enabled"), 0);
}

// After the lookup finds the sender, its key is gone by the time the action runs. The action must
// report this rather than create the key again.
TEST(WindowsChange, SenderThatVanishesAfterTheCheckIsReportedAndNotCreated) {
  StandinMachine machine(machine_state());
  Json without = machine_state();
  without["registry"].erase(sender_key("Contoso.Mail"));
  test::write_file(machine.root() / "without.json", write_json(without));
  // The key disappears between the inventory run and the set run.
  machine.copy_before_standin("\"enabled\"", machine.root() / "without.json", machine.state_file());
  EXPECT_EQ(outcome(change_source_permission("windows", "Contoso.Mail", true)),
            "This Windows sender is no longer available. Refresh the list.");
  EXPECT_EQ(machine.called_scripts(), check_then_set);
  EXPECT_FALSE(machine.state()["registry"].contains(sender_key("Contoso.Mail")));
}

// The action script's error text is passed on unchanged. First the read-back check fails for a
// sender, then the write fails for the global switch.
TEST(WindowsChange, ActionScriptFailuresArriveUnchanged) {
  StandinMachine machine(machine_state({"readback"}));
  EXPECT_EQ(outcome(change_source_permission("windows", "Contoso.Mail", false)),
            "Windows did not retain the requested setting.");

  // The same machine is reused with a new state, so the second change sees only the "write"
  // failure.
  machine.write_state(machine_state({"write"}));
  auto refused = change_source_permission("windows", std::nullopt, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused, test::FailsWith(::testing::StartsWith(
                           "Exception calling \"CreateSubKey\" with \"1\" argument(s): \"Access to the registry key")));
  // The failed write left the global switch as it was.
  EXPECT_EQ(registry_value(machine.state(), test::push_key, "ToastEnabled"), 1);
}

// When the lookup itself fails, the action never starts. The state file stays byte for byte as
// before.
TEST(WindowsChange, FailedCheckRunsNoActionAndWritesNothing) {
  StandinMachine machine(machine_state({"settings"}));
  const std::string before = machine.state_text();
  auto change = change_source_permission("windows", "Contoso.Mail", false);
  ASSERT_FALSE(change.ok());
  EXPECT_THAT(change, test::FailsWith(::testing::StartsWith("Exception calling \"OpenSubKey\"")));
  EXPECT_EQ(machine.called_scripts(), check_only);
  EXPECT_EQ(machine.state_text(), before);
}

// Only powershell.exe is removed and its folder stays, so the system reports a missing file rather
// than a missing path.
TEST(WindowsChange, MissingPowerShellFailsWithTheSystemsText) {
  StandinMachine machine(machine_state());
  std::filesystem::remove(test::powershell_path(machine.system_root()));
  EXPECT_EQ(outcome(change_source_permission("windows", std::nullopt, true)), test::os_error_text(test::file_not_found));
  EXPECT_EQ(registry_value(machine.state(), test::push_key, "ToastEnabled"), 1);
}

// processes are the names that are running. process is the name asked about. closed is whether the
// check should pass.
struct RunningCase {
  const char* name;
  Json processes;
  std::string process;
  std::string browser;
  bool closed;
};

void PrintTo(const RunningCase& c, std::ostream* out) { *out << c.name; }

class BrowserClosed : public ::testing::TestWithParam<RunningCase> {};

// The check makes exactly one process query. From the table: "MSEDGE" counts for "msedge", so case
// is ignored. "brave_helper" does not count for "brave", so the whole name must match.
TEST_P(BrowserClosed, AsksOnceWhetherAnyProcessOfThatNameRuns) {
  const RunningCase& c = GetParam();
  StandinMachine machine(Json{{"registry", Json::object()}, {"processes", c.processes}});
  auto closed = ensure_browser_closed(c.process, c.browser);
  EXPECT_EQ(closed.ok(), c.closed);
  if (!c.closed) {
    EXPECT_THAT(closed, test::FailsWith("Close " + c.browser +
                                        ", including background processes, then try again. Your permissions have "
                                        "not been changed."));
  }
  ASSERT_EQ(machine.calls().size(), 1u);
  EXPECT_EQ(write_json(machine.calls()[0]["request"]), R"({"action":"process","process":")" + c.process + R"("})");
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserClosed,
                         ::testing::Values(RunningCase{"ChromeRunning", {"chrome", "explorer"}, "chrome", "Chrome", false},
                                           RunningCase{"EdgeInCapitals", {"MSEDGE"}, "msedge", "Edge", false},
                                           RunningCase{"BraveNotRunning", {"brave_helper", "chrome"}, "brave", "Brave", true},
                                           RunningCase{"NothingRunning", Json::array(), "chrome", "Chrome", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere
