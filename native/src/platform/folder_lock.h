#pragma once
// An exclusive lock that processes sharing a folder take in turn: flock on the folder itself on
// POSIX; on Windows, where a folder cannot be locked, LockFileEx on a lock file of the given name
// in it. Waits until the lock is free.
#include <filesystem>

namespace quillmere::platform {

class FolderLock {
 public:
  FolderLock(const std::filesystem::path& folder, const char* lock_file_name);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False when the lock file could not be opened or locked.
  bool held() const { return held_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

}  // namespace quillmere::platform
