#include "inventory/preferences_commit.h"

#include "inventory/data_files.h"
#include "inventory/permission_change.h"
#include "platform/files.h"

namespace quillmere {
namespace {

std::function<void(CommitStep)>& step_hook() {
  static std::function<void(CommitStep)> hook;
  return hook;
}

void reach(CommitStep step) {
  if (step_hook()) step_hook()(step);
}

// The restore map must never be left half-written: it holds the only copies of the entries it
// saved, and an unreadable map blocks every later change of the profile.
Result<bool> write_restore_map(const std::filesystem::path& path, const Json& restore_map) {
  return platform::replace_file_contents(path, write_json(restore_map));
}

}  // namespace

Json permission_change_answer(std::uint64_t changed, bool enabled) {
  Json answer = Json::object();
  answer["changed"] = changed;
  answer["enabled"] = enabled;
  return answer;
}

void set_commit_step_hook(std::function<void(CommitStep)> hook) { step_hook() = std::move(hook); }

std::filesystem::path preferences_backup_path(const std::filesystem::path& preferences_path, std::int64_t unix_ms) {
  return std::filesystem::path(preferences_path)
      .replace_filename("Preferences.quillmere-backup-" + std::to_string(unix_ms));
}

std::filesystem::path preferences_pending_path(const std::filesystem::path& preferences_path) {
  return std::filesystem::path(preferences_path).replace_filename("Preferences.quillmere-pending");
}

namespace {

// Everything up to and including the move. On failure the file is closed and the pending file
// still exists for the caller to remove.
Result<bool> write_check_and_move(const PreferencesChange& change, platform::WritableFile pending) {
  {
    platform::WritableFile file = std::move(pending);
    const std::string text = write_json(change.edited);
    auto written = file.write_all(text);
    if (!written.ok()) return written;
    auto flushed = file.flush_to_device();
    if (!flushed.ok()) return flushed;
  }

  reach(CommitStep::browser_check);
  auto closed = ensure_browser_closed(change.process_name, change.browser_name);
  if (!closed.ok()) return closed;

  // The browser may have written the file after it was read; its version wins.
  auto current = read_file_bytes(change.preferences_path);
  if (!current.ok()) return fail(std::move(current).take_error());
  if (current.value() != change.bytes_as_read) {
    return fail("Browser settings changed during the update. Refresh and try again.");
  }

  if (!change.enabled) {
    // The saved entries are on disk before "Preferences" shows any website blocked.
    auto saved = write_restore_map(change.restore_map_path, change.restore_map);
    if (!saved.ok()) return saved;
  }

  reach(CommitStep::move);
  return platform::rename_over(preferences_pending_path(change.preferences_path), change.preferences_path);
}

Result<bool> verify_replaced_preferences(const PreferencesChange& change) {
  reach(CommitStep::read_back);
  auto read_back = read_json_file(change.preferences_path);
  if (!read_back.ok()) return fail(std::move(read_back).take_error());
  if (!json_equal_strict(read_back.value(), change.edited)) return fail("The profile update could not be verified.");

  if (change.enabled) {
    // Saved entries leave the map only once the restored file has been read back equal.
    auto saved = write_restore_map(change.restore_map_path, change.restore_map);
    if (!saved.ok()) return saved;
  }
  return true;
}

// The part of the sequence that owns the pending file: write, flush, check, compare, move, verify.
// The pending file is always closed, and removed after any failure before the move.
Result<bool> commit_and_verify_preferences(const PreferencesChange& change, platform::WritableFile pending) {
  auto moved = write_check_and_move(change, std::move(pending));
  if (!moved.ok()) {
    // Removed only while it is still ours: once moved, a file of that name belongs to another change.
    platform::remove_file_quietly(preferences_pending_path(change.preferences_path));
    return moved;
  }
  return verify_replaced_preferences(change);
}

}  // namespace

Result<Json> commit_preferences_change(const PreferencesChange& change) {
  auto backup = platform::write_whole_file(preferences_backup_path(change.preferences_path, now_unix_ms()),
                                           change.bytes_as_read);
  if (!backup.ok()) return fail(std::move(backup).take_error());

  reach(CommitStep::create_pending);
  auto pending = platform::create_new_file(preferences_pending_path(change.preferences_path));
  if (!pending.ok()) return fail("Cannot prepare profile update: " + pending.error());

  auto committed = commit_and_verify_preferences(change, std::move(pending).value());
  if (!committed.ok()) return fail(std::move(committed).take_error());
  return permission_change_answer(change.change_count, change.enabled);
}

}  // namespace quillmere
