#pragma once
// Putting an edited Chromium "Preferences" document on disk without ever leaving the browser a
// half-written file: a backup of the bytes as read, a pending file created new and flushed, the
// browser and the file checked once more, one rename, then a read-back comparison. The restore
// data is saved before the rename when suppressing and after verification when activating.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "inventory/json_document.h"
#include "common/result.h"

namespace quillmere {

struct PreferencesChange {
  std::filesystem::path preferences_path;
  std::string_view bytes_as_read;
  const Json& edited;
  const Json& restore_map;
  std::filesystem::path restore_map_path;
  bool enabled = false;
  std::uint64_t change_count = 0;
  std::string process_name;
  std::string browser_name;
};

// The answer to a change of website permissions: {"changed":changed,"enabled":enabled}.
Json permission_change_answer(std::uint64_t changed, bool enabled);

// Writes the change and answers with permission_change_answer, or the failing step's text.
// Only one change of a profile can hold the pending file; a second one fails before writing.
Result<Json> commit_preferences_change(const PreferencesChange& change);

// The names of the files written beside "Preferences".
std::filesystem::path preferences_backup_path(const std::filesystem::path& preferences_path, std::int64_t unix_ms);
std::filesystem::path preferences_pending_path(const std::filesystem::path& preferences_path);

// For tests only: a hook run just before each of these steps, so that a test can change the file
// system at that moment. Unset in the program.
enum class CommitStep { create_pending, browser_check, move, read_back };
void set_commit_step_hook(std::function<void(CommitStep)> hook);

}  // namespace quillmere
