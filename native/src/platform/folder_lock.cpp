/*
 * Holds an exclusive lock tied to a folder for the object's lifetime. On Windows it opens or
 * creates the named file inside the folder and locks every byte of it. On POSIX it takes flock on
 * a descriptor for the folder itself. Both paths wait until the lock is free, and a failed open or
 * lock leaves held() false.
 */
#include "platform/folder_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quillmere::platform {

#ifdef _WIN32
FolderLock::FolderLock(const std::filesystem::path& folder, const char* lock_file_name) {
  const std::filesystem::path file = folder / lock_file_name;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  handle_ = handle;
  OVERLAPPED whole{};
  // Offset 0 with length MAXDWORD:MAXDWORD spans the whole file, and without
  // LOCKFILE_FAIL_IMMEDIATELY the call blocks.
  held_ = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

FolderLock::~FolderLock() {
  if (handle_ == nullptr) return;
  if (held_) {
    OVERLAPPED whole{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  }
  CloseHandle(static_cast<HANDLE>(handle_));
}
#else
FolderLock::FolderLock(const std::filesystem::path& folder, const char*) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // A signal interrupting the wait sets EINTR and is retried; other errors end with held_ false.
  while (!(held_ = ::flock(fd_, LOCK_EX) == 0) && errno == EINTR) {
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}
#endif

}  // namespace quillmere::platform
