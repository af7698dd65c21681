#include "backend/data_files.h"

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace quillmere {

std::string io_error_text(const std::error_code& error) { return platform::error_code_text(error); }

Result<fs::path> local_app_data_folder() {
  auto folder = platform::environment_path("LOCALAPPDATA");
  if (!folder) return fail("Local app data is unavailable");
  return std::move(*folder);
}

Result<fs::path> ensure_data_folder() {
  auto local_app_data = local_app_data_folder();
  RETURN_ON_FAILURE(local_app_data);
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

Result<fs::path> database_copies_folder() {
  auto local_app_data = local_app_data_folder();
  RETURN_ON_FAILURE(local_app_data);
  return platform::join_path(platform::join_path(local_app_data.value(), "Quillmere"), "read-copies");
}

std::int64_t unix_ms_at(std::chrono::system_clock::time_point instant) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::int64_t>(since_epoch.count());
}

std::int64_t now_unix_ms() { return unix_ms_at(std::chrono::system_clock::now()); }

Result<std::string> read_file_bytes(const fs::path& path) { return platform::read_regular_file(path); }

Result<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  RETURN_ON_FAILURE(bytes);
  return parse_json_text(bytes.value());
}

Result<Json> read_json_file(const fs::path& path, const JsonSelection& keep) {
  std::string room;
  return read_json_file(path, keep, room);
}

Result<Json> read_json_file(const fs::path& path, const JsonSelection& keep, std::string& room) {
  auto bytes = platform::read_regular_file_into(path, room);
  RETURN_ON_FAILURE(bytes);
  return parse_json_text(bytes.value(), keep);
}

}  // namespace quillmere
