#pragma once
// The file operations that a safe rewrite of someone else's file needs and that the standard
// library does not offer: creating a file only when none exists, flushing it to the device,
// renaming over an existing file in one step and giving a new file the access of the one it
// replaces. Failures come out as the system's error text.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/unique_handle.h"

namespace quillmere::platform {

namespace fs = std::filesystem;

struct LockedNewFile;

// A file open for writing; closed when the object goes away. Moved, never copied.
class WritableFile {
 public:
  WritableFile() = default;

  bool is_open() const { return file_.valid(); }
  Result<void> write_all(std::string_view bytes);
  // Has the system start writing the data written so far to the device without waiting for it, so
  // that a later flush_to_device finds the work done or under way. A hint only: where the system
  // offers no such call nothing happens, and the flush still does all of it.
  void start_write_back();
  // Pushes the data, and what the system needs to read it back, through the system's caches to the
  // storage device.
  Result<void> flush_to_device();
  void close() { file_.reset(); }

 private:
  friend Result<WritableFile> create_new_file(const fs::path& path, std::optional<unsigned> permissions);
  friend Result<WritableFile> create_or_truncate_file(const fs::path& path, std::optional<unsigned> permissions);
  friend Result<LockedNewFile> create_new_locked_file(const fs::path& path, std::optional<unsigned> permissions);
  explicit WritableFile(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

// The permission bits of an existing file (POSIX), for a file that takes its place or holds a copy
// of it: a settings file readable by its owner alone must not come back readable by everyone.
// Nothing on Windows, where a new file takes its folder's access, or when the file cannot be seen.
std::optional<unsigned> file_permissions(const fs::path& path);

// Opens a new file for writing; fails when anything already exists at the path. Two callers racing
// for one path cannot both succeed. With permissions, the file gets exactly those, whatever the
// process's umask; without, the system's default for a new file.
Result<WritableFile> create_new_file(const fs::path& path, std::optional<unsigned> permissions = std::nullopt);

// Opens a file for writing, creating it or emptying an existing one; permissions as above.
Result<WritableFile> create_or_truncate_file(const fs::path& path,
                                             std::optional<unsigned> permissions = std::nullopt);

// Moves a file onto another path in one file-system operation, replacing a file already there.
Result<void> rename_over(const fs::path& from, const fs::path& to);

// rename_over for a file this program has just written. On Windows a virus scanner or an indexer
// opens a fresh file, or the one it replaces, for a moment, and the rename is refused while it
// holds it; so a refusal of that kind (a sharing violation or access denied) is tried again, after
// waits that start at a few milliseconds and grow, until about a second and a half has been
// waited. Then, and at once on any other error, it fails as rename_over does, with the system's
// text of the last try's error. A holder that keeps the file longer, such as a running browser,
// still fails it; so does access denied that lasts, such as a folder in the target's place.
Result<void> rename_fresh_file_over(const fs::path& from, const fs::path& to);

// The same with the wait between two tries in the caller's hands, so that a test can act at the
// moment the rename has been refused. `pause` is given the time the rename would wait.
using PauseBeforeRetry = std::function<void(std::chrono::milliseconds)>;
Result<void> rename_fresh_file_over(const fs::path& from, const fs::path& to, const PauseBeforeRetry& pause);

// Writes the whole file, creating it or replacing its content in place.
Result<void> write_whole_file(const fs::path& path, std::string_view bytes);

// Replaces the file with the bytes so that readers find either the old or the new content, never a
// part: a sibling file of a name no other caller uses is written, flushed and renamed over it.
Result<void> replace_file_contents(const fs::path& path, std::string_view bytes);

// This process's id, for names no other process uses.
unsigned long current_process_id();

// Removes a file, ignoring whether that worked.
void remove_file_quietly(const fs::path& path);

// Whether the path is a symbolic link, or on Windows any reparse point (a junction among them):
// something that a walk through folders or a removal must not follow into another place.
bool is_link(const fs::path& path);

// Removes a folder with everything in it, ignoring whether that worked. A link, inside or at the
// path itself, is removed as a link: what it leads to is never touched.
void remove_tree_quietly(const fs::path& path);

// Removes a file; nothing at the path counts as removed. For a caller whose next step relies on
// the file being gone.
Result<void> remove_file(const fs::path& path);

// Makes the renames and creations already done in the folder survive a power loss.
Result<void> sync_folder(const fs::path& folder);

// Whether the regular file holds exactly these bytes, read piece by piece so that no second copy of
// a large file is made. Refused and failing as read_regular_file.
Result<bool> file_holds(const fs::path& path, std::string_view expected);

// The whole content of a regular file. A pipe, device or socket at the path is refused before a
// byte is read: reading one can wait for ever or never end. A folder fails as the system says.
Result<std::string> read_regular_file(const fs::path& path);

// The same reading into `room`, whose memory is kept for the next read: a caller reading many files
// reuses it instead of fresh memory for each. The answer views the bytes in `room`.
Result<std::string_view> read_regular_file_into(const fs::path& path, std::string& room);

// An exclusive lock on a file, held until the object goes away. The system drops it when the
// holder dies, however it dies, so a lock that can be taken proves its last holder is gone. Closing
// the file it was taken through drops it. Moved, never copied.
class FileLock {
 public:
  FileLock() = default;

 private:
  friend Result<std::optional<FileLock>> try_lock_file(const fs::path& path);
  friend Result<std::optional<FileLock>> try_lock_existing_file(const fs::path& path);
  friend Result<LockedNewFile> create_new_locked_file(const fs::path& path, std::optional<unsigned> permissions);
  explicit FileLock(OpenFile file) : file_(std::move(file)) {}
  // The lock held through `file` when `taken` says it was free; no lock when another holder has it.
  static Result<std::optional<FileLock>> if_taken(OpenFile file, Result<bool> taken);
  OpenFile file_;
};

// Takes the lock on the file, creating the file when missing, without waiting: no lock when
// another holder, in this process or another, has it. A symbolic link at the path is not followed
// but refused, so the lock never creates or locks a file somewhere else.
Result<std::optional<FileLock>> try_lock_file(const fs::path& path);

// A file created new, open for writing, and locked as try_lock_file locks until `lock` goes,
// whether or not `file` is still open: another process can tell that the file's writer still
// runs, whatever folder it keeps its own files in. The lock lies beyond any byte the file will
// hold, so readers of the file, also once it has been renamed, are not kept out.
struct LockedNewFile {
  WritableFile file;
  FileLock lock;
};
Result<LockedNewFile> create_new_locked_file(const fs::path& path, std::optional<unsigned> permissions = std::nullopt);

// Takes the lock of create_new_locked_file on an existing file, without creating, following a
// link or waiting: no lock while its writer holds it, or when the path no longer names the file
// that was locked.
Result<std::optional<FileLock>> try_lock_existing_file(const fs::path& path);

}  // namespace quillmere::platform
