#pragma once
// The senders of a Chromium profile worked out from the whole "Preferences" document, the plain
// way: every day record built and walked. The inventory works the days out while it reads the
// file, without building them; the tests hold its answers to these.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/chromium/inventory.h"
#include "backend/chromium/profile_files.h"
#include "backend/data_files.h"
#include "json/document.h"

namespace quillmere::test {

inline bool counted_day(const Json& day) {
  const Json* count = object_member(day, "display_count");
  if (count == nullptr) return false;
  if (count->is_number_unsigned()) return count->get<std::uint64_t>() > 0;
  return count->is_number_integer() && count->get<std::int64_t>() > 0;
}

// Unix milliseconds of the latest qualifying day with displayed notifications recorded for the
// pattern; nothing when no day qualifies.
inline std::optional<std::int64_t> last_notification_day(const Json& preferences, const std::string& pattern,
                                                         std::int64_t now_ms) {
  const Json* interactions = notification_interactions(preferences);
  if (interactions == nullptr) return std::nullopt;
  const Json* record = object_member(*interactions, pattern);
  const Json* days = record != nullptr ? object_member(*record, "setting") : nullptr;
  if (days == nullptr || !days->is_object()) return std::nullopt;

  std::optional<std::int64_t> latest;
  for (const auto& [key, day] : days->items()) {
    if (!counted_day(day)) continue;
    const std::int64_t seconds = qualifying_day(key, now_ms);
    if (seconds != 0 && (!latest || seconds > *latest)) latest = seconds;
  }
  if (!latest) return std::nullopt;
  return *latest * 1000;
}

// The website sender for one exceptions member, or nothing when its `setting` is not 1 or 2.
inline std::optional<Json> chromium_sender_from_exception(const Json& preferences, const std::string& pattern,
                                                          const Json& entry) {
  const int setting = entry_setting(entry);
  if (setting == 0) return std::nullopt;
  return chromium_sender(pattern, setting, last_notification_day(preferences, pattern, now_unix_ms()));
}

}  // namespace quillmere::test
