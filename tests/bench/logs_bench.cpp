// One logs request on a machine whose Windows database holds 500 toasts, recording into an
// empty history and into a full one (the 500 already stored plus 1,500 older copies).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/data_files.h"
#include "backend/notifications/history.h"
#include "foreign_database.h"
#include "wpn_database.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

constexpr int kRetainedToasts = 500;
constexpr int kStoredRows = 2000;

class Machine {
 public:
  Machine() {
    std::string pattern = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    fixtures::WpnDatabase wpn(root_);
    const std::int64_t now = now_unix_ms();
    wpn.begin();
    for (int i = 0; i < kRetainedToasts; ++i) {
      auto handler = wpn.add_handler("Contoso.App" + std::to_string(i % 25) + "!App");
      std::string payload = "<toast launch=\"action=open&amp;id=" + std::to_string(i) +
                            "\" displayTimestamp=\"2025-01-01T00:00:00Z\"><visual><binding template=\"ToastGeneric\">"
                            "<text hint-maxLines=\"1\">Message " + std::to_string(i) + " from Jordan</text>"
                            "<text>Are we still on for the review tomorrow? I moved it to 10:30 in room 4.</text>"
                            "<text placement=\"attribution\">via Contoso Chat</text>"
                            "<image placement=\"appLogoOverride\" src=\"C:\\\\Users\\\\me\\\\avatar.png\" hint-crop=\"circle\"/>"
                            "</binding></visual><actions><input id=\"reply\" type=\"text\" placeHolderContent=\"Reply\"/>"
                            "<action content=\"Send\" arguments=\"action=reply\" hint-inputId=\"reply\"/></actions></toast>";
      wpn.add_toast({.handler = handler,
                     .arrival = fixtures::filetime_from_unix_ms(now - 60'000 * (i + 1)),
                     .payload = fixtures::utf16le_bytes(payload, true)});
    }
    wpn.commit();
  }
  ~Machine() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path history() const { return root_ / "Quillmere/history.sqlite"; }

  void empty_history() {
    std::error_code ignored;
    fs::remove(history(), ignored);
  }

  // The retained toasts stored once, plus older copies up to the read-back limit.
  void fill_history() { fill_history(kStoredRows); }

  // The retained toasts stored once, plus older copies up to `rows` stored in all.
  void fill_history(int rows) {
    empty_history();
    if (!collect_notification_logs(true).ok()) throw std::runtime_error("first logs request failed");
    std::string now = std::to_string(now_unix_ms());
    std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows - kRetainedToasts) + ") INSERT INTO history SELECT 'Old.App:' || i || ':1', " + now +
        " - 86400000 - i * 1000, json_object('body', 'Earlier message body ' || i, 'id', 'Old.App:' || i || ':1', "
        "'origin', 'recorded', 'profile', NULL, 'sourceId', 'Old.App', 'timestamp', " + now +
        " - 86400000 - i * 1000, 'title', 'Earlier message ' || i) FROM n;";
    fixtures::ForeignDatabase(history()).execute(sql);
  }

 private:
  fs::path root_;
};

void RecordIntoEmptyHistory(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) {
    state.PauseTiming();
    machine.empty_history();
    state.ResumeTiming();
    auto logs = collect_notification_logs(true);
    if (!logs.ok() || logs.value()["entries"].size() != kRetainedToasts) state.SkipWithError("unexpected logs");
  }
}

void RecordIntoFullHistory(benchmark::State& state) {
  Machine machine;
  machine.fill_history();
  for (auto _ : state) {
    auto logs = collect_notification_logs(true);
    if (!logs.ok() || logs.value()["entries"].size() != kStoredRows) state.SkipWithError("unexpected logs");
  }
}

// A history at the scale of months of busy use: 100,000 rows, all within the 30 days kept.
void RecordIntoHistoryOf100000Rows(benchmark::State& state) {
  Machine machine;
  machine.fill_history(100000);
  for (auto _ : state) {
    auto logs = collect_notification_logs(true);
    if (!logs.ok() || logs.value()["entries"].size() != kStoredRows) state.SkipWithError("unexpected logs");
  }
  state.counters["history_rows"] = 100000;
}

// The bytes this process has handed to write calls so far (the kernel's count, whatever the target).
std::uint64_t bytes_written_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// Windows' database as it is while Windows runs: 100 MB in write-ahead mode, its owner holding it
// open in another process, so its log and the log's index lie beside it.
class RunningWindowsDatabase {
 public:
  RunningWindowsDatabase() {
    std::string pattern = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    {
      fixtures::WpnDatabase wpn(root_);
      wpn.execute("PRAGMA journal_mode=WAL");
      const std::int64_t now = now_unix_ms();
      wpn.begin();
      std::vector<std::int64_t> handlers;
      for (int i = 0; i < 40; ++i) handlers.push_back(wpn.add_handler("Contoso.App" + std::to_string(i) + "!App"));
      const std::string filler(880, 'w');
      // Payloads of about 2 KB in UTF-16, as Windows stores them: some 50,000 toasts make 100 MB.
      for (int i = 0; i < kToasts; ++i) {
        std::string payload = "<toast><visual><binding template=\"ToastGeneric\"><text>Message " + std::to_string(i) +
                              "</text><text>" + filler + "</text></binding></visual></toast>";
        wpn.add_toast({.handler = handlers[static_cast<std::size_t>(i) % handlers.size()],
                       .arrival = fixtures::filetime_from_unix_ms(now - 1000 * static_cast<std::int64_t>(i)),
                       .payload = fixtures::utf16le_bytes(payload, true)});
      }
      wpn.commit();
    }
    // The owner: another process with the database open, one change of its still only in the log.
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) throw std::runtime_error("pipe");
    owner_ = ::fork();
    if (owner_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      // The child ends here whatever happens: an exception must not carry it back into the benchmark.
      try {
        fixtures::ForeignDatabase owner(path());
        owner.execute("PRAGMA wal_autocheckpoint=0; INSERT INTO NotificationHandler (PrimaryId) VALUES ('Owner.App')");
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(hold_[0], &byte, 1);  // until the benchmark lets go
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (!fs::exists(path().string() + "-wal") || !fs::exists(path().string() + "-shm")) {
      throw std::runtime_error("the owner left no log beside the database");
    }
  }
  ~RunningWindowsDatabase() {
    ::close(hold_[1]);
    ::waitpid(owner_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path path() const { return fixtures::WpnDatabase::path_under(root_); }
  fs::path root() const { return root_; }

  static constexpr int kToasts = 50'000;

 private:
  fs::path root_;
  pid_t owner_ = -1;
  int hold_[2] = {-1, -1};
};

// Reading the database file once with cat, into nothing: what any reader of it must pay.
double cat_ms(const fs::path& file) {
  const auto started = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// The query alone in SQLite's own shell-like use: a read-only connection stepping through the
// rows, nothing decoded. What a reader page by page costs beside cat's large reads.
double sqlite_alone_ms(const fs::path& file) {
  const auto started = std::chrono::steady_clock::now();
  fixtures::ForeignDatabase(file, fixtures::ForeignDatabase::Access::read_only)
      .step_through("SELECT n.Id, n.ArrivalTime, h.PrimaryId, n.Payload FROM Notification n JOIN NotificationHandler h "
                    "ON h.RecordId=n.HandlerId WHERE n.Type IN ('toast', 'toastCondensed') ORDER BY n.ArrivalTime DESC "
                    "LIMIT 500");
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// One logs call on Windows' running 100 MB database beside cat reading the file once, in turn, in
// the same run: the call reads in place, so it writes (almost) nothing, and costs about the read.
void LogsOnRunning100MBDatabaseBesideCat(benchmark::State& state) {
  RunningWindowsDatabase windows;
  cat_ms(windows.path());  // both start from a warm cache
  if (!collect_notification_logs(false).ok()) state.SkipWithError("first logs request failed");
  double ours_total = 0, cat_total = 0, sqlite_total = 0;
  std::uint64_t written = 0;
  for (auto _ : state) {
    const std::uint64_t written_before = bytes_written_so_far();
    const auto started = std::chrono::steady_clock::now();
    auto logs = collect_notification_logs(false);
    const double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    written += bytes_written_so_far() - written_before;
    if (!logs.ok() || logs.value()["entries"].size() != kRetainedToasts || !logs.value()["warning"].is_null()) {
      state.SkipWithError("unexpected logs");
      break;
    }
    ours_total += ours;
    cat_total += cat_ms(windows.path());
    sqlite_total += sqlite_alone_ms(windows.path());
    state.SetIterationTime(ours / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["database_mb"] = static_cast<double>(fs::file_size(windows.path())) / (1024 * 1024);
  state.counters["ours_ms"] = ours_total / n;
  state.counters["cat_ms"] = cat_total / n;
  state.counters["ratio"] = ours_total / cat_total;
  state.counters["sqlite_alone_ms"] = sqlite_total / n;
  state.counters["written_bytes_per_call"] = static_cast<double>(written) / n;
  state.counters["left_in_data_folder"] = fs::exists(windows.root() / "Quillmere/read-copies") ? 1 : 0;
}

BENCHMARK(RecordIntoEmptyHistory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordIntoFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordIntoHistoryOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LogsOnRunning100MBDatabaseBesideCat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

