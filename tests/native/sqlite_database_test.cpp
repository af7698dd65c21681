#include "sqlite/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "folder_link.h"
#include "folder_snapshot.h"
#include "foreign_database.h"
#include "platform/files.h"
#include "test_support.h"

namespace quillmere {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr SqliteOpenMode kCreate = SqliteOpenMode::read_write_create;

TEST(SqliteDatabase, OpenFailureNamesThePath) {
  TempDir dir;
  fs::path missing = dir / "none.sqlite";
  auto db = SqliteDatabase::open(missing, SqliteOpenMode::read_only);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "unable to open database file: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The copies in a folder of copies: its subfolders (the folder's own lock is a file, on Windows).
std::vector<std::string> copies_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Other programs' databases as a browser or Windows leaves them: the rows are "in file", plus one
// "only in log" when a write-ahead log is beside the database.
enum class Journal { rollback, write_ahead_closed, write_ahead_owner_running, write_ahead_log_without_index };

// The owner's connection, kept open while its program runs.
struct Owner {
  std::optional<fixtures::ForeignDatabase> connection;
};

fs::path other_programs_database(const fs::path& folder, Journal journal, Owner& owner) {
  fs::path path = folder / "permissions.sqlite";
  fixtures::ForeignDatabase& writer = owner.connection.emplace(path);
  if (journal != Journal::rollback) writer.execute("PRAGMA journal_mode=WAL;");
  writer.execute("CREATE TABLE t(x); INSERT INTO t VALUES ('in file');");
  if (journal == Journal::write_ahead_owner_running || journal == Journal::write_ahead_log_without_index) {
    writer.execute("PRAGMA wal_checkpoint(TRUNCATE);");
    writer.keep_log_on_close();
    writer.execute("INSERT INTO t VALUES ('only in log');");
  }
  if (journal != Journal::write_ahead_owner_running) {
    owner.connection.reset();
    fs::remove(folder / "permissions.sqlite-shm");
  }
  return path;
}

std::vector<std::string> rows_of(SqliteDatabase& db) {
  std::vector<std::string> seen;
  auto rows = db.prepare("SELECT x FROM t ORDER BY rowid");
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (!rows.ok()) return seen;
  while (rows.value().step().value()) seen.push_back(rows.value().column_text(0).value());
  return seen;
}

// The folder as a reader must leave it: every file's bytes and time, except the log's index, which
// every SQLite reader may write to.
test::FolderSnapshot without_index(test::FolderSnapshot files) {
  files.erase("permissions.sqlite-shm");
  return files;
}

struct ForeignCase {
  const char* name;
  Journal journal;
  std::vector<std::string> folder;  // the files in the database's folder, before the read and after
  std::vector<std::string> rows;
  bool copied;  // read from a copy in our own folder, so not at all without one
};

class ForeignDatabase : public testing::TestWithParam<ForeignCase> {};

// Reading never creates, changes or leaves a file in the other program's folder, nor anywhere but
// our folder of copies, and that only when the database cannot be read where it lies; there is
// nothing left in it once the connection is closed.
TEST_P(ForeignDatabase, IsReadWithoutATraceInItsFolder) {
  TempDir dir;
  TempDir ours;
  TempDir temporary;
  test::ScopedTemporaryFolder temporary_folder(temporary.path());
  Owner owner;
  fs::path path = other_programs_database(dir.path(), GetParam().journal, owner);
  ASSERT_EQ(names_in(dir.path()), GetParam().folder);
  const auto before = without_index(test::snapshot(dir.path()));
  const fs::path copies = ours / "read-copies";
  {
    auto db = SqliteDatabase::open_read_only_elsewhere(path, copies);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(rows_of(db.value()), GetParam().rows);
    EXPECT_EQ(names_in(dir.path()), GetParam().folder);
    EXPECT_EQ(fs::exists(copies), GetParam().copied);
  }
  EXPECT_EQ(without_index(test::snapshot(dir.path())), before);
  EXPECT_TRUE(fs::is_empty(temporary.path()));
  if (GetParam().copied) {
    EXPECT_EQ(copies_in(copies), std::vector<std::string>{});
  }

  // Without a folder to copy into, only a database that needs no copy is read.
  test::write_file(ours / "file", "x");
  for (const Result<fs::path>& unusable : {Result<fs::path>(ours / "file"), Result<fs::path>(fail("Local app data is unavailable"))}) {
    auto db = SqliteDatabase::open_read_only_elsewhere(path, unusable);
    if (GetParam().copied) {
      ASSERT_FALSE(db.ok());
      EXPECT_TRUE(db.error().starts_with("Cannot copy " + path.string())) << db.error();
    } else {
      ASSERT_TRUE(db.ok()) << db.error();
      EXPECT_EQ(rows_of(db.value()), GetParam().rows);
    }
  }
  EXPECT_EQ(without_index(test::snapshot(dir.path())), before);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, ForeignDatabase,
    testing::Values(ForeignCase{"RollbackJournal", Journal::rollback, {"permissions.sqlite"}, {"in file"}, false},
                    ForeignCase{"WriteAheadClosed", Journal::write_ahead_closed, {"permissions.sqlite"}, {"in file"}, false},
                    ForeignCase{"WriteAheadOwnerRunning", Journal::write_ahead_owner_running,
                                {"permissions.sqlite", "permissions.sqlite-shm", "permissions.sqlite-wal"},
                                {"in file", "only in log"}, false},
                    ForeignCase{"WriteAheadLogWithoutIndex", Journal::write_ahead_log_without_index,
                                {"permissions.sqlite", "permissions.sqlite-wal"}, {"in file", "only in log"}, true}),
    [](const auto& info) { return info.param.name; });

// What is read ahead of SQLite never outlives the read that took it: rows the owner writes between
// two reads of one connection, and folds into the database file, are seen by the second.
TEST(SqliteDatabase, ReaderSeesWhatItsOwnerWroteBetweenTwoReads) {
  for (Journal journal : {Journal::rollback, Journal::write_ahead_owner_running}) {
    SCOPED_TRACE(static_cast<int>(journal));
    TempDir dir;
    Owner owner;
    fs::path path = other_programs_database(dir.path(), journal, owner);
    if (!owner.connection) owner.connection.emplace(path);
    auto db = SqliteDatabase::open_read_only_elsewhere(path, dir / "copies");
    ASSERT_TRUE(db.ok()) << db.error();
    const std::size_t first = rows_of(db.value()).size();
    owner.connection->execute("INSERT INTO t VALUES ('later');");
    if (journal != Journal::rollback) owner.connection->execute("PRAGMA wal_checkpoint(PASSIVE);");
    const auto second = rows_of(db.value());
    ASSERT_EQ(second.size(), first + 1);
    EXPECT_EQ(second.back(), "later");
  }
}

// A copy folder that cannot take the copy is named with the system's reason, and the database is
// not blamed.
TEST(SqliteDatabase, CopyThatCannotBeMadeNamesItsFolder) {
  TempDir dir;
  TempDir ours;
  Owner owner;
  fs::path path = other_programs_database(dir.path(), Journal::write_ahead_log_without_index, owner);
  test::write_file(ours / "file", "x");
  auto db = SqliteDatabase::open_read_only_elsewhere(path, ours / "file" / "read-copies");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "Cannot copy " + path.string() + " into " + (ours / "file" / "read-copies").string() +
                            " to read it: " + test::file_in_place_of_folder_text());
  auto no_folder = SqliteDatabase::open_read_only_elsewhere(path, fail("Local app data is unavailable"));
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "Cannot copy " + path.string() + " to read it: Local app data is unavailable");
}

// Copies whose process ended without removing them go at the next call that copies; a copy still
// being read stays. Only what a read of ours made goes: a folder of another name stays, and a link
// named as a copy is not followed.
TEST(SqliteDatabase, CopiesLeftByEndedReadersAreRemoved) {
  TempDir dir;
  TempDir ours;
  TempDir elsewhere;
  Owner owner;
  fs::path path = other_programs_database(dir.path(), Journal::write_ahead_log_without_index, owner);
  const fs::path copies = ours / "read-copies";
  test::write_file(copies / "4242-1-977" / "in-use", "");
  test::write_file(copies / "4242-1-977" / "permissions.sqlite", std::string(4096, 'n'));
  fs::create_directories(copies / "4242-2-31");
  auto live = platform::try_lock_file(copies / "4242-2-31" / "in-use");
  ASSERT_TRUE(live.ok() && live.value());
  test::write_file(copies / "notes" / "kept.txt", "not a copy");
  test::write_file(elsewhere / "in-use", "");
  test::write_file(elsewhere / "kept.txt", "reached through a link");
  test::make_folder_link(elsewhere.path(), copies / "4242-3-5");
  const auto elsewhere_before = test::files_under(elsewhere.path());
  {
    auto db = SqliteDatabase::open_read_only_elsewhere(path, copies);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(rows_of(db.value()).size(), 2u);
  }
  EXPECT_EQ(copies_in(copies), (std::vector<std::string>{"4242-2-31", "4242-3-5", "notes"}));
  EXPECT_EQ(test::files_under(copies / "notes"), (std::map<std::string, std::string>{{"kept.txt", "not a copy"}}));
  EXPECT_EQ(test::files_under(elsewhere.path()), elsewhere_before);
}

// A database whose program stopped part-way through a change has a hot journal beside it, which
// only a writer may roll back: the reader says so plainly instead of "attempt to write a readonly
// database".
TEST(SqliteDatabase, HotJournalIsRefusedInPlainWords) {
  TempDir dir;
  TempDir stopped;
  {
    auto writer = SqliteDatabase::open(dir / "permissions.sqlite", kCreate);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.value().execute("PRAGMA cache_size=1; CREATE TABLE t(x); BEGIN;"
                                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                       "INSERT INTO t SELECT randomblob(200) FROM n;").ok());
    // The files as a power loss or a kill would leave them, mid-transaction.
    ASSERT_TRUE(fs::exists(dir / "permissions.sqlite-journal"));
    fs::copy_file(dir / "permissions.sqlite", stopped / "permissions.sqlite");
    fs::copy_file(dir / "permissions.sqlite-journal", stopped / "permissions.sqlite-journal");
    ASSERT_TRUE(writer.value().execute("ROLLBACK;").ok());
  }
  const auto before = test::snapshot(stopped.path());
  auto db = SqliteDatabase::open_read_only_elsewhere(stopped / "permissions.sqlite", stopped / "copies");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(),
            "the database was left part-way through a change, which only its own program can finish; it can be read "
            "again once that program has opened it");
  EXPECT_EQ(test::snapshot(stopped.path()), before);
}

TEST(SqliteDatabase, ForeignDatabaseThatIsMissingOrNoFileNamesItsPath) {
  TempDir dir;
  for (const fs::path& path : {dir / "none.sqlite", dir / "folder.sqlite"}) {
    if (path.filename() == "folder.sqlite") fs::create_directory(path);
    auto db = SqliteDatabase::open_read_only_elsewhere(path, dir / "copies");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), "unable to open database file: " + path.string());
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder.sqlite"});
}

// A path is handed to SQLite as a URI for some reads; no character of it may act as part of one.
TEST(SqliteDatabase, PathCharactersAreNotReadAsUriParameters) {
  TempDir dir;
#ifdef _WIN32
  const std::string name = "a#b%41&mode=rwc";  // Windows allows no "?" in a name
#else
  const std::string name = "a?mode=rwc&x=%41#b";
#endif
  const fs::path folder = dir / name;
  fs::create_directories(folder);
  Owner owner;
  fs::path path = other_programs_database(folder, Journal::write_ahead_closed, owner);
  const auto before = test::snapshot(folder);
  auto db = SqliteDatabase::open_read_only_elsewhere(path, dir / "copies");
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(rows_of(db.value()), std::vector<std::string>{"in file"});
  EXPECT_EQ(test::snapshot(folder), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

TEST(SqliteDatabase, PrepareFailureNamesQueryAndOffset) {
  TempDir dir;
  auto db = SqliteDatabase::open(dir / "a.sqlite", kCreate);
  ASSERT_TRUE(db.ok()) << db.error();
  auto syntax = db.value().prepare("SELECT origin FROM FROM moz_perms");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error(), "near \"FROM\": syntax error in SELECT origin FROM FROM moz_perms at offset 19");
  // Without a position from SQLite the message stands alone.
  auto missing = db.value().prepare("SELECT origin FROM moz_perms");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no such table: moz_perms");
}

TEST(SqliteDatabase, NotADatabaseGivesSqliteMessage) {
  TempDir dir;
  test::write_file(dir / "junk.sqlite", std::string(4096, 'x'));
  auto db = SqliteDatabase::open(dir / "junk.sqlite", SqliteOpenMode::read_only);
  ASSERT_TRUE(db.ok());
  auto statement = db.value().prepare("SELECT 1 FROM sqlite_master");
  ASSERT_FALSE(statement.ok());
  EXPECT_EQ(statement.error(), "file is not a database");
}

TEST(SqliteDatabase, ColumnReadersAreStrict) {
  TempDir dir;
  auto db = SqliteDatabase::open(dir / "t.sqlite", kCreate);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db.value().execute("CREATE TABLE t(origin, permission);"
                                 "INSERT INTO t VALUES('https://a.example', 1);"
                                 "INSERT INTO t VALUES(NULL, 2.5);"
                                 "INSERT INTO t VALUES(CAST(X'61FF62' AS TEXT), X'0102');").ok());
  auto statement = db.value().prepare("SELECT origin, permission FROM t ORDER BY rowid");
  ASSERT_TRUE(statement.ok());
  auto& rows = statement.value();

  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.column_text(0).value(), "https://a.example");
  EXPECT_EQ(rows.column_int64(1).value(), 1);

  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.column_text(0).error(), "Invalid column type Null at index: 0, name: origin");
  EXPECT_EQ(rows.column_int64(1).error(), "Invalid column type Real at index: 1, name: permission");
  EXPECT_EQ(rows.column_blob_or_null(0).value(), "");

  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.column_text(0).error(),
            "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(rows.column_blob_or_null(1).value(), "\x01\x02");
  EXPECT_EQ(rows.column_blob_or_null(0).error(), "Invalid column type Text at index: 0, name: origin");

  EXPECT_FALSE(rows.step().value());
}

// ---- what a failure met ------------------------------------------------------------------------

struct OutcomeCase {
  const char* name;
  std::function<void(const fs::path& folder)> before;  // shapes the folder; "t.sqlite" is opened after
  SqliteOpenMode mode;
  std::string sql;  // the batch that fails (or not) on the connection
  SqliteOutcome outcome;
  bool held = false;  // another connection is writing to the file meanwhile
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class SqliteOutcomes : public testing::TestWithParam<OutcomeCase> {};

// Each caller decides by the outcome, so every family of failures must land in its own.
TEST_P(SqliteOutcomes, NameWhatTheLastFailureMet) {
  TempDir dir;
  GetParam().before(dir.path());
  std::optional<fixtures::ForeignDatabase> writer;
  if (GetParam().held) writer.emplace(dir / "t.sqlite").execute("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);");
  auto db = SqliteDatabase::open(dir / "t.sqlite", GetParam().mode);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.value().set_busy_timeout(0).ok());
  auto ran = db.value().execute(GetParam().sql);
  EXPECT_EQ(ran.ok(), GetParam().outcome == SqliteOutcome::fine);
  EXPECT_EQ(db.value().last_outcome(), GetParam().outcome) << (ran.ok() ? "" : ran.error());
}

// A table "t" with one row, written by another program.
void one_row(const fs::path& folder) {
  fixtures::ForeignDatabase(folder / "t.sqlite").execute("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
}

// The same file with its table's page overwritten.
void broken_page(const fs::path& folder) {
  one_row(folder);
  std::string bytes = test::read_file(folder / "t.sqlite");
  ASSERT_GT(bytes.size(), 4096u);
  std::fill(bytes.begin() + 4096, bytes.end(), 'x');
  test::write_file(folder / "t.sqlite", bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SqliteOutcomes,
    testing::Values(
        OutcomeCase{"Fine", one_row, SqliteOpenMode::read_write, "SELECT x FROM t", SqliteOutcome::fine},
        OutcomeCase{"Locked", one_row, SqliteOpenMode::read_write, "SELECT x FROM t", SqliteOutcome::busy, true},
        OutcomeCase{"NotADatabase", [](const fs::path& folder) { test::write_file(folder / "t.sqlite", std::string(4096, 'x')); },
                    SqliteOpenMode::read_only, "SELECT 1 FROM sqlite_master", SqliteOutcome::damaged},
        OutcomeCase{"BrokenPage", broken_page, SqliteOpenMode::read_write, "SELECT x FROM t", SqliteOutcome::damaged},
        OutcomeCase{"FileThatCannotBeOpened", one_row, SqliteOpenMode::read_write_create,
                    "ATTACH DATABASE 'no-such-folder/other.sqlite' AS other", SqliteOutcome::unreachable},
        OutcomeCase{"MissingTable", one_row, SqliteOpenMode::read_write, "SELECT y FROM u", SqliteOutcome::other},
        OutcomeCase{"Constraint", one_row, SqliteOpenMode::read_write,
                    "CREATE UNIQUE INDEX one ON t(x); INSERT INTO t VALUES (1)", SqliteOutcome::other},
        OutcomeCase{"ReadOnlyConnection", one_row, SqliteOpenMode::read_only, "INSERT INTO t VALUES (2)",
                    SqliteOutcome::other}),
    [](const auto& info) { return info.param.name; });

// ---- transactions -------------------------------------------------------------------------------

std::vector<std::string> numbers_in(SqliteDatabase& db) {
  std::vector<std::string> seen;
  auto rows = db.prepare("SELECT x FROM t ORDER BY x");
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (!rows.ok()) return seen;
  while (rows.value().step().value()) seen.push_back(std::to_string(rows.value().column_int64(0).value()));
  return seen;
}

struct TransactionCase {
  const char* name;
  std::function<void(SqliteTransaction&)> end;  // what happens to the transaction before it goes
  std::vector<std::string> kept;
};

void PrintTo(const TransactionCase& c, std::ostream* out) { *out << c.name; }

class SqliteTransactions : public testing::TestWithParam<TransactionCase> {};

TEST_P(SqliteTransactions, KeepTheirChangesOnlyWhenCommitted) {
  TempDir dir;
  auto db = SqliteDatabase::open(dir / "t.sqlite", kCreate);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.value().execute("CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
  {
    auto transaction = db.value().begin_transaction();
    ASSERT_TRUE(transaction.ok()) << transaction.error();
    ASSERT_TRUE(db.value().execute("INSERT INTO t VALUES (2);").ok());
    GetParam().end(transaction.value());
  }
  EXPECT_EQ(numbers_in(db.value()), GetParam().kept);
  // Whatever happened, the connection is out of the transaction: a new one can start.
  auto next = db.value().begin_transaction();
  ASSERT_TRUE(next.ok()) << next.error();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SqliteTransactions,
    testing::Values(
        TransactionCase{"Committed", [](SqliteTransaction& t) { ASSERT_TRUE(t.commit().ok()); }, {"1", "2"}},
        TransactionCase{"LeftWithoutCommit", [](SqliteTransaction&) {}, {"1"}},
        TransactionCase{"RolledBack", [](SqliteTransaction& t) { ASSERT_TRUE(t.roll_back().ok()); }, {"1"}},
        TransactionCase{"RolledBackTwice",
                        [](SqliteTransaction& t) {
                          ASSERT_TRUE(t.roll_back().ok());
                          ASSERT_TRUE(t.roll_back().ok());
                          EXPECT_FALSE(t.commit().ok());
                        },
                        {"1"}},
        TransactionCase{"CommittedThenRolledBack",
                        [](SqliteTransaction& t) {
                          ASSERT_TRUE(t.commit().ok());
                          ASSERT_TRUE(t.roll_back().ok());  // nothing left to undo
                        },
                        {"1", "2"}}),
    [](const auto& info) { return info.param.name; });

// A failure that SQLite answers by ending the transaction itself leaves nothing to roll back, and
// nothing to commit.
TEST(SqliteTransaction, EndedBySqliteItself) {
  TempDir dir;
  auto db = SqliteDatabase::open(dir / "t.sqlite", kCreate);
  ASSERT_TRUE(db.value().execute("CREATE TABLE t(x PRIMARY KEY); INSERT INTO t VALUES (1);").ok());
  auto transaction = db.value().begin_transaction();
  ASSERT_TRUE(db.value().execute("INSERT INTO t VALUES (2);").ok());
  ASSERT_FALSE(db.value().execute("INSERT OR ROLLBACK INTO t VALUES (1);").ok());
  auto committed = transaction.value().commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error(), "cannot commit - no transaction is active");
  EXPECT_TRUE(transaction.value().roll_back().ok());
  EXPECT_EQ(numbers_in(db.value()), std::vector<std::string>{"1"});
}

// A commit that a reader's lock keeps out fails and leaves the transaction open, so that it can
// still be rolled back, or committed once the reader is gone.
TEST(SqliteTransaction, CommitKeptOutByAReaderStaysOpen) {
  TempDir dir;
  for (bool commit_later : {false, true}) {
    SCOPED_TRACE(commit_later ? "committed later" : "rolled back");
    auto db = SqliteDatabase::open(dir / "t.sqlite", kCreate);
    ASSERT_TRUE(db.value().execute("DROP TABLE IF EXISTS t; CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
    ASSERT_TRUE(db.value().set_busy_timeout(0).ok());
    auto transaction = db.value().begin_transaction();
    ASSERT_TRUE(db.value().execute("INSERT INTO t VALUES (2);").ok());
    {
      fixtures::ForeignDatabase reader(dir / "t.sqlite");
      reader.execute("BEGIN; SELECT count(*) FROM t;");
      auto committed = transaction.value().commit();
      ASSERT_FALSE(committed.ok());
      EXPECT_EQ(committed.error(), "database is locked");
      EXPECT_EQ(db.value().last_outcome(), SqliteOutcome::busy);
    }
    if (commit_later) {
      ASSERT_TRUE(transaction.value().commit().ok());
    } else {
      ASSERT_TRUE(transaction.value().roll_back().ok());
    }
    EXPECT_EQ(numbers_in(db.value()), commit_later ? (std::vector<std::string>{"1", "2"}) : std::vector<std::string>{"1"});
  }
}

}  // namespace
}  // namespace quillmere
