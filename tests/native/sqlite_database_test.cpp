#include "sqlite/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "folder_snapshot.h"
#include "test_support.h"

namespace quillmere {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

TEST(SqliteDatabase, OpenFailureNamesThePath) {
  TempDir dir;
  fs::path missing = dir / "none.sqlite";
  auto db = SqliteDatabase::open(missing, SQLITE_OPEN_READONLY);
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

// Other programs' databases as a browser or Windows leaves them: the rows are "in file", plus one
// "only in log" when a write-ahead log is left beside the database.
enum class Journal { rollback, write_ahead_without_log, write_ahead_with_log };

fs::path other_programs_database(const fs::path& folder, Journal journal) {
  fs::path path = folder / "permissions.sqlite";
  {
    auto writer = SqliteDatabase::open(path, kCreate);
    EXPECT_TRUE(writer.ok());
    if (journal != Journal::rollback) {
      EXPECT_TRUE(writer.value().execute("PRAGMA journal_mode=WAL;").ok());
    }
    EXPECT_TRUE(writer.value().execute("CREATE TABLE t(x); INSERT INTO t VALUES ('in file');").ok());
    if (journal == Journal::write_ahead_with_log) {
      EXPECT_TRUE(writer.value().execute("PRAGMA wal_checkpoint(TRUNCATE);").ok());
      sqlite3_db_config(writer.value().handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      EXPECT_TRUE(writer.value().execute("INSERT INTO t VALUES ('only in log');").ok());
    }
  }
  fs::remove(folder / "permissions.sqlite-shm");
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

struct ForeignCase {
  const char* name;
  Journal journal;
  std::vector<std::string> folder;  // the files in the database's folder, before the read and after
  std::vector<std::string> rows;
  bool needs_copy;  // read from a private copy, so not at all without a usable temporary folder
};

class ForeignDatabase : public testing::TestWithParam<ForeignCase> {};

// Reading never creates, changes or leaves a file in the other program's folder, nor in the
// temporary folder once the connection is closed; where no private copy can be made, the
// database is not opened in place either.
TEST_P(ForeignDatabase, IsReadWithoutATraceInItsFolder) {
  TempDir dir;
  TempDir temporary;
  fs::path path = other_programs_database(dir.path(), GetParam().journal);
  ASSERT_EQ(names_in(dir.path()), GetParam().folder);
  const auto before = test::snapshot(dir.path());
  {
    test::ScopedTemporaryFolder private_copies(temporary.path());
    auto db = SqliteDatabase::open_read_only_elsewhere(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(rows_of(db.value()), GetParam().rows);
    EXPECT_EQ(names_in(dir.path()), GetParam().folder);
  }
  EXPECT_EQ(test::snapshot(dir.path()), before);
  EXPECT_EQ(names_in(temporary.path()), std::vector<std::string>{});

  // A temporary "folder" that is a file: no copy can be made.
  test::write_file(temporary / "file", "x");
  test::ScopedTemporaryFolder unusable(temporary / "file");
  {
    auto db = SqliteDatabase::open_read_only_elsewhere(path);
    if (GetParam().needs_copy) {
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.error(), "unable to open database file: " + path.string());
    } else {
      ASSERT_TRUE(db.ok()) << db.error();
      EXPECT_EQ(rows_of(db.value()), GetParam().rows);
    }
  }
  EXPECT_EQ(test::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, ForeignDatabase,
    testing::Values(ForeignCase{"RollbackJournal", Journal::rollback, {"permissions.sqlite"}, {"in file"}, false},
                    ForeignCase{"WriteAheadWithoutLog", Journal::write_ahead_without_log, {"permissions.sqlite"},
                                {"in file"}, true},
                    ForeignCase{"WriteAheadWithLog", Journal::write_ahead_with_log,
                                {"permissions.sqlite", "permissions.sqlite-wal"}, {"in file", "only in log"}, true}),
    [](const auto& info) { return info.param.name; });

TEST(SqliteDatabase, ForeignDatabaseThatIsMissingOrNoFileNamesItsPath) {
  TempDir dir;
  for (const fs::path& path : {dir / "none.sqlite", dir / "folder.sqlite"}) {
    if (path.filename() == "folder.sqlite") fs::create_directory(path);
    auto db = SqliteDatabase::open_read_only_elsewhere(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), "unable to open database file: " + path.string());
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder.sqlite"});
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
  auto db = SqliteDatabase::open(dir / "junk.sqlite", SQLITE_OPEN_READONLY);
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

}  // namespace
}  // namespace quillmere
