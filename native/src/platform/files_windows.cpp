// Windows side of the file layer: CREATE_NEW for create-new, FlushFileBuffers for the device
// flush and MoveFileExW with MOVEFILE_REPLACE_EXISTING for the rename over an existing file.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#include "platform/files.h"
#include "platform/read_pieces.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace quillmere::platform {
namespace {

Result<WritableFile> open_for_writing(const fs::path& path, DWORD disposition, WritableFile (*wrap)(void*)) {
  // Readers may look at the file meanwhile; nobody else may write or delete it while it is open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  return wrap(file);
}

}  // namespace

WritableFile::WritableFile(WritableFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

WritableFile::~WritableFile() { close(); }

bool WritableFile::is_open() const { return handle_ != nullptr; }

Result<void> WritableFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return fail(os_error_text(last_os_error()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Windows has no call that starts the write-back without waiting for it; the flush does it all.
void WritableFile::start_write_back() {}

Result<void> WritableFile::flush_to_device() {
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return fail(os_error_text(last_os_error()));
  return {};
}

void WritableFile::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// A new file inherits its folder's access control, as the file it replaces did.
std::optional<unsigned> file_permissions(const fs::path&) { return std::nullopt; }

Result<WritableFile> create_new_file(const fs::path& path, std::optional<unsigned>) {
  return open_for_writing(path, CREATE_NEW, [](void* h) { return WritableFile(h); });
}

Result<WritableFile> create_or_truncate_file(const fs::path& path, std::optional<unsigned>) {
  return open_for_writing(path, CREATE_ALWAYS, [](void* h) { return WritableFile(h); });
}

Result<void> rename_over(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(os_error_text(last_os_error()));
  }
  return {};
}

// NTFS journals its metadata and the rename above is written through: nothing to do.
Result<void> sync_folder(const fs::path&) { return {}; }

namespace {

// A handle open for reading, closed when the object goes away.
struct ReadableFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ReadableFile() = default;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

Result<void> open_for_reading(const fs::path& path, ReadableFile& file) {
  file.handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  if (GetFileType(file.handle) != FILE_TYPE_DISK) {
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
  if (auto opened = open_for_reading(path, file); !opened.ok()) return fail(std::move(opened).take_error());
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.handle, &size) && static_cast<std::uint64_t>(size.QuadPart) != expected.size()) return false;
  return pieces_match(
      [&file](char* into, std::size_t size) { return read_some(file.handle, into, static_cast<DWORD>(size)); },
      expected);
}

Result<std::string_view> read_regular_file_into(const fs::path& path, std::string& room) {
  ReadableFile file;
  if (auto opened = open_for_reading(path, file); !opened.ok()) return fail(std::move(opened).take_error());
  LARGE_INTEGER size{};
  const std::size_t hint = GetFileSizeEx(file.handle, &size) ? static_cast<std::size_t>(size.QuadPart) : 0;
  // ReadFile takes a 32-bit count: larger rooms are filled a gigabyte at a time.
  return read_pieces_into(
      [&file](char* into, std::size_t size) {
        constexpr std::size_t kMostPerRead = std::size_t{1} << 30;
        return read_some(file.handle, into, static_cast<DWORD>(size < kMostPerRead ? size : kMostPerRead));
      },
      hint, room);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));  // closing the handle drops the lock
  handle_ = nullptr;
}

Result<std::optional<FileLock>> try_lock_file(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));
  FileLock lock(file);
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    int code = last_os_error();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>();
    return fail(os_error_text(code));
  }
  return std::optional<FileLock>(std::move(lock));
}

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

}  // namespace quillmere::platform
#endif
