// POSIX side of the file layer: O_EXCL for create-new, fdatasync for the device flush and
// rename(2), which replaces the target atomically.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/read_pieces.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace quillmere::platform {
namespace {

Result<WritableFile> open_for_writing(const fs::path& path, int extra_flags, std::optional<unsigned> permissions,
                                      WritableFile (*wrap)(OpenFile)) {
  // Created with no more access than asked for, so that no reader gets in before the fchmod.
  const mode_t mode = permissions ? static_cast<mode_t>(*permissions) : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, mode);
  if (fd < 0) return fail(os_error_text(errno));
  // The umask may have taken bits away at creation, and an existing file keeps its own mode; a
  // failure here can only leave a file of ours with less access than meant, so it is not fatal.
  if (permissions) (void)::fchmod(fd, mode);
  return wrap(OpenFile(fd));
}

}  // namespace

void OpenFileTraits::close(int fd) { ::close(fd); }

Result<void> WritableFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void WritableFile::start_write_back() {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(file_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// fdatasync also writes the size and the place of the data, which is all a reader needs; times and
// the like are left to the system.
Result<void> WritableFile::flush_to_device() {
  if (::fdatasync(file_.get()) != 0) return fail(os_error_text(errno));
  return {};
}

std::optional<unsigned> file_permissions(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 0777);
}

Result<WritableFile> create_new_file(const fs::path& path, std::optional<unsigned> permissions) {
  return open_for_writing(path, O_EXCL, permissions, [](OpenFile file) { return WritableFile(std::move(file)); });
}

Result<WritableFile> create_or_truncate_file(const fs::path& path, std::optional<unsigned> permissions) {
  return open_for_writing(path, O_TRUNC, permissions, [](OpenFile file) { return WritableFile(std::move(file)); });
}

Result<void> rename_over(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

// Another process's open file, with whatever sharing, never keeps rename(2) from replacing a name:
// the holder keeps the file it opened and the name moves on. The errors rename(2) gives do not go
// away by themselves within a second, so there is nothing to wait for.
Result<void> rename_fresh_file_over(const fs::path& from, const fs::path& to, const PauseBeforeRetry&) {
  return rename_over(from, to);
}

Result<void> sync_folder(const fs::path& folder) {
  OpenFile opened(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return fail(os_error_text(errno));
  if (::fsync(opened.get()) != 0) return fail(os_error_text(errno));
  return {};
}

namespace {

// A descriptor open for reading, closed when the object goes away.
struct ReadableFile {
  OpenFile fd;
  struct stat info {};
};

Result<void> open_for_reading(const fs::path& path, ReadableFile& file) {
  // Opening without waiting: a pipe with no writer would otherwise hold the open itself.
  file.fd = OpenFile(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd.valid()) return fail(os_error_text(errno));
  if (::fstat(file.fd.get(), &file.info) == 0 && !S_ISREG(file.info.st_mode) && !S_ISDIR(file.info.st_mode)) {
    return fail(path_text(path) + " is not a regular file, so it was not read.");
  }
  return {};
}

// Reads what is there up to the size asked for, or until the file ends.
Result<std::size_t> read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

}  // namespace

Result<bool> file_holds(const fs::path& path, std::string_view expected) {
  ReadableFile file;
  RETURN_ON_FAILURE(open_for_reading(path, file));
  if (S_ISREG(file.info.st_mode) && static_cast<std::uintmax_t>(file.info.st_size) != expected.size()) return false;
  return pieces_match([&file](char* into, std::size_t size) { return read_some(file.fd.get(), into, size); }, expected);
}

Result<std::string_view> read_regular_file_into(const fs::path& path, std::string& room) {
  ReadableFile file;
  RETURN_ON_FAILURE(open_for_reading(path, file));
  const std::size_t hint =
      S_ISREG(file.info.st_mode) && file.info.st_size > 0 ? static_cast<std::size_t>(file.info.st_size) : 0;
  return read_pieces_into([&file](char* into, std::size_t size) { return read_some(file.fd.get(), into, size); }, hint,
                          room);
}

namespace {

// flock, not fcntl: its locks belong to the open file, so two threads of one process also exclude
// each other, and closing some other descriptor of the file does not drop it. False when another
// holder has it.
Result<bool> lock_without_waiting(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return fail(os_error_text(errno));
  }
  return true;
}

// Whether the path still names the open file: a file removed, or removed and made again, between
// its opening and its locking is not the one the lock protects.
bool path_names(const fs::path& path, int fd) {
  struct stat open_file {}, at_path {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &at_path) == 0 &&
         open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

}  // namespace

Result<std::optional<FileLock>> try_lock_file(const fs::path& path) {
  OpenFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return fail(os_error_text(errno));
  auto taken = lock_without_waiting(file.get());
  return FileLock::if_taken(std::move(file), std::move(taken));
}

Result<LockedNewFile> create_new_locked_file(const fs::path& path, std::optional<unsigned> permissions) {
  auto created = create_new_file(path, permissions);
  RETURN_ON_FAILURE(created);
  LockedNewFile locked{std::move(created).value(), FileLock()};
  // A second descriptor of the same open file keeps the lock once the writing one is closed.
  OpenFile lock_file(::fcntl(locked.file.file_.get(), F_DUPFD_CLOEXEC, 0));
  if (!lock_file.valid()) return fail(os_error_text(errno));
  const int lock_fd = lock_file.get();
  locked.lock = FileLock(std::move(lock_file));
  auto taken = lock_without_waiting(lock_fd);
  RETURN_ON_FAILURE(taken);
  // Between the creation and the lock another process may have found the file unlocked and
  // removed it as a dead writer's; then the name is no longer ours to write or move.
  if (!taken.value() || !path_names(path, lock_fd)) return fail(os_error_text(EEXIST));
  return locked;
}

Result<std::optional<FileLock>> try_lock_existing_file(const fs::path& path) {
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return fail(os_error_text(errno));
  auto taken = lock_without_waiting(file.get());
  if (taken.ok() && taken.value() && !path_names(path, file.get())) return std::optional<FileLock>();
  return FileLock::if_taken(std::move(file), std::move(taken));
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace quillmere::platform
#endif
