#include "backend/chromium/permission.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <optional>
#include <thread>

#include "browser_fixture.h"
#include "backend/chromium/inventory.h"

namespace quillmere {
namespace {

using test::BrowserMachine;
using test::preferences_with;

Json parsed(std::string_view text) {
  auto value = parse_json_text(text);
  EXPECT_TRUE(value.ok()) << value.error() << " in " << text;
  return value.ok() ? value.value() : Json();
}

TEST(ListedPatterns, IntegerSettingsOneAndTwoInByteOrder) {
  Json exceptions = parsed(R"({"b":{"setting":2},"a":{"setting":1},"B":{"setting":1},"c":{"setting":1.0},
                               "d":{"setting":3},"e":null,"f":1,"g":{"other":1},"h":{"setting":"2"}})");
  EXPECT_EQ(listed_patterns(exceptions), (std::vector<std::string>{"B", "a", "b"}));
}

struct EditCase {
  const char* label;
  std::string exceptions;
  std::string restore_map;
  std::vector<std::string> patterns;
  bool enabled;
  bool all_sites;
  std::string exceptions_after;
  std::string restore_map_after;
  std::uint64_t count;
};

inline void PrintTo(const EditCase& c, std::ostream* out) { *out << c.label; }

class PermissionEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(PermissionEdits, ChangeExceptionsAndRestoreMap) {
  const EditCase& c = GetParam();
  Json exceptions = parsed(c.exceptions);
  Json restore_map = parsed(c.restore_map);
  EXPECT_EQ(apply_permission_change(exceptions, restore_map, c.patterns, c.enabled, c.all_sites), c.count);
  // Kind-strict: the setting written must be the integer, never 1.0 or 2.0.
  EXPECT_TRUE(json_equal_strict(exceptions, parsed(c.exceptions_after))) << write_json(exceptions);
  EXPECT_TRUE(json_equal_strict(restore_map, parsed(c.restore_map_after))) << write_json(restore_map);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionEdits,
    ::testing::Values(
        EditCase{"SuppressSavesWholeEntry", R"({"p":{"setting":1,"x":[1,{"y":0.5}]}})", "{}", {"p"}, false, false,
                 R"({"p":{"setting":2,"x":[1,{"y":0.5}]}})", R"({"p":{"setting":1,"x":[1,{"y":0.5}]}})", 1},
        EditCase{"SuppressBlockedKeepsOldCopy", R"({"p":{"setting":2}})", R"({"p":{"setting":1,"old":true}})",
                 {"p"}, false, false, R"({"p":{"setting":2}})", R"({"p":{"setting":1,"old":true}})", 0},
        EditCase{"SuppressAgainReplacesCopy", R"({"p":{"setting":1,"v":2}})", R"({"p":{"setting":1,"v":1}})",
                 {"p"}, false, false, R"({"p":{"setting":2,"v":2}})", R"({"p":{"setting":1,"v":2}})", 1},
        EditCase{"SuppressUnlistedSetting", R"({"p":{"setting":3,"a":1}})", "{}", {"p"}, false, false,
                 R"({"p":{"setting":2,"a":1}})", R"({"p":{"setting":3,"a":1}})", 1},
        EditCase{"SuppressFloatTwoIsNotBlocked", R"({"p":{"setting":2.0}})", "{}", {"p"}, false, false,
                 R"({"p":{"setting":2}})", R"({"p":{"setting":2.0}})", 1},
        EditCase{"SuppressNullEntry", R"({"p":null})", "{}", {"p"}, false, false, R"({"p":{"setting":2}})",
                 R"({"p":null})", 1},
        EditCase{"SuppressAllCountsOnlyAllowed", R"({"a":{"setting":1},"b":{"setting":2}})", "{}", {"a", "b"},
                 false, true, R"({"a":{"setting":2},"b":{"setting":2}})", R"({"a":{"setting":1}})", 1},
        EditCase{"ActivateRestoresCopyEvenWhenAllowed", R"({"p":{"setting":1,"changed":true}})",
                 R"({"p":{"setting":1,"orig":1},"q":{"setting":1}})", {"p"}, true, true,
                 R"({"p":{"setting":1,"orig":1}})", R"({"q":{"setting":1}})", 1},
        EditCase{"ActivateAllLeavesBrowsersOwnBlocks", R"({"a":{"setting":2},"b":{"setting":2}})",
                 R"({"a":{"setting":1,"m":1},"gone":{"setting":1}})", {"a", "b"}, true, true,
                 R"({"a":{"setting":1,"m":1},"b":{"setting":2}})", R"({"gone":{"setting":1}})", 1},
        EditCase{"ActivateOneWithoutCopy", R"({"p":{"setting":2,"k":"v"}})", "{}", {"p"}, true, false,
                 R"({"p":{"setting":1,"k":"v"}})", "{}", 1},
        EditCase{"ActivateOneAlreadyAllowed", R"({"p":{"setting":1}})", "{}", {"p"}, true, false,
                 R"({"p":{"setting":1}})", "{}", 0},
        EditCase{"ActivateOneUnlisted", R"({"p":{"setting":0}})", "{}", {"p"}, true, false,
                 R"({"p":{"setting":1}})", "{}", 1}));

using ChromiumChange = test::ChromeDefaultProfile;

// A profile shaped like a browser's own: members the program never reads, numbers of every kind,
// text that needs escapes and text that must not be escaped.
constexpr const char* kBrowserPreferences = R"({
   "browser": { "window_placement": { "bottom": 1040, "left": -8, "maximized": true }, "zoom": 1.25 },
   "extensions": { "settings": { "abc": { "path": "C:/x/\u00e9", "state": 1, "big": 18446744073709551615,
                                          "huge": 18446744073709551616, "tiny": 1e-300, "neg": -0 } } },
   "profile": {
      "name": "Person 1",
      "content_settings": {
         "exceptions": {
            "notifications": {
               "https://b.example:443,*": { "setting": 2 },
               "https://a.example:443,*": { "expiration": "0", "last_modified": "13351234567890123",
                                            "lifetime": "0", "model": 0, "setting": 1 }
            },
            "notification_interactions": { "https://a.example:443,*": { "setting": { "1700006400": { "display_count": 3 } } } }
         }
      }
   },
   "tab\tname": "line\nbreak \"quoted\" \\ back"
}
)";

TEST_F(ChromiumChange, SuppressThenActivateRestoresTheBrowsersEntry) {
  test::write_file(preferences_path, kBrowserPreferences);
  const Json original = parsed(kBrowserPreferences);
  const std::string site = "https://a.example:443,*";
  const Json& original_entry = original["profile"]["content_settings"]["exceptions"]["notifications"][site];

  auto suppressed = change(site, false);
  ASSERT_TRUE(suppressed.ok()) << suppressed.error();
  EXPECT_EQ(write_json(suppressed.value()), R"({"changed":1,"enabled":false})");
  Json expected = original;
  expected["profile"]["content_settings"]["exceptions"]["notifications"][site]["setting"] = 2u;
  const std::string compact = test::read_file(preferences_path);
  EXPECT_EQ(compact, write_json(expected));
  EXPECT_TRUE(json_equal_strict(parsed(compact), expected));
  EXPECT_EQ(test::read_file(restore_path), write_json(Json{{site, original_entry}}));
  EXPECT_EQ(count_files(preferences_path.parent_path(), "Preferences.quillmere-pending"), 0);
  ASSERT_EQ(count_files(preferences_path.parent_path(), "Preferences.quillmere-backup-"), 1);
  for (const auto& entry : fs::directory_iterator(preferences_path.parent_path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("Preferences.quillmere-backup-")) {
      EXPECT_EQ(test::read_file(entry.path()), kBrowserPreferences);
      std::string stamp = name.substr(std::string("Preferences.quillmere-backup-").size());
      EXPECT_TRUE(!stamp.empty() && stamp[0] != '0' && stamp.find_first_not_of("0123456789") == std::string::npos);
    }
  }
  EXPECT_EQ(powershell_calls(), 2);  // before reading and again before the move

  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a new backup name
  auto activated = change(site, true);
  ASSERT_TRUE(activated.ok()) << activated.error();
  EXPECT_EQ(write_json(activated.value()), R"({"changed":1,"enabled":true})");
  // Rewritten from the compact form this time, around the exceptions alone: still the whole
  // document's text.
  EXPECT_EQ(test::read_file(preferences_path), write_json(original));
  EXPECT_TRUE(json_equal_strict(parsed(test::read_file(preferences_path)), original));
  EXPECT_EQ(test::read_file(restore_path), "{}");
  EXPECT_EQ(count_files(preferences_path.parent_path(), "Preferences.quillmere-backup-"), 2);
  // The map, the profile's lock and the order of its backups: no temporary files left over.
  EXPECT_EQ(count_files(data_folder(), ""), 3);
  EXPECT_EQ(count_files(data_folder(), "Chrome-Default.json"), 3);
}

TEST_F(ChromiumChange, ChangesOfAllWebsites) {
  write_profile(chrome_data(), "Default",
                preferences_with(Json{{"a", {{"setting", 1}}}, {"b", {{"setting", 2}}}, {"c", {{"setting", 1}}},
                                      {"odd", {{"setting", 5}}}}));
  auto suppressed = change(std::nullopt, false);
  ASSERT_TRUE(suppressed.ok()) << suppressed.error();
  EXPECT_EQ(write_json(suppressed.value()), R"({"changed":2,"enabled":false})");
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"setting":1},"c":{"setting":1}})");

  auto activated = change(std::nullopt, true);
  ASSERT_TRUE(activated.ok()) << activated.error();
  EXPECT_EQ(write_json(activated.value()), R"({"changed":2,"enabled":true})");
  // "b" was blocked in the browser itself and stays so; "odd" is no listed website.
  EXPECT_EQ(write_json(parsed(test::read_file(preferences_path))["profile"]["content_settings"]["exceptions"]
                           ["notifications"]),
            R"({"a":{"setting":1},"b":{"setting":2},"c":{"setting":1},"odd":{"setting":5}})");
  EXPECT_EQ(test::read_file(restore_path), "{}");
}

struct NoChangeCase {
  const char* label;
  Json notifications;
  std::optional<std::string> restore_map;
  std::optional<std::string> pattern;
  bool enabled;
};

inline void PrintTo(const NoChangeCase& c, std::ostream* out) { *out << c.label; }

class NothingToChange : public ChromiumChange, public ::testing::WithParamInterface<NoChangeCase> {};

TEST_P(NothingToChange, AnswersZeroAndWritesNothing) {
  const NoChangeCase& c = GetParam();
  write_profile(chrome_data(), "Default", preferences_with(c.notifications));
  const std::string before = test::read_file(preferences_path);
  if (c.restore_map) test::write_file(restore_path, *c.restore_map);

  auto answer = change(c.pattern, c.enabled);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(write_json(answer.value()), std::string(R"({"changed":0,"enabled":)") + (c.enabled ? "true}" : "false}"));
  EXPECT_EQ(test::read_file(preferences_path), before);
  EXPECT_EQ(count_files(preferences_path.parent_path(), "Preferences."), 0);
  EXPECT_EQ(fs::exists(restore_path), c.restore_map.has_value());
  if (c.restore_map) {
    EXPECT_EQ(test::read_file(restore_path), *c.restore_map);
  }
  EXPECT_EQ(powershell_calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NothingToChange,
    ::testing::Values(
        NoChangeCase{"SuppressBlocked", Json{{"a", {{"setting", 2}}}}, R"({"a":{"setting":1,"x":1}})", "a", false},
        NoChangeCase{"SuppressAllBlocked", Json{{"a", {{"setting", 2}}}, {"b", {{"setting", 2}}}}, std::nullopt,
                     std::nullopt, false},
        NoChangeCase{"ActivateAllowedWithoutCopy", Json{{"a", {{"setting", 1}}}}, std::nullopt, "a", true},
        NoChangeCase{"ActivateAllWithoutCopies", Json{{"a", {{"setting", 2}}}, {"b", {{"setting", 1}}}},
                     R"({"gone":{"setting":1}})", std::nullopt, true}));

struct RefusalCase {
  const char* label;
  std::string preferences;  // file bytes; empty for no file
  std::optional<std::string> restore_map;  // file bytes; "<folder>" for a folder in its place
  std::optional<std::string> pattern;
  Json powershell;  // what the fake PowerShell does; null: the stand-in, and the browser is closed
  std::string error;
};

inline void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class Refusals : public ChromiumChange, public ::testing::WithParamInterface<RefusalCase> {};

const std::string kTwoSites = R"({"profile":{"content_settings":{"exceptions":{"notifications":{
  "a":{"setting":1},"b":{"setting":2},"n":7}}}}})";

TEST_P(Refusals, ClearTextAndNothingWritten) {
  const RefusalCase& c = GetParam();
  if (!c.powershell.is_null()) test::install_fake_powershell(system_root, c.powershell);
  if (!c.preferences.empty()) test::write_file(preferences_path, c.preferences);
  if (c.restore_map == "<folder>") fs::create_directories(restore_path);
  else if (c.restore_map) test::write_file(restore_path, *c.restore_map);

  auto answer = change(c.pattern, false);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer, test::FailsWith(c.error));
  if (!c.preferences.empty()) {
    EXPECT_EQ(test::read_file(preferences_path), c.preferences);
  }
  EXPECT_EQ(count_files(preferences_path.parent_path(), "Preferences."), 0);
  if (c.restore_map && c.restore_map != "<folder>") {
    EXPECT_EQ(test::read_file(restore_path), *c.restore_map);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"BrowserRunning", kTwoSites, std::nullopt, "a", Json{{"stdout", "{\"running\":true}\n"}},
                    "Close Chrome, including background processes, then try again. Your permissions have not "
                    "been changed."},
        RefusalCase{"CheckFails", kTwoSites, std::nullopt, "a", Json{{"stderr", "Access denied.\n"}, {"exit", 1}},
                    "Access denied."},
        RefusalCase{"NoPreferences", "", std::nullopt, "a", nullptr, test::os_error_text(test::path_not_found)},
        RefusalCase{"BrokenJson", "{\"profile\":\n{,}", std::nullopt, "a", nullptr,
                    "key must be a string at line 2 column 2"},
        RefusalCase{"FreshProfileOneSite", R"({"profile":{"name":"x"}})", std::nullopt, "a", nullptr,
                    "This profile has no saved website notification rules."},
        RefusalCase{"FreshProfileAllSites", R"({"profile":{"content_settings":{"exceptions":{"notifications":[]}}}})",
                    std::nullopt, std::nullopt, nullptr, "This profile has no saved website notification rules."},
        RefusalCase{"UnknownWebsite", kTwoSites, std::nullopt, "https://a.example", nullptr,
                    "Website was not found. Refresh the list."},
        RefusalCase{"NoListedWebsite", R"({"profile":{"content_settings":{"exceptions":{"notifications":{"x":{}}}}}})",
                    std::nullopt, std::nullopt, nullptr, "This profile has no listed website permissions to change."},
        RefusalCase{"EntryOfOddForm", kTwoSites, std::nullopt, "n", nullptr,
                    "This website's saved rule has an unexpected form. The profile has not been changed."},
        RefusalCase{"RestoreMapArray", kTwoSites, "[]", "a", nullptr,
                    "The saved restore data is invalid. The profile has not been changed."},
        RefusalCase{"RestoreMapBroken", kTwoSites, "{\"a\":", "a", nullptr,
                    "Cannot read the saved restore data: EOF while parsing a value at line 1 column 5"},
        RefusalCase{"RestoreMapFolder", kTwoSites, "<folder>", "a", nullptr,
                    "Cannot read the saved restore data: " + test::os_error_text(test::is_a_directory)}));

TEST_F(ChromiumChange, DataFolderMustBeAvailable) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 1}}}}));
  const std::string before = test::read_file(preferences_path);
  {
    test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
    EXPECT_THAT(change("a", false), test::FailsWith("Local app data is unavailable"));
  }
  test::write_file(data_folder(), "a file in the way");
  EXPECT_THAT(change("a", false), test::FailsWith(test::file_in_place_of_folder_text()));
  EXPECT_EQ(test::read_file(preferences_path), before);
}

TEST_F(ChromiumChange, SavedCopyOfAVanishedWebsiteStays) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  test::write_file(restore_path, R"({"a":{"setting":1,"m":"x"},"gone":{"setting":1}})");
  EXPECT_THAT(change("gone", true), test::FailsWith("Website was not found. Refresh the list."));
  auto activated = change(std::nullopt, true);
  ASSERT_TRUE(activated.ok()) << activated.error();
  EXPECT_EQ(activated.value()["changed"], 1u);
  EXPECT_EQ(test::read_file(restore_path), R"({"gone":{"setting":1}})");
}

// Windows reaches a profile folder by other names than the one the inventory lists: another letter
// case, dots or blanks at the end, the short 8.3 name. A change through one of them would keep its
// restore data under a name that no later change of the profile reads, so it is refused.
TEST_F(ChromiumChange, ProfileReachedByAnotherNameIsRefused) {
  write_profile(chrome_data(), "Profile 1", preferences_with(Json{{"a", {{"keep", "me"}, {"setting", 1}}}}));
  const fs::path folder = chrome_data() / "Profile 1";
  const std::string before = test::read_file(folder / "Preferences");
  std::vector<std::string> aliases = {"profile 1", "Profile 1.", "Profile 1 "};
#ifdef _WIN32
  wchar_t short_path[MAX_PATH];
  const DWORD length = GetShortPathNameW(folder.c_str(), short_path, MAX_PATH);
  const std::string short_name = length > 0 && length < MAX_PATH ? platform::path_text(fs::path(short_path).filename()) : "";
  if (!short_name.empty() && short_name != "Profile 1") aliases.push_back(short_name);
#endif
  for (const std::string& alias : aliases) {
    SCOPED_TRACE(alias);
    auto answer = change_chromium_permission(chrome, alias, "a", false);
    ASSERT_FALSE(answer.ok());
#ifdef _WIN32
    EXPECT_THAT(answer, test::FailsWith("Browser profile was not found. Refresh the list."));
#endif
    EXPECT_EQ(test::read_file(folder / "Preferences"), before);
    EXPECT_FALSE(fs::exists(data_folder() / ("Chrome-" + alias + ".json")));
  }
  auto listed = change_chromium_permission(chrome, "Profile 1", "a", false);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(test::read_file(data_folder() / "Chrome-Profile 1.json"), R"({"a":{"keep":"me","setting":1}})");
}

// A "User Data" folder that cannot be listed (an I/O error, or here a file in its place) says nothing
// of whether the profile is there: the answer names the folder that could not be read. Windows
// reports a file in a folder's place as a path that does not exist, which is no listing failure.
TEST_F(ChromiumChange, UserDataFolderThatCannotBeListedIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lists a file in a folder's place as a path not found";
#else
  test::write_file(chrome_data(), "not a folder");
  EXPECT_THAT(change_chromium_permission(chrome, "Default", "a", false),
              test::FailsWith("The browser's user data folder " + platform::path_text(chrome_data()) +
                              " cannot be read: " + test::os_error_text(test::not_a_directory) + "."));
#endif
}

TEST_F(ChromiumChange, ReadsTheProfileTheInventoryShows) {
  // The inventory's group id names the folder the change edits, with the same websites listed.
  write_profile(chrome_data(), "Profile 3",
                preferences_with(Json{{"https://a.example:443,*", {{"setting", 1}}}, {"x", {{"setting", 9}}}}));
  Json group = collect_chromium_groups()[0];
  ASSERT_EQ(group["id"], "Chrome:Profile 3");
  ASSERT_EQ(group["senders"].size(), 1u);
  auto suppressed = change_chromium_permission(chrome, "Profile 3", std::nullopt, false);
  ASSERT_TRUE(suppressed.ok()) << suppressed.error();
  EXPECT_EQ(collect_chromium_groups()[0]["senders"][0]["enabled"], false);
  EXPECT_TRUE(fs::exists(data_folder() / "Chrome-Profile 3.json"));
}

}  // namespace
}  // namespace quillmere
