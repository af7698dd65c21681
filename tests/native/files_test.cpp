#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ios>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// A file created in place of another, or as its copy, gets that file's mode exactly, even where the
// umask would take bits away or an existing file of the name has another mode.
TEST(PlatformFiles, NewFilesTakeTheModeAskedFor) {
  TempDir dir;
  test::write_file(dir / "original", "x");
  ASSERT_EQ(::chmod((dir / "original").c_str(), 0640), 0);
  test::write_file(dir / "existing", "old");
  ASSERT_EQ(::chmod((dir / "existing").c_str(), 0666), 0);
  const auto permissions = platform::file_permissions(dir / "original");
  ASSERT_EQ(permissions, std::optional<unsigned>(0640));
  EXPECT_EQ(platform::file_permissions(dir / "missing"), std::nullopt);

  const mode_t old_umask = ::umask(077);
  auto created = platform::create_new_file(dir / "new", permissions);
  auto truncated = platform::create_or_truncate_file(dir / "existing", permissions);
  auto plain = platform::create_new_file(dir / "plain");
  ::umask(old_umask);
  ASSERT_TRUE(created.ok() && truncated.ok() && plain.ok());
  EXPECT_EQ(platform::file_permissions(dir / "new"), std::optional<unsigned>(0640));
  EXPECT_EQ(platform::file_permissions(dir / "existing"), std::optional<unsigned>(0640));
  // Without a mode asked for, the umask applies as for any new file.
  EXPECT_EQ(platform::file_permissions(dir / "plain"), std::optional<unsigned>(0600));
}
#endif

TEST(PlatformFiles, RenameReplacesTheTarget) {
  TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old and longer");
  ASSERT_TRUE(platform::rename_over(dir / "from", dir / "to").ok());
  EXPECT_EQ(test::read_file(dir / "to"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));
  EXPECT_EQ(platform::rename_over(dir / "from", dir / "to").error(), test::os_error_text(test::file_not_found));
}

// Another program's open handle on the file being replaced, as a browser or a reader holds it.
class HeldOpen {
 public:
#ifdef _WIN32
  HeldOpen(const fs::path& path, DWORD sharing)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::string read_all() const {
    char buffer[256];
    DWORD read = 0;
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    return ReadFile(handle_, buffer, sizeof buffer, &read, nullptr) ? std::string(buffer, read) : "unreadable";
  }

 private:
  HANDLE handle_;
#else
  explicit HeldOpen(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~HeldOpen() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  std::string read_all() const {
    char buffer[256];
    ssize_t read = ::pread(fd_, buffer, sizeof buffer, 0);
    return read >= 0 ? std::string(buffer, static_cast<std::size_t>(read)) : "unreadable";
  }

 private:
  int fd_;
#endif
};

#ifdef _WIN32
// Windows documents access denied for a replacement whose target is open, and a sharing violation
// for a file to be moved that is open without deletion shared; wine 8 answers the same.
bool refused_as_held(const std::string& error) {
  return error == platform::os_error_text(ERROR_ACCESS_DENIED) || error == platform::os_error_text(ERROR_SHARING_VIOLATION);
}
#endif

// POSIX: a reader keeps the old bytes and the name gets the new ones at once. Windows: a file that
// another program holds open cannot be replaced, even when it lets others delete it; the change
// fails with the system's text and both files stay as they were.
TEST(PlatformFiles, RenameOverAFileHeldOpenBySomeoneElse) {
  TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old");
#ifdef _WIN32
  for (DWORD sharing : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(sharing);
    HeldOpen holder(dir / "to", sharing);
    ASSERT_TRUE(holder.open());
    const std::string error = platform::rename_over(dir / "from", dir / "to").error();
    EXPECT_TRUE(refused_as_held(error)) << error;
    EXPECT_EQ(test::read_file(dir / "to"), "old");
    EXPECT_EQ(test::read_file(dir / "from"), "new");
    EXPECT_EQ(holder.read_all(), "old");
  }
#else
  HeldOpen holder(dir / "to");
  ASSERT_TRUE(holder.open());
  ASSERT_TRUE(platform::rename_over(dir / "from", dir / "to").ok());
  EXPECT_EQ(test::read_file(dir / "to"), "new");
  EXPECT_EQ(holder.read_all(), "old");
#endif
}

#ifdef _WIN32
// The ways a scanner may hold one of the two files for a moment: the fresh file without letting
// others delete it, or the file it replaces in any way at all.
struct HeldFile {
  const char* label;
  const char* name;
  DWORD sharing;
};
const std::vector<HeldFile> kHeldFiles = {
    {"fresh file, deletion not shared", "from", FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"replaced file, nothing shared", "to", 0},
    {"replaced file, everything shared", "to", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

// The holder lets go at the first wait, without the test sleeping: the next try moves the file.
TEST(PlatformFiles, FreshFileRenameWaitsForAHolderThatLetsGo) {
  for (const HeldFile& held : kHeldFiles) {
    SCOPED_TRACE(held.label);
    TempDir dir;
    test::write_file(dir / "from", "new");
    test::write_file(dir / "to", "old");
    std::optional<HeldOpen> holder(std::in_place, dir / held.name, held.sharing);
    ASSERT_TRUE(holder->open());
    int pauses = 0;
    auto moved = platform::rename_fresh_file_over(dir / "from", dir / "to", [&](std::chrono::milliseconds) {
      ++pauses;
      holder.reset();
    });
    EXPECT_THAT(moved, test::Succeeds());
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(test::read_file(dir / "to"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));
  }
}

// A holder that keeps the file, as a running browser does: the rename gives up after a second or
// two of short waits, with the system's text, and both files stay as they were. Whoever lets go
// only far later is not waited for.
TEST(PlatformFiles, FreshFileRenameGivesUpOnAHolderThatStays) {
  for (const HeldFile& held : kHeldFiles) {
    SCOPED_TRACE(held.label);
    TempDir dir;
    test::write_file(dir / "from", "new");
    test::write_file(dir / "to", "old");
    std::optional<HeldOpen> holder(std::in_place, dir / held.name, held.sharing);
    ASSERT_TRUE(holder->open());
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds longest{0};
    auto moved = platform::rename_fresh_file_over(dir / "from", dir / "to", [&](std::chrono::milliseconds wait) {
      waited += wait;
      longest = std::max(longest, wait);
      if (waited > std::chrono::seconds(10)) holder.reset();
    });
    EXPECT_THAT(moved, test::FailsWith(::testing::Truly(refused_as_held)));
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_LE(waited, std::chrono::seconds(2));
    EXPECT_LE(longest, std::chrono::milliseconds(250));
    holder.reset();
    EXPECT_EQ(test::read_file(dir / "to"), "old");
    EXPECT_EQ(test::read_file(dir / "from"), "new");
  }
  // The same with the waits really waited.
  TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old");
  std::optional<HeldOpen> holder(std::in_place, dir / "to", 0);
  ASSERT_TRUE(holder->open());
  EXPECT_THAT(platform::rename_fresh_file_over(dir / "from", dir / "to"), test::FailsWith(::testing::Truly(refused_as_held)));
  holder.reset();
  EXPECT_EQ(test::read_file(dir / "to"), "old");
}
#endif

// Nothing that waiting mends: the rename fails at the first try with the system's text.
TEST(PlatformFiles, FreshFileRenameFailsAtOnceOnOtherErrors) {
  struct Case {
    const char* label;
    const char* from;
    const char* to;
    test::OsError error;
  };
  const std::vector<Case> cases = {
      {"fresh file missing", "missing", "to", test::file_not_found},
      {"target folder missing", "from", "missing/to", test::path_not_found},
  };
  TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int pauses = 0;
    auto moved = platform::rename_fresh_file_over(dir / c.from, dir / c.to, [&](std::chrono::milliseconds) { ++pauses; });
    EXPECT_THAT(moved, test::FailsWith(test::os_error_text(c.error)));
    EXPECT_EQ(pauses, 0);
  }
  // On POSIX a fresh file's rename is rename_over: it never waits, and an open file is no obstacle.
#ifndef _WIN32
  HeldOpen holder(dir / "to");
  int pauses = 0;
  EXPECT_THAT(platform::rename_fresh_file_over(dir / "from", dir / "to", [&](std::chrono::milliseconds) { ++pauses; }),
              test::Succeeds());
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(test::read_file(dir / "to"), "new");
#endif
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

// The comparison reads in pieces: a difference in any piece, and a length that differs by one
// byte either way, must show; so must the very end of the last piece.
struct HoldsCase {
  const char* label;
  std::string on_disk;
  std::string expected;
  bool holds;
};

TEST(PlatformFiles, FileHoldsExactlyTheBytes) {
  const std::string large(200 * 1024 + 7, 'a');
  const auto with_byte = [&](std::size_t at) { return std::string(large).replace(at, 1, "b"); };
  const std::vector<HoldsCase> cases = {
      {"same", large, large, true},
      {"first piece differs", large, with_byte(10), false},
      {"last byte differs", large, with_byte(large.size() - 1), false},
      {"file one byte shorter", large.substr(1), large, false},
      {"file one byte longer", large + "a", large, false},
      {"both empty", "", "", true},
      {"file empty", "", "a", false},
  };
  TempDir dir;
  for (const HoldsCase& c : cases) {
    test::write_file(dir / "file", c.on_disk);
    auto holds = platform::file_holds(dir / "file", c.expected);
    ASSERT_TRUE(holds.ok()) << c.label << ": " << holds.error();
    EXPECT_EQ(holds.value(), c.holds) << c.label;
  }
}

TEST(PlatformFiles, FileHoldsFailsWhereNothingCanBeRead) {
  TempDir dir;
  auto missing = platform::file_holds(dir / "missing", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
  // A folder is not a file that differs: the failure is the system's.
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(platform::file_holds(dir / "folder", "").ok());
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(platform::file_holds(dir / "pipe", "").error(),
            (dir / "pipe").string() + " is not a regular file, so it was not read.");
#endif
}

// One room read into again and again: each answer is exactly its file, whether the room is larger,
// smaller or absent, and a failed read leaves the next one sound.
TEST(PlatformFiles, ReadingIntoOneRoomGivesEachFileWhole) {
  TempDir dir;
  const std::vector<std::string> contents = {std::string(200 * 1024 + 7, 'a'), "{}", "", std::string(300 * 1024, 'b'),
                                             "x"};
  std::string room;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const fs::path path = dir / ("file" + std::to_string(i));
    test::write_file(path, contents[i]);
    auto read = platform::read_regular_file_into(path, room);
    ASSERT_TRUE(read.ok()) << i << ": " << read.error();
    EXPECT_EQ(read.value(), contents[i]) << i;
    EXPECT_FALSE(platform::read_regular_file_into(dir / "missing", room).ok());
    EXPECT_EQ(platform::read_regular_file(path).value(), contents[i]) << i;
  }
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(platform::read_regular_file_into(dir / "pipe", room).error(),
            (dir / "pipe").string() + " is not a regular file, so it was not read.");
#endif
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
