// The file operations built from the platform's primitives, the same on every system.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/read_pieces.h"

namespace quillmere::platform {

Result<void> write_whole_file(const fs::path& path, std::string_view bytes) {
  auto file = create_or_truncate_file(path);
  if (!file.ok()) return fail(std::move(file).take_error());
  return file.value().write_all(bytes);
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  // The sibling's name is unique to this process and call, so callers never share one.
  static std::atomic<unsigned long> sequence{0};
  fs::path sibling = path;
  sibling += ".tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(++sequence);
  auto file = create_new_file(sibling);
  if (!file.ok()) return fail(std::move(file).take_error());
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

Result<bool> pieces_match(const ReadSome& read_some, std::string_view expected) {
  char buffer[65536];
  for (;;) {
    auto n = read_some(buffer, sizeof buffer);
    if (!n.ok()) return fail(std::move(n).take_error());
    if (n.value() == 0) return expected.empty();
    if (n.value() > expected.size() || std::memcmp(buffer, expected.data(), n.value()) != 0) return false;
    expected.remove_prefix(n.value());
  }
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace quillmere::platform
