#pragma once
// Putting an edited Chromium "Preferences" document on disk without ever leaving the browser a
// half-written file: under the profile's lock, held from before the restore map is read until the
// change is done, a backup of the bytes as read, a pending file created new, the browser and the
// file checked once more, the new restore map in a pending file of its own, all three flushed to
// the device before one rename, then a read-back comparison. The flushes are waited for only just
// before the rename, so the device writes the backup and the pending file while the browser is
// checked.
// The restore map's pending file replaces the map after the rename (suppressing) or after the
// read-back (activating), so a process that dies at any step leaves enough on disk for the next
// change to bring the file and the map back into agreement. Beside it, a record of what the
// "Preferences" pending file holds tells that change which pending file was its own: while the
// record exists, that file's absence means the move happened, whatever was written to "Preferences"
// since. A change run with another data folder that removes a dead change's pending file notes what
// it held beside "Preferences", so that change does not take it for moved.
// The lock, and the list that orders the profile's backups, lie beside the restore map in our own
// data folder: the browser's folder gets only "Preferences", the backups and, for the length of a
// change, the pending file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/document.h"
#include "common/result.h"
#include "platform/files.h"

namespace quillmere {

struct PreferencesChange {
  // The profile's lock from lock_profile_for_change, held by the caller until the answer is in.
  const platform::FileLock& lock;
  std::filesystem::path preferences_path;
  std::string_view bytes_as_read;
  std::string_view text;  // the whole edited document as write_json gives it
  const Json& restore_map;  // built from the map as read under the lock
  std::filesystem::path restore_map_path;
  bool enabled = false;
  std::uint64_t change_count = 0;
  std::string process_name;
  std::string browser_name;
};

// The answer to a change of website permissions: {"changed":changed,"enabled":enabled}.
Json permission_change_answer(std::uint64_t changed, bool enabled);

// Takes the profile's lock for one change, without waiting, and finishes what a change that died
// part-way left behind (a pending file whose own lock is still held belongs to a live change run
// with another data folder, and is left alone), so that "Preferences" and the restore map agree again: before its move
// both are as before it, after its move both are as after it. A change reads the restore map only
// after this, so the map it writes is built from the one that goes with "Preferences" as it
// stands; a second change of the profile meanwhile fails here, before it writes anything.
Result<platform::FileLock> lock_profile_for_change(const std::filesystem::path& preferences_path,
                                                   const std::filesystem::path& restore_map_path);

// Writes the change and answers with permission_change_answer, or the failing step's text.
Result<Json> commit_preferences_change(const PreferencesChange& change);

// The names of the files written beside "Preferences", and of ours beside the restore map: its
// pending file and the record of the "Preferences" that goes with it, the profile's lock and the
// list of the profile's backups in the order written.
std::filesystem::path preferences_backup_path(const std::filesystem::path& preferences_path, std::int64_t unix_ms);
std::filesystem::path preferences_pending_path(const std::filesystem::path& preferences_path);
std::filesystem::path preferences_dropped_note_path(const std::filesystem::path& preferences_path);
std::filesystem::path restore_map_pending_path(const std::filesystem::path& restore_map_path);
std::filesystem::path restore_map_record_path(const std::filesystem::path& restore_map_path);
std::filesystem::path profile_lock_path(const std::filesystem::path& restore_map_path);
std::filesystem::path backup_list_path(const std::filesystem::path& restore_map_path);

// How many of the backups this program wrote for one profile are kept after a successful change:
// the first one known complete (flushed and read back equal before its change moved anything), which
// holds the browser's own file from before any change of ours, and the newest.
// Backups the list does not know (from before it existed, or named by its earlier form, which did
// not record completeness) are never removed.
inline constexpr std::size_t kBackupsKept = 5;

// The text of a change whose new "Preferences" is in place, checked, but whose rename the system
// could not confirm as written to the device: the change is made, and the answer must not say that
// nothing changed.
inline constexpr std::string_view kNotConfirmedOnDisk =
    "Your permissions were changed, but the system could not confirm that the change is safely on disk: ";

// The texts of the other failures once the new "Preferences" is in place: the file holds the
// change, so the answer must say so, not give a bare system error.
inline constexpr std::string_view kChangedButUnread =
    "Your permissions were changed, but the new settings could not be read back to check them: ";
inline constexpr std::string_view kChangedButMapNotSaved =
    "Your permissions were changed, but the data that restores them later could not be saved: ";
inline constexpr std::string_view kChangedButCopiesNotRemoved =
    "Your permissions were changed, but the saved copies they were restored from could not be removed; "
    "the next change of this profile will tidy them: ";

}  // namespace quillmere
