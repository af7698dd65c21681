// The file operations built from the platform's primitives, the same on every system.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_pieces.h"

namespace quillmere::platform {

Result<void> write_whole_file(const fs::path& path, std::string_view bytes) {
  auto file = create_or_truncate_file(path);
  RETURN_ON_FAILURE(file);
  return file.value().write_all(bytes);
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  // The sibling's name is unique to this process and call, so callers never share one.
  static std::atomic<unsigned long> sequence{0};
  const fs::path sibling =
      path_with_suffix(path, ".tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(++sequence));
  auto file = create_new_file(sibling);
  RETURN_ON_FAILURE(file);
  Result<void> done = file.value().write_all(bytes);
  if (done.ok()) done = file.value().flush_to_device();
  file.value().close();
  if (done.ok()) done = rename_over(sibling, path);
  if (!done.ok()) {
    remove_file_quietly(sibling);
    return done;
  }
  return sync_folder(path.parent_path());
}

Result<void> rename_fresh_file_over(const fs::path& from, const fs::path& to) {
  return rename_fresh_file_over(from, to, [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
}

Result<bool> pieces_match(const ReadSome& read_some, std::string_view expected) {
  char buffer[65536];
  for (;;) {
    auto n = read_some(buffer, sizeof buffer);
    RETURN_ON_FAILURE(n);
    if (n.value() == 0) return expected.empty();
    if (n.value() > expected.size() || std::memcmp(buffer, expected.data(), n.value()) != 0) return false;
    expected.remove_prefix(n.value());
  }
}

Result<std::string_view> read_pieces_into(const ReadSome& read_some, std::size_t size_hint, std::string& room) {
  // The room is kept at its whole capacity between reads: reused, it has no byte written before the
  // file's own, and only growth fills new memory with zeros. One byte more than the reported size
  // shows the end without growing; a file that grows meanwhile is still read to its end.
  const std::size_t wanted = size_hint > 0 ? size_hint + 1 : 65536;
  room.resize(std::max(wanted, room.capacity()));
  std::size_t length = 0;
  for (;;) {
    if (length == room.size()) room.resize(room.size() * 2);
    auto n = read_some(room.data() + length, room.size() - length);
    RETURN_ON_FAILURE(n);
    if (n.value() == 0) return std::string_view(room.data(), length);
    length += n.value();
  }
}

Result<std::string> read_regular_file(const fs::path& path) {
  std::string bytes;
  auto read = read_regular_file_into(path, bytes);
  RETURN_ON_FAILURE(read);
  bytes.resize(read.value().size());
  return bytes;
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void remove_tree_quietly(const fs::path& path) {
  // Not the standard library's remove_all: on Windows it sees no link and walks into a junction.
  std::error_code error;
  if (!is_link(path) && fs::is_directory(path, error)) {
    std::vector<fs::path> inside;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
      inside.push_back(entry->path());
    }
    for (const fs::path& each : inside) remove_tree_quietly(each);
  }
  remove_file_quietly(path);
}

Result<void> remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (!error) return {};
  // A path that leads nowhere (a missing folder, a file where a folder should be) holds nothing.
  std::error_code ignored;
  if (!fs::exists(fs::symlink_status(path, ignored))) return {};
  return fail(error_code_text(error));
}

Result<std::optional<FileLock>> FileLock::if_taken(OpenFile file, Result<bool> taken) {
  RETURN_ON_FAILURE(taken);
  if (!taken.value()) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(std::move(file)));
}

}  // namespace quillmere::platform
