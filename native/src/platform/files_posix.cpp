// POSIX side of the file layer: O_EXCL for create-new, fsync for the device flush and rename(2),
// which replaces the target atomically.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/os_error.h"

namespace quillmere::platform {
namespace {

Result<WritableFile> open_for_writing(const fs::path& path, int extra_flags, WritableFile (*wrap)(int)) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return wrap(fd);
}

}  // namespace

WritableFile::WritableFile(WritableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WritableFile::~WritableFile() { close(); }

bool WritableFile::is_open() const { return fd_ >= 0; }

Result<bool> WritableFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Result<bool> WritableFile::flush_to_device() {
  if (::fsync(fd_) != 0) return fail(os_error_text(errno));
  return true;
}

void WritableFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<WritableFile> create_new_file(const fs::path& path) {
  return open_for_writing(path, O_EXCL, [](int fd) { return WritableFile(fd); });
}

Result<WritableFile> create_or_truncate_file(const fs::path& path) {
  return open_for_writing(path, O_TRUNC, [](int fd) { return WritableFile(fd); });
}

Result<bool> rename_over(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return true;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace quillmere::platform
#endif
