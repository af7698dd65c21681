#include "backend/chromium/preferences_commit.h"

#include <cstdint>
#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "backend/chromium/commit_seam.h"
#include "backend/chromium/content_digest.h"
#include "backend/data_files.h"
#include "backend/windows/browser_process.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupPrefix = "Preferences.quillmere-backup-";

using commit_seam::backup_time_now;

void reach(CommitStep step) { commit_seam::reached(step); }

// A failure of a step on one file, told with the file's path.
Failure failed_at(const fs::path& path, const std::string& why) { return fail(platform::path_text(path) + ": " + why); }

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

fs::path preferences_backup_path(const fs::path& preferences_path, std::int64_t unix_ms) {
  return fs::path(preferences_path).replace_filename(std::string(kBackupPrefix) + std::to_string(unix_ms));
}

fs::path preferences_pending_path(const fs::path& preferences_path) {
  return fs::path(preferences_path).replace_filename("Preferences.quillmere-pending");
}

fs::path preferences_dropped_note_path(const fs::path& preferences_path) {
  return fs::path(preferences_path).replace_filename("Preferences.quillmere-dropped");
}

// Every restore-map file name ends in ".json", so the names beside it never meet another profile's
// map.
fs::path restore_map_pending_path(const fs::path& restore_map_path) {
  return platform::path_with_suffix(restore_map_path, ".quillmere-pending");
}

fs::path restore_map_record_path(const fs::path& restore_map_path) {
  return platform::path_with_suffix(restore_map_path, ".quillmere-pending-for");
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
  platform::WritableFile record;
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
// This attempt's backup: its file and the number in its name.
struct BackupWritten {
  fs::path path;
  std::int64_t number = 0;
};

Result<void> confirm_backup(const fs::path& backup_path, std::string_view bytes_as_read, const fs::path& list_path,
                            std::int64_t number);

Result<void> make_durable_before_move(WrittenFiles& files, const PreferencesChange& change,
                                      const BackupWritten& backup) {
  const fs::path preferences_folder = change.preferences_path.parent_path();
  const fs::path restore_map_folder = change.restore_map_path.parent_path();
  for (platform::WritableFile* file : {&files.backup, &files.record, &files.restore_map}) {
    RETURN_ON_FAILURE(flush_and_close(*file));
  }
  RETURN_ON_FAILURE(
      confirm_backup(backup.path, change.bytes_as_read, backup_list_path(change.restore_map_path), backup.number));
  RETURN_ON_FAILURE(platform::sync_folder(preferences_folder));
  if (restore_map_folder == preferences_folder) return {};
  return platform::sync_folder(restore_map_folder);
}

// A rename of a map's pending file that the next step relies on having survived a power loss.
Result<void> move_durably(const fs::path& from, const fs::path& to) {
  auto moved = platform::rename_fresh_file_over(from, to);
  RETURN_ON_FAILURE(moved);
  return platform::sync_folder(to.parent_path());
}

constexpr std::string_view kCannotPrepare = "Cannot prepare profile update: ";

std::string conflict_text(const fs::path& held) {
  return std::string(kCannotPrepare) + "another change of this profile is still running (it holds " +
         platform::path_text(held) + ").";
}

// The lock every change of the profile holds from before it reads the restore map until it is
// done. It lies in our data folder, beside the map, not in the browser's folder. The lock file
// stays: removing it would let two changes lock two different files of the same name. Something
// else in its place (a folder, a file we may not write, a link, which is never followed) stops
// every change until it is removed, so the text names it.
Result<platform::FileLock> lock_profile(const fs::path& restore_map_path) {
  const fs::path lock_path = profile_lock_path(restore_map_path);
  auto lock = platform::try_lock_file(lock_path);
  if (!lock.ok()) {
    return fail(std::string(kCannotPrepare) + "the lock file " + platform::path_text(lock_path) +
                " cannot be used: " + lock.error() + ". Remove it, then try again.");
  }
  if (!lock.value()) return fail(conflict_text(lock_path));
  return std::move(*lock.value());
}

// The record that goes with a map's pending file: what its change's "Preferences" pending file
// holds, whole, and what the map's pending file holds once written whole. It is written before
// either; the map's pending file only once that "Preferences" pending file is whole on the device
// under its name, so while both are there the record can tell that file apart from another
// change's.
struct PendingRecord {
  ContentDigest preferences;
  std::optional<ContentDigest> map;  // not in records of the earlier form
};

std::string record_text(const ContentDigest& preferences, const ContentDigest& map) {
  Json record = Json::object();
  record["length"] = preferences.length;
  record["xxh64"] = preferences.xxh64;
  record["mapLength"] = map.length;
  record["mapXxh64"] = map.xxh64;
  return write_json(record);
}

std::optional<ContentDigest> digest_in(const Json& object, const char* length_key, const char* xxh64_key) {
  if (!object.contains(length_key) || !object.contains(xxh64_key)) return std::nullopt;
  const Json& length = object[length_key];
  const Json& xxh64 = object[xxh64_key];
  if (!length.is_number_unsigned() || !xxh64.is_number_unsigned()) return std::nullopt;
  return ContentDigest{length.get<std::uint64_t>(), xxh64.get<std::uint64_t>()};
}

// The record, or nothing when there is none or it does not read as one; a failure only when it
// could not be read at all.
Result<std::optional<PendingRecord>> read_record(const fs::path& path) {
  if (!something_at(path)) return std::optional<PendingRecord>();
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return failed_at(path, bytes.error());
  auto record = parse_json_text(bytes.value());
  if (!record.ok() || !record.value().is_object()) return std::optional<PendingRecord>();
  auto preferences = digest_in(record.value(), "length", "xxh64");
  if (!preferences) return std::optional<PendingRecord>();
  return std::optional<PendingRecord>(PendingRecord{*preferences, digest_in(record.value(), "mapLength", "mapXxh64")});
}

// ---- the note of pending files dropped for another data folder ----

// How many dropped pending files the note remembers: each stands for a change of another data folder
// that died before its move and has not come back since; the oldest are forgotten first.
constexpr std::size_t kDroppedRemembered = 16;

// The note lists digests, oldest first. One that cannot be parsed remembers nothing: it is only
// ever replaced whole, so only another program can have damaged it.
Result<std::vector<ContentDigest>> read_dropped_note(const fs::path& note_path) {
  std::vector<ContentDigest> dropped;
  if (!something_at(note_path)) return dropped;
  auto bytes = read_file_bytes(note_path);
  if (!bytes.ok()) return failed_at(note_path, bytes.error());
  auto note = parse_json_text(bytes.value());
  if (!note.ok() || !note.value().is_array()) return dropped;
  for (const Json& entry : note.value()) {
    if (!entry.is_object()) continue;
    if (auto digest = digest_in(entry, "length", "xxh64")) dropped.push_back(*digest);
  }
  return dropped;
}

Result<void> write_dropped_note(const fs::path& note_path, const std::vector<ContentDigest>& dropped) {
  if (dropped.empty()) {
    auto removed = platform::remove_file(note_path);
    if (!removed.ok()) return failed_at(note_path, removed.error());
    return {};
  }
  Json note = Json::array();
  for (const ContentDigest& digest : dropped) note.push_back(Json{{"length", digest.length}, {"xxh64", digest.xxh64}});
  auto written = platform::replace_file_contents(note_path, write_json(note));
  if (!written.ok()) return failed_at(note_path, written.error());
  return {};
}

Result<void> note_dropped(const fs::path& preferences_path, const ContentDigest& held) {
  const fs::path note_path = preferences_dropped_note_path(preferences_path);
  auto dropped = read_dropped_note(note_path);
  RETURN_ON_FAILURE(dropped);
  std::erase(dropped.value(), held);
  dropped.value().push_back(held);
  if (dropped.value().size() > kDroppedRemembered) {
    dropped.value().erase(dropped.value().begin(),
                          dropped.value().end() - static_cast<std::ptrdiff_t>(kDroppedRemembered));
  }
  return write_dropped_note(note_path, dropped.value());
}

Result<bool> was_dropped(const fs::path& preferences_path, const ContentDigest& held) {
  auto dropped = read_dropped_note(preferences_dropped_note_path(preferences_path));
  RETURN_ON_FAILURE(dropped);
  return std::find(dropped.value().begin(), dropped.value().end(), held) != dropped.value().end();
}

// Once its change has been settled, an entry has done its work. Left behind when this fails, it
// costs only a place in the note.
void forget_dropped(const fs::path& preferences_path, const ContentDigest& held) {
  const fs::path note_path = preferences_dropped_note_path(preferences_path);
  auto dropped = read_dropped_note(note_path);
  if (!dropped.ok()) return;
  if (std::erase(dropped.value(), held) == 0) return;
  (void)write_dropped_note(note_path, dropped.value());
}

// ---- settling a change that died ----

// The map's pending file goes first: alone, a record means nothing.
Result<void> drop_map_pending(const fs::path& restore_map_path) {
  const fs::path map_pending = restore_map_pending_path(restore_map_path);
  if (auto removed = platform::remove_file(map_pending); !removed.ok()) {
    return failed_at(map_pending, removed.error());
  }
  platform::remove_file_quietly(restore_map_record_path(restore_map_path));
  return {};
}

// All that a change left before its move, this data folder's own: the map's pending file first, for
// without it the rest means "not moved"; the record last, for while it is there it tells that the
// "Preferences" pending file is this change's own and not another data folder's.
Result<void> drop_own_pending(const fs::path& preferences_path, const fs::path& restore_map_path) {
  const fs::path map_pending = restore_map_pending_path(restore_map_path);
  if (auto removed = platform::remove_file(map_pending); !removed.ok()) return failed_at(map_pending, removed.error());
  const fs::path pending = preferences_pending_path(preferences_path);
  if (auto removed = platform::remove_file(pending); !removed.ok()) return failed_at(pending, removed.error());
  platform::remove_file_quietly(restore_map_record_path(restore_map_path));
  return {};
}

Result<Json> read_map_object(const fs::path& path) {
  auto map = something_at(path) ? read_json_file(path) : Result<Json>(Json::object());
  if (!map.ok()) return failed_at(path, map.error());
  if (!map.value().is_object()) return fail(platform::path_text(path) + " does not hold saved website entries.");
  return map;
}

// A map's pending file without a record (written before records were kept) cannot tell whether
// its change moved, so neither map may lose a saved entry: the pending one's entries join the
// map in place. Had the change not moved, a suppression leaves copies of entries still in place;
// had it moved, an activation leaves copies of entries already back. Either is put back unchanged
// by a later activation. The merged map replaces the pending one first, so that a death before
// the move repeats the same merge.
Result<void> merge_map_pending(const fs::path& restore_map_path) {
  const fs::path map_pending = restore_map_pending_path(restore_map_path);
  auto pending = read_map_object(map_pending);
  RETURN_ON_FAILURE(pending);
  auto merged = read_map_object(restore_map_path);
  RETURN_ON_FAILURE(merged);
  for (const auto& [pattern, entry] : pending.value().items()) merged.value()[pattern] = entry;
  if (auto written = platform::replace_file_contents(map_pending, write_json(merged.value())); !written.ok()) {
    return failed_at(map_pending, written.error());
  }
  return move_durably(map_pending, restore_map_path);
}

// Only a map's pending file that holds what its record says, whole, may become the map: one cut
// short would stop every later change of the profile. A record of the earlier form names no
// content, so there the file must at least read as a map.
Result<bool> map_pending_whole(const fs::path& map_pending, const PendingRecord& record) {
  auto bytes = read_file_bytes(map_pending);
  if (!bytes.ok()) return failed_at(map_pending, bytes.error());
  if (record.map) return content_digest(bytes.value()) == *record.map;
  auto map = parse_json_text(bytes.value());
  return map.ok() && map.value().is_object();
}

// A dead change's map's pending file with no "Preferences" pending file beside it. The rename of
// that pending file over "Preferences" is the one step that makes a change, so its absence says
// the change reached the file, whatever the browser or the user has written there since, unless
// a change run with another data folder dropped it, which notes what it dropped. A change that
// moved has its map put in place, as if it had finished; one that did not leaves the map as it
// was.
Result<void> settle_map_pending(const fs::path& preferences_path, const fs::path& restore_map_path) {
  const fs::path record_path = restore_map_record_path(restore_map_path);
  const fs::path map_pending = restore_map_pending_path(restore_map_path);
  if (!something_at(map_pending)) {
    if (something_at(record_path)) platform::remove_file_quietly(record_path);
    return {};
  }
  auto record = read_record(record_path);
  RETURN_ON_FAILURE(record);
  if (!record.value()) return merge_map_pending(restore_map_path);
  const PendingRecord& written = *record.value();
  auto dropped = was_dropped(preferences_path, written.preferences);
  RETURN_ON_FAILURE(dropped);
  if (dropped.value()) {
    RETURN_ON_FAILURE(drop_map_pending(restore_map_path));
    forget_dropped(preferences_path, written.preferences);
    return {};
  }
  auto whole = map_pending_whole(map_pending, written);
  RETURN_ON_FAILURE(whole);
  if (!whole.value()) return drop_map_pending(restore_map_path);
  RETURN_ON_FAILURE(move_durably(map_pending, restore_map_path));
  platform::remove_file_quietly(record_path);
  return {};
}

// A dead change's "Preferences" pending file: that change never moved. When it is this data
// folder's own, the map's pending file goes with it. Otherwise it belongs to a change run with
// another data folder, which will take the absence of its pending file for a move: what the file
// held is noted beside "Preferences" before it goes.
Result<void> drop_dead_pending(const fs::path& preferences_path, const fs::path& restore_map_path) {
  const fs::path pending = preferences_pending_path(preferences_path);
  auto bytes = read_file_bytes(pending);
  if (!bytes.ok()) return failed_at(pending, bytes.error());
  const ContentDigest held = content_digest(bytes.value());
  auto record = read_record(restore_map_record_path(restore_map_path));
  RETURN_ON_FAILURE(record);
  // Our record is written before the pending file it names. Without a map's pending file beside it,
  // our change never got as far as writing the pending file whole, so what lies there is its own,
  // cut short or not; with one, the pending file is ours only if it holds what the record says.
  const bool own_map_pending = something_at(restore_map_pending_path(restore_map_path));
  if (record.value() && (!own_map_pending || record.value()->preferences == held)) {
    return drop_own_pending(preferences_path, restore_map_path);
  }
  RETURN_ON_FAILURE(note_dropped(preferences_path, held));
  if (auto removed = platform::remove_file(pending); !removed.ok()) return failed_at(pending, removed.error());
  return {};
}

// With the profile's lock held, a pending file is still a live change's when that change holds
// the file's own lock: one run with another data folder, whose profile lock is not ours. Only a
// dead change's pending files are settled.
Result<void> settle_locked(const fs::path& preferences_path, const fs::path& restore_map_path) {
  const fs::path pending = preferences_pending_path(preferences_path);
  if (something_at(pending)) {
    auto writer = platform::try_lock_existing_file(pending);
    if (!writer.ok()) return failed_at(pending, writer.error());
    if (!writer.value()) return fail(conflict_text(pending));
    RETURN_ON_FAILURE(drop_dead_pending(preferences_path, restore_map_path));
  }
  return settle_map_pending(preferences_path, restore_map_path);
}

// The list of the profile's backups, oldest first, by the numbers in their names, and which of
// them are known complete: flushed to the device and read back equal to the bytes they copy. The
// names alone cannot tell the order: a clock set back, or forward and back, names a newer backup
// lower. So the order is kept here, as written, under the profile's lock.
struct BackupList {
  std::vector<std::int64_t> written;
  std::set<std::int64_t> complete;
};

std::optional<std::vector<std::int64_t>> backup_numbers(const Json& array) {
  if (!array.is_array()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  numbers.reserve(array.size());
  for (const Json& number : array) {
    if (!number.is_number_unsigned() || number.get<std::uint64_t>() > std::uint64_t{INT64_MAX}) return std::nullopt;
    numbers.push_back(static_cast<std::int64_t>(number.get<std::uint64_t>()));
  }
  return numbers;
}

// A list from before completeness was recorded (a bare array) cannot tell a backup cut short from
// a whole one, so its first may not stand for the browser's own file: it names nothing, and its
// backups are kept as unlisted ones are.
std::optional<BackupList> backup_list_of(const Json& list) {
  if (list.is_array()) {
    if (!backup_numbers(list)) return std::nullopt;
    return BackupList();
  }
  if (!list.is_object() || !list.contains("written") || !list.contains("complete")) return std::nullopt;
  auto written = backup_numbers(list["written"]);
  auto complete = backup_numbers(list["complete"]);
  if (!written || !complete) return std::nullopt;
  return BackupList{*written, std::set<std::int64_t>(complete->begin(), complete->end())};
}

// Nothing when the file is there but damaged; no file is the empty list. A failure when it could
// not be read, which says nothing of what it holds.
Result<std::optional<BackupList>> read_backup_list(const fs::path& path) {
  if (!something_at(path)) return std::optional<BackupList>(BackupList());
  auto bytes = read_file_bytes(path);
  RETURN_ON_FAILURE(bytes);
  auto document = parse_json_text(bytes.value());
  if (!document.ok()) return std::optional<BackupList>();
  return backup_list_of(document.value());
}

// Replaced by a rename, so that a change killed meanwhile leaves the old list or the new one, never
// a part. Durable only where a later step relies on it surviving a power loss; otherwise the worst
// is a list read as damaged, which only leaves the backups it named unremoved.
Result<void> write_backup_list(const fs::path& path, const BackupList& list, bool durable = false) {
  Json document = Json::object();
  document["written"] = list.written;
  document["complete"] = std::vector<std::int64_t>(list.complete.begin(), list.complete.end());
  const fs::path pending = platform::path_with_suffix(path, "-pending");
  auto file = platform::create_or_truncate_file(pending);
  RETURN_ON_FAILURE(file);
  auto written = file.value().write_all(write_json(document));
  if (written.ok() && durable) written = file.value().flush_to_device();
  file.value().close();
  if (written.ok()) written = platform::rename_over(pending, path);
  if (!written.ok()) platform::remove_file_quietly(pending);
  return written;
}

// Listed before the backup file exists, so that a change killed at any later moment leaves its
// backup listed; a listed number without its file is dropped later. A list that cannot be read or
// written costs nothing but the removal of this backup later on, so it does not stop the change; a
// damaged one starts again, its backups unlisted.
void list_new_backup(const fs::path& list_path, std::int64_t number) {
  auto read = read_backup_list(list_path);
  if (!read.ok()) return;
  BackupList list = read.value().value_or(BackupList());
  // A listed number whose file is gone may come again from a clock set back.
  std::erase(list.written, number);
  list.complete.erase(number);
  list.written.push_back(number);
  (void)write_backup_list(list_path, list);
}

// Only a backup known to be whole may stand for the browser's own file: one cut short by a power
// loss before its flush must not be kept in its place while the whole copy is pruned. Recorded
// before the move, and on the device by the folder sync that precedes it. A change whose backup
// cannot be recorded does not move: pruning takes a listed backup that is not recorded whole for
// one of a change that never moved, and would remove the only copy of the file it replaced.
Result<void> confirm_backup(const fs::path& backup_path, std::string_view bytes_as_read, const fs::path& list_path,
                            std::int64_t number) {
  auto whole = platform::file_holds(backup_path, bytes_as_read);
  if (!whole.ok()) return fail("The backup " + platform::path_text(backup_path) + " cannot be read back: " + whole.error());
  if (!whole.value()) {
    return fail("The backup " + platform::path_text(backup_path) +
                " does not read back as written, so the profile has not been changed.");
  }
  auto list = read_backup_list(list_path);
  if (!list.ok()) {
    return fail("The list of this profile's backups, " + platform::path_text(list_path) +
                ", cannot be read: " + list.error() + ". The profile has not been changed.");
  }
  if (!list.value()) return {};  // a damaged list keeps every backup it cannot name
  list.value()->complete.insert(number);
  return write_backup_list(list_path, *list.value(), true);
}

// Backups hold the bytes as read of each change; a profile changed often would otherwise collect a
// full copy of its settings per change. Kept: the first complete one, which holds the browser's own
// file from before any change of ours (every change that moved confirmed its backup first, so no
// change of ours came before it), the newest ones, this change's among them, and every backup the
// list does not name. Incomplete ones older than the first complete one are older copies of the
// same file, cut short or not, and go.
void prune_backups(const PreferencesChange& change, std::int64_t just_written) {
  const fs::path list_path = backup_list_path(change.restore_map_path);
  auto read = read_backup_list(list_path);
  if (!read.ok() || !read.value()) return;
  const std::optional<BackupList>& listed = read.value();
  std::vector<std::int64_t> present;
  for (std::int64_t number : listed->written) {
    if (something_at(preferences_backup_path(change.preferences_path, number))) present.push_back(number);
  }
  const auto original = std::find_if(present.begin(), present.end(),
                                     [&](std::int64_t number) { return listed->complete.contains(number); });
  if (original == present.end()) return;  // none known whole: none can be told apart
  const std::size_t newest_from =
      std::max<std::size_t>(static_cast<std::size_t>(original - present.begin()) + 1,
                            present.size() > kBackupsKept - 1 ? present.size() - (kBackupsKept - 1) : 0);
  BackupList kept;
  for (std::size_t i = 0; i < present.size(); ++i) {
    const std::int64_t number = present[i];
    if (present.begin() + static_cast<std::ptrdiff_t>(i) == original || i >= newest_from || number == just_written) {
      kept.written.push_back(number);
      if (listed->complete.contains(number)) kept.complete.insert(number);
      continue;
    }
    platform::remove_file_quietly(preferences_backup_path(change.preferences_path, number));
  }
  if (kept.written != listed->written || kept.complete != listed->complete) (void)write_backup_list(list_path, kept);
}

Result<void> create_and_write(platform::WritableFile& file, const fs::path& path, std::string_view bytes) {
  auto created = platform::create_or_truncate_file(path);
  RETURN_ON_FAILURE(created);
  file = std::move(created).value();
  return file.write_all(bytes);
}

// Everything before the move. On failure the files are closed, and the pending files still exist
// for the caller to remove.
Result<void> write_and_check(const PreferencesChange& change, std::string_view map_text, WrittenFiles files,
                             const BackupWritten& backup) {
  RETURN_ON_FAILURE(write_and_start_write_back(files.pending, change.text));

  reach(CommitStep::browser_check);
  auto closed = ensure_browser_closed(change.process_name, change.browser_name);
  RETURN_ON_FAILURE(closed);

  // The browser may have written the file after it was read; its version wins.
  auto unchanged = platform::file_holds(change.preferences_path, change.bytes_as_read);
  RETURN_ON_FAILURE(unchanged);
  if (!unchanged.value()) return fail("Browser settings changed during the update. Refresh and try again.");

  // The new map is on disk before "Preferences" changes; it replaces the map only once the move is
  // done, so the saved entries never say more or less than the file that is in place. The record
  // names the map's content, so a map's pending file cut short never reads as whole. The
  // "Preferences" pending file is whole on the device under its name before the map's pending file
  // exists: while that one exists, the other's absence means it moved, and its content tells it
  // apart from another change's.
  reach(CommitStep::save_restore_data);
  RETURN_ON_FAILURE(flush_and_close(files.pending));
  RETURN_ON_FAILURE(platform::sync_folder(change.preferences_path.parent_path()));
  RETURN_ON_FAILURE(create_and_write(files.restore_map, restore_map_pending_path(change.restore_map_path), map_text));

  reach(CommitStep::move);
  return make_durable_before_move(files, change, backup);
}

// What was read back is what was written when the bytes are the same; only other bytes need to be
// parsed, with what was written, to tell whether they still say the same.
Result<void> verify_read_back(const PreferencesChange& change) {
  reach(CommitStep::read_back);
  auto same_bytes = platform::file_holds(change.preferences_path, change.text);
  if (!same_bytes.ok()) return fail(std::string(kChangedButUnread) + same_bytes.error());
  if (same_bytes.value()) return {};
  auto read_back = read_json_file(change.preferences_path);
  if (!read_back.ok()) return fail(std::string(kChangedButUnread) + read_back.error());
  auto meant = parse_json_text(change.text);
  if (!meant.ok() || !json_equal_strict(read_back.value(), meant.value())) {
    return fail("The profile update could not be verified.");
  }
  return {};
}

// No folder sync after this rename: should a power loss undo it, the map's pending file is still
// there, durable, beside a "Preferences" already moved, and the next change puts it in place. So
// it is when the rename fails: the answer says what is not done yet, and the next change of the
// profile does it before it reads the map.
Result<void> commit_restore_map(const PreferencesChange& change) {
  reach(CommitStep::commit_restore_data);
  auto committed =
      platform::rename_fresh_file_over(restore_map_pending_path(change.restore_map_path), change.restore_map_path);
  if (!committed.ok()) {
    // An activation saves nothing: what is left over is the copies it has just put back.
    const std::string_view text = change.enabled ? kChangedButCopiesNotRemoved : kChangedButMapNotSaved;
    return fail(std::string(text) + committed.error());
  }
  platform::remove_file_quietly(restore_map_record_path(change.restore_map_path));
  return {};
}

// After the move the change has reached the file, so the map follows it whatever the read-back
// says: the file in place may block websites whose entries only the new map holds, and a saved copy
// that an activation has put back would otherwise come back later over the user's own choice. Only
// an activation whose rename is not known to be on the device leaves its map pending, with the
// record, for the next change to settle: should a power loss undo the rename, the websites blocked
// by us come back, and their saved copies must still be there.
Result<void> verify_replaced_preferences(const PreferencesChange& change, bool move_on_device) {
  if (!change.enabled) {
    RETURN_ON_FAILURE(commit_restore_map(change));
    return verify_read_back(change);
  }
  auto verified = verify_read_back(change);
  if (!move_on_device) return verified;
  auto committed = commit_restore_map(change);
  RETURN_ON_FAILURE(verified);
  return committed;
}

// Up to the move, a failure leaves "Preferences" as it was: the pending files and this attempt's
// backup are removed, so a failed attempt leaves the folder as it found it. The map's pending file
// goes first, and the "Preferences" one only once it is gone: alone, a "Preferences" pending file
// means "not moved", while a map's pending file without it means "moved" to the next change, which
// would put a failed change's map in place. A backup is kept when "Preferences" no longer holds
// the bytes it copies: it may be the only copy of them.
void undo_before_move(const PreferencesChange& change, const fs::path& backup_path) {
  if (!drop_own_pending(change.preferences_path, change.restore_map_path).ok()) return;
  auto unchanged = platform::file_holds(change.preferences_path, change.bytes_as_read);
  if (unchanged.ok() && unchanged.value()) platform::remove_file_quietly(backup_path);
}

// Some file systems (network shares among them) report a failed rename that did happen. What
// "Preferences" holds afterwards tells: the new text means the move is done.
bool moved_despite_failure(const PreferencesChange& change) {
  auto holds_new = platform::file_holds(change.preferences_path, change.text);
  return holds_new.ok() && holds_new.value();
}

Result<void> move_pending_over_preferences(const PreferencesChange& change) {
  auto moved = commit_seam::move_answered(
      platform::rename_fresh_file_over(preferences_pending_path(change.preferences_path), change.preferences_path));
  if (moved.ok() || !moved_despite_failure(change)) return moved;
  // Whatever still stands under the pending name is ours: the writer's lock is still held.
  platform::remove_file_quietly(preferences_pending_path(change.preferences_path));
  return {};
}

// The part of the sequence that owns the pending file: write, flush, check, compare, move, verify.
// The pending file is always closed.
Result<void> commit_and_verify_preferences(const PreferencesChange& change, std::string_view map_text,
                                           WrittenFiles files, const BackupWritten& backup) {
  auto checked = write_and_check(change, map_text, std::move(files), backup);
  if (!checked.ok()) {
    undo_before_move(change, backup.path);
    return checked;
  }
  auto moved = move_pending_over_preferences(change);
  if (!moved.ok()) {
    undo_before_move(change, backup.path);
    return moved;
  }
  // The new file is in place: whatever fails from here on, the restore map follows it and the
  // backup stays, for it is the only copy of the file that was replaced.
  reach(CommitStep::make_move_durable);
  auto on_device = platform::sync_folder(change.preferences_path.parent_path());
  auto verified = verify_replaced_preferences(change, on_device.ok());
  RETURN_ON_FAILURE(verified);
  if (!on_device.ok()) return fail(std::string(kNotConfirmedOnDisk) + on_device.error());
  return {};
}

}  // namespace

Result<platform::FileLock> lock_profile_for_change(const fs::path& preferences_path, const fs::path& restore_map_path) {
  reach(CommitStep::lock);
  auto lock = lock_profile(restore_map_path);
  RETURN_ON_FAILURE(lock);
  auto settled = settle_locked(preferences_path, restore_map_path);
  if (!settled.ok() && !settled.error().starts_with(kCannotPrepare)) {
    return fail(std::string(kCannotPrepare) + settled.error());
  }
  RETURN_ON_FAILURE(settled);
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
  RETURN_ON_FAILURE(backup);
  WrittenFiles files;
  files.backup = std::move(backup).value();
  const fs::path record_path = restore_map_record_path(change.restore_map_path);
  // Until the pending file exists, a failure leaves no backup, and no record, behind.
  auto give_up = [&](std::string text) {
    files.backup.close();
    platform::remove_file_quietly(backup_path);
    files.record.close();
    platform::remove_file_quietly(record_path);
    return fail(std::move(text));
  };
  if (auto written = write_and_start_write_back(files.backup, change.bytes_as_read); !written.ok()) {
    return give_up(std::move(written).take_error());
  }
  // The record comes before the pending file it names: a "Preferences" pending file with no record
  // of ours beside it is never this data folder's own.
  const std::string map_text = write_json(change.restore_map);
  if (auto written = create_and_write(files.record, record_path,
                                      record_text(content_digest(change.text), content_digest(map_text)));
      !written.ok()) {
    return give_up(std::move(written).take_error());
  }

  reach(CommitStep::create_pending);
  auto pending = platform::create_new_locked_file(preferences_pending_path(change.preferences_path), permissions);
  if (!pending.ok()) return give_up(std::string(kCannotPrepare) + pending.error());
  // Held until the change is done, so that a change run with another data folder leaves the
  // pending file alone.
  const platform::FileLock pending_lock = std::move(pending.value().lock);
  files.pending = std::move(pending.value().file);

  auto committed =
      commit_and_verify_preferences(change, map_text, std::move(files), BackupWritten{backup_path, backup_time});
  RETURN_ON_FAILURE(committed);
  reach(CommitStep::prune_backups);
  prune_backups(change, backup_time);
  return permission_change_answer(change.change_count, change.enabled);
}

}  // namespace quillmere
