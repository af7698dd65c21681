// One website change on a 10 MiB "Preferences", beside a RapidJSON program doing the same steps on
// the same file: read, parse, edit one member, write, flush, read back, compare. Our change also
// writes and flushes a backup and the restore map and asks the (here stand-in) PowerShell twice
// whether the browser runs; BM_BrowserCheck gives the cost of one such question.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inventory/chromium_browsers.h"
#include "inventory/chromium_permission.h"
#include "inventory/data_files.h"
#include "inventory/json_document.h"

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
  }
  ~ChangeMachine() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path preferences() const { return root_ / "Local/Google/Chrome/User Data/Default/Preferences"; }
  fs::path peer_file() const { return root_ / "peer/Preferences"; }
  const std::string& text() const { return text_; }
  void reset() {
    fs::remove_all(preferences().parent_path());
    fs::remove_all(root_ / "Local/Quillmere");
    write(preferences(), text_);
    write(peer_file(), text_);
  }
  fs::path root() const { return root_; }

  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  fs::path root_;
  std::string text_;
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

void BM_ChangeOneWebsiteIn10MiB(benchmark::State& state) {
  ChangeMachine& m = change_machine();
  MachineEnvironment environment(m.root());
  const auto chrome = quillmere::chromium_browsers()[0];
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
    auto answer = quillmere::change_chromium_permission(chrome, "Default", std::string(kSite), false);
    if (!answer.ok()) state.SkipWithError(answer.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_ChangeOneWebsiteIn10MiB)->Unit(benchmark::kMillisecond);

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The peer: the same steps with RapidJSON, writing a new file flushed to the device.
void BM_ChangeOneWebsiteIn10MiBRapidJsonPeer(benchmark::State& state) {
  ChangeMachine& m = change_machine();
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
    const std::string bytes = read_all(m.peer_file());
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(bytes.data(), bytes.size());
    if (document.HasParseError()) state.SkipWithError("peer parse failed");
    rapidjson::Value& entry = document["profile"]["content_settings"]["exceptions"]["notifications"][kSite];
    entry["setting"].SetUint(2);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    fs::path pending = m.peer_file();
    pending += ".pending";
    int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, buffer.GetString(), buffer.GetSize()) != static_cast<ssize_t>(buffer.GetSize()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("peer write failed");
    }
    ::close(fd);
    fs::rename(pending, m.peer_file());
    const std::string read_back = read_all(m.peer_file());
    if (read_back != std::string_view(buffer.GetString(), buffer.GetSize())) state.SkipWithError("peer differs");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.text().size()));
}
BENCHMARK(BM_ChangeOneWebsiteIn10MiBRapidJsonPeer)->Unit(benchmark::kMillisecond);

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
