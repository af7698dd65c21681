// One website change on a 10 MiB "Preferences", beside a RapidJSON program doing the same steps on
// the same file: read, parse, edit one member, write, flush, read back, compare. Our change also
// writes and flushes a backup and the restore map, syncs folders and asks the (here stand-in)
// PowerShell twice whether the browser runs. The durable peer adds the backup and the folder syncs
// to the peer's steps, so the two peers together show what durability costs; BM_BrowserCheck gives
// the cost of one question about the browser, and the rest is our own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/chromium/browsers.h"
#include "backend/chromium/permission.h"
#include "backend/data_files.h"
#include "json/document.h"
#include "backend/windows/browser_process.h"
#include "backend/chromium/preferences_commit.h"
#include "commit_hooks.h"

namespace {

using quillmere::Json;
namespace fs = std::filesystem;

constexpr std::size_t kTargetBytes = 10 * 1024 * 1024;
constexpr const char* kSite = "https://site1.example:443,*";

// Website rules among a mass of members the change never reads, with texts, integers and floats.
std::string ten_mib_preferences() {
  Json notifications = Json::object();
  for (int i = 0; i < 200; ++i) {
    notifications["https://site" + std::to_string(i) + ".example:443,*"] = {
        {"last_modified", std::to_string(13351234567890123ull + i)}, {"setting", i % 3 == 0 ? 2u : 1u}};
  }
  Json preferences = {{"profile", {{"content_settings", {{"exceptions", {{"notifications", notifications}}}}}}}};
  Json& extensions = preferences["extensions"]["settings"];
  extensions = Json::object();
  for (std::size_t i = 0, size = quillmere::write_json(preferences).size(); size < kTargetBytes; ++i) {
    Json extension = {{"active_permissions", {{"api", {"storage", "tabs", "notifications"}}}},
                      {"creation_flags", 38u},
                      {"install_time", "13351234567890123"},
                      {"manifest", {{"description", std::string(160, 'd') + "\u00e9/\"q\""}, {"version", "1.2.3"}}},
                      {"score", 12.345678901234567 + static_cast<double>(i)},
                      {"state", 1u}};
    size += quillmere::write_json(extension).size() + 40;
    extensions["extension" + std::to_string(i)] = std::move(extension);
  }
  return quillmere::write_json(preferences);
}

// "Preferences" as the browser and this program write it, or indented.
enum class Form { compact, indented };

// A stand-in machine of its own; the environment of other benchmarks is put back afterwards.
class ChangeMachine {
 public:
  ChangeMachine() {
    std::string pattern = (fs::temp_directory_path() / "quillmere-change-bench-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    fs::path powershell = root_ / "Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
    write(powershell, "#!/bin/sh\necho '{\"running\":false}'\n");
    fs::permissions(powershell, fs::perms::owner_all);
    text_ = ten_mib_preferences();
    // As a person or another program may leave it: indented, so every change takes the road that
    // reads and writes the whole document.
    formatted_ = quillmere::parse_json_text(text_).value().dump(3);
  }
  ~ChangeMachine() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path preferences() const { return root_ / "Local/Google/Chrome/User Data/Default/Preferences"; }
  fs::path peer_file() const { return root_ / "peer/Preferences"; }
  const std::string& text() const { return text_; }
  const std::string& text(Form form) const { return form == Form::compact ? text_ : formatted_; }
  void reset(Form form) {
    fs::remove_all(preferences().parent_path());
    fs::remove_all(root_ / "Local/Quillmere");
    fs::remove_all(peer_file().parent_path());
    write(preferences(), text(form));
    write(peer_file(), text(form));
  }
  fs::path root() const { return root_; }

  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  fs::path root_;
  std::string text_;
  std::string formatted_;
};

ChangeMachine& change_machine() {
  static ChangeMachine instance;
  return instance;
}

class MachineEnvironment {
 public:
  explicit MachineEnvironment(const fs::path& root) {
    for (auto [name, sub] : {std::pair{"LOCALAPPDATA", "Local"}, {"APPDATA", "Roaming"}, {"SystemRoot", "Windows"}}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name, (root / sub).c_str(), 1);
    }
  }
  ~MachineEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Where one change's time goes, in milliseconds per change, between the commit's steps: what comes
// before the lock (the first browser check, reading, parsing, editing, serialising), the backup,
// the pending file, the second browser check with the comparison, the restore map, the move, the
// read-back, and what follows (pruning, freeing the document).
class StepClock {
 public:
  using Clock = std::chrono::steady_clock;
  void start() { last_ = Clock::now(); phase_ = "read, parse, edit, serialise"; }
  void reach(quillmere::CommitStep step) { close_phase(), phase_ = phase_after(step); }
  void finish() { close_phase(); }
  void report(benchmark::State& state) const {
    for (const auto& [name, seconds] : totals_) {
      state.counters[name] = benchmark::Counter(seconds * 1000, benchmark::Counter::kAvgIterations);
    }
  }

 private:
  static const char* phase_after(quillmere::CommitStep step) {
    using quillmere::CommitStep;
    switch (step) {
      case CommitStep::lock: return "lock, settle";
      case CommitStep::backup: return "backup";
      case CommitStep::create_pending: return "pending file";
      case CommitStep::browser_check: return "check, compare";
      case CommitStep::save_restore_data: return "restore map";
      case CommitStep::move: return "move";
      case CommitStep::make_move_durable: return "sync move";
      case CommitStep::commit_restore_data: return "commit map";
      case CommitStep::read_back: return "read back";
      case CommitStep::prune_backups: return "prune, free";
    }
    return "?";
  }
  void close_phase() {
    const auto now = Clock::now();
    totals_[phase_] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  Clock::time_point last_;
  std::string phase_;
  std::map<std::string, double> totals_;
};

void change_one_website(benchmark::State& state, Form form) {
  ChangeMachine& m = change_machine();
  MachineEnvironment environment(m.root());
  const auto chrome = quillmere::chromium_browsers()[0];
  StepClock steps;
  quillmere::ScopedCommitHooks hooks;
  hooks.on_step([&](quillmere::CommitStep step) { steps.reach(step); });
  for (auto _ : state) {
    state.PauseTiming();
    m.reset(form);
    state.ResumeTiming();
    steps.start();
    auto answer = quillmere::change_chromium_permission(chrome, "Default", std::string(kSite), false);
    steps.finish();
    if (!answer.ok()) state.SkipWithError(answer.error().c_str());
  }
  steps.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text(form).size()));
}

void BM_ChangeOneWebsiteIn10MiB(benchmark::State& state) { change_one_website(state, Form::compact); }
BENCHMARK(BM_ChangeOneWebsiteIn10MiB)->Unit(benchmark::kMillisecond);

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_new_file(const fs::path& path, std::string_view bytes, bool flush) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  bool done = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              (!flush || ::fdatasync(fd) == 0);
  ::close(fd);
  return done;
}

bool sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool done = ::fsync(fd) == 0;
  ::close(fd);
  return done;
}

// The peer: the same steps with RapidJSON, writing a new file flushed to the device. With `durable`
// it also does what a power loss asks of us, plainly one after the other: the bytes as read written
// to a backup and flushed, the folder synced before the rename (the backup's name) and after it
// (the rename's).
void change_with_rapidjson(benchmark::State& state, bool durable, Form form = Form::compact) {
  ChangeMachine& m = change_machine();
  for (auto _ : state) {
    state.PauseTiming();
    m.reset(form);
    state.ResumeTiming();
    const std::string bytes = read_all(m.peer_file());
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(bytes.data(), bytes.size());
    if (document.HasParseError()) state.SkipWithError("peer parse failed");
    rapidjson::Value& entry = document["profile"]["content_settings"]["exceptions"]["notifications"][kSite];
    entry["setting"].SetUint(2);
    const fs::path folder = m.peer_file().parent_path();
    if (durable && !write_new_file(folder / "Preferences.backup", bytes, true)) {
      state.SkipWithError("peer backup failed");
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    fs::path pending = m.peer_file();
    pending += ".pending";
    if (!write_new_file(pending, std::string_view(buffer.GetString(), buffer.GetSize()), true)) {
      state.SkipWithError("peer write failed");
    }
    if (durable && !sync_folder(folder)) state.SkipWithError("peer folder sync failed");
    fs::rename(pending, m.peer_file());
    if (durable && !sync_folder(folder)) state.SkipWithError("peer folder sync failed");
    const std::string read_back = read_all(m.peer_file());
    if (read_back != std::string_view(buffer.GetString(), buffer.GetSize())) state.SkipWithError("peer differs");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text(form).size()));
}

void BM_ChangeOneWebsiteIn10MiBRapidJsonPeer(benchmark::State& state) { change_with_rapidjson(state, false); }
BENCHMARK(BM_ChangeOneWebsiteIn10MiBRapidJsonPeer)->Unit(benchmark::kMillisecond);

void BM_ChangeOneWebsiteIn10MiBRapidJsonDurablePeer(benchmark::State& state) { change_with_rapidjson(state, true); }
BENCHMARK(BM_ChangeOneWebsiteIn10MiBRapidJsonDurablePeer)->Unit(benchmark::kMillisecond);

// The same change and peer on the indented file: the whole document is read and written.
void BM_ChangeOneWebsiteInIndented10MiB(benchmark::State& state) { change_one_website(state, Form::indented); }
BENCHMARK(BM_ChangeOneWebsiteInIndented10MiB)->Unit(benchmark::kMillisecond);

void BM_ChangeOneWebsiteInIndented10MiBRapidJsonPeer(benchmark::State& state) {
  change_with_rapidjson(state, false, Form::indented);
}
BENCHMARK(BM_ChangeOneWebsiteInIndented10MiBRapidJsonPeer)->Unit(benchmark::kMillisecond);

// One question to the (here stand-in) PowerShell whether the browser runs; a change asks twice.
void BM_BrowserCheck(benchmark::State& state) {
  ChangeMachine& m = change_machine();
  MachineEnvironment environment(m.root());
  const auto chrome = quillmere::chromium_browsers()[0];
  for (auto _ : state) {
    auto closed = quillmere::ensure_browser_closed(chrome.process, chrome.name);
    if (!closed.ok()) state.SkipWithError(closed.error().c_str());
  }
}
BENCHMARK(BM_BrowserCheck)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Where the change's time goes at this size: parsing and writing the whole document.
void BM_Parse10MiB(benchmark::State& state) {
  const std::string& text = change_machine().text();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::parse_json_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Parse10MiB)->Unit(benchmark::kMillisecond);

void BM_Write10MiB(benchmark::State& state) {
  const std::string& text = change_machine().text();
  Json document = quillmere::parse_json_text(text).value();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::write_json(document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Write10MiB)->Unit(benchmark::kMillisecond);

}  // namespace
