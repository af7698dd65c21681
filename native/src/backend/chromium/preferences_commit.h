#pragma once
// Putting an edited Chromium "Preferences" document on disk without ever leaving the browser a
// half-written file: under a lock held for the whole sequence, a backup of the bytes as read, a
// pending file created new, the browser and the file checked once more, the new restore map in a
// pending file of its own, all three flushed to the device before one rename, then a read-back
// comparison. The flushes are waited for only just before the rename, so the device writes the
// backup and the pending file while the browser is checked.
// The restore map's pending file replaces the map after the rename (suppressing) or after the
// verification (activating), so a process that dies at any step leaves enough on disk for the next
// change to bring the file and the map back into agreement.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/document.h"
#include "common/result.h"

namespace quillmere {

struct PreferencesChange {
  std::filesystem::path preferences_path;
  std::string_view bytes_as_read;
  std::string_view text;  // the whole edited document as write_json gives it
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
// Only one change of a profile runs the sequence at a time: the lock file is held throughout, and a
// second change fails before it writes anything.
Result<Json> commit_preferences_change(const PreferencesChange& change);

// Finishes what a change that died part-way left behind, so that "Preferences" and the restore map
// agree again: before its move both are as before it, after its move both are as after it. Does
// nothing while that change is still running, and nothing when no change left anything.
Result<void> settle_interrupted_change(const std::filesystem::path& preferences_path,
                                       const std::filesystem::path& restore_map_path);

// The names of the files written beside "Preferences", and of the restore map's own pending file.
std::filesystem::path preferences_backup_path(const std::filesystem::path& preferences_path, std::int64_t unix_ms);
std::filesystem::path preferences_pending_path(const std::filesystem::path& preferences_path);
std::filesystem::path preferences_lock_path(const std::filesystem::path& preferences_path);
std::filesystem::path restore_map_pending_path(const std::filesystem::path& restore_map_path);

// How many backups of one profile are kept; older ones are removed after a successful change.
inline constexpr std::size_t kBackupsKept = 5;

// For tests only: a hook run just before each of these steps, so that a test can change the file
// system, or end the process, at that moment. Unset in the program.
enum class CommitStep {
  lock,
  backup,
  create_pending,
  browser_check,
  save_restore_data,
  move,
  commit_restore_data,
  read_back,
  prune_backups,
};
void set_commit_step_hook(std::function<void(CommitStep)> hook);

}  // namespace quillmere
