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

// The website sender for one exceptions member, or nothing when its `setting` is not 1 or 2.
std::optional<Json> chromium_sender_from_exception(const Json& preferences, const std::string& pattern,
                                                   const Json& entry);

// The display form of a site pattern: its primary part without a trailing "/*", ":443" or ":80".
std::string chromium_site_name(std::string_view pattern);

// Unix milliseconds of the latest day (00:00 UTC) with displayed notifications recorded for the
// pattern, counting days up to tomorrow as seen at `now_ms`; nothing when no day qualifies.
std::optional<std::int64_t> last_notification_day(const Json& preferences, const std::string& pattern,
                                                  std::int64_t now_ms);

// The same days for every pattern of the interaction data, worked out while the value is read:
// an object of each pattern's latest day in Unix milliseconds, or null where none qualifies, as
// last_notification_day gives them from the whole document; null when the value is no object.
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
