#include "backend/chromium/preferences_commit.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "backend/data_files.h"
#include "backend/windows/browser_process.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupPrefix = "Preferences.quillmere-backup-";

std::function<void(CommitStep)>& step_hook() {
  static std::function<void(CommitStep)> hook;
  return hook;
}

void reach(CommitStep step) {
  if (step_hook()) step_hook()(step);
}

bool something_at(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

Json permission_change_answer(std::uint64_t changed, bool enabled) {
  Json answer = Json::object();
  answer["changed"] = changed;
  answer["enabled"] = enabled;
  return answer;
}

void set_commit_step_hook(std::function<void(CommitStep)> hook) { step_hook() = std::move(hook); }

fs::path preferences_backup_path(const fs::path& preferences_path, std::int64_t unix_ms) {
  return fs::path(preferences_path).replace_filename(std::string(kBackupPrefix) + std::to_string(unix_ms));
}

fs::path preferences_pending_path(const fs::path& preferences_path) {
  return fs::path(preferences_path).replace_filename("Preferences.quillmere-pending");
}

fs::path preferences_lock_path(const fs::path& preferences_path) {
  return fs::path(preferences_path).replace_filename("Preferences.quillmere-lock");
}

fs::path restore_map_pending_path(const fs::path& restore_map_path) {
  fs::path pending = restore_map_path;
  pending += ".quillmere-pending";
  return pending;
}

namespace {

// Files written for the move whose data goes to the device in the background meanwhile; they are
// waited for together, only when the move is about to depend on them.
struct WrittenFiles {
  platform::WritableFile backup;
  platform::WritableFile pending;
  platform::WritableFile restore_map;
};

Result<void> write_and_start_write_back(platform::WritableFile& file, std::string_view bytes) {
  auto written = file.write_all(bytes);
  if (written.ok()) file.start_write_back();
  return written;
}

Result<void> flush_and_close(platform::WritableFile& file) {
  auto flushed = file.flush_to_device();
  file.close();
  return flushed;
}

// What a power loss right after the move must still find: the new content under the pending
// file's data, a usable backup, and the map the settling of an interrupted change rolls forward
// to. Data first, then the names of the backup and of the map's pending file in their folders.
Result<void> make_durable_before_move(WrittenFiles& files, const fs::path& preferences_folder,
                                      const fs::path& restore_map_folder) {
  for (platform::WritableFile* file : {&files.backup, &files.pending, &files.restore_map}) {
    if (auto flushed = flush_and_close(*file); !flushed.ok()) return flushed;
  }
  if (auto synced = platform::sync_folder(preferences_folder); !synced.ok()) return synced;
  if (restore_map_folder == preferences_folder) return {};
  return platform::sync_folder(restore_map_folder);
}

// The move itself is made durable before anything that assumes it, such as a map that drops the
// saved entries the old file still needed.
Result<void> move_durably(const fs::path& from, const fs::path& to) {
  auto moved = platform::rename_over(from, to);
  if (!moved.ok()) return moved;
  return platform::sync_folder(to.parent_path());
}

std::string conflict_text(const fs::path& preferences_path) {
  return "Cannot prepare profile update: another change of this profile is still running (" +
         platform::path_text(preferences_pending_path(preferences_path)) + ").";
}

// The lock every change of the profile holds while it touches the pending files. The lock file
// stays: removing it would let two changes lock two different files of the same name.
Result<platform::FileLock> lock_profile(const fs::path& preferences_path) {
  auto lock = platform::try_lock_file(preferences_lock_path(preferences_path));
  if (!lock.ok()) return fail("Cannot prepare profile update: " + lock.error());
  if (!lock.value()) return fail(conflict_text(preferences_path));
  return std::move(*lock.value());
}

enum class Leftover { none, rolled_back, rolled_forward };

// With the lock held, whatever pending file is there belongs to a change that died. Its restore
// map's pending file tells where it died: while the "Preferences" pending file is still there the
// move had not happened, and both are dropped; once it is gone the move had happened, and the map
// it meant to write is put in place.
Result<Leftover> settle_locked(const fs::path& preferences_path, const fs::path& restore_map_path) {
  const fs::path pending = preferences_pending_path(preferences_path);
  const fs::path map_pending = restore_map_pending_path(restore_map_path);
  const bool moved_already = !something_at(pending);
  if (!something_at(map_pending)) {
    if (moved_already) return Leftover::none;
    platform::remove_file_quietly(pending);
    return Leftover::rolled_back;
  }
  if (!moved_already) {
    platform::remove_file_quietly(map_pending);
    platform::remove_file_quietly(pending);
    return Leftover::rolled_back;
  }
  auto committed = move_durably(map_pending, restore_map_path);
  if (!committed.ok()) return fail(std::move(committed).take_error());
  return Leftover::rolled_forward;
}

// Backups hold the bytes as read of each change; a profile changed often would otherwise collect
// a full copy of its settings per change. The newest ones are kept; the number sorts them.
void prune_backups(const fs::path& preferences_path) {
  std::vector<std::pair<std::int64_t, fs::path>> backups;
  std::error_code error;
  for (fs::directory_iterator it(preferences_path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kBackupPrefix)) continue;
    const std::string digits = name.substr(kBackupPrefix.size());
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      continue;
    }
    backups.emplace_back(std::stoll(digits), it->path());
  }
  if (backups.size() <= kBackupsKept) return;
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kBackupsKept; i < backups.size(); ++i) platform::remove_file_quietly(backups[i].second);
}

// Everything up to and including the move. On failure the files are closed, and the pending files
// still exist for the caller to remove.
Result<void> write_check_and_move(const PreferencesChange& change, WrittenFiles files) {
  if (auto written = write_and_start_write_back(files.pending, change.text); !written.ok()) return written;

  reach(CommitStep::browser_check);
  auto closed = ensure_browser_closed(change.process_name, change.browser_name);
  if (!closed.ok()) return closed;

  // The browser may have written the file after it was read; its version wins.
  auto unchanged = platform::file_holds(change.preferences_path, change.bytes_as_read);
  if (!unchanged.ok()) return fail(std::move(unchanged).take_error());
  if (!unchanged.value()) return fail("Browser settings changed during the update. Refresh and try again.");

  // The new map is on disk before "Preferences" changes; it replaces the map only once the move is
  // done, so the saved entries never say more or less than the file that is in place.
  reach(CommitStep::save_restore_data);
  auto map_file = platform::create_or_truncate_file(restore_map_pending_path(change.restore_map_path));
  if (!map_file.ok()) return fail(std::move(map_file).take_error());
  files.restore_map = std::move(map_file).value();
  if (auto saved = files.restore_map.write_all(write_json(change.restore_map)); !saved.ok()) return saved;

  reach(CommitStep::move);
  auto durable = make_durable_before_move(files, change.preferences_path.parent_path(),
                                          change.restore_map_path.parent_path());
  if (!durable.ok()) return durable;
  return move_durably(preferences_pending_path(change.preferences_path), change.preferences_path);
}

// What was read back is what was written when the bytes are the same; only other bytes need to be
// parsed, with what was written, to tell whether they still say the same.
Result<void> verify_read_back(const PreferencesChange& change) {
  reach(CommitStep::read_back);
  auto same_bytes = platform::file_holds(change.preferences_path, change.text);
  if (!same_bytes.ok()) return fail(std::move(same_bytes).take_error());
  if (same_bytes.value()) return {};
  auto read_back = read_json_file(change.preferences_path);
  if (!read_back.ok()) return fail(std::move(read_back).take_error());
  auto meant = parse_json_text(change.text);
  if (!meant.ok() || !json_equal_strict(read_back.value(), meant.value())) {
    return fail("The profile update could not be verified.");
  }
  return {};
}

// No folder sync after this rename: should a power loss undo it, the map's pending file is still
// there, durable, beside a "Preferences" already moved, and the next change puts it in place.
Result<void> commit_restore_map(const PreferencesChange& change) {
  reach(CommitStep::commit_restore_data);
  return platform::rename_over(restore_map_pending_path(change.restore_map_path), change.restore_map_path);
}

// After the move: suppressing keeps the new map whatever the read-back says, since the file in
// place may block websites whose entries only the new map holds; activating lets saved entries go
// only once the restored file has been read back equal.
Result<void> verify_replaced_preferences(const PreferencesChange& change) {
  if (!change.enabled) {
    if (auto committed = commit_restore_map(change); !committed.ok()) return committed;
    return verify_read_back(change);
  }
  auto verified = verify_read_back(change);
  if (!verified.ok()) {
    platform::remove_file_quietly(restore_map_pending_path(change.restore_map_path));
    return verified;
  }
  return commit_restore_map(change);
}

// The part of the sequence that owns the pending file: write, flush, check, compare, move, verify.
// The pending file is always closed; after any failure before the move the pending files and this
// attempt's backup are removed, so a failed attempt leaves the folder as it found it.
Result<void> commit_and_verify_preferences(const PreferencesChange& change, WrittenFiles files,
                                           const fs::path& backup_path) {
  auto moved = write_check_and_move(change, std::move(files));
  if (!moved.ok()) {
    // The map's pending file goes first: alone, a "Preferences" pending file means "not moved".
    platform::remove_file_quietly(restore_map_pending_path(change.restore_map_path));
    platform::remove_file_quietly(preferences_pending_path(change.preferences_path));
    platform::remove_file_quietly(backup_path);
    return moved;
  }
  return verify_replaced_preferences(change);
}

}  // namespace

Result<void> settle_interrupted_change(const fs::path& preferences_path, const fs::path& restore_map_path) {
  if (!something_at(preferences_pending_path(preferences_path)) && !something_at(restore_map_pending_path(restore_map_path))) {
    return {};
  }
  auto lock = lock_profile(preferences_path);
  if (!lock.ok()) return fail(std::move(lock).take_error());
  auto settled = settle_locked(preferences_path, restore_map_path);
  if (!settled.ok()) return fail(std::move(settled).take_error());
  return {};
}

Result<Json> commit_preferences_change(const PreferencesChange& change) {
  reach(CommitStep::lock);
  auto lock = lock_profile(change.preferences_path);
  if (!lock.ok()) return fail(std::move(lock).take_error());
  auto settled = settle_locked(change.preferences_path, change.restore_map_path);
  if (!settled.ok()) return fail("Cannot prepare profile update: " + settled.error());
  // A change that died after its move, between this change's reading and its lock, has just put
  // its map in place; this change's map was built from the one before it.
  if (settled.value() == Leftover::rolled_forward) {
    return fail("Browser settings changed during the update. Refresh and try again.");
  }

  reach(CommitStep::backup);
  // Never over an earlier change's backup made in the same millisecond: a failure removes this one.
  std::int64_t backup_time = now_unix_ms();
  while (something_at(preferences_backup_path(change.preferences_path, backup_time))) ++backup_time;
  const fs::path backup_path = preferences_backup_path(change.preferences_path, backup_time);
  auto backup = platform::create_or_truncate_file(backup_path);
  if (!backup.ok()) return fail(std::move(backup).take_error());
  WrittenFiles files;
  files.backup = std::move(backup).value();
  if (auto written = write_and_start_write_back(files.backup, change.bytes_as_read); !written.ok()) {
    files.backup.close();
    platform::remove_file_quietly(backup_path);
    return fail(std::move(written).take_error());
  }

  reach(CommitStep::create_pending);
  auto pending = platform::create_new_file(preferences_pending_path(change.preferences_path));
  if (!pending.ok()) {
    files.backup.close();
    platform::remove_file_quietly(backup_path);
    return fail("Cannot prepare profile update: " + pending.error());
  }
  files.pending = std::move(pending).value();

  auto committed = commit_and_verify_preferences(change, std::move(files), backup_path);
  if (!committed.ok()) return fail(std::move(committed).take_error());
  reach(CommitStep::prune_backups);
  prune_backups(change.preferences_path);
  return permission_change_answer(change.change_count, change.enabled);
}

}  // namespace quillmere
