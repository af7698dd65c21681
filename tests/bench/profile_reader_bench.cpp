// The inventory's reading of Chromium profiles beside simdjson, Debian's fastest JSON parser:
// warm, one 1 MiB profile in one process; and cold, the cost of each further profile to a fresh
// `quillmere-invoke get_inventory` beside a fresh simdjson program reading the same files.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/chromium/browsers.h"
#include "backend/chromium/inventory.h"
#include "json/document.h"
#include "preferences_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillmere::Json;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A stand-in machine whose Chrome has `profiles` profiles of the same 1 MiB "Preferences", with
// a "Local State" naming each, and the stand-in PowerShell with an empty registry.
class ProfileMachine {
 public:
  ProfileMachine(int profiles, const std::string& preferences) {
    std::string pattern = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    Json info_cache = Json::object();
    for (int i = 0; i < profiles; ++i) {
      std::string folder = "Profile " + std::to_string(i);
      write_file(user_data() / folder / "Preferences", preferences);
      info_cache[folder] = {{"name", "Person " + std::to_string(i)}, {"avatar_icon", "chrome://theme/IDR_0"}};
    }
    write_file(user_data() / "Local State", quillmere::write_json({{"profile", {{"info_cache", info_cache}}}}));
    fs::path powershell = root_ / "Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
    fs::create_directories(powershell.parent_path());
    fs::create_symlink(fs::path(QUILLMERE_BUILD_DIR) / "quillmere-powershell-standin", powershell);
    write_file(root_ / "Windows/standin.json",
               R"({"registry":{},"startApps":[],"indirectStrings":{},"environment":{},"processes":[],"fail":[]})");
  }
  ~ProfileMachine() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path local() const { return root_ / "Local"; }
  fs::path user_data() const { return local() / "Google/Chrome/User Data"; }
  std::vector<std::string> environment() const {
    return {"LOCALAPPDATA=" + local().string(), "APPDATA=" + (root_ / "Roaming").string(),
            "SystemRoot=" + (root_ / "Windows").string()};
  }

 private:
  fs::path root_;
};

// What one run of a program cost: wall time and processor time in milliseconds, and the pages
// it touched for the first time (minor faults), which is what fresh memory costs on these machines.
struct RunCost {
  double wall_ms = 0;
  double cpu_ms = 0;
  double faults = 0;
};

double ms_of(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// Runs a program to its end with the machine's variables in place of the caller's; its output
// goes nowhere.
RunCost run_program(const std::vector<std::string>& argv, const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
      return entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  rusage usage{};
  bool ran = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0 &&
             wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!ran) throw std::runtime_error("could not run " + argv[0]);
  return RunCost{std::chrono::duration<double, std::milli>(end - start).count(),
                 ms_of(usage.ru_utime) + ms_of(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const std::string& one_mib_preferences() {
  static const std::string text = quillmere::write_json(bench::realistic_preferences());
  return text;
}

// One profile's group as the inventory builds it (read, parse, senders, name) in a warm process,
// with simdjson's parse of the same bytes timed in the same run as `simdjson_ms` and the ratio.
void BM_ProfileGroupBesideSimdjson(benchmark::State& state) {
  ProfileMachine machine(1, one_mib_preferences());
  const quillmere::ChromiumBrowser chrome{"Chrome", "chrome", machine.user_data()};
  const quillmere::ProfileFolder folder{"Profile 0", machine.user_data() / "Profile 0"};
  const Json local_state = Json::object();
  std::string read_room;

  simdjson::dom::parser parser;
  simdjson::padded_string padded(one_mib_preferences());
  simdjson::dom::element element;
  if (parser.parse(padded).get(element)) state.SkipWithError("simdjson refused the profile");
  double peer_total = 0;
  int peer_runs = 0;
  double ours_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Json group = quillmere::chromium_profile_group(chrome, local_state, folder, read_room);
    ours_total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (group["senders"].size() != static_cast<std::size_t>(bench::kWebsites)) state.SkipWithError("senders lost");
    start = Clock::now();
    benchmark::DoNotOptimize(parser.parse(padded).get(element));
    peer_total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ++peer_runs;
  }
  state.counters["file_bytes"] = static_cast<double>(one_mib_preferences().size());
  state.counters["ours_ms"] = ours_total / peer_runs;
  state.counters["simdjson_ms"] = peer_total / peer_runs;
  state.counters["ratio"] = ours_total / peer_total;
}
BENCHMARK(BM_ProfileGroupBesideSimdjson)->Unit(benchmark::kMillisecond);

// The cost of each further 1 MiB profile to a fresh process: `quillmere-invoke get_inventory` on
// machines with 1 and 11 profiles, and the simdjson program on the same folders; the difference
// of the medians over ten profiles for each, and their ratio; beside the wall time, the processor
// time and the pages first touched per profile, where a fresh process spends beyond the parse.
void BM_InvokeInventoryPerProfile(benchmark::State& state) {
  constexpr int kFew = 1, kMany = 11, kRuns = 15;
  ProfileMachine few(kFew, one_mib_preferences());
  ProfileMachine many(kMany, one_mib_preferences());
  const std::string invoke = std::string(QUILLMERE_BUILD_DIR) + "/quillmere-invoke";
  const std::string peer = std::string(QUILLMERE_BUILD_DIR) + "/quillmere-simdjson-peer";
  for (auto _ : state) {
    std::vector<RunCost> ours_few, ours_many, peer_few, peer_many;
    for (int i = 0; i < kRuns; ++i) {
      ours_few.push_back(run_program({invoke, "get_inventory"}, few.environment()));
      ours_many.push_back(run_program({invoke, "get_inventory"}, many.environment()));
      peer_few.push_back(run_program({peer, few.user_data().string()}, {}));
      peer_many.push_back(run_program({peer, many.user_data().string()}, {}));
    }
    // Each further profile's share of one measure, from the medians of the two machines.
    auto per_profile = [](const std::vector<RunCost>& one, const std::vector<RunCost>& eleven, double RunCost::*field) {
      std::vector<double> a, b;
      for (const RunCost& run : one) a.push_back(run.*field);
      for (const RunCost& run : eleven) b.push_back(run.*field);
      return (median(b) - median(a)) / (kMany - kFew);
    };
    const double ours = per_profile(ours_few, ours_many, &RunCost::wall_ms);
    const double theirs = per_profile(peer_few, peer_many, &RunCost::wall_ms);
    state.counters["ours_ms_per_profile"] = ours;
    state.counters["simdjson_ms_per_profile"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.counters["ours_cpu_ms_per_profile"] = per_profile(ours_few, ours_many, &RunCost::cpu_ms);
    state.counters["simdjson_cpu_ms_per_profile"] = per_profile(peer_few, peer_many, &RunCost::cpu_ms);
    state.counters["ours_faults_per_profile"] = per_profile(ours_few, ours_many, &RunCost::faults);
    state.counters["simdjson_faults_per_profile"] = per_profile(peer_few, peer_many, &RunCost::faults);
    std::vector<double> one_profile;
    for (const RunCost& run : ours_few) one_profile.push_back(run.wall_ms);
    state.counters["ours_ms_1_profile"] = median(one_profile);
  }
}
BENCHMARK(BM_InvokeInventoryPerProfile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
