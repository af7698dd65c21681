// The registry inventory script, run through the real runner on a stand-in machine.
#include <gtest/gtest.h>

#include <cstdio>

#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"
#include "platform/process.h"
#include "standin_fixture.h"

namespace quillmere {
namespace {

using test::registration_key;
using test::sender_key;
using test::StandinMachine;

// Runs the script through the same runner the program uses, with an empty argument object. A
// failed run is reported as a test failure and yields an empty object, so the assertions that
// follow fail on missing members instead of reading a bad result.
Json run_inventory_script() {
  auto run = run_powershell_script(INVENTORY_SCRIPT, Json::object());
  EXPECT_TRUE(run.ok()) << run.error();
  return run.ok() ? std::move(run).value() : Json::object();
}

// Warning texts the script emits. Tests compare whole warnings arrays, so these must match the
// script's wording exactly and appear in the order it emits them.
const std::string start_menu_warning = "Start menu names are unavailable. App registrations will be used where available.";
const std::string name_class_warning = "Some localized application names could not be loaded.";
const std::string no_inventory_warning = "Windows has no saved notification sender inventory for this user.";
const std::string global_warning = "Could not read the global notification preference.";

struct NameCase {
  const char* name;
  Json start_apps;  // null: Get-StartApps fails
  Json registrations;  // key path -> values
  std::vector<std::string> failures;
  std::string expected_name;
  bool expected_resolved;
  Json expected_warnings = Json::array();
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NameResolution : public ::testing::TestWithParam<NameCase> {};

// Every row adds the same single sender, Contoso.Mail, with no values. The indirectStrings table
// answers the @-prefixed resource strings, and any string not listed there stays unresolved.
TEST_P(NameResolution, FindsTheNameWhereTheScriptLooksForIt) {
  const NameCase& c = GetParam();
  Json registry = c.registrations;
  registry[sender_key("Contoso.Mail")] = Json::object();
  StandinMachine machine(Json{{"registry", registry},
                              {"startApps", c.start_apps},
                              {"indirectStrings", {{"@\\\\host\\share\\x.dll,-1", "From the network"},
                                                   {"@\\\\?\\UNC\\host\\x.dll,-1", "From a device path"},
                                                   {"@//host/share/x.dll,-1", "From the network"},
                                                   {"@\\\\\u0301attacker\\share\\x.dll,-1", "From the network"},
                                                   {"@{Contoso.Mail?ms-resource://Contoso/Name}", "Contoso Mail"},
                                                   {"@{Contoso.Mail?ms-resource://Contoso/Id}", "CONTOSO.mail"}}},
                              {"environment", {{"ProgramFiles", "C:\\Program Files"}}},
                              {"fail", c.failures}});
  // Asserting exactly one sender guards the index below, and the dump shows the whole snapshot
  // when that check fails.
  Json snapshot = run_inventory_script();
  ASSERT_EQ(snapshot["senders"].size(), 1u) << snapshot.dump();
  const Json& sender = snapshot["senders"][0];
  EXPECT_EQ(sender["name"], c.expected_name);
  EXPECT_EQ(sender["nameResolved"], c.expected_resolved);
  EXPECT_EQ(snapshot["warnings"], c.expected_warnings);
}

// start_app builds one Get-StartApps entry; display builds a registration key's DisplayName value.
Json start_app(const std::string& id, const std::string& name) { return Json{{"AppID", id}, {"Name", name}}; }
Json display(const Json& name) { return Json{{"DisplayName", name}}; }
// HKCU and HKLM registration keys for the same sender, used to show that the per-user one is tried
// first.
const std::string user = registration_key("HKCU", "Contoso.Mail");
const std::string machine_wide = registration_key("HKLM", "Contoso.Mail");

// Rows follow the order the script tries names. First comes a Start menu name, matched to the id
// without regard to case, with the later match winning. Then come the user's and the machine's
// DisplayName. A candidate that is empty, not text, unresolvable or equal to the id in any case is
// skipped. A whitespace-only Start menu name still ends the search, leaving Unidentified app with
// nameResolved false.
INSTANTIATE_TEST_SUITE_P(
    Table, NameResolution,
    ::testing::Values(
        NameCase{"StartMenuFirst", Json::array({start_app("Contoso.Mail", "Mail")}),
                 {{user, display("Registered")}}, {}, "Mail", true},
        NameCase{"StartMenuIdInAnyCase", Json::array({start_app("CONTOSO.MAIL", "Mail")}), Json::object(), {}, "Mail", true},
        NameCase{"LaterStartMenuEntryWins",
                 Json::array({start_app("Contoso.Mail", "Old"), start_app("contoso.mail", "New")}), Json::object(), {},
                 "New", true},
        NameCase{"StartMenuNameEqualToIdIsNoName", Json::array({start_app("Contoso.Mail", "contoso.MAIL")}),
                 {{user, display("Registered")}}, {}, "Registered", true},
        NameCase{"EmptyStartMenuNameIsNoName", Json::array({start_app("Contoso.Mail", "")}),
                 {{user, display("Registered")}}, {}, "Registered", true},
        NameCase{"BlankStartMenuNameIsKeptAndUnidentified", Json::array({start_app("Contoso.Mail", " \t\u3000")}),
                 {{user, display("Registered")}}, {}, "Unidentified app", false},
        NameCase{"UserRegistrationBeforeMachine", Json::array(),
                 {{user, display("User name")}, {machine_wide, display("Machine name")}}, {}, "User name", true},
        NameCase{"UnresolvedIndirectFallsToMachine", Json::array(),
                 {{user, display("@{Contoso.Mail?ms-resource://Contoso/Missing}")}, {machine_wide, display("Machine name")}},
                 {}, "Machine name", true},
        NameCase{"IndirectResolved", Json::array(), {{user, display("@{Contoso.Mail?ms-resource://Contoso/Name}")}}, {},
                 "Contoso Mail", true},
        // Resolving would load a file from another machine or a device: never done.
        NameCase{"IndirectFromNetworkPathNotResolved", Json::array(),
                 {{user, display("@\\\\host\\share\\x.dll,-1")}, {machine_wide, display("Machine name")}}, {},
                 "Machine name", true},
        // A combining mark after the two backslashes leaves a network path all the same.
        NameCase{"IndirectFromNetworkPathWithCombiningMarkNotResolved", Json::array(),
                 {{user, display("@\\\\\u0301attacker\\share\\x.dll,-1")}, {machine_wide, display("Machine name")}},
                 {}, "Machine name", true},
        NameCase{"IndirectFromDevicePathNotResolved", Json::array(), {{user, display("@\\\\?\\UNC\\host\\x.dll,-1")}},
                 {}, "Unidentified app", false},
        NameCase{"IndirectFromSlashedNetworkPathNotResolved", Json::array(), {{user, display("@//host/share/x.dll,-1")}},
                 {}, "Unidentified app", false},
        NameCase{"IndirectResolvingToIdIsNoName", Json::array(),
                 {{user, display("@{Contoso.Mail?ms-resource://Contoso/Id}")}, {machine_wide, display("Machine name")}},
                 {}, "Machine name", true},
        NameCase{"RegisteredNameEqualToIdIsNoName", Json::array(),
                 {{user, display("CONTOSO.MAIL")}, {machine_wide, display("Machine name")}}, {}, "Machine name", true},
        NameCase{"NonTextRegistrationSkipped", Json::array(),
                 {{user, display(7)}, {machine_wide, display("Machine name")}}, {}, "Machine name", true},
        NameCase{"BlankRegistrationsLeaveUnidentified", Json::array(),
                 {{user, display("   ")}, {machine_wide, Json::object()}}, {}, "Unidentified app", false},
        NameCase{"VariablesExpandedUnknownKept", Json::array(),
                 {{user, display("%NoSuchVariable%\\%programfiles%\\Mail")}}, {},
                 "%NoSuchVariable%\\C:\\Program Files\\Mail", true},
        NameCase{"NoNameClassMeansNoIndirectNames", Json::array(),
                 {{user, display("@{Contoso.Mail?ms-resource://Contoso/Name}")},
                  {machine_wide, display("%ProgramFiles%\\Contoso")}},
                 {"Add-Type"}, "C:\\Program Files\\Contoso", true, Json::array({name_class_warning})},
        NameCase{"NoStartMenuUsesRegistration", nullptr, {{user, display("Registered")}}, {}, "Registered", true,
                 Json::array({start_menu_warning})},
        NameCase{"StartMenuNamesReadBeforeAFailureStay",
                 Json::array({start_app("Contoso.Mail", "Mail"), Json{{"Name", "No id"}}, start_app("Other", "Other")}),
                 Json::object(), {}, "Mail", true, Json::array({start_menu_warning})},
        NameCase{"NothingFound", Json::array(), Json::object(), {}, "Unidentified app", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw LastNotificationAddedTime value and the lastNotificationAt the snapshot must hold for it,
// either an integer or null.
struct TimeCase {
  const char* name;
  Json file_time;
  Json expected;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class FileTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FileTimes, BecomeUnixMillisecondsOrNull) {
  StandinMachine machine(
      Json{{"registry", {{sender_key("App"), {{"LastNotificationAddedTime", GetParam().file_time}}}}},
           {"startApps", Json::array()}});
  // Exactly one sender is required before its field is read.
  Json snapshot = run_inventory_script();
  ASSERT_EQ(snapshot["senders"].size(), 1u);
  EXPECT_TRUE(json_equal_strict(snapshot["senders"][0]["lastNotificationAt"], GetParam().expected))
      << snapshot["senders"][0]["lastNotificationAt"];
}

// The rows expect 100-nanosecond ticks floored to milliseconds and shifted by -11644473600000. For
// example, 133800000000009999 / 10000 floors to 13380000000000, which shifts to 1735526400000, and
// 116444735999999999 floors to 11644473599999, giving -1. Zero, negatives, a qword above the
// signed 64-bit range, anything past the LastInstantOfYear9999 row, and non-decimal or empty text
// all give null; decimal text converts like a number.
INSTANTIATE_TEST_SUITE_P(
    Table, FileTimes,
    ::testing::Values(
        TimeCase{"Zero", 0, nullptr}, TimeCase{"Negative", -10000, nullptr},
        TimeCase{"FirstStep", 1, Json(std::int64_t{-11644473600000})},
        TimeCase{"UnixEpoch", 116444736000000000, Json(std::int64_t{0})},
        TimeCase{"JustBeforeEpochFloors", 116444735999999999, Json(std::int64_t{-1})},
        TimeCase{"SubMillisecondDropped", 133800000000009999, Json(std::int64_t{1735526400000})},
        TimeCase{"LastInstantOfYear9999", 2650467743999999999, Json(std::int64_t{253402300799999})},
        TimeCase{"BeyondYear9999", 2650467744000000000, nullptr},
        TimeCase{"QwordWithTopBitSet", 18446744073709551615u, nullptr},
        TimeCase{"DecimalText", "133800000000000000", Json(std::int64_t{1735526400000})},
        TimeCase{"UnreadableText", "yesterday", nullptr}, TimeCase{"EmptyText", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Ids as Windows keeps them: an id that holds "\\" is a chain of keys below Settings.
TEST(InventoryScript, ListsNestedSendersByTheirPathBelowSettings) {
  // The GUID's opening brace sorts after every letter even without regard to case, so both senders
  // below this key come last in the listing.
  const std::string guid = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}";
  const std::string powershell = guid + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  StandinMachine machine(Json{
      {"registry",
       {{sender_key(powershell), {{"Enabled", 0}, {"LastNotificationAddedTime", 116444736000000000}}},
        {sender_key(guid + "\\cmd.exe"), Json::object()},              // neither values nor subkeys: a sender
        {sender_key("Vendor.App"), {{"Enabled", 1}}},                  // values and subkeys: a sender ...
        {sender_key("Vendor.App\\Helper"), {{"Enabled", 0}}},          // ... and so is the key below it
        {sender_key("b.Second"), Json::object()},
        {sender_key("A.First"), Json::object()},
        {registration_key("HKLM", powershell), {{"DisplayName", "Registered PowerShell"}}},
        {registration_key("HKCU", guid + "\\cmd.exe"), {{"DisplayName", "Command Prompt"}}}}},
      {"startApps", Json::array({start_app(powershell, "Windows PowerShell")})}});
  Json snapshot = run_inventory_script();
  std::vector<std::string> seen;
  // Each sender is flattened to "id = name, enabled, lastNotificationAt", so the whole listing,
  // order included, is checked in one comparison.
  for (const Json& sender : snapshot["senders"]) {
    seen.push_back(sender["id"].get<std::string>() + " = " + sender["name"].get<std::string>() + ", " +
                   write_json(sender["enabled"]) + ", " + write_json(sender["lastNotificationAt"]));
  }
  // Sorted as Windows lists keys, without regard to letter case; each key before those below it;
  // the GUID and the folders on the way are no senders.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "A.First = Unidentified app, true, null",
                      "b.Second = Unidentified app, true, null",
                      "Vendor.App = Unidentified app, true, null",
                      "Vendor.App\\Helper = Unidentified app, false, null",
                      guid + "\\cmd.exe = Command Prompt, true, null",
                      powershell + " = Windows PowerShell, false, 0",
                  }));
  // No warning arises here even though the push key is absent.
  EXPECT_EQ(snapshot["warnings"], Json::array());
}

TEST(InventoryScript, WalkBelowSettingsIsBoundedInDepthAndCount) {
  // Two chains 14 keys deep with a value on every key: ids of up to 12 keys are listed, and the
  // cut is told once.
  Json registry = Json::object();
  // id is a copy that grows by one \Deep or \Wide per level while name keeps the base, so depth 3
  // gives Deep\Deep\Deep.
  for (std::string id : {"Deep", "Wide"}) {
    const std::string name = id;
    for (int depth = 1; depth <= 14; ++depth, id += "\\" + name) registry[sender_key(id)] = Json{{"Enabled", 0}};
  }
  // Failing the global read as well shows that the depth warning is emitted before the global one.
  StandinMachine machine(Json{{"registry", registry}, {"startApps", Json::array()}, {"fail", {"global"}}});
  Json snapshot = run_inventory_script();
  // Twelve listed levels in each of two chains make 24 senders. Deep sorts before Wide and each
  // key precedes those below it, so index 11 is Deep's twelfth level: 12 four-letter names plus 11
  // backslashes, 59 characters.
  ASSERT_EQ(snapshot["senders"].size(), 24u);
  EXPECT_EQ(snapshot["senders"][11]["id"].get<std::string>().size(), std::string("Deep").size() * 12 + 11);
  EXPECT_EQ(snapshot["warnings"],
            Json::array({"Some notification senders were not listed: their keys lie more than 12 levels deep.",
                         global_warning}));

  // 10,001 keys below Settings: the first 10,000 opened are read, in listing order.
  registry = Json::object();
  // snprintf pads to five digits, so App00000 through App10000 list in numeric order and the cut
  // falls exactly after App09999.
  for (int i = 0; i < 10001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "App%05d", i);
    registry[sender_key(name)] = Json::object();
  }
  machine.write_state(Json{{"registry", registry}, {"startApps", Json::array()}});
  snapshot = run_inventory_script();
  ASSERT_EQ(snapshot["senders"].size(), 10000u);
  EXPECT_EQ(snapshot["senders"][9999]["id"], "App09999");
  EXPECT_EQ(snapshot["warnings"],
            Json::array({"Only the first 10000 notification sender keys were read; the rest were not listed."}));
}

// Each kind of value Windows stores, read as PowerShell reads what .NET's GetValue gives it.
struct ValueKindCase {
  const char* name;
  Json stored;
  bool enabled;            // Enabled: -eq 1, an array matching when an element does
  Json last_notification;  // LastNotificationAddedTime: [int64], an array never converting
  std::string display;     // DisplayName: a text (expanded) is a name, nothing else is
};

void PrintTo(const ValueKindCase& c, std::ostream* out) { *out << c.name; }

class ValueKinds : public ::testing::TestWithParam<ValueKindCase> {};

// One stored value goes to Enabled, LastNotificationAddedTime and the HKCU DisplayName at once, so
// each row shows how the three readings treat the same data. The HKLM name is the fallback
// whenever the value gives no usable text name.
TEST_P(ValueKinds, ReadAsPowerShellReadsThem) {
  const ValueKindCase& c = GetParam();
  StandinMachine machine(Json{{"registry",
                               {{sender_key("Contoso.Mail"), {{"Enabled", c.stored}, {"LastNotificationAddedTime", c.stored}}},
                                {registration_key("HKCU", "Contoso.Mail"), {{"DisplayName", c.stored}}},
                                {registration_key("HKLM", "Contoso.Mail"), {{"DisplayName", "Machine name"}}}}},
                              {"startApps", Json::array()},
                              {"environment", {{"One", "1"}, {"Ticks", "116444736000000000"}, {"Nested", "%One%"}}}});
  Json snapshot = run_inventory_script();
  ASSERT_EQ(snapshot["senders"].size(), 1u) << snapshot.dump();
  const Json& sender = snapshot["senders"][0];
  EXPECT_EQ(sender["enabled"], c.enabled);
  // Enabled exists on the key in every row, so settingSource stays explicit even when the value
  // never equals 1.
  EXPECT_EQ(sender["settingSource"], "explicit");
  EXPECT_TRUE(json_equal_strict(sender["lastNotificationAt"], c.last_notification)) << sender["lastNotificationAt"];
  EXPECT_EQ(sender["name"], c.display);
}

Json kind(const char* name, const Json& data) { return Json{{"kind", name}, {"data", data}}; }

// A dword with its top bit set reads as a negative 32-bit number: 4294967295 becomes -1, which is
// not 1, and its ticks give null. A qword of 4294967297 floors to 429496 milliseconds, giving
// -11644473170504. Multi and binary arrays satisfy Enabled when any element is 1 but never convert
// to a time. A plain JSON number above the 32-bit range is stored as a qword.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueKinds,
    ::testing::Values(
        ValueKindCase{"StringOne", kind("string", "1"), true, Json(std::int64_t{-11644473600000}), "1"},
        ValueKindCase{"ExpandedToOne", kind("expand", "%One%"), true, Json(std::int64_t{-11644473600000}), "1"},
        ValueKindCase{"ExpandedTicks", kind("expand", "%Ticks%"), false, Json(std::int64_t{0}), "116444736000000000"},
        // The script expands a name once more after GetValue has expanded it.
        ValueKindCase{"ExpandedTwice", kind("expand", "%Nested%"), false, nullptr, "1"},
        ValueKindCase{"MultiWithOne", kind("multi", Json::array({"0", "1"})), true, nullptr, "Machine name"},
        ValueKindCase{"MultiOfOneTicks", kind("multi", Json::array({"116444736000000000"})), false, nullptr, "Machine name"},
        ValueKindCase{"EmptyMulti", kind("multi", Json::array()), false, nullptr, "Machine name"},
        ValueKindCase{"BinaryWithOne", kind("binary", Json::array({0, 1})), true, nullptr, "Machine name"},
        ValueKindCase{"BinaryOfOneTwo", kind("binary", Json::array({2})), false, nullptr, "Machine name"},
        ValueKindCase{"DwordOne", kind("dword", 1), true, Json(std::int64_t{-11644473600000}), "Machine name"},
        ValueKindCase{"DwordTopBitIsNegative", kind("dword", 4294967295u), false, nullptr, "Machine name"},
        ValueKindCase{"DwordTopBitPlusOne", kind("dword", 2147483649u), false, nullptr, "Machine name"},
        ValueKindCase{"QwordOne", kind("qword", 1), true, Json(std::int64_t{-11644473600000}), "Machine name"},
        ValueKindCase{"QwordBeyondDword", kind("qword", 4294967297u), false, Json(std::int64_t{-11644473170504}),
                      "Machine name"},
        ValueKindCase{"QwordTicks", kind("qword", 116444736000000000u), false, Json(std::int64_t{0}), "Machine name"},
        ValueKindCase{"QwordTopBitIsNegative", kind("qword", 18446744073709551615u), false, nullptr, "Machine name"},
        ValueKindCase{"PlainBeyondInt32IsAQword", 4294967295u, false, Json(std::int64_t{-11644473170504}),
                      "Machine name"}),
    [](const auto& info) { return std::string(info.param.name); });

// Enabled is read three ways. When absent it gives true with settingSource default. When present
// it gives explicit, and true only for 1 or the text "1". C.Two's lowercase value name is still
// found, since its source is explicit. ToastEnabled 0 makes globalEnabled false.
TEST(InventoryScript, ReadsPreferencesAndSwitchAsTheScriptDefinesThem) {
  StandinMachine machine(Json{{"registry",
                               {{sender_key("A.Off"), {{"Enabled", 0}}},
                                {sender_key("B.Default"), Json::object()},
                                {sender_key("C.Two"), {{"enabled", 2}}},
                                {sender_key("D.TextOne"), {{"Enabled", "1"}}},
                                {test::push_key, {{"ToastEnabled", 0}}}}},
                              {"startApps", Json::array()}});
  Json snapshot = run_inventory_script();
  std::vector<std::string> seen;
  for (const Json& sender : snapshot["senders"]) {
    seen.push_back(sender["id"].get<std::string>() + "=" + write_json(sender["enabled"]) + "/" +
                   sender["settingSource"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A.Off=false/explicit", "B.Default=true/default", "C.Two=false/explicit",
                                            "D.TextOne=true/explicit"}));
  EXPECT_EQ(snapshot["globalEnabled"], false);
  EXPECT_EQ(snapshot["source"], "windows-registry");
  // capturedAt is only checked to be an integer, since it records the moment of the run.
  EXPECT_TRUE(snapshot["capturedAt"].is_number_integer());
}

// A push key without ToastEnabled counts as on. A failing read makes globalEnabled null and adds
// its warning after the missing-inventory one.
TEST(InventoryScript, MissingSwitchIsOnAndUnreadableSwitchIsNull) {
  StandinMachine machine(Json{{"registry", {{test::push_key, Json::object()}}}, {"startApps", Json::array()}});
  EXPECT_EQ(run_inventory_script()["globalEnabled"], true);

  machine.write_state(Json{{"registry", Json::object()}, {"startApps", Json::array()}, {"fail", {"global"}}});
  Json snapshot = run_inventory_script();
  EXPECT_TRUE(snapshot["globalEnabled"].is_null());
  EXPECT_EQ(snapshot["warnings"], Json::array({no_inventory_warning, global_warning}));
}

// Four faults at once fix the order of the warnings: Start menu, name class, each unreadable
// sender, then the global switch. The unreadable sender is left out while the ones around it are
// still listed.
TEST(InventoryScript, WarnsInOrderAndKeepsListingPastAnUnreadableSender) {
  StandinMachine machine(Json{{"registry",
                               {{sender_key("b.second"), Json::object()},
                                {sender_key("a.first"), Json::object()},
                                {sender_key("c.third"), Json::object()}}},
                              {"startApps", nullptr},
                              {"fail", {"global", "sender:b.second", "Add-Type"}}});
  Json snapshot = run_inventory_script();
  ASSERT_EQ(snapshot["senders"].size(), 2u);
  EXPECT_EQ(snapshot["senders"][0]["id"], "a.first");
  EXPECT_EQ(snapshot["senders"][1]["id"], "c.third");
  EXPECT_EQ(snapshot["warnings"], Json::array({start_menu_warning, name_class_warning,
                                               "Could not read sender: b.second", global_warning}));
}

// A push key but no Settings key gives no senders, the missing-inventory warning alone, and
// ToastEnabled 1 read as true.
TEST(InventoryScript, NoSettingsKeyGivesAnEmptyListAndAWarning) {
  StandinMachine machine(Json{{"registry", {{test::push_key, {{"ToastEnabled", 1}}}}}, {"startApps", Json::array()}});
  Json snapshot = run_inventory_script();
  EXPECT_EQ(snapshot["senders"], Json::array());
  EXPECT_EQ(snapshot["warnings"], Json::array({no_inventory_warning}));
  EXPECT_EQ(snapshot["globalEnabled"], true);
}

// read_windows_settings must fail with exactly the direct run's error text, which is why
// run.error() is taken only after the failure is asserted.
TEST(InventoryScript, UnopenableSettingsKeyEndsTheScript) {
  StandinMachine machine(Json{{"registry", {{test::settings_key, Json::object()}}}, {"fail", {"settings"}}});
  auto run = run_powershell_script(INVENTORY_SCRIPT, Json::object());
  ASSERT_THAT(run, test::FailsWith(::testing::StartsWith("Exception calling \"OpenSubKey\"")));
  EXPECT_THAT(read_windows_settings(), test::FailsWith(run.error()));
}

// The text as PowerShell prints it: members in the script's order, one sender still an array, and
// Windows PowerShell's escapes, which the runner's reader must turn back into the characters.
TEST(InventoryScript, PrintsInTheScriptsOrderAndTheRunnerRestoresTheText) {
  // The id holds an apostrophe, angle brackets, an ampersand, a slash and a non-ASCII letter, all
  // of which must come back unchanged through the runner.
  StandinMachine machine(Json{{"registry", {{sender_key("Tom's<App>&/é"), {{"Enabled", 1}}}}},
                              {"startApps", Json::array()}});
  // PowerShell is launched directly, not through the runner, so the raw standard output can be
  // inspected before any reading turns escapes back into characters.
  platform::ProcessRequest request{test::powershell_path(machine.system_root()),
                                   {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(INVENTORY_SCRIPT)},
                                   {}};
  auto output = platform::run_hidden_process(request);
  ASSERT_TRUE(output.ok()) << output.error();
  const std::string& text = output.value().standard_output;
  const std::string sender =
      R"([{"id":"Tom\u0027s\u003cApp\u003e\u0026/é","name":"Unidentified app","nameResolved":false,)"
      R"("lastNotificationAt":null,"enabled":true,"settingSource":"explicit"}])";
  // Only the opening is fixed, because capturedAt changes on each run. The rest is matched as one
  // substring from the source member to the closing brace.
  EXPECT_TRUE(text.starts_with(R"({"capturedAt":)")) << text;
  EXPECT_NE(text.find(R"(,"source":"windows-registry","globalEnabled":true,"senders":)" + sender +
                      R"(,"warnings":[]})"),
            std::string::npos)
      << text;

  // Through the runner the same script yields the id with its characters restored.
  Json snapshot = run_inventory_script();
  EXPECT_EQ(snapshot["senders"][0]["id"], "Tom's<App>&/é");
}

}  // namespace
}  // namespace quillmere
