#include "backend/chromium/inventory.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser_fixture.h"
#include "chromium_whole_document.h"
#include "backend/browser_groups.h"
#include "backend/chromium/browsers.h"
#include "backend/chromium/profile_files.h"

namespace quillmere {
namespace {

using test::BrowserMachine;
using test::chromium_sender_from_exception;
using test::last_notification_day;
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

// Day keys at the edges of the signed 64-bit range, where the digits are read with an overflow test.
TEST(LastNotificationDays, DayKeysWithinSigned64Bits) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"9223372036854775807", kMax},       {"+9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775808", kMin},
      {"-9223372036854775809", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"00000000000000000000946684800", 946684800}, {"-0", 0},
      {"94668480a", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(parse_day_key(key), expected) << key;
}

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

// The inventory works each website's latest day out while it reads "Preferences", without building
// the day records. Each fixture is read that way and compared with the senders worked out from the
// whole document; where the reading fails, the failure text must be the whole parse's.
struct StreamedCase {
  const char* label;
  std::string text;
  // Expected days (seconds) of the two websites a.example and b.example; unused when the text
  // fails to parse.
  std::optional<std::int64_t> a_day;
  std::optional<std::int64_t> b_day;
};

inline void PrintTo(const StreamedCase& c, std::ostream* out) { *out << c.label; }

const std::string kRules = R"({"https://a.example:443,*":{"setting":1},"https://b.example:443,*":{"setting":2}})";

// "Preferences" with the rules above and the interaction data given as text.
std::string with_interactions(const std::string& interactions) {
  return R"({"profile":{"content_settings":{"exceptions":{"notification_interactions":)" + interactions +
         R"(,"notifications":)" + kRules + "}}}}";
}

// Interaction data of a.example and b.example with their `setting` texts.
std::string days_of(const std::string& a_days, const std::string& b_days) {
  return with_interactions(R"({"https://a.example:443,*":{"setting":)" + a_days +
                           R"(},"https://b.example:443,*":{"setting":)" + b_days + "}}");
}

constexpr std::int64_t kD1 = 946684800, kD2 = kD1 + 86400, kD3 = kD1 + 2 * 86400;
const std::string kOneDay = R"({"946684800":{"display_count":1}})";

class StreamedDays : public BrowserMachine, public ::testing::WithParamInterface<StreamedCase> {};

TEST_P(StreamedDays, SameAnswerAsTheWholeDocument) {
  test::write_file(chrome_data() / "Default/Preferences", GetParam().text);
  Json groups = collect_browser_groups();
  ASSERT_EQ(groups.size(), 1u);
  const Json& group = groups[0];

  auto whole = parse_json_text(GetParam().text);
  if (!whole.ok()) {
    EXPECT_EQ(group["error"], whole.error());
    EXPECT_EQ(group["senders"], Json::array());
    return;
  }
  ASSERT_EQ(group["error"], nullptr);
  Json expected = Json::array();
  if (const Json* exceptions = notification_exceptions(whole.value())) {
    for (const auto& [pattern, entry] : exceptions->items()) {
      if (auto sender = chromium_sender_from_exception(whole.value(), pattern, entry)) expected.push_back(*sender);
    }
  }
  EXPECT_EQ(write_json(group["senders"]), write_json(expected));
  ASSERT_EQ(group["senders"].size(), 2u);
  auto day_json = [](std::optional<std::int64_t> seconds) { return seconds ? Json(*seconds * 1000) : Json(nullptr); };
  EXPECT_EQ(group["senders"][0]["lastNotificationAt"], day_json(GetParam().a_day));
  EXPECT_EQ(group["senders"][1]["lastNotificationAt"], day_json(GetParam().b_day));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, StreamedDays,
    ::testing::Values(
        StreamedCase{"PlainDays",
                     days_of(R"({"946684800":{"display_count":1},"946771200":{"display_count":2,"click_count":1}})",
                             R"({"946857600":{"display_count":0}})"),
                     kD2, std::nullopt},
        // Repeated keys: the last one wins at every level, also when it is invalid or of another kind.
        StreamedCase{"RepeatedPatternLastWins",
                     with_interactions(R"({"https://a.example:443,*":{"setting":{"946684800":{"display_count":1}}},)"
                                       R"("https://b.example:443,*":"x","https://a.example:443,*":{},)"
                                       R"("https://b.example:443,*":{"setting":{"946771200":{"display_count":1}}}})"),
                     std::nullopt, kD2},
        StreamedCase{"RepeatedPatternOfAnotherKind",
                     with_interactions(R"({"https://a.example:443,*":{"setting":{"946684800":{"display_count":1}}},)"
                                       R"("https://a.example:443,*":7})"),
                     std::nullopt, std::nullopt},
        StreamedCase{"RepeatedSetting",
                     with_interactions(R"({"https://a.example:443,*":{"setting":)" + kOneDay + R"(,"setting":[1]},)"
                                       R"("https://b.example:443,*":{"setting":null,"setting":)" + kOneDay + "}}"),
                     std::nullopt, kD1},
        StreamedCase{"RepeatedDayKeyCountsWithItsLastRecord",
                     days_of(R"({"946771200":{"display_count":1},"946684800":{"display_count":1},)"
                             R"("946771200":{"display_count":0}})",
                             R"({"946771200":{"display_count":0},"946684800":{"display_count":1},)"
                             R"("946771200":{"display_count":3}})"),
                     kD1, kD2},
        StreamedCase{"RepeatedDayKeyInOrder",
                     days_of(R"({"946684800":{"display_count":1},"946771200":{"display_count":1},"946771200":"x"})",
                             R"({"946684800":{"display_count":1},"946684800":{}})"),
                     kD1, std::nullopt},
        StreamedCase{"RepeatedDisplayCount",
                     days_of(R"({"946771200":{"display_count":1,"display_count":0},)"
                             R"("946684800":{"display_count":"1","display_count":1}})",
                             R"({"946684800":{"display_count":1,"display_count":1.0}})"),
                     kD1, std::nullopt},
        StreamedCase{"OneDayWrittenTwoWays",
                     days_of(R"({"+946771200":{"display_count":1},"946771200":{"display_count":0}})",
                             R"({"946771200":{"display_count":1},"94677120\u0030":{"display_count":0}})"),
                     kD2, std::nullopt},
        StreamedCase{"EscapedNames",
                     with_interactions(R"({"https://a.example:443,\u002a":{"\u0073etting":)"
                                       R"({"946684800":{"display_\u0063ount":1}}}})"),
                     kD1, std::nullopt},
        StreamedCase{"HugeIntegers",
                     days_of(R"({"946684800":{"display_count":18446744073709551615},)"
                             R"("946771200":{"display_count":18446744073709551616}})",
                             R"({"99999999999999999999":{"display_count":1},)"
                             R"("946684800":{"display_count":-9223372036854775809},"946771200":{"big":1e300}})"),
                     kD1, std::nullopt},
        StreamedCase{"DisplayCountForms",
                     days_of(R"({"946684800":{"display_count":10},"946771200":{"display_count":1E0},)"
                             R"("946857600":{"display_count":0.5}})",
                             R"({"946684800":{"display_count":-0},"946857600":{"display_count":0},)"
                             R"("946771200":{"display_count":9223372036854775808}})"),
                     kD1, kD2},
        StreamedCase{"EmptyObjects", days_of("{}", R"({"946684800":{}})"), std::nullopt, std::nullopt},
        StreamedCase{"EmptyInteractions", with_interactions("{}"), std::nullopt, std::nullopt},
        StreamedCase{"InteractionsNotAnObject", with_interactions("[" + kOneDay + "]"), std::nullopt, std::nullopt},
        StreamedCase{"WrongKinds",
                     with_interactions(R"({"https://a.example:443,*":[{"setting":{}}],"https://b.example:443,*":)"
                                       R"({"setting":{"946684800":[1],"946771200":{"display_count":true},)"
                                       R"("946857600":{"display_count":{"n":1}}}}})"),
                     std::nullopt, std::nullopt},
        StreamedCase{"OtherSecondaryPatternDoesNotCount",
                     with_interactions(R"({"https://a.example:443,https://c.example":{"setting":)" + kOneDay + "}}"),
                     std::nullopt, std::nullopt},
        StreamedCase{"RulesBeforeInteractions",
                     R"({"profile":{"content_settings":{"exceptions":{"notifications":)" + kRules +
                         R"(,"notification_interactions":{"https://b.example:443,*":{"setting":)" + kOneDay + "}}}}}}",
                     std::nullopt, kD1},
        StreamedCase{"LaterInteractionsReplaceEarlier",
                     R"({"profile":{"content_settings":{"exceptions":{"notification_interactions":{)"
                     R"("https://a.example:443,*":{"setting":)" + kOneDay + R"(}},"notifications":)" + kRules +
                         R"(,"notification_interactions":null}}}})",
                     std::nullopt, std::nullopt},
        StreamedCase{"LaterExceptionsReplaceEarlier",
                     R"({"profile":{"content_settings":{"exceptions":{"notification_interactions":{)"
                     R"("https://a.example:443,*":{"setting":)" + kOneDay + R"(}}},"exceptions":{"notifications":)" +
                         kRules + "}}}}",
                     std::nullopt, std::nullopt},
        StreamedCase{"LaterProfileReplacesEarlier",
                     R"({"profile":{"name":"x"},)" + days_of(kOneDay, kOneDay).substr(1),
                     kD1, kD1},
        StreamedCase{"FaultInsideDayRecord", days_of(R"({"946684800":{"display_count":1,}})", kOneDay),
                     std::nullopt, std::nullopt},
        StreamedCase{"FaultInsideSkippedDayMember",
                     days_of(kOneDay, R"({"946684800":{"click_count":01,"display_count":1}})"), std::nullopt,
                     std::nullopt},
        StreamedCase{"FaultInDayKey", days_of(R"({"\u12G4":{"display_count":1}})", kOneDay), std::nullopt,
                     std::nullopt},
        StreamedCase{"TooDeepInsideDisplayCount",
                     days_of(R"({"946684800":{"display_count":)" + std::string(130, '[') + std::string(130, ']') +
                                 "}}",
                             kOneDay),
                     std::nullopt, std::nullopt},
        StreamedCase{"FaultAfterInteractions", days_of(kOneDay, kOneDay) + " x", std::nullopt, std::nullopt}));

TEST(LastNotificationDays, ReadWhileParsedWithTheClockGiven) {
  // The window ends with tomorrow as seen by the clock given, exactly as from the whole document.
  const std::int64_t now_ms = 2'000'000'000'000;
  const std::int64_t tomorrow = now_ms / 1000 / kDay * kDay + kDay;
  const std::string text = R"({"i":{"p":{"setting":{")" + std::to_string(tomorrow) + R"(":{"display_count":1},")" +
                           std::to_string(tomorrow + kDay) + R"(":{"display_count":1}}},"q":{"setting":{")" +
                           std::to_string(tomorrow + kDay) + R"(":{"display_count":1}}}}})";
  const JsonSelection folded{{}, {{"/i", [&](JsonValueReader& r) { return latest_notification_days(r, now_ms); }}}};
  auto parsed = parse_json_text(text, folded);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(write_json(parsed.value()), R"({"i":{"p":)" + std::to_string(tomorrow * 1000) + R"(,"q":null}})");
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
