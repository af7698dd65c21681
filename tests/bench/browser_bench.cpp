// Browser profile costs at realistic sizes: the inventory over ten Chromium profiles whose
// "Preferences" are about 1 MB each, one website suppression in such a profile, and the pieces
// that dominate both (reading, parsing, writing and comparing the document).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "inventory/chromium_browsers.h"
#include "inventory/chromium_permission.h"
#include "inventory/data_files.h"
#include "inventory/json_document.h"
#include "inventory/permission_change.h"

namespace {

using quillmere::Json;
namespace fs = std::filesystem;

constexpr int kProfiles = 10;
constexpr int kWebsites = 200;
constexpr int kDaysPerWebsite = 30;
constexpr std::size_t kTargetBytes = 1024 * 1024;

std::string site(int i) { return "https://site" + std::to_string(i) + ".example:443,*"; }

// A profile in the shape browsers write: the notification rules and their interaction history
// among many members the program never reads, with strings, integers and floats of every size.
Json realistic_preferences() {
  Json notifications = Json::object();
  Json interactions = Json::object();
  for (int i = 0; i < kWebsites; ++i) {
    notifications[site(i)] = {{"expiration", "0"},
                              {"last_modified", std::to_string(13351234567890123ull + i)},
                              {"lifetime", "0"},
                              {"model", 0u},
                              {"setting", i % 3 == 0 ? 2u : 1u}};
    Json days = Json::object();
    for (int d = 0; d < kDaysPerWebsite; ++d) {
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
  extensions = Json::object();
  for (std::size_t i = 0, size = quillmere::write_json(preferences).size(); size < kTargetBytes; ++i) {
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
    size += quillmere::write_json(extension).size() + id.size() + 4;
    extensions[id] = std::move(extension);
  }
  return preferences;
}

class Machine {
 public:
  Machine() {
    std::string pattern = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    ::setenv("LOCALAPPDATA", (root_ / "Local").c_str(), 1);
    ::setenv("APPDATA", (root_ / "Roaming").c_str(), 1);
    ::setenv("SystemRoot", (root_ / "Windows").c_str(), 1);
    fs::path powershell = root_ / "Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
    write(powershell, "#!/bin/sh\necho '{\"running\":false}'\n");
    fs::permissions(powershell, fs::perms::owner_all);
    text_ = quillmere::write_json(realistic_preferences());
    for (int i = 0; i < kProfiles; ++i) write(preferences(i), text_);
  }
  ~Machine() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path preferences(int profile) const {
    return root_ / "Local/Google/Chrome/User Data" / ("Profile " + std::to_string(profile)) / "Preferences";
  }
  const std::string& text() const { return text_; }
  // Puts the profile back as the browser left it and drops the backups of earlier runs.
  void reset_profile(int profile) {
    write(preferences(profile), text_);
    for (const auto& entry : fs::directory_iterator(preferences(profile).parent_path())) {
      if (entry.path().filename() != "Preferences") fs::remove(entry.path());
    }
    fs::remove_all(root_ / "Local/Quillmere");
  }

 private:
  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  fs::path root_;
  std::string text_;
};

Machine& machine() {
  static Machine instance;
  return instance;
}

void BM_CollectBrowserGroups(benchmark::State& state) {
  Machine& m = machine();
  std::size_t senders = 0;
  for (auto _ : state) {
    Json groups = quillmere::collect_browser_groups();
    senders = groups[0]["senders"].size();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["profiles"] = kProfiles;
  state.counters["file_bytes"] = static_cast<double>(m.text().size());
  state.counters["senders_per_profile"] = static_cast<double>(senders);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kProfiles *
                          static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_CollectBrowserGroups)->Unit(benchmark::kMillisecond);

void BM_SuppressOneWebsite(benchmark::State& state) {
  Machine& m = machine();
  const auto chrome = quillmere::chromium_browsers()[0];
  for (auto _ : state) {
    state.PauseTiming();
    m.reset_profile(0);
    state.ResumeTiming();
    auto answer = quillmere::change_chromium_permission(chrome, "Profile 0", site(1), false);
    if (!answer.ok()) state.SkipWithError(answer.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_SuppressOneWebsite)->Unit(benchmark::kMillisecond);

// The two browser checks of a suppression: one PowerShell start each (here a tiny shell script).
void BM_BrowserCheck(benchmark::State& state) {
  machine();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::ensure_browser_closed("chrome", "Chrome"));
}
BENCHMARK(BM_BrowserCheck)->Unit(benchmark::kMillisecond);

void BM_ReadPreferencesFile(benchmark::State& state) {
  Machine& m = machine();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::read_file_bytes(m.preferences(1)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_ReadPreferencesFile)->Unit(benchmark::kMillisecond);

void BM_ParseStrict(benchmark::State& state) {
  Machine& m = machine();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::parse_json_text(m.text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_ParseStrict)->Unit(benchmark::kMillisecond);

// For comparison only: nlohmann's own reader on the same text, building the same model.
void BM_ParseNlohmannReference(benchmark::State& state) {
  Machine& m = machine();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(m.text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_ParseNlohmannReference)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  Machine& m = machine();
  Json document = quillmere::parse_json_text(m.text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::write_json(document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_EqualStrict(benchmark::State& state) {
  Machine& m = machine();
  Json a = quillmere::parse_json_text(m.text()).value();
  Json b = quillmere::parse_json_text(m.text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::json_equal_strict(a, b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_EqualStrict)->Unit(benchmark::kMillisecond);

}  // namespace

