#include "platform/files.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quillmere {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(PlatformFiles, CreateNewRefusesAnExistingName) {
  TempDir dir;
  auto first = platform::create_new_file(dir / "pending");
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = platform::create_new_file(dir / "pending");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "File exists (os error 17)");
  ASSERT_TRUE(first.value().write_all("abc").ok());
  ASSERT_TRUE(first.value().flush_to_device().ok());
  first.value().close();
  EXPECT_EQ(test::read_file(dir / "pending"), "abc");
}

TEST(PlatformFiles, RenameReplacesTheTarget) {
  TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old and longer");
  ASSERT_TRUE(platform::rename_over(dir / "from", dir / "to").ok());
  EXPECT_EQ(test::read_file(dir / "to"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));
  EXPECT_EQ(platform::rename_over(dir / "from", dir / "to").error(), "No such file or directory (os error 2)");
}

TEST(PlatformFiles, ReplacingContentsLeavesNoSiblingBehind) {
  TempDir dir;
  test::write_file(dir / "map.json", "{\"old\":1}");
  ASSERT_TRUE(platform::replace_file_contents(dir / "map.json", "{}").ok());
  EXPECT_EQ(test::read_file(dir / "map.json"), "{}");
  fs::create_directories(dir / "folder.json/inside");
  EXPECT_EQ(platform::replace_file_contents(dir / "folder.json", "{}").error(), "Is a directory (os error 21)");
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(platform::write_whole_file(dir / "map.json", "x").ok());
  EXPECT_EQ(test::read_file(dir / "map.json"), "x");
}

}  // namespace
}  // namespace quillmere
