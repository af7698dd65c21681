#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend/chromium/browsers.h"
#include "json/document.h"
#include "common/result.h"

namespace quillmere {

// Turns one website (or, with no pattern, every listed website) of one Chromium profile on or
// off, through a verified rewrite of its Preferences file. Answers {"changed":N,"enabled":B}.
Result<Json> change_chromium_permission(const ChromiumBrowser& browser, const std::string& profile,
                                        const std::optional<std::string>& pattern, bool enabled);

// The patterns whose entry holds a `setting` of the integer 1 or 2, in byte order: exactly the
// websites the inventory shows for the profile.
std::vector<std::string> listed_patterns(const Json& exceptions);

// Edits the exceptions object and the restore map in place and counts the entries changed.
// Suppressing saves a website's whole entry before blocking it; activating puts a saved entry back,
// or (for one website without a saved entry) allows it. With all_sites, activation only restores.
std::uint64_t apply_permission_change(Json& exceptions, Json& restore_map, const std::vector<std::string>& patterns,
                                      bool enabled, bool all_sites);

// The profile's saved entries: the empty map when no file exists, else the file's object.
Result<Json> load_restore_map(const std::filesystem::path& path);

// The restore-map file of one profile in the data folder, e.g. "Chrome-Default.json".
std::filesystem::path restore_map_path(const std::filesystem::path& data_folder, const std::string& browser_name,
                                       const std::string& profile);

}  // namespace quillmere
