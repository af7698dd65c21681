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
#include "folder_link.h"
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

// The history file's tables, indexes and triggers as SQLite keeps them, one line each.
std::string schema_of(const fs::path& history) {
  auto db = SqliteDatabase::open(history, SqliteOpenMode::read_only);
  if (!db.ok()) return db.error();
  auto rows = db.value().prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  if (!rows.ok()) return rows.error();
  std::string schema;
  while (rows.value().step().value()) schema += rows.value().column_text(0).value() + "\n";
  return schema;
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
  explicit HistoryFileSystemFault(Fault fault, const char* files = "history.sqlite",
                                  std::optional<fixtures::FaultMoment> from = std::nullopt)
      : SqliteFileSystemFault(fault, files, std::move(from)) {}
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
                    WriteFault{"IoError", Fault::io_error, "disk I/O error"},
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
                                            (dir / "Microsoft/Windows/Notifications/wpndatabase.db").string() +
                                            " Saved notification history is unavailable: unable to open database file: " +
                                            history_path().string() + ".");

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

// A saved message, as the bytes of a file hold it.
const std::string kSavedMessage = "meet me at the bank at nine";

// Every file in the data folder, at any depth, that holds the saved message.
std::vector<std::string> files_holding_the_message(const fs::path& folder) {
  std::vector<std::string> holding;
  for (const auto& [name, bytes] : test::files_under(folder)) {
    if (bytes.find(kSavedMessage) != std::string::npos) holding.push_back(name);
  }
  return holding;
}

enum class Damage { none, not_a_database, broken_table_page };

struct HistoryState {
  const char* name;
  Damage damage;
};

void PrintTo(const HistoryState& state, std::ostream* out) { *out << state.name; }

class ClearedHistory : public NotificationLogs, public testing::WithParamInterface<HistoryState> {
 protected:
  // history.sqlite with the saved message in it, damaged as the case says.
  void make_history() {
    store("saved", kNow - 1, R"({"id":"saved","timestamp":)" + std::to_string(kNow - 1) + R"(,"title":")" +
                                 kSavedMessage + R"("})");
    std::string bytes = test::read_file(history_path());
    ASSERT_GT(bytes.size(), 4096u);
    switch (GetParam().damage) {
      case Damage::none: return;
      case Damage::not_a_database: std::fill(bytes.begin(), bytes.begin() + 100, 'x'); break;
      // The first byte of the table's page names the kind of page; no page has kind 0.
      case Damage::broken_table_page: bytes[4096] = 0; break;
    }
    test::write_file(history_path(), bytes);
  }
};

// A clear that answers "cleared" leaves no saved message anywhere in the data folder: not in the
// history, not in a damaged history, and not in a copy that an earlier version set aside. A
// damaged history gives way to a new one, which records again without a warning.
TEST_P(ClearedHistory, LeavesNoSavedMessageInTheDataFolder) {
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"t"})});
  make_history();
  const fs::path folder = history_path().parent_path();
  test::write_file(folder / "history.sqlite.damaged-1700000000000", test::read_file(history_path()));
  test::write_file(folder / "history.sqlite.damaged-1700000000000-journal", kSavedMessage);
  test::write_file(folder / "history.sqlite.damaged-1700000000001/kept.txt", "a folder that stood in the history's place");
  ASSERT_FALSE(files_holding_the_message(folder).empty());

  auto cleared = clear_saved_history();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_EQ(write_json(cleared.value()), R"({"cleared":true})");
  EXPECT_EQ(files_holding_the_message(folder), std::vector<std::string>{});
  EXPECT_EQ(set_aside(), (std::vector<fs::path>{folder / "history.sqlite.damaged-1700000000001"}));

  auto logs = collect_notification_logs(true, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], nullptr);
  EXPECT_EQ(stored_rows().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    History, ClearedHistory,
    testing::Values(HistoryState{"Healthy", Damage::none}, HistoryState{"NotADatabase", Damage::not_a_database},
                    HistoryState{"BrokenTablePage", Damage::broken_table_page}),
    [](const auto& info) { return info.param.name; });

// A saved file that cannot be removed keeps the clear from answering "cleared"; the failure names
// it, and the clear that follows once it is gone succeeds.
TEST_F(NotificationLogs, ClearThatCannotRemoveASavedFileFailsAndNamesIt) {
  test::write_file(history_path(), kSavedMessage + std::string(4096, 'x'));
  const fs::path index = history_path().string() + "-shm";
  test::write_file(index / "in-the-way", "");
  auto cleared = clear_saved_history();
  ASSERT_FALSE(cleared.ok());
  EXPECT_TRUE(cleared.error().starts_with("Saved history was not cleared: " + platform::path_text(index) +
                                          " cannot be removed: "))
      << cleared.error();
  EXPECT_EQ(files_holding_the_message(history_path().parent_path()), std::vector<std::string>{"history.sqlite"});

  fs::remove_all(index);
  auto again = clear_saved_history();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(files_holding_the_message(history_path().parent_path()), std::vector<std::string>{});
}

// ---- a clear that meets a fault ----------------------------------------------------------------

// SQLite as a build may have it that does not overwrite what a delete frees: every connection
// opened while this lives starts with the overwriting off.
class DeletedPagesKept {
 public:
  DeletedPagesKept() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&keep)); }
  ~DeletedPagesKept() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&keep)); }
  DeletedPagesKept(const DeletedPagesKept&) = delete;
  DeletedPagesKept& operator=(const DeletedPagesKept&) = delete;

 private:
  static int keep(sqlite3* db, char**, const sqlite3_api_routines*) {
    return sqlite3_exec(db, "PRAGMA secure_delete=OFF", nullptr, nullptr, nullptr);
  }
};

using Moment = fixtures::FaultMoment;

// What a clear leaves: the history as it was, an empty history and nothing of it in any file, or
// an empty history whose file may still hold removed messages.
enum class Left { history, nothing, removed_pages };

struct ClearFault {
  const char* name;
  const char* journal_mode;    // the history's
  Fault fault;
  const char* files;           // the part of the names of the files it meets
  std::optional<Moment> from;  // none: from the start
  Left left;
  std::string why;  // SQLite's message, for a clear that fails
};

void PrintTo(const ClearFault& fault, std::ostream* out) { *out << fault.name; }

class ClearFaults : public NotificationLogs, public testing::WithParamInterface<ClearFault> {};

// A clear answers what it did. A fault before the drop has committed leaves the history as it was;
// after it the rows are gone, and with the file written in place nothing of them is left in any
// file of the data folder, so a compaction that fails does not fail the clear. In write-ahead mode
// the file still holds the removed pages, and the answer names it.
TEST_P(ClearFaults, AnswerWhatTheClearDid) {
  const ClearFault& row = GetParam();
  const fs::path folder = history_path().parent_path();
  history_sql(std::string("PRAGMA journal_mode=") + row.journal_mode + ";");
  store("saved", kNow - 1, R"({"id":"saved","timestamp":)" + std::to_string(kNow - 1) + R"(,"title":")" +
                               kSavedMessage + R"("})");
  // Pages of other rows beside it.
  history_sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
              "INSERT INTO history SELECT 'row' || i, " + std::to_string(kNow - 100) +
              " + i, json_object('title', printf('%.200c', char(97 + i % 26))) FROM n;");
  const auto rows_before = stored_rows();
  DeletedPagesKept build_default;

  Result<Json> cleared = fail("not run");
  {
    HistoryFileSystemFault fault(row.fault, row.files, row.from);
    cleared = clear_saved_history();
    EXPECT_TRUE(fault.holds());
  }
  if (row.left == Left::nothing) {
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(write_json(cleared.value()), R"({"cleared":true})");
  } else {
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error(), row.left == Left::history
                                   ? row.why
                                   : "Saved history was emptied, but saved messages may be left in " +
                                         platform::path_text(history_path()) + ": it cannot be compacted: " + row.why +
                                         ".");
  }
  const auto holding = files_holding_the_message(folder);
  // Once the fault has passed, the history holds what the answer said.
  auto logs = collect_notification_logs(false, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], "Windows notification records are unavailable: unable to open database file: " +
                                         WpnDatabase::path_under(dir.path()).string());
  if (row.left == Left::history) {
    EXPECT_EQ(stored_rows(), rows_before);
    return;
  }
  EXPECT_TRUE(stored_rows().empty());
  EXPECT_TRUE(logs.value()["entries"].empty());
  if (row.left == Left::nothing) {
    EXPECT_EQ(holding, std::vector<std::string>{});
  } else {
    EXPECT_EQ(holding, std::vector<std::string>{"history.sqlite"});
    auto again = clear_saved_history();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(files_holding_the_message(folder), std::vector<std::string>{});
  }
}

const Moment kDropCommitted{Moment::Step::removed, "history.sqlite-journal"};
// A new log's header is flushed before the drop's commit is.
const Moment kDropLogged{Moment::Step::flushed, "history.sqlite-wal", 2};

INSTANTIATE_TEST_SUITE_P(
    History, ClearFaults,
    testing::Values(
        ClearFault{"DropJournalDiskFull", "delete", Fault::disk_full, "history.sqlite-journal", {}, Left::history,
                   "database or disk is full"},
        ClearFault{"DropIoError", "delete", Fault::io_error, "history.sqlite", {}, Left::history, "disk I/O error"},
        ClearFault{"DropJournalNotRemoved", "delete", Fault::failed_removal, "history.sqlite-journal", {},
                   Left::history, "disk I/O error"},
        ClearFault{"CompactionDiskFull", "delete", Fault::disk_full, "history.sqlite", kDropCommitted, Left::nothing, ""},
        ClearFault{"CompactionIoError", "delete", Fault::io_error, "history.sqlite", kDropCommitted, Left::nothing, ""},
        ClearFault{"CompactionJournalNotRemoved", "delete", Fault::failed_removal, "history.sqlite-journal",
                   kDropCommitted, Left::nothing, ""},
        ClearFault{"WriteAheadCompactionDiskFull", "wal", Fault::disk_full, "history.sqlite", kDropLogged,
                   Left::removed_pages, "database or disk is full"},
        ClearFault{"WriteAheadCompactionIoError", "wal", Fault::io_error, "history.sqlite", kDropLogged,
                   Left::removed_pages, "disk I/O error"}),
    [](const auto& info) { return info.param.name; });

// Once a damaged history is removed nothing of it is left: a full disk that keeps the new one from
// being started does not fail the clear, and the next logs request starts it.
TEST_F(NotificationLogs, ClearOfADamagedHistoryOnAFullDisk) {
  test::write_file(history_path(), kSavedMessage + std::string(4096, 'x'));
  {
    HistoryFileSystemFault fault(Fault::disk_full);
    auto cleared = clear_saved_history();
    ASSERT_TRUE(cleared.ok()) << cleared.error();
  }
  EXPECT_EQ(files_holding_the_message(history_path().parent_path()), std::vector<std::string>{});
  auto logs = collect_notification_logs(true, &test_clock);
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_EQ(logs.value()["warning"], "Windows notification records are unavailable: unable to open database file: " +
                                         WpnDatabase::path_under(dir.path()).string());
  auto again = clear_saved_history();
  ASSERT_TRUE(again.ok()) << again.error();
}

#ifdef _WIN32
// A copy that an earlier version set aside, held open by another program, stays once the history
// is emptied: the answer says both, and names the copy.
TEST_F(NotificationLogs, ClearThatCannotRemoveASetAsideCopySaysTheHistoryWasEmptied) {
  store("saved", kNow - 1, R"({"title":"saved"})");
  const fs::path aside = history_path().parent_path() / "history.sqlite.damaged-1700000000000";
  test::write_file(aside, kSavedMessage);
  HANDLE held = CreateFileW(aside.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto cleared = clear_saved_history();
  CloseHandle(held);
  ASSERT_FALSE(cleared.ok());
  EXPECT_TRUE(cleared.error().starts_with("Saved history was emptied, but saved messages may be left in " +
                                          platform::path_text(aside) + ": it cannot be removed: "))
      << cleared.error();
  EXPECT_TRUE(stored_rows().empty());
}
#endif

// A history table of another shape (another program's, or an older one's) is made anew by a clear:
// it then has the shape of a new history, and records each toast once without a warning.
TEST_F(NotificationLogs, ClearMendsAHistoryTableOfAnotherShape) {
  TempDir fresh;
  std::string new_shape;
  {
    test::ScopedEnv elsewhere("LOCALAPPDATA", fresh.path().string());
    ASSERT_TRUE(collect_notification_logs(false, &test_clock).ok());
    new_shape = schema_of(fresh / "Quillmere" / "history.sqlite");
  }
  WpnDatabase wpn(dir.path());
  wpn.add_toast({.handler = wpn.add_handler("App"), .arrival = filetime_from_unix_ms(kNow - 1), .payload = toast_xml({"t"})});
  for (const char* table : {"CREATE TABLE history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL, seen INTEGER)",
                            "CREATE TABLE history (id TEXT, timestamp INTEGER NOT NULL, data TEXT NOT NULL)"}) {
    SCOPED_TRACE(table);
    fs::remove_all(history_path().parent_path());
    history_sql(std::string(table) + "; INSERT INTO history (id, timestamp, data) VALUES ('old', 1, '{}');");
    ASSERT_NE(schema_of(history_path()), new_shape);

    auto cleared = clear_saved_history();
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(schema_of(history_path()), new_shape);
    EXPECT_TRUE(stored_rows().empty());
    for (int call = 0; call < 2; ++call) {
      auto logs = collect_notification_logs(true, &test_clock);
      ASSERT_TRUE(logs.ok()) << logs.error();
      EXPECT_EQ(logs.value()["warning"], nullptr);
    }
    EXPECT_EQ(stored_rows().size(), 1u);
  }
}

// What cannot be opened in the history's place (a folder; on Windows a history that another
// program holds open, sharing only its deletion) is no damage: the warning offers no clear, a
// clear fails with the reason, and everything stays as it was.
TEST_F(NotificationLogs, HistoryThatCannotBeOpenedIsKeptByAClear) {
  struct Holder {
    const char* name;
    std::function<std::function<void()>()> hold;  // holds the history; what it answers lets go
  };
  std::vector<Holder> holders = {
      {"a folder in its place", [&] {
         fs::remove(history_path());
         test::write_file(history_path() / "kept.txt", "the user's");
         return std::function<void()>([] {});
       }},
#ifdef _WIN32
      {"held open by another program", [&] {
         HANDLE held = CreateFileW(history_path().c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(held, INVALID_HANDLE_VALUE);
         return std::function<void()>([held] { CloseHandle(held); });
       }},
#endif
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    fs::remove_all(history_path().parent_path());
    store("saved", kNow - 1, R"({"title":"saved"})");
    const auto before = test::files_under(history_path().parent_path());
    std::function<void()> let_go = holder.hold();
    auto logs = collect_notification_logs(false, &test_clock);
    auto cleared = clear_saved_history();
    let_go();
    ASSERT_TRUE(logs.ok()) << logs.error();
    EXPECT_EQ(logs.value()["warning"],
              "Windows notification records are unavailable: unable to open database file: " +
                  WpnDatabase::path_under(dir.path()).string() +
                  " Saved notification history is unavailable: unable to open database file: " +
                  history_path().string() + ".");
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error(), "unable to open database file: " + history_path().string());
    if (std::string(holder.name) == "a folder in its place") {
      EXPECT_EQ(test::read_file(history_path() / "kept.txt"), "the user's");
    } else {
      EXPECT_EQ(test::files_under(history_path().parent_path()), before);
    }
    EXPECT_TRUE(set_aside().empty());
  }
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
