#include "inventory/notification_history.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "inventory/data_files.h"
#include "inventory/retained_notifications.h"
#include "inventory/sqlite_database.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

constexpr std::string_view kHistoryFileName = "history.sqlite";
constexpr int kHistoryOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

const std::string kCreateHistoryTable =
    "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);";
constexpr std::string_view kStoreEntry = "INSERT OR IGNORE INTO history VALUES (?1, ?2, ?3)";
constexpr std::string_view kPruneOlderThan = "DELETE FROM history WHERE timestamp < ?1";
constexpr std::string_view kReadBackNewest = "SELECT data FROM history ORDER BY timestamp DESC LIMIT 2000";
const std::string kClearHistory = "DELETE FROM history; VACUUM;";

constexpr std::int64_t kRetentionMs = 30LL * 86'400'000;

const Json kNullId = nullptr;

const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const Json& id_of(const Json& value) {
  const Json* id = member(value, "id");
  return id ? *id : kNullId;
}

std::optional<std::int64_t> signed_integer(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return value->get<std::int64_t>();
}

std::int64_t sort_key(const Json& entry) { return signed_integer(member(entry, "timestamp")).value_or(0); }

Result<SqliteDatabase> open_history(const fs::path& folder) {
  return SqliteDatabase::open(platform::join_path(folder, kHistoryFileName), kHistoryOpenFlags);
}

// Each insert commits by itself, so what was stored before a failure stays stored.
Result<bool> store_entry(SqliteDatabase& history, const Json& entry) {
  Json copy = entry;
  copy["origin"] = "recorded";
  auto insert = history.prepare(kStoreEntry);
  if (!insert.ok()) return fail(std::move(insert).take_error());
  SqliteStatement& statement = insert.value();

  const Json* id = member(entry, "id");
  auto bound_id = id && id->is_string() ? statement.bind_text(1, id->get_ref<const std::string&>())
                                        : statement.bind_null(1);
  if (!bound_id.ok()) return bound_id;
  auto timestamp = signed_integer(member(entry, "timestamp"));
  auto bound_time = timestamp ? statement.bind_int64(2, *timestamp) : statement.bind_null(2);
  if (!bound_time.ok()) return bound_time;
  if (auto bound_data = statement.bind_text(3, write_json(copy)); !bound_data.ok()) return bound_data;

  auto done = statement.step();
  if (!done.ok()) return done;
  return true;
}

Result<bool> prune_history(SqliteDatabase& history, std::int64_t cut_off) {
  auto prune = history.prepare(kPruneOlderThan);
  if (!prune.ok()) return fail(std::move(prune).take_error());
  if (auto bound = prune.value().bind_int64(1, cut_off); !bound.ok()) return bound;
  auto done = prune.value().step();
  if (!done.ok()) return done;
  return true;
}

// Stored texts that are not JSON are passed over; they age out like every other row.
Result<bool> merge_stored_history(SqliteDatabase& history, Json::array_t& entries) {
  auto rows = history.prepare(kReadBackNewest);
  if (!rows.ok()) return fail(std::move(rows).take_error());
  for (;;) {
    auto more = rows.value().step();
    if (!more.ok()) return more;
    if (!more.value()) return true;
    auto data = rows.value().column_text(0);
    if (!data.ok()) return fail(std::move(data).take_error());
    auto parsed = parse_json_document(data.value());
    if (Json* value = std::get_if<Json>(&parsed)) merge_stored_entry(entries, std::move(*value));
  }
}

}  // namespace

void merge_stored_entry(Json::array_t& entries, Json value) {
  const Json& id = id_of(value);
  for (Json& entry : entries) {
    if (json_equal_strict(id_of(entry), id)) {
      entry = std::move(value);
      return;
    }
  }
  entries.push_back(std::move(value));
}

void sort_newest_first(Json::array_t& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Json& left, const Json& right) { return sort_key(left) > sort_key(right); });
}

Result<Json> collect_notification_logs(bool record) { return collect_notification_logs(record, &now_unix_ms); }

Result<Json> collect_notification_logs(bool record, UnixMsClock clock) {
  RetainedNotifications retained = read_retained_notifications();

  auto folder = ensure_data_folder();
  if (!folder.ok()) return fail(std::move(folder).take_error());
  auto history = open_history(folder.value());
  if (!history.ok()) return fail(std::move(history).take_error());
  if (auto created = history.value().execute(kCreateHistoryTable); !created.ok()) {
    return fail(std::move(created).take_error());
  }
  if (record) {
    for (const Json& entry : retained.entries) {
      if (auto stored = store_entry(history.value(), entry); !stored.ok()) return fail(std::move(stored).take_error());
    }
  }
  if (auto pruned = prune_history(history.value(), clock() - kRetentionMs); !pruned.ok()) {
    return fail(std::move(pruned).take_error());
  }
  Json::array_t entries = std::move(retained.entries);
  if (auto merged = merge_stored_history(history.value(), entries); !merged.ok()) {
    return fail(std::move(merged).take_error());
  }
  sort_newest_first(entries);

  Json logs = Json::object();
  logs["capturedAt"] = clock();
  logs["entries"] = std::move(entries);
  logs["warning"] = retained.warning ? Json(*retained.warning) : Json(nullptr);
  return logs;
}

Result<Json> clear_saved_history() {
  auto folder = ensure_data_folder();
  if (!folder.ok()) return fail(std::move(folder).take_error());
  auto history = open_history(folder.value());
  if (!history.ok()) return fail(std::move(history).take_error());
  if (auto cleared = history.value().execute(kClearHistory); !cleared.ok()) return fail(std::move(cleared).take_error());
  Json outcome = Json::object();
  outcome["cleared"] = true;
  return outcome;
}

}  // namespace quillmere
