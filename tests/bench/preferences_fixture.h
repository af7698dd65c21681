/*
 * Builds, in memory, a JSON profile of roughly 1 MiB for the benchmarks to write out and parse.
 * Each site from site() keys both a notification rule and an interaction history, so the two
 * tables name the same sites. Site engagement adds floats, and extension entries are then appended
 * until the estimated written size reaches kTargetBytes.
 */
#pragma once
// A Chromium "Preferences" of about 1 MiB in the shape browsers write, shared by the benchmarks.
#include <cstdint>
#include <string>

#include "json/document.h"

namespace bench {

using quillmere::Json;

// Benchmarks compare the count of parsed senders against this number, one per notification rule.
constexpr int kWebsites = 200;
constexpr int kDaysPerWebsite = 30;
constexpr std::size_t kTargetBytes = 1024 * 1024;

inline std::string site(int i) { return "https://site" + std::to_string(i) + ".example:443,*"; }

// A profile in the shape browsers write: the notification rules and their interaction history
// among many members the program never reads, with strings, integers and floats of every size.
inline Json realistic_preferences() {
  Json notifications = Json::object();
  Json interactions = Json::object();
  for (int i = 0; i < kWebsites; ++i) {
    // Every third site (i = 0, 3, 6, …) gets setting 2; the rest get 1.
    notifications[site(i)] = {{"expiration", "0"},
                              {"last_modified", std::to_string(13351234567890123ull + i)},
                              {"lifetime", "0"},
                              {"model", 0u},
                              {"setting", i % 3 == 0 ? 2u : 1u}};
    Json days = Json::object();
    for (int d = 0; d < kDaysPerWebsite; ++d) {
      // Day keys are timestamps one day apart, shifted by i % 7 days per site; for i = 8, d = 0
      // the key is 1700092800.
      days[std::to_string(1700006400 + 86400 * (d + i % 7))] = {{"display_count", 1u + d % 5},
                                                               {"click_count", std::uint64_t(d % 2)}};
    }
    interactions[site(i)] = {{"last_modified", "13351234567890123"}, {"setting", days}};
  }
  Json exceptions = {{"notifications", notifications}, {"notification_interactions", interactions}};
  Json engagement = Json::object();
  for (int i = 0; i < 600; ++i) {
    engagement["https://visited" + std::to_string(i) + ".example:443,*"] = {
        {"last_modified", "13351234567890123"},
        {"setting", {{"lastEngagementTime", 1.3351234567890123e16}, {"lastShortcutLaunchTime", 0.0},
                     {"pointsAddedToday", 4.5}, {"rawScore", 12.345678901234567}}}};
  }
  exceptions["site_engagement"] = engagement;
  Json preferences = {{"profile", {{"name", "Person 1"}, {"content_settings", {{"exceptions", exceptions}}}}},
                      {"browser", {{"window_placement", {{"bottom", 1040}, {"left", -8}, {"maximized", true}}}}}};
  Json& extensions = preferences["extensions"]["settings"];
  // Setting an empty object keeps "extensions.settings" an object even if the loop below adds
  // nothing.
  extensions = Json::object();
  // size starts at the written length of the document so far, so the loop stops once the estimate
  // is at or just past kTargetBytes.
  for (std::size_t i = 0, size = quillmere::write_json(preferences).size(); size < kTargetBytes; ++i) {
    // 32 copies of a letter cycling a–z, then the index, keep each id distinct; i = 27 gives 32
    // 'b's then "27".
    std::string id(32, static_cast<char>('a' + i % 26));
    id += std::to_string(i);
    Json extension = {
        {"active_permissions", {{"api", {"storage", "tabs", "alarms", "contextMenus", "notifications"}},
                                {"explicit_host", {"https://*/*", "http://*/*"}}}},
        {"creation_flags", 38u},
        {"from_webstore", true},
        {"install_time", "13351234567890123"},
        {"manifest", {{"description", std::string(180, 'd') + "\u00e9/\"quoted\""},
                      {"name", "Extension " + std::to_string(i)},
                      {"version", "1.2." + std::to_string(i)}}},
        {"path", id + "/1.2.3_0"},
        {"state", 1u}};
    // The 4 covers the bytes around the key (quotes, colon, comma) in this estimate.
    size += quillmere::write_json(extension).size() + id.size() + 4;
    extensions[id] = std::move(extension);
  }
  return preferences;
}

}  // namespace bench
