#include "backend/notifications/retained_notifications.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <optional>
#include <thread>

#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "folder_link.h"
#include "folder_snapshot.h"
#include "sqlite_open_hook.h"
#include "test_support.h"
#include "wpn_database.h"

namespace quillmere {
namespace {

using fixtures::filetime_from_unix_ms;
using test::TempDir;
namespace fs = std::filesystem;
using fixtures::toast_xml;
using fixtures::utf16le_bytes;
using fixtures::WpnDatabase;
using namespace std::string_literals;

constexpr const char* kFallback = "Notification content unavailable";
constexpr const char* kQuery =
    "SELECT n.Id, n.ArrivalTime, h.PrimaryId, n.Payload FROM Notification n JOIN NotificationHandler h ON "
    "h.RecordId=n.HandlerId WHERE n.Type IN ('toast', 'toastCondensed') ORDER BY n.ArrivalTime DESC LIMIT 500";

// ---- payload decoding ---------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class PayloadDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(PayloadDecoding, PicksEncodingAndTrims) { EXPECT_EQ(decode_toast_payload(GetParam().bytes), GetParam().text); }

std::string with_zeros(std::string head, int zeros, std::string tail) {
  return head + std::string(static_cast<std::size_t>(zeros), '\0') + tail;
}

INSTANTIATE_TEST_SUITE_P(
    Toasts, PayloadDecoding,
    testing::Values(
        DecodeCase{"TenZerosStayUtf8", utf16le_bytes("abcdefghij"), "a\0b\0c\0d\0e\0f\0g\0h\0i\0j"s},
        DecodeCase{"ElevenZerosAreUtf16", utf16le_bytes("abcdefghijk"), "abcdefghijk"},
        DecodeCase{"ZerosPastTheFirstHundredDoNotCount", with_zeros(std::string(100, 'x'), 40, "y"),
                   with_zeros(std::string(100, 'x'), 40, "y")},
        DecodeCase{"Utf16Document", utf16le_bytes("<toast>Grüße 😀</toast>"), "<toast>Grüße 😀</toast>"},
        DecodeCase{"ShortUtf16ReadAsUtf8", utf16le_bytes("<a/>"), "<\0a\0/\0>"s},
        DecodeCase{"OddUtf16LosesLastByte", utf16le_bytes("<toast>hello</toast>") + "Z",
                   "<toast>hello</toast>"},
        DecodeCase{"Utf16ByteOrderMarkDropped", utf16le_bytes("<toast>hello</toast>", true), "<toast>hello</toast>"},
        DecodeCase{"Utf16LoneSurrogateReplaced", utf16le_bytes("<toast>hello</toast>") + "\x00\xD8"s + "a\0"s,
                   "<toast>hello</toast>\uFFFD"
                   "a"},
        DecodeCase{"InvalidUtf8Replaced", "a\xFF" "b\xC3", "a\uFFFD" "b\uFFFD"},
        DecodeCase{"LeadingAndTrailingZerosThenMarks", "\0\0\xEF\xBB\xBF\xEF\xBB\xBFx\0"s, "x"},
        DecodeCase{"ZeroAfterMarkStays", "\xEF\xBB\xBF\0x"s, "\0x"s},
        DecodeCase{"MarkAfterTextStays", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        DecodeCase{"WhiteSpaceStays", " \n x \t", " \n x \t"},
        DecodeCase{"OnlyZeros", std::string(20, '\0'), ""},
        DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// ---- toast texts --------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string payload;
  std::string title;
  std::string body;
};

class ToastTexts : public testing::TestWithParam<TextCase> {};

TEST_P(ToastTexts, BecomeTitleAndBody) {
  Json entry = retained_entry("App", 1, filetime_from_unix_ms(5), GetParam().payload);
  EXPECT_EQ(entry["title"], GetParam().title);
  EXPECT_EQ(entry["body"], GetParam().body);
}

std::string nested(int depth, const std::string& inner) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  xml += inner;
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE toast [<!ENTITY l0 \"lol\">"
    "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\"><!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
    "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\"><!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">]>"
    "<toast><text>&l4;</text></toast>";

INSTANTIATE_TEST_SUITE_P(
    Toasts, ToastTexts,
    testing::Values(
        TextCase{"OneText", toast_xml({"Hello"}), "Hello", ""},
        TextCase{"ThreeTexts", toast_xml({"Title", "Line one", "Line two"}), "Title", "Line one\nLine two"},
        TextCase{"Utf16Payload", utf16le_bytes(toast_xml({"Réunion", "à 10 h"}), true), "Réunion", "à 10 h"},
        TextCase{"EmptyAndElementFirstChildCountForNothing",
                 "<toast><text/><text><b>x</b>tail</text><text>Only</text></toast>", "Only", ""},
        TextCase{"CommentOrInstructionFirstCountsForNothing",
                 "<toast><text><!--c-->x</text><text><?p?>y</text><text>z</text></toast>", "z", ""},
        TextCase{"AnyNamespaceCounts",
                 "<t:toast xmlns:t=\"urn:t\"><t:text>A</t:text><text xmlns=\"urn:u\">B</text></t:toast>", "A", "B"},
        TextCase{"NameIsCaseSensitive", "<toast><Text>A</Text><texts>B</texts><text>C</text></toast>", "C", ""},
        TextCase{"NestedTextYieldsOnItsOwn", "<toast><text>outer<text>inner</text></text></toast>", "outer", "inner"},
        TextCase{"EntitiesAndReferencesResolved", "<toast><text>&lt;b&gt; &amp; &quot;&#x263A;&#65;</text></toast>",
                 "<b> & \"\u263A" "A", ""},
        TextCase{"WhiteSpaceAndLineBreaksKept", "<toast><text>  two\r\n lines </text><text> </text></toast>",
                 "  two\n lines ", " "},
        TextCase{"CharacterDataSectionIsText", "<toast><text><![CDATA[<i>]]> and more</text></toast>",
                 "<i> and more", ""},
        TextCase{"NullOrEmptyPayload", "", kFallback, ""},
        TextCase{"NotXml", "this is not a toast", kFallback, ""},
        TextCase{"UnclosedDocument", "<toast><text>cut", kFallback, ""},
        TextCase{"DocumentTypeRefused", "<!DOCTYPE toast><toast><text>A</text></toast>", kFallback, ""},
        TextCase{"EntityExpansionRefused", kLaughs, kFallback, ""},
        TextCase{"ZeroCharacterRefusesDocument", "<toast><text>a</text></toast>\0<more/>"s, kFallback, ""},
        TextCase{"ShortUtf16DoesNotParse", utf16le_bytes("<a/>"), kFallback, ""},
        TextCase{"InvalidUtf8InsideText", "<toast><text>ok\xFF\xFE</text></toast>", "ok\uFFFD\uFFFD", ""},
        TextCase{"ReferenceToSurrogate", "<toast><text>x&#xD800;</text></toast>", "x\uFFFD\uFFFD\uFFFD", ""},
        TextCase{"DeepNesting", nested(200000, "<text>deep</text>"), "deep", ""},
        TextCase{"DeepNestingUnclosed", nested(200000, "<text>deep</text>").substr(0, 700000), kFallback, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ToastTexts, HostileDeclarationNestingNeitherCrashesNorHangs) {
  std::string groups = "<!DOCTYPE toast [";
  for (int i = 0; i < 200000; ++i) groups += "<![ ";
  groups += "]><toast><text>A</text></toast>";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(retained_entry("App", 1, 1, groups)["title"], kFallback);
  EXPECT_EQ(retained_entry("App", 1, 1, utf16le_bytes(groups))["title"], kFallback);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(RetainedEntry, HasEveryKeyWithRawArrivalInId) {
  Json entry = retained_entry("Microsoft.App!x", -7, 116'444'736'010'000'000, toast_xml({"T", "B"}));
  EXPECT_EQ(write_json(entry),
            "{\"body\":\"B\",\"id\":\"Microsoft.App!x:-7:116444736010000000\",\"origin\":\"retained\","
            "\"profile\":null,\"sourceId\":\"Microsoft.App!x\",\"timestamp\":1000,\"title\":\"T\"}");
}

TEST(Filetime, ConvertsOnlyAfterTheUnixEpoch) {
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'010'000'000), 1000);
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'000'019'999), 1);  // truncated
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'000'000'001), 0);
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'000'000'000), 116'444'736'000'000'000);
  EXPECT_EQ(filetime_to_unix_ms(0), 0);
  EXPECT_EQ(filetime_to_unix_ms(-5), -5);
  EXPECT_EQ(filetime_to_unix_ms(filetime_from_unix_ms(1'700'000'000'123)), 1'700'000'000'123);
}

// ---- reading Windows' database -----------------------------------------------------------------

class RetainedDatabase : public testing::Test {
 protected:
  TempDir dir;
  test::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
};

TEST_F(RetainedDatabase, ReadsToastsNewestFirstWithTheirHandlers) {
  WpnDatabase wpn(dir.path());
  auto mail = wpn.add_handler("Microsoft.WindowsMail");
  auto chat = wpn.add_handler("Chat.App");
  const std::int64_t base = 1'700'000'000'000;
  wpn.add_toast({.handler = mail, .arrival = filetime_from_unix_ms(base), .payload = utf16le_bytes(toast_xml({"Mail", "From Ann"}))});
  wpn.add_toast({.handler = chat, .arrival = filetime_from_unix_ms(base + 2), .payload = toast_xml({"Chat"}), .type = "toastCondensed"});
  wpn.add_toast({.handler = chat, .arrival = filetime_from_unix_ms(base + 3), .payload = "<tile/>", .type = "tile"});
  wpn.add_toast({.handler = 99, .arrival = filetime_from_unix_ms(base + 4), .payload = toast_xml({"Orphan"})});
  wpn.add_toast({.handler = mail, .arrival = filetime_from_unix_ms(base + 1), .payload = ""});
  wpn.execute("INSERT INTO Notification (Id, HandlerId, Type, Payload, ArrivalTime) VALUES (9, 1, 'toast', NULL, 0)");

  RetainedNotifications retained = read_retained_notifications();
  ASSERT_FALSE(retained.warning) << *retained.warning;
  ASSERT_EQ(retained.entries.size(), 4u);
  EXPECT_EQ(write_json(retained.entries[0]),
            "{\"body\":\"\",\"id\":\"Chat.App:2:" + std::to_string(filetime_from_unix_ms(base + 2)) +
                "\",\"origin\":\"retained\",\"profile\":null,\"sourceId\":\"Chat.App\",\"timestamp\":" +
                std::to_string(base + 2) + ",\"title\":\"Chat\"}");
  EXPECT_EQ(retained.entries[1]["title"], kFallback);
  EXPECT_EQ(retained.entries[1]["id"], "Microsoft.WindowsMail:5:" + std::to_string(filetime_from_unix_ms(base + 1)));
  EXPECT_EQ(retained.entries[2]["title"], "Mail");
  EXPECT_EQ(retained.entries[2]["body"], "From Ann");
  EXPECT_EQ(retained.entries[3]["id"], "Microsoft.WindowsMail:9:0");
  EXPECT_EQ(retained.entries[3]["timestamp"], 0);
}

TEST_F(RetainedDatabase, ReadsOnlyTheNewestFiveHundredToasts) {
  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  wpn.begin();
  for (int i = 1; i <= 620; ++i) {
    wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(i * 1000), .payload = toast_xml({std::to_string(i)})});
    wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(i * 1000 + 1), .payload = "<badge/>", .type = "badge"});
  }
  wpn.commit();

  RetainedNotifications retained = read_retained_notifications();
  ASSERT_FALSE(retained.warning);
  ASSERT_EQ(retained.entries.size(), 500u);
  EXPECT_EQ(retained.entries.front()["title"], "620");
  EXPECT_EQ(retained.entries.back()["title"], "121");
}

TEST_F(RetainedDatabase, LeavesTheDatabaseUntouched) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = 1, .payload = toast_xml({"x"})});
  std::string before = test::read_file(wpn.path());
  ASSERT_EQ(read_retained_notifications().entries.size(), 1u);
  EXPECT_EQ(test::read_file(wpn.path()), before);
  EXPECT_FALSE(std::filesystem::exists(wpn.path().string() + "-journal"));
}

// Windows keeps its database in write-ahead mode. Closed cleanly it has no log beside it, and a
// read-only connection would create one and its index there; nothing may appear in Windows' folder,
// and nothing is copied: the database is read where it lies.
TEST_F(RetainedDatabase, LeavesWindowsFolderAsItWasAlsoInWriteAheadMode) {
  TempDir temporary;
  test::ScopedTemporaryFolder temporary_folder(temporary.path());
  auto path = WpnDatabase::path_under(dir.path());
  {
    WpnDatabase wpn(dir.path());
    wpn.execute("PRAGMA journal_mode=WAL");
    wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = 1, .payload = toast_xml({"kept"})});
  }
  const auto before = test::snapshot(path.parent_path());
  ASSERT_EQ(before.size(), 1u);

  RetainedNotifications retained = read_retained_notifications();
  ASSERT_FALSE(retained.warning) << *retained.warning;
  ASSERT_EQ(retained.entries.size(), 1u);
  EXPECT_EQ(retained.entries[0]["title"], "kept");
  EXPECT_EQ(test::snapshot(path.parent_path()), before);
  EXPECT_TRUE(fs::is_empty(temporary.path()));
  EXPECT_FALSE(fs::exists(dir / "Quillmere")) << "nothing copied";
}

// A log left without its index (its owner ended without closing) is read from a copy in our own
// data folder; a copy that cannot be made is named as such, not blamed on Windows' database.
TEST_F(RetainedDatabase, LogWithoutItsIndexIsReadFromACopyOfOurOwn) {
  auto path = WpnDatabase::path_under(dir.path());
  {
    WpnDatabase wpn(dir.path());
    wpn.execute("PRAGMA journal_mode=WAL");
    wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = 1, .payload = toast_xml({"in file"})});
    wpn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    wpn.keep_log_on_close();
    wpn.add_toast({.handler = 1, .arrival = 2, .payload = toast_xml({"only in log"})});
  }
  fs::remove(path.string() + "-shm");
  const auto before = test::snapshot(path.parent_path());

  RetainedNotifications retained = read_retained_notifications();
  ASSERT_FALSE(retained.warning) << *retained.warning;
  ASSERT_EQ(retained.entries.size(), 2u);
  EXPECT_EQ(retained.entries[0]["title"], "only in log");
  EXPECT_EQ(test::snapshot(path.parent_path()), before);
  for (const auto& entry : fs::directory_iterator(dir / "Quillmere/read-copies")) {
    EXPECT_FALSE(entry.is_directory()) << "a copy left: " << entry.path();
  }

  fs::remove_all(dir / "Quillmere");
  test::write_file(dir / "Quillmere", "a file where our data folder belongs");
  RetainedNotifications unread = read_retained_notifications();
  EXPECT_TRUE(unread.entries.empty());
  EXPECT_EQ(unread.warning.value_or(""),
            "Windows notification records are unavailable: Cannot copy " + path.string() + " into " +
                platform::path_text(platform::join_path(dir / "Quillmere", "read-copies")) + " to read it: " +
                test::file_in_place_of_folder_text());
  EXPECT_EQ(test::snapshot(path.parent_path()), before);
}

// A log without its index is copied into our folder of copies, from which the copies that ended
// reads left are removed. A link in that folder's place, to a folder of someone else's, is refused
// and not followed: nothing there is removed or made.
TEST_F(RetainedDatabase, LinkInPlaceOfOurFolderOfCopiesIsRefusedAndNotFollowed) {
  auto path = WpnDatabase::path_under(dir.path());
  {
    WpnDatabase wpn(dir.path());
    wpn.execute("PRAGMA journal_mode=WAL");
    wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = 1, .payload = toast_xml({"in file"})});
    wpn.keep_log_on_close();
  }
  fs::remove(path.string() + "-shm");
  TempDir elsewhere;
  test::write_file(elsewhere / "Photos/holiday.jpg", "the user's photo");
  test::write_file(elsewhere / "1-2-3/notes.txt", "named as a copy of ours would be");
  const auto before = test::files_under(elsewhere.path());
  const fs::path copies = dir / "Quillmere" / "read-copies";
  test::make_folder_link(elsewhere.path(), copies);

  RetainedNotifications retained = read_retained_notifications();
  EXPECT_TRUE(retained.entries.empty());
  EXPECT_EQ(retained.warning.value_or(""),
            "Windows notification records are unavailable: Cannot copy " + path.string() + " into " +
                platform::path_text(copies) + " to read it: it is a link to another place, which is not followed; "
                "remove the link");
  EXPECT_EQ(test::files_under(elsewhere.path()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 2);
}

// Windows opens and closes its database all the time. When it closes it between our look at the
// files beside it and our first read, taking its log and index away, the read looks again; it is
// no "unsupported format".
TEST_F(RetainedDatabase, OwnerClosingBetweenTheLookAndTheReadIsReadAgain) {
  auto path = WpnDatabase::path_under(dir.path());
  std::optional<WpnDatabase> windows;
  windows.emplace(dir.path());
  windows->execute("PRAGMA journal_mode=WAL");
  windows->add_toast({.handler = windows->add_handler("App"), .arrival = 1, .payload = toast_xml({"kept"})});
  ASSERT_TRUE(fs::exists(path.string() + "-wal") && fs::exists(path.string() + "-shm"));

  fixtures::SqliteOpenHook closes("wpndatabase.db", [&] { windows.reset(); });
  RetainedNotifications retained = read_retained_notifications();
  EXPECT_TRUE(closes.ran());
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  ASSERT_FALSE(retained.warning) << *retained.warning;
  ASSERT_EQ(retained.entries.size(), 1u);
  EXPECT_EQ(retained.entries[0]["title"], "kept");
}

#ifndef _WIN32
// Logs requests killed while they read, 20 times, at moments spread over one request: nothing of
// ours is left outside our data folder, neither in Windows' folder nor in the temporary folder,
// and what they left in our folder of copies goes at the next request.
TEST_F(RetainedDatabase, KilledReadsLeaveNothingOutsideOurFolder) {
  TempDir temporary;
  test::ScopedTemporaryFolder temporary_folder(temporary.path());
  auto path = WpnDatabase::path_under(dir.path());
  {
    WpnDatabase wpn(dir.path());
    wpn.execute("PRAGMA journal_mode=WAL");
    wpn.begin();
    const auto app = wpn.add_handler("App");
    for (int i = 0; i < 4000; ++i) {
      wpn.add_toast({.handler = app, .arrival = i, .payload = utf16le_bytes(toast_xml({std::string(2000, 'x')}))});
    }
    wpn.commit();
    wpn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    wpn.keep_log_on_close();
    wpn.add_toast({.handler = app, .arrival = 9999, .payload = toast_xml({"only in log"})});
  }
  fs::remove(path.string() + "-shm");  // so every request copies
  const auto before = test::snapshot(path.parent_path());

  const std::string invoke = (test::build_dir() / "quillmere-invoke").string();
  const auto start = [&] {
    pid_t child = fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(invoke.c_str(), invoke.c_str(), "get_notification_logs", R"({"record":false})", static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  };
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto one_request = std::chrono::steady_clock::now() - started;

  constexpr int kKills = 20;
  for (int i = 0; i < kKills; ++i) {
    pid_t child = start();
    std::this_thread::sleep_for(one_request * ((i * 7) % kKills) / kKills);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_EQ(test::snapshot(path.parent_path()), before);
  EXPECT_TRUE(fs::is_empty(temporary.path()));

  RetainedNotifications retained = read_retained_notifications();
  ASSERT_FALSE(retained.warning) << *retained.warning;
  EXPECT_EQ(retained.entries[0]["title"], "only in log");
  for (const auto& entry : fs::directory_iterator(dir / "Quillmere/read-copies")) {
    EXPECT_FALSE(entry.is_directory()) << "a copy left: " << entry.path();
  }
}
#endif

struct WarningCase {
  const char* name;
  std::string setup;  // SQL run on a fresh Windows-shaped database, "" for none
  std::string warning;
};

class RetainedWarnings : public RetainedDatabase, public testing::WithParamInterface<WarningCase> {};

TEST_P(RetainedWarnings, DropEveryEntry) {
  WpnDatabase wpn(dir.path());
  wpn.add_handler("App");
  wpn.add_handler("Other");
  // Two good rows come first, so the failing one must also discard them.
  wpn.add_toast({.handler = 1, .arrival = 300, .payload = toast_xml({"good"})});
  wpn.add_toast({.handler = 1, .arrival = 200, .payload = toast_xml({"good"})});
  wpn.execute(GetParam().setup);
  RetainedNotifications retained = read_retained_notifications();
  EXPECT_TRUE(retained.entries.empty());
  ASSERT_TRUE(retained.warning);
  EXPECT_EQ(*retained.warning, GetParam().warning);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RetainedWarnings,
    testing::Values(
        WarningCase{"NullPrimaryId", "UPDATE NotificationHandler SET PrimaryId = NULL WHERE RecordId = 2;"
                                     "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime) VALUES (3, 2, 'toast', 100)",
                    "Invalid column type Null at index: 2, name: PrimaryId"},
        WarningCase{"BlobPrimaryId", "UPDATE NotificationHandler SET PrimaryId = X'41' WHERE RecordId = 2;"
                                     "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime) VALUES (3, 2, 'toast', 100)",
                    "Invalid column type Blob at index: 2, name: PrimaryId"},
        WarningCase{"RealId", "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime) VALUES (1.5, 1, 'toast', 100)",
                    "Invalid column type Real at index: 0, name: Id"},
        WarningCase{"TextArrivalTime", "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime) VALUES (3, 1, 'toast', 'soon')",
                    "Invalid column type Text at index: 1, name: ArrivalTime"},
        WarningCase{"TextPayload", "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime, Payload) VALUES (3, 1, 'toast', 100, 'x')",
                    "Invalid column type Text at index: 3, name: Payload"},
        WarningCase{"IntegerPayload", "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime, Payload) VALUES (3, 1, 'toast', 100, 7)",
                    "Invalid column type Integer at index: 3, name: Payload"},
        WarningCase{"PrimaryIdNotUtf8", "UPDATE NotificationHandler SET PrimaryId = CAST(X'41C3' AS TEXT) WHERE RecordId = 2;"
                                        "INSERT INTO Notification (Id, HandlerId, Type, ArrivalTime) VALUES (3, 2, 'toast', 100)",
                    "Conversion error from type Text at index: 2, incomplete utf-8 byte sequence from index 1"},
        WarningCase{"MissingTable", "DROP TABLE NotificationHandler",
                    "This Windows notification database format is unsupported: no such table: NotificationHandler"},
        WarningCase{"MissingColumn", "ALTER TABLE Notification DROP COLUMN Type",
                    "This Windows notification database format is unsupported: no such column: n.Type in "s + kQuery +
                        " at offset 130"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RetainedDatabase, WarnsWhenTheDatabaseCannotBeRead) {
  auto path = WpnDatabase::path_under(dir.path());
  {
    RetainedNotifications missing = read_retained_notifications();
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_EQ(missing.warning.value_or(""),
              "Windows notification records are unavailable: unable to open database file: " + path.string());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  test::write_file(path, std::string(8192, 'x'));
  EXPECT_EQ(read_retained_notifications().warning.value_or(""),
            "This Windows notification database format is unsupported: file is not a database");
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(read_retained_notifications().warning.value_or(""), "Local app data is unavailable");
}

TEST_F(RetainedDatabase, GivesUpOnALockAfterTwoSeconds) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = 1, .payload = toast_xml({"x"})});
  wpn.execute("BEGIN EXCLUSIVE; INSERT INTO NotificationHandler (PrimaryId) VALUES ('held')");
  auto started = std::chrono::steady_clock::now();
  RetainedNotifications retained = read_retained_notifications();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(retained.warning.value_or(""), "This Windows notification database format is unsupported: database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  wpn.execute("ROLLBACK");
}

}  // namespace
}  // namespace quillmere
