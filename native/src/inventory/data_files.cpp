/*
 * Finds and creates the application's data folder under local app data, converts clock instants to
 * Unix milliseconds, and reads whole files as bytes for the JSON parser, with one reader per
 * platform.
 */
#include "inventory/data_files.h"

#include "platform/os_error.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace quillmere {

std::string io_error_text(const std::error_code& error) { return platform::error_code_text(error); }

Result<fs::path> local_app_data_folder() {
  auto folder = platform::environment_path("LOCALAPPDATA");
  // An unset variable becomes a failure rather than an empty path.
  if (!folder) return fail("Local app data is unavailable");
  return std::move(*folder);
}

Result<fs::path> ensure_data_folder() {
  auto local_app_data = local_app_data_folder();
  if (!local_app_data.ok()) return local_app_data;
  fs::path folder = platform::join_path(local_app_data.value(), "Quillmere");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  // create_directories reports success when a plain file already stands at the path.
  if (!fs::is_directory(folder, error)) {
    return fail(io_error_text(platform::already_exists_error()));
  }
  return folder;
}

std::int64_t unix_ms_at(std::chrono::system_clock::time_point instant) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
  // Instants before the epoch clamp to 0, so 1,500 ms before it gives 0 and 1,500 ms after it
  // gives 1500.
  return since_epoch.count() < 0 ? 0 : static_cast<std::int64_t>(since_epoch.count());
}

std::int64_t now_unix_ms() { return unix_ms_at(std::chrono::system_clock::now()); }

#ifdef _WIN32
Result<std::string> read_file_bytes(const fs::path& path) {
  // Sharing read, write and delete lets the file be read while another program still has it open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(platform::os_error_text(platform::last_os_error()));
  std::string bytes;
  LARGE_INTEGER size{};
  // The size only reserves room; if it cannot be read, the string grows as bytes arrive.
  if (GetFileSizeEx(file, &size)) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  DWORD read = 0;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
      int code = platform::last_os_error();
      CloseHandle(file);
      return fail(platform::os_error_text(code));
    }
    // A successful read of zero bytes marks the end of the file.
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  CloseHandle(file);
  return bytes;
}
#else
Result<std::string> read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(platform::os_error_text(errno));
  // Read straight into the answer, with room for the whole file and one byte more so that its end
  // shows without growing; a file that grows meanwhile is still read to its end.
  std::string bytes;
  struct stat info {};
  const std::size_t room =
      ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
  std::size_t length = 0;
  for (;;) {
    // The buffer starts at room and doubles when full: a 10-byte file gets 11 bytes, reads 10, and
    // the next read returns 0 without any resize.
    if (length == bytes.size()) bytes.resize(std::max(room, bytes.size() * 2));
    ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0) {
      // A read cut short by a signal is retried, not reported.
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fail(platform::os_error_text(code));
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Trims the unused tail of the buffer.
  bytes.resize(length);
  return bytes;
}
#endif

Result<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  // A read failure passes its text through unchanged, and parsing starts only on the full
  // contents.
  if (!bytes.ok()) return fail(std::move(bytes).take_error());
  return parse_json_text(bytes.value());
}

Result<Json> read_json_file(const fs::path& path, const JsonSelection& keep) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return fail(std::move(bytes).take_error());
  return parse_json_text(bytes.value(), keep);
}

}  // namespace quillmere
