// Windows side of the file layer: CREATE_NEW for create-new, FlushFileBuffers for the device
// flush and MoveFileExW with MOVEFILE_REPLACE_EXISTING for the rename over an existing file.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/files.h"
#include "platform/read_pieces.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace quillmere::platform {
namespace {

Result<WritableFile> open_for_writing(const fs::path& path, DWORD disposition, WritableFile (*wrap)(OpenFile)) {
  // Readers may look at the file meanwhile; nobody else may write or delete it while it is open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  return wrap(OpenFile(file));
}

}  // namespace

void OpenFileTraits::close(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

Result<void> WritableFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(file_.get()), bytes.data(), chunk, &written, nullptr)) {
      return fail(os_error_text(last_os_error()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Windows has no call that starts the write-back without waiting for it; the flush does it all.
void WritableFile::start_write_back() {}

Result<void> WritableFile::flush_to_device() {
  if (!FlushFileBuffers(static_cast<HANDLE>(file_.get()))) return fail(os_error_text(last_os_error()));
  return {};
}

// A new file inherits its folder's access control, as the file it replaces did.
std::optional<unsigned> file_permissions(const fs::path&) { return std::nullopt; }

Result<WritableFile> create_new_file(const fs::path& path, std::optional<unsigned>) {
  return open_for_writing(path, CREATE_NEW, [](OpenFile file) { return WritableFile(std::move(file)); });
}

Result<WritableFile> create_or_truncate_file(const fs::path& path, std::optional<unsigned>) {
  return open_for_writing(path, CREATE_ALWAYS, [](OpenFile file) { return WritableFile(std::move(file)); });
}

namespace {

// MoveFileExW's answer: 0 when the file has been moved, otherwise the system's error code.
DWORD move_over(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return GetLastError();
}

// A scanner or indexer that opened one of the two files without letting others delete it; the
// target replaced while anyone has it open at all answers access denied.
bool held_by_someone_for_a_moment(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Short first, because a scanner is usually done with a fresh file within milliseconds; then
// longer, so that a slow one is not asked every few milliseconds for a second and more.
constexpr std::chrono::milliseconds kFirstWait{4};
constexpr std::chrono::milliseconds kLongestWait{200};
constexpr std::chrono::milliseconds kAllWaits{1500};

}  // namespace

Result<void> rename_over(const fs::path& from, const fs::path& to) {
  if (DWORD code = move_over(from, to); code != 0) return fail(os_error_text(static_cast<int>(code)));
  return {};
}

Result<void> rename_fresh_file_over(const fs::path& from, const fs::path& to, const PauseBeforeRetry& pause) {
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds wait = kFirstWait;
  for (;;) {
    const DWORD code = move_over(from, to);
    if (code == 0) return {};
    if (!held_by_someone_for_a_moment(code) || waited >= kAllWaits) return fail(os_error_text(static_cast<int>(code)));
    pause(wait);
    waited += wait;
    wait = std::min(wait * 2, kLongestWait);
  }
}

// NTFS journals its metadata and the rename above is written through: nothing to do.
Result<void> sync_folder(const fs::path&) { return {}; }

namespace {

// A handle open for reading, closed when the object goes away.
struct ReadableFile {
  OpenFile file;
  HANDLE handle() const { return static_cast<HANDLE>(file.get()); }
};

Result<void> open_for_reading(const fs::path& path, ReadableFile& file) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  file.file = OpenFile(handle);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return fail(path_text(path) + " is not a regular file, so it was not read.");
  }
  return {};
}

Result<std::size_t> read_some(HANDLE handle, char* into, DWORD size) {
  DWORD read = 0;
  if (!ReadFile(handle, into, size, &read, nullptr)) return fail(os_error_text(last_os_error()));
  return static_cast<std::size_t>(read);
}

}  // namespace

Result<bool> file_holds(const fs::path& path, std::string_view expected) {
  ReadableFile file;
  RETURN_ON_FAILURE(open_for_reading(path, file));
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.handle(), &size) && static_cast<std::uint64_t>(size.QuadPart) != expected.size()) return false;
  return pieces_match(
      [&file](char* into, std::size_t size) { return read_some(file.handle(), into, static_cast<DWORD>(size)); },
      expected);
}

Result<std::string_view> read_regular_file_into(const fs::path& path, std::string& room) {
  ReadableFile file;
  RETURN_ON_FAILURE(open_for_reading(path, file));
  LARGE_INTEGER size{};
  const std::size_t hint = GetFileSizeEx(file.handle(), &size) ? static_cast<std::size_t>(size.QuadPart) : 0;
  // ReadFile takes a 32-bit count: larger rooms are filled a gigabyte at a time.
  return read_pieces_into(
      [&file](char* into, std::size_t size) {
        constexpr std::size_t kMostPerRead = std::size_t{1} << 30;
        return read_some(file.handle(), into, static_cast<DWORD>(size < kMostPerRead ? size : kMostPerRead));
      },
      hint, room);
}

namespace {

// Locks `length` bytes from `offset` without waiting; false when another handle holds them.
Result<bool> lock_without_waiting(HANDLE file, DWORD offset_high, DWORD length) {
  OVERLAPPED at{};
  at.OffsetHigh = offset_high;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, length == MAXDWORD ? MAXDWORD : 0, &at)) {
    int code = last_os_error();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return false;
    return fail(os_error_text(code));
  }
  return true;
}

// Windows' byte-range locks keep other handles from reading the bytes they cover; the lock that
// marks a file's writer as running covers one byte far beyond anything the file holds.
constexpr DWORD kWriterLockOffsetHigh = 0x7FFFFFFF;

// A symbolic link or other reparse point at the path is opened as itself, never followed.
HANDLE open_not_following(const fs::path& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

Result<void> refuse_reparse_point(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return fail(os_error_text(last_os_error()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(os_error_text(ERROR_CANT_ACCESS_FILE));
  return {};
}

}  // namespace

Result<std::optional<FileLock>> try_lock_file(const fs::path& path) {
  HANDLE file = open_not_following(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  OpenFile owned(file);
  RETURN_ON_FAILURE(refuse_reparse_point(file));
  return FileLock::if_taken(std::move(owned), lock_without_waiting(file, 0, MAXDWORD));
}

// The writing handle shares no deletion, so nobody removes or renames the file before the lock is
// taken through a second handle; that one shares everything, so the file can still be renamed
// while it is held.
Result<LockedNewFile> create_new_locked_file(const fs::path& path, std::optional<unsigned> permissions) {
  auto created = create_new_file(path, permissions);
  RETURN_ON_FAILURE(created);
  LockedNewFile locked{std::move(created).value(), FileLock()};
  HANDLE lock = open_not_following(path, GENERIC_READ, OPEN_EXISTING);
  if (lock == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  locked.lock = FileLock(OpenFile(lock));
  auto taken = lock_without_waiting(lock, kWriterLockOffsetHigh, 1);
  RETURN_ON_FAILURE(taken);
  if (!taken.value()) return fail(os_error_text(ERROR_FILE_EXISTS));
  return locked;
}

Result<std::optional<FileLock>> try_lock_existing_file(const fs::path& path) {
  HANDLE file = open_not_following(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    // A writer that still has the file open shares no deletion, and so refuses this opening.
    int code = last_os_error();
    if (code == ERROR_SHARING_VIOLATION) return std::optional<FileLock>();
    return fail(os_error_text(code));
  }
  OpenFile owned(file);
  return FileLock::if_taken(std::move(owned), lock_without_waiting(file, kWriterLockOffsetHigh, 1));
}

// The standard library's symlink_status follows every link here, so it cannot tell.
bool is_link(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

}  // namespace quillmere::platform
#endif
