#include "inventory/sqlite_database.h"

#include <gtest/gtest.h>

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
