/*
 * Checks that collecting Firefox groups turns each profile folder holding a permissions.sqlite
 * file into one read-only group of notification senders. The FirefoxProfiles fixture builds
 * profile folders under the test machine's roaming folder with write_database; each test then
 * calls collect_firefox_groups and compares the JSON it returns. The tests cover which rows count,
 * the order of groups, a missing profiles folder, and reading a write-ahead database without
 * changing the profile folder. They also check that any read failure becomes the group's error
 * with no senders, and that a folder name that is no UTF-8 still gives a group.
 */
#include "backend/firefox/inventory.h"

#include <gtest/gtest.h>

#include <vector>

#include "browser_fixture.h"
#include "folder_snapshot.h"
#include "foreign_database.h"

namespace quillmere {
namespace {

using test::BrowserMachine;

class FirefoxProfiles : public BrowserMachine {
 protected:
  // Nothing exists here until write_database creates a profile folder, which the no-profiles test
  // relies on.
  fs::path profiles = roaming / "Mozilla/Firefox/Profiles";

  // A permission database with the browser's table and the given rows (SQL values).
  fs::path write_database(const std::string& folder, const std::string& rows) {
    fs::create_directories(profiles / folder);
    fs::path path = profiles / folder / "permissions.sqlite";
    auto db = SqliteDatabase::open(path, SqliteOpenMode::read_write_create);
    EXPECT_TRUE(db.ok());
    // Inserted rows name only origin, type and permission, so the other columns stay NULL; with
    // empty rows the table is created empty.
    auto made = db.value().execute(
        "CREATE TABLE moz_perms (id INTEGER PRIMARY KEY, origin TEXT, type TEXT, permission INTEGER,"
        " expireType INTEGER, expireTime INTEGER, modificationTime INTEGER);" +
        (rows.empty() ? std::string() : "INSERT INTO moz_perms (origin, type, permission) VALUES " + rows + ";"));
    EXPECT_TRUE(made.ok()) << made.error();
    return path;
  }
};

// Only desktop-notification rows with permission 1 (enabled) or 2 (disabled) become senders, in
// row order with duplicates kept: the permission 3 row and the geo row are dropped, and the
// repeated a.example row appears twice.
TEST_F(FirefoxProfiles, NotificationRowsBecomeReadOnlySenders) {
  write_database("abcd.default-release",
                 "('https://a.example', 'desktop-notification', 1),"
                 "('https://b.example', 'desktop-notification', 2),"
                 "('https://a.example', 'desktop-notification', 1),"
                 "('https://c.example', 'desktop-notification', 3),"
                 "('https://d.example', 'geo', 1),"
                 "('https://x.example:8443/p\xC3\xA4th', 'desktop-notification', 2)");
  Json groups = collect_firefox_groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(write_json(groups[0]),
            "{\"browser\":\"Firefox\",\"error\":null,\"id\":\"Firefox:abcd.default-release\",\"kind\":\"browser\","
            "\"name\":\"Firefox \xE2\x80\x94 abcd.default-release\",\"note\":\"Website permissions are visible. "
            "Change them in Firefox Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Notifications.\","
            "\"senders\":["
            "{\"enabled\":true,\"id\":\"https://a.example\",\"name\":\"https://a.example\",\"settingSource\":\"explicit\"},"
            "{\"enabled\":false,\"id\":\"https://b.example\",\"name\":\"https://b.example\",\"settingSource\":\"explicit\"},"
            "{\"enabled\":true,\"id\":\"https://a.example\",\"name\":\"https://a.example\",\"settingSource\":\"explicit\"},"
            "{\"enabled\":false,\"id\":\"https://x.example:8443/p\xC3\xA4th\",\"name\":\"https://x.example:8443/p\xC3\xA4th\","
            "\"settingSource\":\"explicit\"}],\"supported\":false}");
}

TEST_F(FirefoxProfiles, OnlyFoldersHoldingADatabaseFileCountInListingOrder) {
  write_database("P1", "");
  write_database("P2", "('https://a.example', 'desktop-notification', 1)");
  write_database("P0", "");
  // Neither a folder without the file nor one where permissions.sqlite is itself a folder gives a
  // group, and neither does the loose installs.ini.
  fs::create_directories(profiles / "NoDatabase");
  fs::create_directories(profiles / "DatabaseIsFolder/permissions.sqlite");
  test::write_file(profiles / "installs.ini", "[x]");

  // The expected order comes from the same directory listing, so groups follow the filesystem's
  // order, not a sorted one (P1, P2, P0 were created out of order).
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(profiles)) {
    std::string name = entry.path().filename().string();
    if (name == "P0" || name == "P1" || name == "P2") listing.push_back("Firefox:" + name);
  }
  std::vector<std::string> ids;
  Json groups = collect_firefox_groups();
  for (const Json& group : groups) ids.push_back(group["id"]);
  EXPECT_EQ(ids, listing);
  for (const Json& group : groups) {
    EXPECT_EQ(group["error"], nullptr);
    EXPECT_EQ(group["supported"], false);
    EXPECT_FALSE(group.contains("process"));
  }
}

TEST_F(FirefoxProfiles, NoProfilesFolderGivesNoGroups) {
  EXPECT_EQ(collect_firefox_groups(), Json::array());
  test::ScopedEnv unset("APPDATA", std::nullopt);
  EXPECT_EQ(collect_firefox_groups(), Json::array());
}

// Firefox keeps its permissions in write-ahead mode, with a log and its index beside the database
// while it runs and none after a clean exit; a crash can leave the log alone. Reading any of these
// leaves the profile folder exactly as it was (but for the index, which readers share) and the
// temporary folder empty. Only a log without its index is read from a copy, in our data folder, so
// only that one depends on the data folder being usable.
TEST_F(FirefoxProfiles, ReadingLeavesTheProfileFolderAsItWas) {
  test::TempDir temporary;
  test::ScopedTemporaryFolder temporary_folder(temporary.path());
  fs::path path = write_database("P", "('https://a.example', 'desktop-notification', 1)");
  enum class Firefox { exited, running, crashed };
  for (Firefox firefox : {Firefox::exited, Firefox::running, Firefox::crashed}) {
    SCOPED_TRACE(static_cast<int>(firefox));
    // Each round starts without a data folder, so the existence check below shows whether this
    // round made one.
    fs::remove_all(data_folder());
    std::optional<fixtures::ForeignDatabase> running;
    {
      fixtures::ForeignDatabase& owner = running.emplace(path);
      // Deleting the log row and truncating the log at the start resets the database to one row
      // with an empty log, whatever the previous round left.
      owner.execute("PRAGMA journal_mode=WAL; DELETE FROM moz_perms WHERE origin = 'https://log.example';");
      owner.execute("PRAGMA wal_checkpoint(TRUNCATE);");
      // The inserted row lives only in the log, so a reader sees two rows only if it reads the log
      // too.
      if (firefox != Firefox::exited) {
        owner.keep_log_on_close();
        owner.execute("INSERT INTO moz_perms (origin, type, permission) "
                      "VALUES ('https://log.example', 'desktop-notification', 2)");
      }
      // In the running case the optional keeps the connection open until the end of this loop
      // body, so the log and index stay in use while groups are collected.
      if (firefox != Firefox::running) running.reset();
    }
    // Removing the index after close leaves a crashed profile's state: a log without its index.
    if (firefox != Firefox::running) fs::remove(profiles / "P/permissions.sqlite-shm");
    auto before = test::snapshot(profiles / "P");
    // The index is left out of both snapshots because readers share it and may change it.
    before.erase("permissions.sqlite-shm");
    const std::size_t rows = firefox == Firefox::exited ? 1u : 2u;

    for (bool data_folder_usable : {true, false}) {
      SCOPED_TRACE(data_folder_usable ? "data folder usable" : "a file in the data folder's place");
      // A plain file where the data folder should be makes any copy into it fail.
      if (!data_folder_usable) test::write_file(data_folder(), "in the way");
      Json groups = collect_firefox_groups();
      ASSERT_EQ(groups.size(), 1u);
      // Only the crashed case reads from a copy, so only it fails when the data folder is
      // unusable, and then every row is dropped.
      if (data_folder_usable || firefox != Firefox::crashed) {
        EXPECT_EQ(groups[0]["error"], nullptr);
        EXPECT_EQ(groups[0]["senders"].size(), rows);
      } else {
        EXPECT_EQ(groups[0]["error"], "Cannot copy " + path.string() + " into " +
                                          platform::path_text(platform::join_path(data_folder(), "read-copies")) +
                                          " to read it: " + test::file_in_place_of_folder_text());
        EXPECT_EQ(groups[0]["senders"], Json::array());
      }
      auto after = test::snapshot(profiles / "P");
      after.erase("permissions.sqlite-shm");
      EXPECT_EQ(after, before);
      EXPECT_TRUE(fs::is_empty(temporary.path()));
      // The data folder exists afterwards only as the blocking file, or as the copy folder made
      // for a crashed profile.
      EXPECT_EQ(fs::exists(data_folder()), !data_folder_usable || firefox == Firefox::crashed);
      fs::remove_all(data_folder());
    }
  }
}

struct ProfileFailure {
  const char* label;
  std::string rows;  // SQL values, or "!" followed by raw file bytes, or "?" + SQL run on an empty database
  std::string error;
};

// Lets gtest print a case by its label in failure messages.
inline void PrintTo(const ProfileFailure& c, std::ostream* out) { *out << c.label; }

class FirefoxFailures : public FirefoxProfiles, public ::testing::WithParamInterface<ProfileFailure> {};

TEST_P(FirefoxFailures, FailureBecomesTheGroupsErrorAndDropsEveryRow) {
  const std::string& rows = GetParam().rows;
  // A leading "!" writes the bytes straight into the file, "?" runs SQL on an empty database
  // without the fixture's table, and anything else adds rows after one valid row.
  if (rows.starts_with("!")) {
    test::write_file(profiles / "P/permissions.sqlite", rows.substr(1));
  } else if (rows.starts_with("?")) {
    fs::create_directories(profiles / "P");
    auto db = SqliteDatabase::open(profiles / "P/permissions.sqlite", SqliteOpenMode::read_write_create);
    ASSERT_TRUE(db.value().execute(rows.substr(1)).ok());
  } else {
    // The valid row placed first shows that one bad row drops every sender, not just itself.
    write_database("P", "('https://ok.example', 'desktop-notification', 1)," + rows);
  }
  Json groups = collect_firefox_groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["error"], GetParam().error);
  EXPECT_EQ(groups[0]["senders"], Json::array());
  EXPECT_EQ(groups[0]["supported"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirefoxFailures,
    ::testing::Values(
        ProfileFailure{"NullOrigin", "(NULL, 'desktop-notification', 2)",
                       "Invalid column type Null at index: 0, name: origin"},
        ProfileFailure{"PermissionAsReal",
                       "?CREATE TABLE moz_perms(origin, type, permission);"
                       "INSERT INTO moz_perms VALUES('https://a.example', 'desktop-notification', 1.0);",
                       "Invalid column type Real at index: 1, name: permission"},
        ProfileFailure{"OriginAsBlob", "(X'68747470', 'desktop-notification', 1)",
                       "Invalid column type Blob at index: 0, name: origin"},
        ProfileFailure{"OriginNotUtf8", "(CAST(X'6869FF' AS TEXT), 'desktop-notification', 1)",
                       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 2"},
        ProfileFailure{"NotADatabase", "!" + std::string(4096, 'x'), "file is not a database"},
        ProfileFailure{"NoPermissionTable", "?CREATE TABLE other(x);", "no such table: moz_perms"},
        ProfileFailure{"MissingColumn", "?CREATE TABLE moz_perms(origin, permission);",
                       "no such column: type in SELECT origin, permission FROM moz_perms WHERE "
                       "type='desktop-notification' AND permission IN (1,2) at offset 47"}));

TEST_F(FirefoxProfiles, FolderNameThatIsNoUtf8) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16, so a folder name cannot hold bytes that are no UTF-8";
#endif
  // SQLite takes only UTF-8 paths, so the database is made elsewhere and moved in.
  fs::path made = write_database("P", "");
  fs::create_directories(profiles / "P\xFF");
  fs::rename(made, profiles / "P\xFF" / "permissions.sqlite");
  fs::remove(profiles / "P");
  Json groups = collect_firefox_groups();
  ASSERT_EQ(groups.size(), 1u);
  // The undecodable byte is replaced in the group's id, and the group carries an "Invalid path"
  // error naming the replaced path instead of being dropped.
  EXPECT_EQ(groups[0]["id"], "Firefox:P\xEF\xBF\xBD");
  EXPECT_EQ(groups[0]["error"],
            "Invalid path: " + (profiles / "P\xEF\xBF\xBD" / "permissions.sqlite").string());
}

}  // namespace
}  // namespace quillmere
