// The notification inventory: the registry snapshot with the Windows group and the browser groups.
#include "backend/inventory_assembly.h"

#include <gtest/gtest.h>

#include "standin_fixture.h"

namespace quillmere {
namespace {

using test::sender_key;
using test::StandinMachine;

const std::string note = "Saved Windows sender preferences. System policies and Do Not Disturb can still affect delivery.";

// ToastEnabled 0 under the push key makes globalEnabled false. Only Contoso.Mail has a Start menu
// entry, which is why the first sender is named Mail and Fabrikam.Chat comes after it.
TEST(InventoryAssembly, PutsTheWindowsGroupFirstWithTheSnapshotsSenders) {
  StandinMachine machine(Json{{"registry", {{sender_key("Contoso.Mail"), {{"Enabled", 0}}},
                                            {sender_key("Fabrikam.Chat"), Json::object()},
                                            {test::push_key, {{"ToastEnabled", 0}}}}},
                              {"startApps", {{{"AppID", "Contoso.Mail"}, {"Name", "Mail"}}}}});
  auto inventory = collect_inventory();
  ASSERT_TRUE(inventory.ok()) << inventory.error();
  const Json& value = inventory.value();
  ASSERT_TRUE(value["groups"].is_array());
  ASSERT_GE(value["groups"].size(), 1u);
  // The Windows group must sit at index 0, ahead of any browser groups. Its senders member is
  // compared against the snapshot's own senders text, so both must carry the same list.
  const Json& windows = value["groups"][0];
  EXPECT_EQ(write_json(windows),
            R"({"globalEnabled":false,"id":"windows","kind":"windows","name":"Windows notifications","note":")" + note +
                R"(","senders":)" + write_json(value["senders"]) + R"(,"supported":true,"warning":null})");
  EXPECT_EQ(value["senders"].size(), 2u);
  EXPECT_EQ(value["senders"][0]["name"], "Mail");
  // Only the group list is added; the rest is the script's snapshot.
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"capturedAt", "globalEnabled", "groups", "senders", "source", "warnings"}));
}

// When opening the Settings key is made to fail, collect_inventory returns the script's own
// exception text rather than a partial inventory.
TEST(InventoryAssembly, ScriptFailureIsTheInventorysFailure) {
  StandinMachine machine(Json{{"registry", {{test::settings_key, Json::object()}}}, {"fail", {"settings"}}});
  auto inventory = collect_inventory();
  ASSERT_FALSE(inventory.ok());
  EXPECT_THAT(inventory, test::FailsWith(::testing::StartsWith("Exception calling \"OpenSubKey\"")));
}

// One row: the raw text the fake PowerShell prints, then either the expected Windows group as
// compact JSON or, when the inventory fails, the expected error text in the same field.
struct SnapshotCase {
  const char* name;
  std::string printed;  // what the script printed
  std::string windows_group_or_error;
  std::string whole_inventory = "";  // when set: the whole inventory text expected
};

// Lets gtest name a row by its label instead of dumping its members.
void PrintTo(const SnapshotCase& c, std::ostream* out) { *out << c.name; }

// SystemRoot, LOCALAPPDATA and APPDATA point into a fresh temporary folder for each case. The fake
// PowerShell is installed under that folder, and every other lookup through these variables stays
// inside it.
class UnusualSnapshots : public ::testing::TestWithParam<SnapshotCase> {
 protected:
  test::TempDir folder;
  test::ScopedEnv root{"SystemRoot", (folder / "Windows").string()};
  test::ScopedEnv local{"LOCALAPPDATA", (folder / "Local").string()};
  test::ScopedEnv roaming{"APPDATA", (folder / "Roaming").string()};
};

// Builds the Windows group as write_json prints it, keys in alphabetical order. Each argument is
// JSON text inserted as is, so a string must arrive already quoted, as in R"("Only.")", while null
// and true are passed bare.
std::string group_with(const std::string& global, const std::string& senders, const std::string& warning) {
  return R"({"globalEnabled":)" + global + R"(,"id":"windows","kind":"windows","name":"Windows notifications","note":")" +
         note + R"(","senders":)" + senders + R"(,"supported":true,"warning":)" + warning + "}";
}

// A success is checked against the group text and, for rows that set it, the whole inventory. A
// failure is checked against the same field read as an error message, so a row expecting failure
// fails the test if the inventory succeeds.
TEST_P(UnusualSnapshots, GiveTheWindowsGroupOrAFailure) {
  test::install_fake_powershell(folder / "Windows", Json{{"stdout", GetParam().printed + "\n"}});
  auto inventory = collect_inventory();
  if (!inventory.ok()) {
    EXPECT_THAT(inventory, test::FailsWith(GetParam().windows_group_or_error));
    return;
  }
  ASSERT_TRUE(inventory.value()["groups"].is_array());
  EXPECT_EQ(write_json(inventory.value()["groups"][0]), GetParam().windows_group_or_error);
  if (!GetParam().whole_inventory.empty()) {
    EXPECT_EQ(write_json(inventory.value()), GetParam().whole_inventory);
  }
}

// Traces printed snapshots into the group. ["First.","Second."] becomes "First. Second."; non-text
// warnings are dropped; a list with no text, or a non-list, gives warning null. A missing senders
// or globalEnabled member gives null, and a printed groups member is replaced. A top-level array
// or string fails with one message.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusualSnapshots,
    ::testing::Values(
        SnapshotCase{"TwoWarningsJoinedWithOneBlank", R"({"warnings":["First.","Second."],"senders":[]})",
                     group_with("null", "[]", R"("First. Second.")")},
        SnapshotCase{"NonTextWarningsSkipped", R"({"warnings":[1,"Only.",null,{"a":"b"}],"globalEnabled":true})",
                     group_with("true", "null", R"("Only.")")},
        SnapshotCase{"NoTextWarningIsNull", R"({"warnings":[false]})", group_with("null", "null", "null")},
        SnapshotCase{"WarningsNotAList", R"({"warnings":"Loose text."})", group_with("null", "null", "null")},
        SnapshotCase{"NullAnswerHoldsOnlyGroups", "null", group_with("null", "null", "null"),
                     R"({"groups":[)" + group_with("null", "null", "null") + "]}"},
        SnapshotCase{"PrintedGroupsReplaced", R"({"groups":"mine","senders":[{"id":"x"}]})",
                     group_with("null", R"([{"id":"x"}])", "null"),
                     R"({"groups":[)" + group_with("null", R"([{"id":"x"}])", "null") + R"(],"senders":[{"id":"x"}]})"},
        SnapshotCase{"ArrayAnswerFails", "[]", "Windows notification settings arrived in an unexpected form."},
        SnapshotCase{"TextAnswerFails", R"("text")", "Windows notification settings arrived in an unexpected form."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere
