#include "backend/chromium/preferences_commit.h"

#include <cstdint>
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

std::function<std::int64_t()>& backup_clock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

std::int64_t backup_time_now() { return backup_clock() ? backup_clock()() : now_unix_ms(); }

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

void set_backup_clock(std::function<std::int64_t()> clock) { backup_clock() = std::move(clock); }

fs::path preferences_backup_path(const fs::path& preferences_path, std::int64_t unix_ms) {
  return fs::path(preferences_path).replace_filename(std::string(kBackupPrefix) + std::to_string(unix_ms));
}

fs::path preferences_pending_path(const fs::path& preferences_path) {
  return fs::path(preferences_path).replace_filename("Preferences.quillmere-pending");
}

// Every restore-map file name ends in ".json", so the names beside it never meet another profile's
// map.
fs::path restore_map_pending_path(const fs::path& restore_map_path) {
  return platform::path_with_suffix(restore_map_path, ".quillmere-pending");
}

fs::path profile_lock_path(const fs::path& restore_map_path) {
  return platform::path_with_suffix(restore_map_path, ".quillmere-lock");
}

fs::path backup_list_path(const fs::path& restore_map_path) {
  return platform::path_with_suffix(restore_map_path, ".quillmere-backups");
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

// A rename that the next step relies on having survived a power loss.
Result<void> move_durably(const fs::path& from, const fs::path& to) {
  auto moved = platform::rename_over(from, to);
  if (!moved.ok()) return moved;
  return platform::sync_folder(to.parent_path());
}

std::string conflict_text(const fs::path& preferences_path) {
  return "Cannot prepare profile update: another change of this profile is still running (" +
         platform::path_text(preferences_pending_path(preferences_path)) + ").";
}

// The lock every change of the profile holds from before it reads the restore map until it is
// done. It lies in our data folder, beside the map, not in the browser's folder. The lock file
// stays: removing it would let two changes lock two different files of the same name.
Result<platform::FileLock> lock_profile(const fs::path& preferences_path, const fs::path& restore_map_path) {
  auto lock = platform::try_lock_file(profile_lock_path(restore_map_path));
  if (!lock.ok()) return fail("Cannot prepare profile update: " + lock.error());
  if (!lock.value()) return fail(conflict_text(preferences_path));
  return std::move(*lock.value());
}

// With the lock held, whatever pending file is there belongs to a change that died. Its restore
// map's pending file tells where it died: while the "Preferences" pending file is still there the
// move had not happened, and both are dropped; once it is gone the move had happened, and the map
// it meant to write is put in place.
Result<void> settle_locked(const fs::path& preferences_path, const fs::path& restore_map_path) {
  const fs::path pending = preferences_pending_path(preferences_path);
  const fs::path map_pending = restore_map_pending_path(restore_map_path);
  const bool moved_already = !something_at(pending);
  if (!something_at(map_pending)) {
    if (!moved_already) platform::remove_file_quietly(pending);
    return {};
  }
  if (!moved_already) {
    platform::remove_file_quietly(map_pending);
    platform::remove_file_quietly(pending);
    return {};
  }
  return move_durably(map_pending, restore_map_path);
}

// The list of the profile's backups, oldest first, by the numbers in their names. The names alone
// cannot tell the order: a clock set back, or forward and back, names a newer backup lower. So the
// order is kept here, as written, under the profile's lock. Nothing when the file is there but
// damaged; no file is the empty list.
std::optional<std::vector<std::int64_t>> read_backup_list(const fs::path& path) {
  if (!something_at(path)) return std::vector<std::int64_t>();
  auto document = read_json_file(path);
  if (!document.ok() || !document.value().is_array()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  numbers.reserve(document.value().size());
  for (const Json& number : document.value()) {
    if (!number.is_number_unsigned() || number.get<std::uint64_t>() > std::uint64_t{INT64_MAX}) return std::nullopt;
    numbers.push_back(static_cast<std::int64_t>(number.get<std::uint64_t>()));
  }
  return numbers;
}

// Replaced by a rename, so that a change killed meanwhile leaves the old list or the new one, never
// a part. Not flushed: after a power loss the worst is a list that is read as damaged, which only
// leaves the backups it named unremoved.
Result<void> write_backup_list(const fs::path& path, const std::vector<std::int64_t>& numbers) {
  const fs::path pending = platform::path_with_suffix(path, "-pending");
  auto file = platform::create_or_truncate_file(pending);
  if (!file.ok()) return fail(std::move(file).take_error());
  auto written = file.value().write_all(write_json(Json(numbers)));
  file.value().close();
  if (written.ok()) written = platform::rename_over(pending, path);
  if (!written.ok()) platform::remove_file_quietly(pending);
  return written;
}

// Listed before the backup file exists, so that a change killed at any later moment leaves its
// backup listed; a listed number without its file is dropped later. A list that cannot be written
// costs nothing but the removal of this backup later on, so it does not stop the change.
void list_new_backup(const fs::path& list_path, std::int64_t number) {
  std::vector<std::int64_t> numbers = read_backup_list(list_path).value_or(std::vector<std::int64_t>());
  // A listed number whose file is gone may come again from a clock set back.
  std::erase(numbers, number);
  numbers.push_back(number);
  (void)write_backup_list(list_path, numbers);
}

// Backups hold the bytes as read of each change; a profile changed often would otherwise collect a
// full copy of its settings per change. Kept: the first this program wrote, which holds the
// browser's own file from before any change of ours, the newest ones, this change's among them,
// and every backup the list does not name.
void prune_backups(const PreferencesChange& change, std::int64_t just_written) {
  const fs::path list_path = backup_list_path(change.restore_map_path);
  auto listed = read_backup_list(list_path);
  if (!listed) return;
  std::vector<std::int64_t> present;
  for (std::int64_t number : *listed) {
    if (something_at(preferences_backup_path(change.preferences_path, number))) present.push_back(number);
  }
  std::vector<std::int64_t> kept;
  if (present.size() <= kBackupsKept) {
    kept = std::move(present);
  } else {
    const std::size_t newest_from = present.size() - (kBackupsKept - 1);
    kept.push_back(present.front());
    for (std::size_t i = 1; i < newest_from; ++i) {
      if (present[i] == just_written) {
        kept.push_back(present[i]);
        continue;
      }
      platform::remove_file_quietly(preferences_backup_path(change.preferences_path, present[i]));
    }
    kept.insert(kept.end(), present.begin() + static_cast<std::ptrdiff_t>(newest_from), present.end());
  }
  if (kept != *listed) (void)write_backup_list(list_path, kept);
}

// Everything before the move. On failure the files are closed, and the pending files still exist
// for the caller to remove.
Result<void> write_and_check(const PreferencesChange& change, WrittenFiles files) {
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
  return make_durable_before_move(files, change.preferences_path.parent_path(), change.restore_map_path.parent_path());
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
// only once the restored file has been read back equal and its rename is known to be on the
// device, since a power loss that undid the rename would bring back websites blocked by us.
Result<void> verify_replaced_preferences(const PreferencesChange& change, bool move_on_device) {
  if (!change.enabled) {
    if (auto committed = commit_restore_map(change); !committed.ok()) return committed;
    return verify_read_back(change);
  }
  auto verified = verify_read_back(change);
  if (!verified.ok() || !move_on_device) {
    platform::remove_file_quietly(restore_map_pending_path(change.restore_map_path));
    return verified;
  }
  return commit_restore_map(change);
}

// Up to the move, a failure leaves "Preferences" as it was: the pending files and this attempt's
// backup are removed, so a failed attempt leaves the folder as it found it.
void undo_before_move(const PreferencesChange& change, const fs::path& backup_path) {
  // The map's pending file goes first: alone, a "Preferences" pending file means "not moved".
  platform::remove_file_quietly(restore_map_pending_path(change.restore_map_path));
  platform::remove_file_quietly(preferences_pending_path(change.preferences_path));
  platform::remove_file_quietly(backup_path);
}

// The part of the sequence that owns the pending file: write, flush, check, compare, move, verify.
// The pending file is always closed.
Result<void> commit_and_verify_preferences(const PreferencesChange& change, WrittenFiles files,
                                           const fs::path& backup_path) {
  auto checked = write_and_check(change, std::move(files));
  if (!checked.ok()) {
    undo_before_move(change, backup_path);
    return checked;
  }
  auto moved = platform::rename_over(preferences_pending_path(change.preferences_path), change.preferences_path);
  if (!moved.ok()) {
    undo_before_move(change, backup_path);
    return moved;
  }
  // The new file is in place: whatever fails from here on, the restore map follows it and the
  // backup stays, for it is the only copy of the file that was replaced.
  reach(CommitStep::make_move_durable);
  auto on_device = platform::sync_folder(change.preferences_path.parent_path());
  auto verified = verify_replaced_preferences(change, on_device.ok());
  if (!verified.ok()) return verified;
  if (!on_device.ok()) return fail(std::string(kNotConfirmedOnDisk) + on_device.error());
  return {};
}

}  // namespace

Result<platform::FileLock> lock_profile_for_change(const fs::path& preferences_path, const fs::path& restore_map_path) {
  reach(CommitStep::lock);
  auto lock = lock_profile(preferences_path, restore_map_path);
  if (!lock.ok()) return lock;
  auto settled = settle_locked(preferences_path, restore_map_path);
  if (!settled.ok()) return fail("Cannot prepare profile update: " + settled.error());
  return lock;
}

Result<Json> commit_preferences_change(const PreferencesChange& change) {
  reach(CommitStep::backup);
  // The new file and the backup get the access of the file they replace and copy.
  const std::optional<unsigned> permissions = platform::file_permissions(change.preferences_path);
  // Never over an earlier change's backup made in the same millisecond: a failure removes this one.
  std::int64_t backup_time = backup_time_now();
  while (something_at(preferences_backup_path(change.preferences_path, backup_time))) ++backup_time;
  const fs::path backup_path = preferences_backup_path(change.preferences_path, backup_time);
  list_new_backup(backup_list_path(change.restore_map_path), backup_time);
  auto backup = platform::create_or_truncate_file(backup_path, permissions);
  if (!backup.ok()) return fail(std::move(backup).take_error());
  WrittenFiles files;
  files.backup = std::move(backup).value();
  if (auto written = write_and_start_write_back(files.backup, change.bytes_as_read); !written.ok()) {
    files.backup.close();
    platform::remove_file_quietly(backup_path);
    return fail(std::move(written).take_error());
  }

  reach(CommitStep::create_pending);
  auto pending = platform::create_new_file(preferences_pending_path(change.preferences_path), permissions);
  if (!pending.ok()) {
    files.backup.close();
    platform::remove_file_quietly(backup_path);
    return fail("Cannot prepare profile update: " + pending.error());
  }
  files.pending = std::move(pending).value();

  auto committed = commit_and_verify_preferences(change, std::move(files), backup_path);
  if (!committed.ok()) return fail(std::move(committed).take_error());
  reach(CommitStep::prune_backups);
  prune_backups(change, backup_time);
  return permission_change_answer(change.change_count, change.enabled);
}

}  // namespace quillmere
