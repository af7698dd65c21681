#include "inventory/chromium_inventory.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "browser_fixture.h"
#include "inventory/chromium_browsers.h"

namespace quillmere {
namespace {

using test::BrowserMachine;
using test::preferences_with;

std::vector<std::string> group_ids(const Json& groups) {
  std::vector<std::string> ids;
  for (const Json& group : groups) ids.push_back(group["id"].get<std::string>());
  return ids;
}

const Json kOneSite = preferences_with(Json{{"https://a.example:443,*", {{"setting", 1}}}});

class ChromiumProfiles : public BrowserMachine {};

TEST_F(ChromiumProfiles, SortsFoldersByBytesAndSkipsFoldersWithoutPreferences) {
  for (const char* folder : {"Zeta", "alpha", "Alpha 10", "Alpha 2", "\xC3\xA9t\xC3\xA9"}) {
    write_profile(chrome_data(), folder, Json::object());
  }
  fs::create_directories(chrome_data() / "Crash");
  fs::create_directories(chrome_data() / "Odd/Preferences");  // a folder is no Preferences file
  test::write_file(chrome_data() / "Local State", "{}");

  EXPECT_EQ(group_ids(collect_browser_groups()),
            (std::vector<std::string>{"Chrome:Alpha 10", "Chrome:Alpha 2", "Chrome:Zeta", "Chrome:alpha",
                                      "Chrome:\xC3\xA9t\xC3\xA9"}));
}

TEST_F(ChromiumProfiles, LinkedProfileFoldersAreFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "wine does not implement symbolic links";
#endif
  write_profile(chrome_data(), "Zeta", Json::object());
  fs::create_directories(local / "Real");
  test::write_file(local / "Real/Preferences", "{}");
  fs::create_directory_symlink(local / "Real", chrome_data() / "Linked");
  EXPECT_EQ(group_ids(collect_browser_groups()), (std::vector<std::string>{"Chrome:Linked", "Chrome:Zeta"}));
}

TEST_F(ChromiumProfiles, BrowsersInTableOrderThenFirefox) {
  write_profile(brave_data(), "A", Json::object());
  write_profile(edge_data(), "B", Json::object());
  write_profile(chrome_data(), "Z", Json::object());
  test::write_file(roaming / "Mozilla/Firefox/Profiles/0abc.default/permissions.sqlite", "");
  EXPECT_EQ(group_ids(collect_browser_groups()),
            (std::vector<std::string>{"Chrome:Z", "Edge:B", "Brave:A", "Firefox:0abc.default"}));
}

TEST_F(ChromiumProfiles, GroupCarriesEveryMemberInKeyOrder) {
  write_profile(edge_data(), "Work", kOneSite);
  Json groups = collect_browser_groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(write_json(groups[0]),
            "{\"browser\":\"Edge\",\"error\":null,\"id\":\"Edge:Work\",\"kind\":\"browser\","
            "\"name\":\"Edge \xE2\x80\x94 Work\",\"note\":\"Saved website permissions. Last notification is the "
            "latest day with recorded display activity; exact times are unavailable and older activity may "
            "have been removed. Close all Edge windows and background processes before changing "
            "permissions.\",\"process\":\"msedge\",\"senders\":[{\"enabled\":true,\"id\":\"https://"
            "a.example:443,*\",\"lastNotificationAt\":null,\"lastNotificationPrecision\":\"day\",\"name\":"
            "\"https://a.example\",\"settingSource\":\"explicit\"}],\"supported\":true}");
}

struct NameCase {
  const char* label;
  std::optional<std::string> local_state;  // file text; nothing for no file
  Json own_name;                           // /profile/name in Preferences; null leaves it out
  std::string expected;
};

inline void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class DisplayNames : public BrowserMachine, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DisplayNames, LocalStateThenPreferencesThenFolder) {
  Json preferences = Json::object();
  if (!GetParam().own_name.is_null()) preferences["profile"] = {{"name", GetParam().own_name}};
  write_profile(chrome_data(), "Profile 1", preferences);
  if (GetParam().local_state) test::write_file(chrome_data() / "Local State", *GetParam().local_state);
  Json groups = collect_browser_groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "Chrome \xE2\x80\x94 " + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DisplayNames,
    ::testing::Values(
        NameCase{"CachedName", R"({"profile":{"info_cache":{"Profile 1":{"name":"Personal"}}}})", "Own", "Personal"},
        NameCase{"EmptyCachedNameIsUsed", R"({"profile":{"info_cache":{"Profile 1":{"name":""}}}})", "Own", ""},
        NameCase{"NumberFallsThrough", R"({"profile":{"info_cache":{"Profile 1":{"name":7}}}})", "Own", "Own"},
        NameCase{"OtherFolderCached", R"({"profile":{"info_cache":{"Profile 2":{"name":"X"}}}})", "Own", "Own"},
        NameCase{"BrokenLocalState", "{\"profile\":", "Own", "Own"},
        NameCase{"LocalStateArray", "[1]", "Own", "Own"},
        NameCase{"OwnNameNotText", std::nullopt, Json(true), "Profile 1"},
        NameCase{"NothingButFolder", std::nullopt, nullptr, "Profile 1"}));

TEST_F(ChromiumProfiles, UnreadablePreferencesStayInsideTheirGroup) {
  test::write_file(chrome_data() / "Broken/Preferences", "{\"profile\": {\n  \"name\": \"x\",");
  test::write_file(chrome_data() / "Local State", R"({"profile":{"info_cache":{"Broken":{"name":"Mine"}}}})");
  write_profile(chrome_data(), "List", Json::array({1, 2}));
  write_profile(chrome_data(), "NoRules", Json{{"profile", {{"name", "Fresh"}}}});
  write_profile(chrome_data(), "Good", kOneSite);

  Json groups = collect_browser_groups();
  ASSERT_EQ(group_ids(groups),
            (std::vector<std::string>{"Chrome:Broken", "Chrome:Good", "Chrome:List", "Chrome:NoRules"}));
  EXPECT_EQ(groups[0]["error"], "EOF while parsing an object at line 2 column 14");
  EXPECT_EQ(groups[0]["supported"], false);
  EXPECT_EQ(groups[0]["senders"], Json::array());
  EXPECT_EQ(groups[0]["name"], "Chrome \xE2\x80\x94 Mine");
  EXPECT_EQ(groups[1]["senders"].size(), 1u);
  for (int i : {2, 3}) {
    EXPECT_EQ(groups[i]["error"], nullptr);
    EXPECT_EQ(groups[i]["supported"], true);
    EXPECT_EQ(groups[i]["senders"], Json::array());
  }
}

TEST_F(ChromiumProfiles, MissingLocalAppDataMeansFoldersUnderCurrentDirectory) {
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(chromium_browsers()[0].user_data_dir, fs::path("Google/Chrome/User Data"));
  test::write_file(machine / "Google/Chrome/User Data/Default/Preferences", "{}");
  auto previous = fs::current_path();
  fs::current_path(machine.path());
  Json groups = collect_browser_groups();
  fs::current_path(previous);
  EXPECT_EQ(group_ids(groups), std::vector<std::string>{"Chrome:Default"});
}

struct SiteNameCase {
  std::string pattern;
  std::string name;
};

inline void PrintTo(const SiteNameCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.pattern); }

class SiteNames : public ::testing::TestWithParam<SiteNameCase> {};

TEST_P(SiteNames, TrimmedInFixedOrder) { EXPECT_EQ(chromium_site_name(GetParam().pattern), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(
    Patterns, SiteNames,
    ::testing::Values(SiteNameCase{"https://a.example:443,*", "https://a.example"},
                      SiteNameCase{"http://a.example:80,https://b.example:443", "http://a.example"},
                      SiteNameCase{"https://a.example/*/*,*", "https://a.example"},
                      SiteNameCase{"https://a.example:443:443", "https://a.example"},
                      SiteNameCase{"https://a.example:443:80,*", "https://a.example:443"},
                      SiteNameCase{"http://a.example:80/*", "http://a.example"},
                      SiteNameCase{"https://a.example:80:443", "https://a.example"},
                      SiteNameCase{"https://a.example:443/*:443", "https://a.example:443/*"},
                      SiteNameCase{",https://a.example", ""},
                      SiteNameCase{"[*.]example.org", "[*.]example.org"}));

TEST(ChromiumSender, OnlyIntegerSettingsOneAndTwo) {
  const Json preferences = Json::object();
  const std::string pattern = "https://a.example:443,*";
  auto sender = [&](const Json& entry) { return chromium_sender_from_exception(preferences, pattern, entry); };
  for (const Json& entry : {Json{{"setting", 1.0}}, Json{{"setting", "1"}}, Json{{"setting", 0}},
                            Json{{"setting", 3}}, Json{{"last_modified", "1"}}, Json(1), Json(nullptr)}) {
    EXPECT_FALSE(sender(entry)) << entry.dump();
  }
  auto allowed = sender(Json::parse(R"({"setting":1,"last_modified":"13300000000000000"})"));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(write_json(*allowed),
            R"({"enabled":true,"id":"https://a.example:443,*","lastNotificationAt":null,)"
            R"("lastNotificationPrecision":"day","name":"https://a.example","settingSource":"explicit"})");
  auto blocked = sender(Json{{"setting", std::int64_t{2}}});
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["enabled"], false);
}

constexpr std::int64_t kDay = 86400;

struct DayCase {
  const char* label;
  Json days;  // the interaction record's `setting`
  std::optional<std::int64_t> expected_seconds;
};

inline void PrintTo(const DayCase& c, std::ostream* out) { *out << c.label; }

class LastNotificationDays : public ::testing::TestWithParam<DayCase> {};

Json count(const Json& n) { return Json{{"display_count", n}}; }

TEST_P(LastNotificationDays, GreatestQualifyingDay) {
  const std::string pattern = "https://a.example:443,*";
  Json preferences = preferences_with(Json::object(), Json{{pattern, {{"setting", GetParam().days}}}});
  auto day = last_notification_day(preferences, pattern, now_unix_ms());
  ASSERT_EQ(day.has_value(), GetParam().expected_seconds.has_value());
  if (day) {
    EXPECT_EQ(*day, *GetParam().expected_seconds * 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LastNotificationDays,
    ::testing::Values(
        DayCase{"FirstDayOf2000", Json{{"946684800", count(1)}}, 946684800},
        DayCase{"DayBefore2000", Json{{"946598400", count(1)}}, std::nullopt},
        DayCase{"NotDayStart", Json{{"946684801", count(1)}}, std::nullopt},
        DayCase{"BlankAround", Json{{" 946684800", count(1)}, {"946684800 ", count(1)}}, std::nullopt},
        DayCase{"PlusAndZeros", Json{{"+946684800", count(1)}, {"000946771200", count(2)}}, 946771200},
        DayCase{"SignsAlone", Json{{"+", count(1)}, {"-", count(1)}, {"", count(1)}, {"+-946684800", count(1)}},
                std::nullopt},
        DayCase{"Overflow", Json{{"99999999999999999999", count(1)}}, std::nullopt},
        DayCase{"CountsThatDoNotQualify",
                Json{{"946684800", count(0)}, {"946771200", count(-1)}, {"946857600", count(2.5)},
                     {"946944000", count("3")}, {"947030400", Json{{"shown", 1}}}, {"947116800", Json(5)}},
                std::nullopt},
        DayCase{"LatestWinsWhateverTheKeyOrder",
                Json{{"1700006400", count(1)}, {"1699920000", count(4)}, {"946684800", count(9)}}, 1700006400},
        DayCase{"DaysNotAnObject", Json::array({1}), std::nullopt}));

TEST(LastNotificationDay, WindowEndsWithTomorrow) {
  const std::string pattern = "https://a.example:443,*";
  const std::int64_t now_ms = now_unix_ms();
  const std::int64_t today = now_ms / 1000 / kDay * kDay;
  auto day_with = [&](std::int64_t seconds) {
    Json days = Json{{std::to_string(seconds), count(1)}};
    return last_notification_day(preferences_with(Json::object(), Json{{pattern, {{"setting", days}}}}), pattern,
                                 now_ms);
  };
  EXPECT_EQ(day_with(today + kDay), (today + kDay) * 1000);
  EXPECT_EQ(day_with(today + 2 * kDay), std::nullopt);
  // A clock before 1970 reads as 0, which leaves no day in the window.
  EXPECT_EQ(last_notification_day(preferences_with(Json::object(), Json{{pattern, {{"setting", {{"946684800", count(1)}}}}}}),
                                  pattern, 0),
            std::nullopt);
}

TEST_F(ChromiumProfiles, InteractionDataFoundByWholePattern) {
  Json days = Json{{"946684800", count(1)}};
  write_profile(chrome_data(), "Default",
                preferences_with(Json{{"https://a.example:443,*", {{"setting", 2}}},
                                      {"https://b.example:443,*", {{"setting", 1}}}},
                                 Json{{"https://a.example:443,https://c.example", {{"setting", days}}},
                                      {"https://b.example:443,*", {{"setting", days}}}}));
  Json senders = collect_browser_groups()[0]["senders"];
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0]["lastNotificationAt"], nullptr);
  EXPECT_EQ(senders[0]["lastNotificationPrecision"], "day");
  EXPECT_EQ(senders[1]["lastNotificationAt"], 946684800000);
}

}  // namespace
}  // namespace quillmere
