#include "sqlite/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Another program's database in write-ahead mode, closed with a row only in its log and no index
// file beside it, as a browser or Windows can leave it.
fs::path database_with_logged_row(const fs::path& folder) {
  fs::path path = folder / "permissions.sqlite";
  {
    auto writer = SqliteDatabase::open(path, kCreate);
    EXPECT_TRUE(writer.ok());
    EXPECT_TRUE(writer.value().execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES ('in file');").ok());
    EXPECT_TRUE(writer.value().execute("PRAGMA wal_checkpoint(TRUNCATE);").ok());
    sqlite3_db_config(writer.value().handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_TRUE(writer.value().execute("INSERT INTO t VALUES ('only in log');").ok());
  }
  fs::remove(folder / "permissions.sqlite-shm");
  return path;
}

TEST(SqliteDatabase, ReadsAnotherProgramsLogWithoutLeavingAFileBesideIt) {
  TempDir dir;
  fs::path path = database_with_logged_row(dir.path());
  const auto before = names_in(dir.path());
  ASSERT_EQ(before, (std::vector<std::string>{"permissions.sqlite", "permissions.sqlite-wal"}));
  const std::string log_before = test::read_file(dir / "permissions.sqlite-wal");
  {
    auto db = SqliteDatabase::open_read_only_elsewhere(path);
    ASSERT_TRUE(db.ok()) << db.error();
    auto rows = db.value().prepare("SELECT x FROM t ORDER BY rowid");
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> seen;
    while (rows.value().step().value()) seen.push_back(rows.value().column_text(0).value());
    EXPECT_EQ(seen, (std::vector<std::string>{"in file", "only in log"}));
    EXPECT_EQ(names_in(dir.path()), before);
  }
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(test::read_file(dir / "permissions.sqlite-wal"), log_before);

  // A missing database still fails with the texts that name its own path.
  fs::path missing = dir / "none.sqlite";
  auto none = SqliteDatabase::open_read_only_elsewhere(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "unable to open database file: " + missing.string());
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
