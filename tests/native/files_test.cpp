#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>

#include "platform/os_error.h"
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
  EXPECT_EQ(second.error(), test::os_error_text(test::already_exists));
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
  EXPECT_EQ(platform::rename_over(dir / "from", dir / "to").error(), test::os_error_text(test::file_not_found));
}

TEST(PlatformFiles, ReplacingContentsLeavesNoSiblingBehind) {
  TempDir dir;
  test::write_file(dir / "map.json", "{\"old\":1}");
  ASSERT_TRUE(platform::replace_file_contents(dir / "map.json", "{}").ok());
  EXPECT_EQ(test::read_file(dir / "map.json"), "{}");
  fs::create_directories(dir / "folder.json/inside");
  EXPECT_EQ(platform::replace_file_contents(dir / "folder.json", "{}").error(), test::os_error_text(test::is_a_directory));
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(platform::write_whole_file(dir / "map.json", "x").ok());
  EXPECT_EQ(test::read_file(dir / "map.json"), "x");
}

// A file standing where a folder should be is reported with the system's own code for it: a
// generic errno value would be described by Windows as an unrelated error of the same number.
TEST(PlatformErrors, CodesBecomeTheSystemsTextWithTheirNumber) {
  EXPECT_EQ(platform::already_exists_error().category(), std::system_category());
#ifdef _WIN32
  EXPECT_EQ(platform::error_code_text(platform::already_exists_error()), platform::os_error_text(183));
  EXPECT_TRUE(platform::error_code_text(platform::already_exists_error()).ends_with(" (os error 183)"));
  // The C library's errno values are no system codes there: their message alone.
  const std::error_code errno_value = std::make_error_code(std::errc::not_a_directory);
  EXPECT_EQ(platform::error_code_text(errno_value), errno_value.message());
#else
  EXPECT_EQ(platform::error_code_text(platform::already_exists_error()), "File exists (os error 17)");
  EXPECT_EQ(platform::error_code_text({EACCES, std::system_category()}), "Permission denied (os error 13)");
  EXPECT_EQ(platform::error_code_text(std::make_error_code(std::errc::not_a_directory)), "Not a directory (os error 20)");
#endif
  const std::error_code other = std::make_error_code(std::io_errc::stream);
  EXPECT_EQ(platform::error_code_text(other), other.message());
}

}  // namespace
}  // namespace quillmere
