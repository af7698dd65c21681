#include "backend/data_files.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quillmere {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(DataFolder, CreatedUnderLocalAppDataWithParents) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", (dir / "a/b").string());
  auto folder = ensure_data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), dir / "a/b/Quillmere");
  EXPECT_TRUE(fs::is_directory(folder.value()));
  auto again = ensure_data_folder();  // an existing folder is fine
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), folder.value());
}

TEST(DataFolder, FailuresHaveTheirTexts) {
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_THAT(ensure_data_folder(), test::FailsWith("Local app data is unavailable"));
  }
  TempDir dir;
  test::write_file(dir / "Quillmere", "a file in the way");
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  auto blocked = ensure_data_folder();
  ASSERT_FALSE(blocked.ok());
  EXPECT_THAT(blocked, test::FailsWith(test::file_in_place_of_folder_text()));
}

TEST(DataFolder, EmptyValueMeansRelativeFolder) {
  TempDir dir;
  auto previous = fs::current_path();
  fs::current_path(dir.path());
  ScopedEnv local("LOCALAPPDATA", "");
  auto folder = ensure_data_folder();
  fs::current_path(previous);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value(), fs::path("Quillmere"));
  EXPECT_TRUE(fs::is_directory(dir / "Quillmere"));
}

TEST(Clock, NeverNegative) {
  using namespace std::chrono;
  EXPECT_EQ(unix_ms_at(system_clock::time_point(milliseconds(-86400000))), 0);
  EXPECT_EQ(unix_ms_at(system_clock::time_point(microseconds(1700000000123999))), 1700000000123);
  EXPECT_GT(now_unix_ms(), 1700000000000);
}

TEST(ReadJsonFile, ReadsOneValueOrReportsWhy) {
  TempDir dir;
  test::write_file(dir / "ok.json", "{\"a\":[1]}\n\n");
  test::write_file(dir / "letter.json", "{\"a\":[1]}\nx");
  test::write_file(dir / "empty.json", "");
  test::write_file(dir / "number.json", "42");
  EXPECT_TRUE(json_equal_strict(read_json_file(dir / "ok.json").value(), Json{{"a", Json::array({1u})}}));
  EXPECT_THAT(read_json_file(dir / "letter.json"), test::FailsWith("trailing characters at line 2 column 1"));
  EXPECT_THAT(read_json_file(dir / "empty.json"), test::FailsWith("EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(read_json_file(dir / "number.json").value(), Json(42u));
  EXPECT_THAT(read_json_file(dir / "missing.json"), test::FailsWith(test::os_error_text(test::file_not_found)));
  EXPECT_THAT(read_json_file(dir.path()), test::FailsWith(test::os_error_text(test::is_a_directory)));
}

}  // namespace
}  // namespace quillmere
