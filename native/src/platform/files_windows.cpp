// Windows side of the file layer: CREATE_NEW for create-new, FlushFileBuffers for the device
// flush and MoveFileExW with MOVEFILE_REPLACE_EXISTING for the rename over an existing file.
#ifdef _WIN32
#include <windows.h>

#include "platform/files.h"
#include "platform/os_error.h"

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

Result<bool> WritableFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return fail(os_error_text(last_os_error()));
    }
    bytes.remove_prefix(written);
  }
  return true;
}

Result<bool> WritableFile::flush_to_device() {
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return fail(os_error_text(last_os_error()));
  return true;
}

void WritableFile::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

Result<WritableFile> create_new_file(const fs::path& path) {
  return open_for_writing(path, CREATE_NEW, [](void* h) { return WritableFile(h); });
}

Result<WritableFile> create_or_truncate_file(const fs::path& path) {
  return open_for_writing(path, CREATE_ALWAYS, [](void* h) { return WritableFile(h); });
}

Result<bool> rename_over(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(os_error_text(last_os_error()));
  }
  return true;
}

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

}  // namespace quillmere::platform
#endif
