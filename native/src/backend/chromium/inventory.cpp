#include "backend/chromium/inventory.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

#include "backend/chromium/profile_files.h"
#include "backend/data_files.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

const Json kEmptyObject = Json::object();
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kEarliestDay = 946684800;  // 2000-01-01 00:00:00 UTC

void remove_suffix_repeatedly(std::string_view& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
}

std::string group_note(const std::string& browser_name) {
  return "Saved website permissions. Last notification is the latest day with recorded display "
         "activity; exact times are unavailable and older activity may have been removed. Close all " +
         browser_name + " windows and background processes before changing permissions.";
}

// "Local State" names first, then the profile's own name, then the folder name.
std::string display_name(const Json& local_state, const Json& preferences, const std::string& folder) {
  const Json* cached = &local_state;
  for (const std::string& step : {std::string("profile"), std::string("info_cache"), folder, std::string("name")}) {
    cached = object_member(*cached, step);
    if (cached == nullptr) break;
  }
  if (cached != nullptr && cached->is_string()) return cached->get<std::string>();

  const Json* own = object_member(preferences, "profile");
  if (own != nullptr) own = object_member(*own, "name");
  if (own != nullptr && own->is_string()) return own->get<std::string>();
  return folder;
}

}  // namespace

Result<std::vector<ProfileFolder>> chromium_profile_folders(const std::filesystem::path& user_data_dir) {
  return list_profile_folders(user_data_dir, kPreferencesFileName);
}

void sort_profile_folders(std::vector<ProfileFolder>& folders) {
  // std::string compares its characters as unsigned bytes, which is UTF-8 code point order.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const ProfileFolder& a, const ProfileFolder& b) { return a.name < b.name; });
}

std::string chromium_site_name(std::string_view pattern) {
  std::string_view name = pattern.substr(0, pattern.find(','));
  // Each ending is removed once in this order; one laid bare only by a later step stays.
  remove_suffix_repeatedly(name, "/*");
  remove_suffix_repeatedly(name, ":443");
  remove_suffix_repeatedly(name, ":80");
  return std::string(name);
}

namespace {

// parse_day_key's reading, answering through `seconds`: it runs once for every day of every
// website, and an optional answered from a call that is not inlined is stored and loaded in
// pieces the processor cannot forward.
inline bool read_day_key(std::string_view key, std::int64_t& seconds) {
  bool negative = false;
  if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
    negative = key.front() == '-';
    key.remove_prefix(1);
  }
  if (key.empty()) return false;
  // One pass over the digits: there is one day key for every day of every website.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = negative ? kMax + 1 : kMax;
  // Up to 18 digits always fit, so only longer keys pay for the overflow test.
  const bool may_overflow = key.size() > 18;
  std::uint64_t magnitude = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (may_overflow && magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) {
    seconds = static_cast<std::int64_t>(magnitude);
  } else {
    seconds = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_day_key(std::string_view key) {
  std::int64_t seconds = 0;
  if (!read_day_key(key, seconds)) return std::nullopt;
  return seconds;
}

// Tomorrow's day is allowed: the browser keys days by its own clock and time zone.
std::int64_t qualifying_day(std::string_view key, std::int64_t now_ms) {
  std::int64_t seconds = 0;
  if (!read_day_key(key, seconds) || seconds < kEarliestDay || seconds % kSecondsPerDay != 0 ||
      seconds > now_ms / 1000 + kSecondsPerDay) {
    return 0;
  }
  return seconds;
}

namespace {

// A qualifying day key met while reading, with whether its record counts.
struct DayCandidate {
  std::string key;
  std::int64_t seconds;
  bool counted;
};

// Whether a candidate's key comes before `key` in byte order. Keys of one length made of digits
// alone, as browsers write them, come in the order of their numbers, which spares comparing bytes.
bool day_key_before(const DayCandidate& candidate, std::string_view key, std::int64_t seconds) {
  if (candidate.key.size() == key.size() && candidate.key.front() != '+' && key.front() != '+') {
    return candidate.seconds < seconds;
  }
  return candidate.key < key;
}

// The latest counted candidate, where a key that appears more than once counts with its last
// record only, as in the built document.
std::optional<std::int64_t> latest_counted(std::vector<DayCandidate>& candidates, bool ascending) {
  if (!ascending) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DayCandidate& a, const DayCandidate& b) { return a.key < b.key; });
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
      if (candidates[i].key == candidates[i + 1].key) candidates[i].counted = false;
    }
  }
  std::optional<std::int64_t> latest;
  for (const DayCandidate& day : candidates) {
    if (day.counted && (!latest || day.seconds > *latest)) latest = day.seconds;
  }
  return latest;
}

bool read_day_counted(JsonValueReader& reader) {
  bool counted = false;
  reader.read_object([&](std::string_view name) {
    if (name == "display_count") {
      counted = reader.read_positive_integer();
    } else {
      reader.skip_value();
    }
  });
  return counted;
}

// One pattern's `setting` object of day records; `candidates` is scratch room shared by all.
std::optional<std::int64_t> read_latest_day(JsonValueReader& reader, std::int64_t now_ms,
                                            std::vector<DayCandidate>& candidates) {
  candidates.clear();
  // Browsers write their keys in order; only keys out of order can repeat one another.
  bool ascending = true;
  const bool is_object = reader.read_object([&](std::string_view key) {
    const std::int64_t seconds = qualifying_day(key, now_ms);
    const bool counted = read_day_counted(reader);
    if (seconds == 0) return;
    if (!candidates.empty() && !day_key_before(candidates.back(), key, seconds)) ascending = false;
    candidates.push_back(DayCandidate{std::string(key), seconds, counted});
  });
  if (!is_object) return std::nullopt;
  return latest_counted(candidates, ascending);
}

std::optional<std::int64_t> read_pattern_latest_day(JsonValueReader& reader, std::int64_t now_ms,
                                                    std::vector<DayCandidate>& candidates) {
  std::optional<std::int64_t> latest;
  reader.read_object([&](std::string_view name) {
    if (name == "setting") {
      latest = read_latest_day(reader, now_ms, candidates);
    } else {
      reader.skip_value();
    }
  });
  return latest;
}

// The pattern's day in the answer of latest_notification_days.
std::optional<std::int64_t> summarized_day(const Json* latest_days, const std::string& pattern) {
  const Json* day = latest_days != nullptr ? object_member(*latest_days, pattern) : nullptr;
  if (day == nullptr || !day->is_number_integer()) return std::nullopt;
  return day->get<std::int64_t>();
}

}  // namespace

Json latest_notification_days(JsonValueReader& interactions, std::int64_t now_ms) {
  Json latest = Json::object();
  auto& days = latest.get_ref<Json::object_t&>();
  std::vector<DayCandidate> candidates;
  const bool is_object = interactions.read_object([&](std::string_view pattern) {
    const auto day = read_pattern_latest_day(interactions, now_ms, candidates);
    // A repeated pattern keeps its last record, whatever the record holds.
    days.insert_or_assign(days.end(), std::string(pattern), day ? Json(*day * 1000) : Json(nullptr));
  });
  return is_object ? latest : Json(nullptr);
}

std::optional<Json> chromium_sender(const std::string& pattern, int setting,
                                    std::optional<std::int64_t> day_ms) {
  if (setting == 0) return std::nullopt;
  Json sender = Json::object();
  sender["enabled"] = setting == 1;
  sender["id"] = pattern;
  sender["lastNotificationAt"] = day_ms ? Json(*day_ms) : Json(nullptr);
  sender["lastNotificationPrecision"] = "day";
  sender["name"] = chromium_site_name(pattern);
  sender["settingSource"] = "explicit";
  return sender;
}

Json chromium_profile_group(const ChromiumBrowser& browser, const Json& local_state,
                            const ProfileFolder& folder, std::string& read_room) {
  const std::int64_t now_ms = now_unix_ms();
  auto read = read_json_file(platform::join_path(folder.path, kPreferencesFileName),
                             inventory_preferences_members([now_ms](JsonValueReader& interactions) {
                               return latest_notification_days(interactions, now_ms);
                             }),
                             read_room);
  const Json& preferences = read.ok() ? read.value() : kEmptyObject;

  Json senders = Json::array();
  if (const Json* exceptions = notification_exceptions(preferences)) {
    // Room at once for every sender: growing step by step asks for ever larger blocks, each of
    // which makes the allocator tidy all the small ones freed before.
    senders.get_ref<Json::array_t&>().reserve(exceptions->size());
    // The document holds the interaction data already reduced to each pattern's latest day.
    const Json* latest_days = notification_interactions(preferences);
    for (const auto& [pattern, entry] : exceptions->items()) {
      if (auto sender = chromium_sender(pattern, entry_setting(entry), summarized_day(latest_days, pattern))) {
        senders.push_back(std::move(*sender));
      }
    }
  }

  Json group = Json::object();
  group["browser"] = browser.name;
  group["error"] = read.ok() ? Json(nullptr) : Json(read.error());
  group["id"] = browser.name + ":" + folder.name;
  group["kind"] = "browser";
  group["name"] = browser.name + " \u2014 " + display_name(local_state, preferences, folder.name);
  group["note"] = group_note(browser.name);
  group["process"] = browser.process;
  group["senders"] = std::move(senders);
  group["supported"] = read.ok();
  return group;
}

Json collect_chromium_groups() {
  Json groups = Json::array();
  // One room for every file: each is about as large as the last, and fresh memory costs far more
  // than memory already in use.
  std::string read_room;
  for (const ChromiumBrowser& browser : chromium_browsers()) {
    auto folders = chromium_profile_folders(browser.user_data_dir);
    if (!folders.ok()) continue;  // no such browser here: nothing to show, nothing to report
    sort_profile_folders(folders.value());
    auto local_state = read_json_file(platform::join_path(browser.user_data_dir, kLocalStateFileName),
                                      inventory_local_state_members(), read_room);
    // Without a readable "Local State" the names come from the profiles themselves.
    const Json& state = local_state.ok() ? local_state.value() : kEmptyObject;
    for (const ProfileFolder& folder : folders.value()) {
      groups.push_back(chromium_profile_group(browser, state, folder, read_room));
    }
  }
  return groups;
}

}  // namespace quillmere
