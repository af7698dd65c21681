// One logs request on a machine whose Windows database holds 500 toasts, recording into an
// empty history and into a full one (the 500 already stored plus 1,500 older copies).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "backend/data_files.h"
#include "backend/notifications/history.h"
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
    sqlite3* db = nullptr;
    sqlite3_open(history().c_str(), &db);
    std::string now = std::to_string(now_unix_ms());
    std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows - kRetainedToasts) + ") INSERT INTO history SELECT 'Old.App:' || i || ':1', " + now +
        " - 86400000 - i * 1000, json_object('body', 'Earlier message body ' || i, 'id', 'Old.App:' || i || ':1', "
        "'origin', 'recorded', 'profile', NULL, 'sourceId', 'Old.App', 'timestamp', " + now +
        " - 86400000 - i * 1000, 'title', 'Earlier message ' || i) FROM n;";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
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

BENCHMARK(RecordIntoEmptyHistory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordIntoFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordIntoHistoryOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

