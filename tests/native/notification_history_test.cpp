#include "backend/notifications/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "backend/data_files.h"
#include "backend/notifications/retained_notifications.h"
#include "sqlite/database.h"
#include "platform/process.h"
#include "sqlite_file_system_fault.h"
#include "test_support.h"
#include "wpn_database.h"

namespace quillmere {
namespace {

using fixtures::filetime_from_unix_ms;
using test::TempDir;
using fixtures::toast_xml;
using fixtures::utf16le_bytes;
using fixtures::WpnDatabase;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kRetention = 30 * kDay;
constexpr std::int64_t kNow = 1'750'000'000'000;

std::int64_t g_clock = kNow;
std::int64_t test_clock() { return g_clock; }

Json parse(const std::string& text) { return parse_json_text(text).value(); }

std::vector<std::string> texts_of(const Json& entries, const char* key) {
  std::vector<std::string> out;
  for (const Json& entry : entries) out.push_back(entry.is_object() && entry.contains(key) ? write_json(entry[key]) : "-");
  return out;
}

// ---- merge and order ----------------------------------------------------------------------------

TEST(MergeStoredEntry, ReplacesTheFirstEqualIdOrAppends) {
  Json::array_t entries = {parse(R"({"id":"a","n":1})"), parse(R"({"id":"b","n":2})"), parse(R"({"id":"a","n":3})")};
  merge_stored_entry(entries, parse(R"({"id":"a","n":4})"));
  merge_stored_entry(entries, parse(R"({"id":"c","n":5})"));
  merge_stored_entry(entries, parse(R"({"id":"c","n":6})"));  // replaces the value appended just before
  EXPECT_EQ(write_json(entries),
            R"([{"id":"a","n":4},{"id":"b","n":2},{"id":"a","n":3},{"id":"c","n":6}])");
}

TEST(MergeStoredEntry, ComparesIdsKindForKind) {
  Json::array_t entries = {parse(R"({"id":1})"), parse(R"({"id":"1"})"), parse(R"({"id":null,"k":0})")};
  merge_stored_entry(entries, parse(R"({"id":1.0,"k":1})"));  // a float never equals an integer
  merge_stored_entry(entries, parse(R"([1,2])"));             // no id counts as null
  merge_stored_entry(entries, parse(R"({"k":2})"));           // so does a missing one
  Json::array_t built = {Json{{"id", std::int64_t{1}}, {"k", 3}}};
  merge_stored_entry(built, parse(R"({"id":1,"k":4})"));  // a parsed 1 equals a built 1
  EXPECT_EQ(write_json(entries), R"([{"id":1},{"id":"1"},{"k":2},{"id":1.0,"k":1}])");
  EXPECT_EQ(write_json(built), R"([{"id":1,"k":4}])");
}

TEST(SortNewestFirst, OrdersByIntegerTimestampAndKeepsTiesInPlace) {
  Json::array_t entries = {
      parse(R"({"id":"neg","timestamp":-4})"),
      parse(R"({"id":"text","timestamp":"99"})"),
      parse(R"({"id":"old","timestamp":10})"),
      parse(R"({"id":"float","timestamp":50.0})"),
      parse(R"({"id":"new1","timestamp":20})"),
      parse(R"({"id":"huge","timestamp":18446744073709551615})"),
      parse(R"("just text")"),
      parse(R"({"id":"missing"})"),
      parse(R"({"id":"new2","timestamp":20})"),
      parse(R"({"id":"zero","timestamp":0})"),
  };
  sort_newest_first(entries);
  EXPECT_EQ(texts_of(entries, "id"),
            (std::vector<std::string>{"\"new1\"", "\"new2\"", "\"old\"", "\"text\"", "\"float\"", "\"huge\"", "-",
                                      "\"missing\"", "\"zero\"", "\"neg\""}));
}

// ---- the logs request ---------------------------------------------------------------------------

// A stand-in machine: Windows' notification database and the program's history under one
// LOCALAPPDATA.
class NotificationLogs : public testing::Test {
 protected:
  void SetUp() override { g_clock = kNow; }

  fs::path history_path() const { return dir / "Quillmere" / "history.sqlite"; }

  Json collect(bool record) {
    auto logs = collect_notification_logs(record, &test_clock);
    EXPECT_TRUE(logs.ok()) << logs.error();
    return logs.ok() ? logs.value() : Json();
  }

  void history_sql(const std::string& sql) {
    fs::create_directories(history_path().parent_path());
    auto db = SqliteDatabase::open(history_path(), SqliteOpenMode::read_write_create);
    ASSERT_TRUE(db.ok()) << db.error();
    auto done = db.value().execute(sql);
    ASSERT_TRUE(done.ok()) << done.error() << " in " << sql;
  }

  void store(const std::string& id, std::int64_t timestamp, const std::string& data) {
    history_sql(
        "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);");
    auto db = SqliteDatabase::open(history_path(), SqliteOpenMode::read_write);
    auto insert = db.value().prepare("INSERT INTO history VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(insert.value().bind_text(1, id).ok());
    ASSERT_TRUE(insert.value().bind_int64(2, timestamp).ok());
    ASSERT_TRUE(insert.value().bind_text(3, data).ok());
    ASSERT_TRUE(insert.value().step().ok());
  }

  // Every stored row as "id|timestamp|data", in id order.
  std::vector<std::string> stored_rows() {
    std::vector<std::string> rows;
    auto db = SqliteDatabase::open(history_path(), SqliteOpenMode::read_only);
    if (!db.ok()) return rows;
    auto select = db.value().prepare("SELECT id, timestamp, data FROM history ORDER BY id");
    if (!select.ok()) return rows;
    while (select.value().step().value()) {
      rows.push_back(select.value().column_text(0).value() + "|" +
                     std::to_string(select.value().column_int64(1).value()) + "|" +
                     select.value().column_text(2).value());
    }
    return rows;
  }

  // What clears have set aside beside the history, under names of their own.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(history_path().parent_path())) {
      if (entry.path().filename().string().starts_with("history.sqlite.damaged-")) aside.push_back(entry.path());
    }
    return aside;
  }

  std::string retained_id(const char* primary_id, int id, std::int64_t unix_ms) {
    return std::string(primary_id) + ":" + std::to_string(id) + ":" + std::to_string(filetime_from_unix_ms(unix_ms));
  }

  TempDir dir;
  test::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
};

TEST_F(NotificationLogs, RecordingStoresEachToastOnceAndTheFirstCopyWins) {
  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 2000), .payload = utf16le_bytes(toast_xml({"Älter", "body"}))});
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 1000), .payload = toast_xml({"Newer"})});

  Json first = collect(true);
  EXPECT_EQ(first["warning"], nullptr);
  EXPECT_EQ(first["capturedAt"], kNow);
  EXPECT_EQ(texts_of(first["entries"], "title"), (std::vector<std::string>{"\"Newer\"", "\"Älter\""}));
  EXPECT_EQ(texts_of(first["entries"], "origin"), (std::vector<std::string>{"\"recorded\"", "\"recorded\""}));
  std::string older = retained_id("App", 1, kNow - 2000);
  ASSERT_EQ(stored_rows().size(), 2u);
  EXPECT_EQ(stored_rows()[0], older + "|" + std::to_string(kNow - 2000) +
                                  "|{\"body\":\"body\",\"id\":\"" + older +
                                  "\",\"origin\":\"recorded\",\"profile\":null,\"sourceId\":\"App\",\"timestamp\":" +
                                  std::to_string(kNow - 2000) + ",\"title\":\"Älter\"}");

  // Windows rewrites the payload of the same notification: the stored copy stays as first seen.
  wpn.execute("UPDATE Notification SET Payload = CAST('<toast><text>Changed</text></toast>' AS BLOB) WHERE Id = 1");
  auto before = stored_rows();
  Json second = collect(true);
  EXPECT_EQ(stored_rows(), before);
  EXPECT_EQ(texts_of(second["entries"], "title"), (std::vector<std::string>{"\"Newer\"", "\"Älter\""}));
}

TEST_F(NotificationLogs, WithoutRecordingStoresNothingYetPrunesAndMerges) {
  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 10), .payload = toast_xml({"Windows copy"})});
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 30), .payload = toast_xml({"Only retained"})});
  std::string shared = retained_id("App", 1, kNow - 10);
  store(shared, kNow - 10, R"({"id":")" + shared + R"(","origin":"recorded","timestamp":)" + std::to_string(kNow - 10) + R"(,"title":"Stored copy"})");
  store("gone", kNow - 20, R"({"id":"gone","origin":"recorded","timestamp":)" + std::to_string(kNow - 20) + R"(,"title":"Vanished from Windows"})");
  store("aged", kNow - kRetention - 1, R"({"id":"aged","title":"Too old"})");

  Json logs = collect(false);
  EXPECT_EQ(texts_of(logs["entries"], "title"),
            (std::vector<std::string>{"\"Stored copy\"", "\"Vanished from Windows\"", "\"Only retained\""}));
  EXPECT_EQ(texts_of(logs["entries"], "origin"),
            (std::vector<std::string>{"\"recorded\"", "\"recorded\"", "\"retained\""}));
  auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, shared.size()), shared);
  EXPECT_EQ(rows[1].substr(0, 5), "gone|");
}

struct PruneCase {
  const char* name;
  std::int64_t clock;
  std::int64_t cut_off;
};

class HistoryPruning : public NotificationLogs, public testing::WithParamInterface<PruneCase> {};

TEST_P(HistoryPruning, KeepsRowsAtTheCutOff) {
  g_clock = GetParam().clock;
  std::int64_t cut_off = GetParam().cut_off;
  store("kept-at", cut_off, "{}");
  store("kept-after", cut_off + 1, "{}");
  store("dropped", cut_off - 1, "{}");
  collect(false);
  auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 8), "kept-aft");
  EXPECT_EQ(rows[1].substr(0, 8), "kept-at|");
}

INSTANTIATE_TEST_SUITE_P(Clock, HistoryPruning,
                         testing::Values(PruneCase{"ThirtyDaysBack", kNow, kNow - 2'592'000'000},
                                         PruneCase{"ClockAtTheEpoch", 0, -2'592'000'000}),
                         [](const auto& info) { return info.param.name; });

TEST_F(NotificationLogs, OldToastIsStoredAndPrunedInTheSameCall) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 31 * kDay), .payload = toast_xml({"Old"})});
  Json logs = collect(true);
  ASSERT_EQ(logs["entries"].size(), 1u);
  EXPECT_EQ(logs["entries"][0]["origin"], "retained");
  EXPECT_TRUE(stored_rows().empty());
}

TEST_F(NotificationLogs, MergesOnlyTheNewestTwoThousandStoredRows) {
  history_sql(
      "CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
      "INSERT INTO history SELECT 'r' || i, " + std::to_string(kNow) + " - i, "
      "json_object('id', 'r' || i, 'timestamp', " + std::to_string(kNow) + " - i) FROM n;");
  Json logs = collect(false);
  // No Windows database here: its warning arrives beside the stored entries.
  EXPECT_EQ(logs["warning"], "Windows notification records are unavailable: unable to open database file: " +
                                 WpnDatabase::path_under(dir.path()).string());
  ASSERT_EQ(logs["entries"].size(), 2000u);
  EXPECT_EQ(logs["entries"].front()["id"], "r1");
  EXPECT_EQ(logs["entries"].back()["id"], "r2000");
  EXPECT_EQ(stored_rows().size(), 2100u);
}

TEST_F(NotificationLogs, StoredValuesOfOddShapes) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(5), .payload = toast_xml({"Windows"})});
  // The SELECT reads these newest row first.
  store("a", kNow - 1, "not json");
  store("b", kNow - 2, "[1,2]");
  store("c", kNow - 3, R"({"title":"no id"})");  // null id: replaces the array
  store("d", kNow - 4, R"({"id":"neg","timestamp":-4})");
  store("e", kNow - 5, R"({"id":"float","timestamp":7.5})");
  store("f", kNow - 6, R"({"id":"late","timestamp":6})");
  Json logs = collect(false);
  EXPECT_EQ(texts_of(logs["entries"], "id"),
            (std::vector<std::string>{"\"late\"", R"("App:1:116444736000050000")", "-", "\"float\"", "\"neg\""}));
  EXPECT_EQ(logs["entries"][2], parse(R"({"title":"no id"})"));
  EXPECT_EQ(stored_rows().size(), 6u);  // the unreadable row stays until it ages out
}

TEST_F(NotificationLogs, EqualTimestampsListRetainedFirstInWindowsOrder) {
  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  for (const char* title : {"w1", "w2", "w3"}) {
    wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 5), .payload = toast_xml({title})});
  }
  store("s1", kNow, R"({"id":"s1","timestamp":)" + std::to_string(kNow - 5) + R"(,"title":"s1"})");
  std::vector<std::string> windows_order = texts_of(read_retained_notifications().entries, "title");
  Json logs = collect(false);
  windows_order.push_back("\"s1\"");
  EXPECT_EQ(texts_of(logs["entries"], "title"), windows_order);
}

TEST_F(NotificationLogs, DuplicateRetainedIdsAreBothListedAndStoredOnce) {
  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"first"})}, 7);
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"second"})}, 7);
  std::vector<std::string> windows_order = texts_of(read_retained_notifications().entries, "title");
  Json logs = collect(true);
  EXPECT_EQ(texts_of(logs["entries"], "title"), windows_order);
  EXPECT_EQ(texts_of(logs["entries"], "origin"), (std::vector<std::string>{"\"recorded\"", "\"retained\""}));
  ASSERT_EQ(stored_rows().size(), 1u);
  EXPECT_NE(stored_rows()[0].find("\"title\":" + windows_order[0]), std::string::npos);
}

std::string damaged_history_warning(const std::string& failure) {
  return "Saved notification history is unavailable: " + failure + ". Clearing the history starts a new one.";
}

std::string not_saved_warning(const std::string& failure) {
  return "New notifications could not be saved in the history: " + failure + ".";
}

struct FailureCase {
  const char* name;
  std::string history_setup;
  std::string warning;
};

class LogsFailures : public NotificationLogs, public testing::WithParamInterface<FailureCase> {};

// A history that cannot be read still leaves Windows' own entries on the screen. A clear is the
// advice only where it helps: it removes stored values that cannot be read, but cannot write
// through a view that stands in the table's place.
TEST_P(LogsFailures, ShowTheRetainedEntriesWithAWarning) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 1),
                 .payload = toast_xml({"still held by Windows"})});
  history_sql(GetParam().history_setup);
  auto logs = collect_notification_logs(true, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], GetParam().warning);
  EXPECT_EQ(texts_of(logs.value()["entries"], "title"), (std::vector<std::string>{"\"still held by Windows\""}));
  EXPECT_EQ(texts_of(logs.value()["entries"], "origin"), (std::vector<std::string>{"\"retained\""}));
}

INSTANTIATE_TEST_SUITE_P(
    History, LogsFailures,
    testing::Values(
        FailureCase{"BlobData",
                    "CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);"
                    "INSERT INTO history VALUES ('x', 9e15, X'7B7D')",
                    damaged_history_warning("Invalid column type Blob at index: 0, name: data")},
        FailureCase{"DataNotUtf8",
                    "CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);"
                    "INSERT INTO history VALUES ('x', 9e15, CAST(X'7B22FF227D' AS TEXT))",
                    damaged_history_warning(
                        "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 2")},
        FailureCase{"NullDataInAnOlderTable", "CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER, data);"
                                              "INSERT INTO history VALUES ('x', 9e15, NULL)",
                    damaged_history_warning("Invalid column type Null at index: 0, name: data")},
        FailureCase{"HistoryIsAView", "CREATE VIEW history AS SELECT 1 AS id, 2 AS timestamp, 3 AS data",
                    not_saved_warning("cannot modify history because it is a view")}),
    [](const auto& info) { return info.param.name; });

TEST_F(NotificationLogs, FailingInsertKeepsTheRowsStoredBeforeItAndListsThem) {
  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  for (int i = 1; i <= 5; ++i) {
    wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - i), .payload = toast_xml({"t"})});
  }
  std::string refused = retained_id("App", 4, kNow - 4);
  history_sql(
      "CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);"
      "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN NEW.id = '" + refused +
      "' BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto logs = collect_notification_logs(true, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], not_saved_warning("disk says no"));
  EXPECT_EQ(texts_of(logs.value()["entries"], "origin"),
            (std::vector<std::string>{"\"recorded\"", "\"recorded\"", "\"recorded\"", "\"retained\"", "\"retained\""}));
  auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 3u);  // the three newest come first in Windows' order
  EXPECT_EQ(rows[2].substr(0, rows[2].find('|')), retained_id("App", 3, kNow - 3));
}

// ---- a history that cannot be written -----------------------------------------------------------

// Faults of the file system under the history file (sqlite_file_system_fault.h).
using Fault = fixtures::FileSystemFault;

struct HistoryFileSystemFault : fixtures::SqliteFileSystemFault {
  explicit HistoryFileSystemFault(Fault fault) : SqliteFileSystemFault(fault, "history.sqlite") {}
};

struct WriteFault {
  const char* name;
  Fault fault;
  std::string why;  // SQLite's message
};

class HistoryWriteFaults : public NotificationLogs, public testing::WithParamInterface<WriteFault> {
 protected:
  // A stored copy of a notification Windows no longer holds, one that has aged out, and one new
  // toast that Windows still retains.
  void SetUp() override {
    NotificationLogs::SetUp();
    wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 1000),
                   .payload = toast_xml({"new"})});
    store("earlier", kNow - 5000, R"({"id":"earlier","origin":"recorded","timestamp":)" + std::to_string(kNow - 5000) +
                                      R"(,"title":"saved earlier"})");
    store("aged", kNow - kRetention - 1, R"({"id":"aged","title":"aged out"})");
    rows_before = stored_rows();
    bytes_before = test::read_file(history_path());
  }

  WpnDatabase wpn{dir.path()};
  std::vector<std::string> rows_before;
  std::string bytes_before;
};

// The saved rows stay listed, within 30 days, beside what Windows retains; the warning says what
// could not be written and why, and offers no clear, which would fail the same way.
TEST_P(HistoryWriteFaults, ListTheSavedRowsAndSayWhyNothingWasWritten) {
  {
    HistoryFileSystemFault fault(GetParam().fault);
    for (bool record : {true, false}) {
      SCOPED_TRACE(record ? "recording" : "not recording");
      auto logs = collect_notification_logs(record, &test_clock);
      ASSERT_TRUE(logs.ok()) << logs.error();
      EXPECT_EQ(texts_of(logs.value()["entries"], "title"), (std::vector<std::string>{"\"new\"", "\"saved earlier\""}));
      EXPECT_EQ(texts_of(logs.value()["entries"], "origin"), (std::vector<std::string>{"\"retained\"", "\"recorded\""}));
      EXPECT_EQ(logs.value()["warning"],
                record ? not_saved_warning(GetParam().why)
                       : "Notifications older than 30 days could not be removed from the history: " + GetParam().why + ".");
    }
    auto cleared = clear_saved_history();
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error(), GetParam().why);
  }
  // Nothing was set aside, and the history holds what it held.
  EXPECT_EQ(std::distance(fs::directory_iterator(history_path().parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(test::read_file(history_path()), bytes_before);
  EXPECT_EQ(stored_rows(), rows_before);

  // Once the fault is gone, the same request saves and prunes again.
  auto logs = collect_notification_logs(true, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], nullptr);
  EXPECT_EQ(stored_rows().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    History, HistoryWriteFaults,
    testing::Values(WriteFault{"DiskFull", Fault::disk_full, "database or disk is full"},
                    WriteFault{"ReadOnlyFile", Fault::read_only_file, "attempt to write a readonly database"},
                    WriteFault{"ReadOnlyFolder", Fault::read_only_folder, "attempt to write a readonly database"}),
    [](const auto& info) { return info.param.name; });

// With no history yet and a folder that takes no new file, nothing is saved and nothing is there
// to clear: the warning says so, without the advice.
TEST_F(NotificationLogs, HistoryThatCannotBeCreatedOnlyWarns) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"new"})});
  fs::create_directories(history_path().parent_path());
  HistoryFileSystemFault fault(Fault::read_only_folder);
  const std::string why = "unable to open database file: " + history_path().string();
  for (bool record : {true, false}) {
    auto logs = collect_notification_logs(record, &test_clock);
    ASSERT_TRUE(logs.ok()) << logs.error();
    EXPECT_EQ(texts_of(logs.value()["entries"], "title"), (std::vector<std::string>{"\"new\""}));
    EXPECT_EQ(logs.value()["warning"],
              record ? not_saved_warning(why) : "Saved notification history is unavailable: " + why + ".");
  }
  EXPECT_FALSE(fs::exists(history_path()));
}

TEST_F(NotificationLogs, FailsWithoutLocalAppDataAndWarnsWithoutAHistoryFile) {
  fs::create_directories(history_path());  // a folder where the file belongs
  auto blocked = collect_notification_logs(false, &test_clock);
  ASSERT_TRUE(blocked.ok()) << blocked.error();
  // Both problems are named, Windows' first.
  EXPECT_EQ(blocked.value()["warning"], "Windows notification records are unavailable: unable to open database file: " +
                                            (dir / "Microsoft/Windows/Notifications/wpndatabase.db").string() + " " +
                                            damaged_history_warning("unable to open database file: " + history_path().string()));

  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  auto logs = collect_notification_logs(false);
  ASSERT_FALSE(logs.ok());
  EXPECT_EQ(logs.error(), "Local app data is unavailable");
  auto clear = clear_saved_history();
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(clear.error(), "Local app data is unavailable");
}

TEST_F(NotificationLogs, ClearBeforeAndAfterTheFirstLogsRequest) {
  auto early = clear_saved_history();
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "no such table: history");
  EXPECT_TRUE(fs::exists(history_path()));

  WpnDatabase wpn(dir.path());
  auto app = wpn.add_handler("App");
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"kept by Windows"})});
  wpn.add_toast({.handler = app, .arrival = filetime_from_unix_ms(kNow - 2), .payload = toast_xml({"dismissed"})});
  ASSERT_EQ(collect(true)["entries"].size(), 2u);
  wpn.execute("DELETE FROM Notification WHERE Id = 2");

  auto cleared = clear_saved_history();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_EQ(write_json(cleared.value()), R"({"cleared":true})");
  EXPECT_TRUE(stored_rows().empty());

  Json logs = collect(false);
  EXPECT_EQ(texts_of(logs["entries"], "title"), (std::vector<std::string>{"\"kept by Windows\""}));
  EXPECT_EQ(logs["entries"][0]["origin"], "retained");
}

// A clear that meets a damaged history keeps its bytes under another name and
// starts a new, empty one; the next logs request records again without a warning.
TEST_F(NotificationLogs, ClearSetsADamagedHistoryAsideAndStartsANewOne) {
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::string garbage = "this is not a database, but it is the user's file";
  const std::vector<Damage> damages = {
      {"not a database", [&] { test::write_file(history_path(), garbage + std::string(4096, 'x')); }},
      {"broken table page", [&] {
         history_sql("CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);"
                     "INSERT INTO history VALUES ('kept', 1, '{}')");
         std::string bytes = test::read_file(history_path());
         ASSERT_GT(bytes.size(), 4096u);
         std::fill(bytes.begin() + 4096, bytes.end(), 'x');
         test::write_file(history_path(), bytes);
       }},
  };
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"t"})});
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    fs::remove_all(history_path().parent_path());
    fs::create_directories(history_path().parent_path());
    damage.apply();
    const std::string original = test::read_file(history_path());
    auto damaged = collect_notification_logs(true, &test_clock);
    ASSERT_TRUE(damaged.ok()) << damaged.error();
    EXPECT_NE(damaged.value()["warning"], nullptr);
    EXPECT_EQ(damaged.value()["entries"].size(), 1u);

    auto cleared = clear_saved_history();
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    const std::vector<fs::path> aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(aside[0]), original);

    auto logs = collect_notification_logs(true, &test_clock);
    ASSERT_TRUE(logs.ok()) << logs.error();
    EXPECT_EQ(logs.value()["warning"], nullptr);
    EXPECT_EQ(stored_rows().size(), 1u);
  }
}

// Something SQLite cannot open at all in the history's place (here a folder) is set aside whole by
// a clear, as the warning promised.
TEST_F(NotificationLogs, ClearSetsAsideWhatCannotBeOpenedInTheHistorysPlace) {
  fs::create_directories(history_path());
  test::write_file(history_path() / "kept.txt", "the user's");
  auto blocked = collect_notification_logs(false, &test_clock);
  ASSERT_TRUE(blocked.ok()) << blocked.error();
  EXPECT_TRUE(blocked.value()["warning"].get<std::string>().ends_with("Clearing the history starts a new one."));

  auto cleared = clear_saved_history();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  const std::vector<fs::path> aside = set_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside[0] / "kept.txt"), "the user's");
  EXPECT_TRUE(fs::is_regular_file(history_path()));
  auto logs = collect_notification_logs(true, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], "Windows notification records are unavailable: unable to open database file: " +
                                        WpnDatabase::path_under(dir.path()).string());
}

// A history that is only busy is not damaged: the clear fails and nothing is moved.
TEST_F(NotificationLogs, ClearOfABusyHistoryFailsAndMovesNothing) {
  ASSERT_TRUE(collect_notification_logs(false, &test_clock).ok());
  auto holder = SqliteDatabase::open(history_path(), SqliteOpenMode::read_write);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder.value().set_busy_timeout(0).ok());
  ASSERT_TRUE(holder.value().execute("BEGIN EXCLUSIVE").ok());
  auto cleared = clear_saved_history();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), "database is locked");
  EXPECT_EQ(std::distance(fs::directory_iterator(history_path().parent_path()), fs::directory_iterator()), 1);
}

// The page reaches both bodies through the command table; this checks the whole road once.
TEST_F(NotificationLogs, CommandsAnswerWithEnvelopes) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(now_unix_ms()), .payload = toast_xml({"Hi"})});
  // The answer's one line, whatever line break the system's console writes after it.
  auto invoke = [](std::vector<std::string> arguments) {
    auto ran = platform::run_hidden_process({test::built_program("quillmere-invoke"), std::move(arguments), {}});
    if (!ran.ok()) return ran.error();
    std::string output = ran.value().standard_output;
    if (output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0) output.erase(output.size() - 2, 1);
    return output;
  };
  EXPECT_EQ(invoke({"clear_notification_history"}), "{\"error\":{\"message\":\"no such table: history\"},\"ok\":false}\n");
  Json logs = parse(invoke({"get_notification_logs", "{\"record\":true}"}));
  EXPECT_EQ(logs["ok"], true);
  EXPECT_EQ(logs["value"]["entries"][0]["title"], "Hi");
  EXPECT_EQ(logs["value"]["warning"], nullptr);
  EXPECT_EQ(stored_rows().size(), 1u);
  EXPECT_EQ(invoke({"clear_notification_history"}), "{\"ok\":true,\"value\":{\"cleared\":true}}\n");
}

}  // namespace
}  // namespace quillmere
