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

#include "backend/browser_groups.h"
#include "backend/chromium/browsers.h"
#include "backend/chromium/permission.h"
#include "backend/data_files.h"
#include "json/document.h"
#include "backend/windows/browser_process.h"
#include "preferences_fixture.h"

namespace {

using quillmere::Json;
using bench::realistic_preferences;
using bench::site;
namespace fs = std::filesystem;

constexpr int kProfiles = 10;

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

