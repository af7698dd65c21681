#include "backend/chromium/permission.h"

#include "backend/chromium/profile_files.h"
#include "backend/data_files.h"
#include "backend/windows/browser_process.h"
#include "backend/chromium/preferences_commit.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

// A `setting` can only be put into an object; a null entry becomes an empty object first.
bool can_take_setting(const Json& entry) { return entry.is_object() || entry.is_null(); }

void put_setting(Json& entry, std::uint64_t setting) {
  if (entry.is_null()) entry = Json::object();
  entry["setting"] = setting;
}

Result<std::vector<std::string>> chosen_patterns(const Json& exceptions, const std::optional<std::string>& pattern) {
  if (!pattern) {
    auto listed = listed_patterns(exceptions);
    if (listed.empty()) return fail("This profile has no listed website permissions to change.");
    return listed;
  }
  auto entry = exceptions.find(*pattern);
  if (entry == exceptions.end()) return fail("Website was not found. Refresh the list.");
  // The inventory never offers such a member; only a direct call can name one, and it is refused
  // before anything is written.
  if (!can_take_setting(*entry)) {
    return fail("This website's saved rule has an unexpected form. The profile has not been changed.");
  }
  return std::vector<std::string>{*pattern};
}

// "Preferences" as read for a change. Browsers and this program write the file compact with sorted
// keys; such a text is rewritten around the exceptions object alone, so the rest of a large profile
// is never built, written or freed. Any other text is read and written whole.
struct PreferencesForChange {
  Json document;  // whole, or only the path to the exceptions object
  bool canonical = false;
  std::size_t exceptions_begin = 0;  // where the exceptions object lies in a canonical text
  std::size_t exceptions_end = 0;
};

Result<PreferencesForChange> read_preferences_for_change(std::string_view bytes) {
  auto canonical = parse_canonical_json_text(bytes, change_preferences_members());
  RETURN_ON_FAILURE(canonical);
  if (auto& read = canonical.value(); read && read->value_end != 0) {
    return PreferencesForChange{std::move(read->selected), true, read->value_begin, read->value_end};
  }
  auto document = parse_json_text(bytes);
  RETURN_ON_FAILURE(document);
  return PreferencesForChange{std::move(document).value()};
}

// The whole edited document as compact JSON with sorted keys.
std::string changed_preferences_text(std::string_view bytes, const PreferencesForChange& preferences,
                                     const Json& exceptions) {
  if (preferences.canonical) {
    return splice_json(bytes, preferences.exceptions_begin, preferences.exceptions_end, exceptions);
  }
  return write_json(preferences.document, bytes.size());
}

// Windows reaches one folder by several names: in another letter case, with dots or blanks at the
// end, or by its short 8.3 name. The restore map is keyed by the name in the group id, so a change
// through another name than the one the inventory lists would save its copies where no later change
// of the profile looks. A name that reaches a folder without being one of the listing's is refused.
// A listing that fails part-way proves nothing either way, so it is told as it is.
Result<bool> reaches_a_folder_by_another_name(const std::filesystem::path& user_data_dir, const std::string& profile) {
  const std::filesystem::path named = platform::path_from_utf8(profile);
  std::error_code error;
  std::filesystem::directory_iterator entry(user_data_dir, error);
  for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename() == named) return false;
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("The browser's user data folder " + platform::path_text(user_data_dir) +
                " cannot be read: " + platform::error_code_text(error) + ".");
  }
  return std::filesystem::exists(platform::join_path(user_data_dir, profile), error);
}

}  // namespace

std::vector<std::string> listed_patterns(const Json& exceptions) {
  std::vector<std::string> patterns;
  if (!exceptions.is_object()) return patterns;
  for (const auto& [pattern, entry] : exceptions.items()) {
    if (entry_setting(entry) != 0) patterns.push_back(pattern);
  }
  return patterns;
}

std::uint64_t apply_permission_change(Json& exceptions, Json& restore_map, const std::vector<std::string>& patterns,
                                      bool enabled, bool all_sites) {
  std::uint64_t count = 0;
  for (const std::string& pattern : patterns) {
    auto found = exceptions.find(pattern);
    if (found == exceptions.end()) continue;
    Json& entry = *found;
    if (enabled) {
      auto saved = restore_map.find(pattern);
      if (saved != restore_map.end()) {
        entry = std::move(*saved);
        restore_map.erase(saved);
        ++count;
      } else if (!all_sites && entry_setting(entry) != 1 && can_take_setting(entry)) {
        // Without a saved copy a whole-profile activation leaves websites the user blocked in the
        // browser itself alone; a single website is allowed explicitly.
        put_setting(entry, 1);
        ++count;
      }
    } else if (entry_setting(entry) != 2 && can_take_setting(entry)) {
      // A website blocked already keeps whatever copy was saved when this program blocked it.
      restore_map[pattern] = entry;
      put_setting(entry, 2);
      ++count;
    }
  }
  return count;
}

Result<Json> load_restore_map(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(path, error)) || error) return Json::object();
  auto map = read_json_file(path);
  if (!map.ok()) return fail("Cannot read the saved restore data: " + map.error());
  if (!map.value().is_object()) return fail("The saved restore data is invalid. The profile has not been changed.");
  return map;
}

std::filesystem::path restore_map_path(const std::filesystem::path& data_folder, const std::string& browser_name,
                                       const std::string& profile) {
  return platform::join_path(data_folder, browser_name + "-" + profile + ".json");
}

Result<Json> change_chromium_permission(const ChromiumBrowser& browser, const std::string& profile,
                                        const std::optional<std::string>& pattern, bool enabled) {
  const std::filesystem::path preferences_path =
      platform::join_path(platform::join_path(browser.user_data_dir, profile), kPreferencesFileName);

  auto another_name = reaches_a_folder_by_another_name(browser.user_data_dir, profile);
  RETURN_ON_FAILURE(another_name);
  if (another_name.value()) return fail("Browser profile was not found. Refresh the list.");

  auto closed = ensure_browser_closed(browser.process, browser.name);
  RETURN_ON_FAILURE(closed);

  auto bytes = read_file_bytes(preferences_path);
  RETURN_ON_FAILURE(bytes);
  auto preferences = read_preferences_for_change(bytes.value());
  RETURN_ON_FAILURE(preferences);

  Json* exceptions = notification_exceptions(preferences.value().document);
  if (exceptions == nullptr) return fail("This profile has no saved website notification rules.");

  auto patterns = chosen_patterns(*exceptions, pattern);
  RETURN_ON_FAILURE(patterns);

  auto data_folder = ensure_data_folder();
  RETURN_ON_FAILURE(data_folder);
  const std::filesystem::path map_path = restore_map_path(data_folder.value(), browser.name, profile);
  // The saved entries are read under the lock, once a change that died part-way has been settled:
  // a change that ran between the reading of "Preferences" and this moment, and left the file as
  // it was, may have changed them, and the map written must be built from the one in place.
  auto lock = lock_profile_for_change(preferences_path, map_path);
  RETURN_ON_FAILURE(lock);
  auto restore_map = load_restore_map(map_path);
  RETURN_ON_FAILURE(restore_map);

  const std::uint64_t count =
      apply_permission_change(*exceptions, restore_map.value(), patterns.value(), enabled, !pattern.has_value());
  // Nothing to do is answered without touching the profile or its restore data.
  if (count == 0) return permission_change_answer(count, enabled);

  const std::string text = changed_preferences_text(bytes.value(), preferences.value(), *exceptions);
  return commit_preferences_change(PreferencesChange{
      .lock = lock.value(),
      .preferences_path = preferences_path,
      .bytes_as_read = bytes.value(),
      .text = text,
      .restore_map = restore_map.value(),
      .restore_map_path = map_path,
      .enabled = enabled,
      .change_count = count,
      .process_name = browser.process,
      .browser_name = browser.name,
  });
}

}  // namespace quillmere
