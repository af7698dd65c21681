#pragma once
// The Chromium-family profiles of the inventory: one group per profile folder, whose senders are
// the websites the profile explicitly allows or blocks for notifications.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/chromium/browsers.h"
#include "json/document.h"
#include "backend/profile_folders.h"
#include "common/result.h"

namespace quillmere {

// The profile folders of one user-data folder in listing order, or the listing failure.
Result<std::vector<ProfileFolder>> chromium_profile_folders(const std::filesystem::path& user_data_dir);

// Orders profile folders by the bytes of their UTF-8 names, shorter name first on a common start.
void sort_profile_folders(std::vector<ProfileFolder>& folders);

// The website sender for one exceptions member whose `setting` is `setting` (see entry_setting),
// with its latest notification day in Unix milliseconds; nothing when the setting is not 1 or 2.
std::optional<Json> chromium_sender(const std::string& pattern, int setting, std::optional<std::int64_t> day_ms);

// The display form of a site pattern: its primary part without a trailing "/*", ":443" or ":80".
std::string chromium_site_name(std::string_view pattern);

// Seconds of the day (00:00 UTC) a day key of the interaction data names, when its notifications
// may count: a day start from 2000 up to tomorrow's as seen at `now_ms`; 0, which is no such day,
// when they may not. A plain number, not an optional: it runs once for every day of every website.
std::int64_t qualifying_day(std::string_view key, std::int64_t now_ms);

// For every pattern of the interaction data, worked out while the value is read, the latest
// qualifying day with a positive `display_count`: an object of each pattern's day in Unix
// milliseconds, or null where none qualifies; null when the value is no object. A pattern or day
// key written more than once counts with its last record only, as a whole-document parse keeps it.
Json latest_notification_days(JsonValueReader& interactions, std::int64_t now_ms);

// The decimal text of a signed 64-bit integer: optional sign, digits only, no overflow.
std::optional<std::int64_t> parse_day_key(std::string_view key);

// The group of one profile folder; `local_state` is the browser's "Local State" document.
// `read_room` holds the file while it is read and is kept for the next profile's.
Json chromium_profile_group(const ChromiumBrowser& browser, const Json& local_state,
                            const ProfileFolder& folder, std::string& read_room);

// Every Chromium profile group: Chrome, then Edge, then Brave, each sorted by folder name.
Json collect_chromium_groups();

}  // namespace quillmere
