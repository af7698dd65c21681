/*
 * Keeps notification history in a SQLite file in the data folder and answers with it merged into
 * the entries still retained. collect_notification_logs reads the retained entries, optionally
 * stores them, prunes rows older than thirty days, merges the newest stored rows into the list by
 * id, and sorts it newest first. clear_saved_history empties the table.
 */
#include "inventory/notification_history.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "inventory/data_files.h"
#include "inventory/retained_notifications.h"
#include "inventory/sqlite_database.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

constexpr std::string_view kHistoryFileName = "history.sqlite";
// The file is created on first use and URI names are accepted; the connection takes no mutex, so
// it must serve one thread at a time.
constexpr int kHistoryOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

const std::string kCreateHistoryTable =
    "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);";
// A row whose id is already stored is skipped, so the first stored copy of an entry stays.
constexpr std::string_view kStoreEntry = "INSERT OR IGNORE INTO history VALUES (?1, ?2, ?3)";
constexpr std::string_view kPruneOlderThan = "DELETE FROM history WHERE timestamp < ?1";
// Only the 2000 newest rows are read back; older ones stay stored until they are pruned.
constexpr std::string_view kReadBackNewest = "SELECT data FROM history ORDER BY timestamp DESC LIMIT 2000";
const std::string kClearHistory = "DELETE FROM history; VACUUM;";

// Thirty days in milliseconds: 30 × 86,400,000 = 2,592,000,000.
constexpr std::int64_t kRetentionMs = 30LL * 86'400'000;

// Lets id_of return a reference even when an entry has no id.
const Json kNullId = nullptr;

const Json& id_of(const Json& value) {
  const Json* id = object_member(value, "id");
  return id ? *id : kNullId;
}

std::optional<std::int64_t> signed_integer(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto unsigned_value = value->get<std::uint64_t>();
    // Unsigned values above the signed maximum count as missing rather than wrapping to negative.
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return value->get<std::int64_t>();
}

// Entries without a usable timestamp sort as 0, after every entry with a positive timestamp.
std::int64_t sort_key(const Json& entry) { return signed_integer(object_member(entry, "timestamp")).value_or(0); }

Result<SqliteDatabase> open_history(const fs::path& folder) {
  return SqliteDatabase::open(platform::join_path(folder, kHistoryFileName), kHistoryOpenFlags);
}

Result<bool> store_entry(SqliteDatabase& history, const Json& entry) {
  Json copy = entry;
  // Only the stored copy is marked recorded; the caller's entry is not changed.
  copy["origin"] = "recorded";
  auto insert = history.prepare(kStoreEntry);
  if (!insert.ok()) return fail(std::move(insert).take_error());
  SqliteStatement& statement = insert.value();

  const Json* id = object_member(entry, "id");
  // A non-text id is bound as null.
  auto bound_id = id && id->is_string() ? statement.bind_text(1, id->get_ref<const std::string&>())
                                        : statement.bind_null(1);
  if (!bound_id.ok()) return bound_id;
  auto timestamp = signed_integer(object_member(entry, "timestamp"));
  // A missing or out-of-range timestamp is bound as null, which the NOT NULL column refuses, so
  // step fails for that entry.
  auto bound_time = timestamp ? statement.bind_int64(2, *timestamp) : statement.bind_null(2);
  if (!bound_time.ok()) return bound_time;
  if (auto bound_data = statement.bind_text(3, write_json(copy)); !bound_data.ok()) return bound_data;

  auto done = statement.step();
  if (!done.ok()) return done;
  return true;
}

// Each insert commits by itself, so that a failure keeps what was stored before it.
Result<bool> store_one_by_one(SqliteDatabase& history, const Json::array_t& entries) {
  for (const Json& entry : entries) {
    if (auto stored = store_entry(history, entry); !stored.ok()) return stored;
  }
  return true;
}

enum class Batch { committed, rolled_back };

// A commit per row costs a journal sync per row, half a second for a full list. One transaction
// stores the same rows at once; when any part of it fails it is rolled back, so the caller can
// repeat the inserts one by one and a failure leaves exactly what single inserts leave.
Result<Batch> store_in_one_transaction(SqliteDatabase& history, const Json::array_t& entries) {
  // If no transaction can begin, the caller falls back to single inserts.
  if (!history.execute("BEGIN").ok()) return Batch::rolled_back;
  Result<bool> stored = store_one_by_one(history, entries);
  if (stored.ok()) {
    stored = history.execute("COMMIT");
    if (stored.ok()) return Batch::committed;
  }
  // Some failures end the transaction by themselves.
  if (!sqlite3_get_autocommit(history.handle())) (void)history.execute("ROLLBACK");
  // If a transaction is still open after the rollback, the batch cannot be undone, so the error is
  // returned instead of retrying.
  if (!sqlite3_get_autocommit(history.handle())) return fail(std::move(stored).take_error());
  return Batch::rolled_back;
}

Result<bool> store_retained_entries(SqliteDatabase& history, const Json::array_t& entries) {
  if (entries.empty()) return true;
  auto batch = store_in_one_transaction(history, entries);
  if (!batch.ok()) return fail(std::move(batch).take_error());
  if (batch.value() == Batch::committed) return true;
  // The batch was rolled back whole, so the rows are stored again one at a time.
  return store_one_by_one(history, entries);
}

// Finds the first entry with a given id without scanning the whole list for every stored row:
// text and null ids, the only kinds the program writes, are looked up; other kinds are scanned.
// Replacing an entry keeps its id, so the index stays true as values are merged.
class EntryMerger {
 public:
  explicit EntryMerger(Json::array_t& entries) : entries_(entries) {
    // Indexes every entry already in the list before any merge.
    for (std::size_t i = 0; i < entries_.size(); ++i) remember(i);
  }

  void merge(Json value) {
    // A match is replaced in place, which keeps the list's order; anything new is appended and
    // indexed.
    if (auto at = first_with_id(id_of(value))) {
      entries_[*at] = std::move(value);
      return;
    }
    entries_.push_back(std::move(value));
    remember(entries_.size() - 1);
  }

 private:
  std::optional<std::size_t> first_with_id(const Json& id) const {
    if (id.is_string()) {
      auto found = text_ids_.find(id.get_ref<const std::string&>());
      if (found == text_ids_.end()) return std::nullopt;
      return found->second;
    }
    if (id.is_null()) return first_null_id_;
    // Ids of other kinds, such as numbers, are found by a linear scan with strict equality.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (json_equal_strict(id_of(entries_[i]), id)) return i;
    }
    return std::nullopt;
  }

  void remember(std::size_t index) {
    const Json& id = id_of(entries_[index]);
    // try_emplace keeps the first index when two entries share a text id.
    if (id.is_string()) text_ids_.try_emplace(id.get<std::string>(), index);
    else if (id.is_null() && !first_null_id_) first_null_id_ = index;
  }

  Json::array_t& entries_;
  std::unordered_map<std::string, std::size_t> text_ids_;
  std::optional<std::size_t> first_null_id_;
};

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
  EntryMerger merger(entries);
  for (;;) {
    auto more = rows.value().step();
    if (!more.ok()) return more;
    // A step that answers false means no rows are left.
    if (!more.value()) return true;
    auto data = rows.value().column_text(0);
    if (!data.ok()) return fail(std::move(data).take_error());
    auto parsed = parse_json_document(data.value());
    // Rows arrive newest first, and each one replaces any entry already holding its id.
    if (Json* value = std::get_if<Json>(&parsed)) merger.merge(std::move(*value));
  }
}

}  // namespace

// Builds a fresh index for this one merge, so each call walks the whole list.
void merge_stored_entry(Json::array_t& entries, Json value) { EntryMerger(entries).merge(std::move(value)); }

void sort_newest_first(Json::array_t& entries) {
  // stable_sort keeps entries with equal timestamps in their merged order.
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
  // Storing happens before the prune and the read-back, so entries just recorded also come back
  // from the table.
  if (record) {
    if (auto stored = store_retained_entries(history.value(), retained.entries); !stored.ok()) {
      return fail(std::move(stored).take_error());
    }
  }
  // With the clock at 3,000,000,000 the cut-off is 408,000,000, and every row stamped earlier than
  // that is deleted.
  if (auto pruned = prune_history(history.value(), clock() - kRetentionMs); !pruned.ok()) {
    return fail(std::move(pruned).take_error());
  }
  // Retained entries go first, so a stored row with the same id replaces the retained entry in
  // place.
  Json::array_t entries = std::move(retained.entries);
  if (auto merged = merge_stored_history(history.value(), entries); !merged.ok()) {
    return fail(std::move(merged).take_error());
  }
  sort_newest_first(entries);

  Json logs = Json::object();
  // The clock is read again here, so capturedAt can be later than the time used for the cut-off.
  logs["capturedAt"] = clock();
  logs["entries"] = std::move(entries);
  // A missing warning is written as null, so the key is always present.
  logs["warning"] = retained.warning ? Json(*retained.warning) : Json(nullptr);
  return logs;
}

Result<Json> clear_saved_history() {
  auto folder = ensure_data_folder();
  if (!folder.ok()) return fail(std::move(folder).take_error());
  auto history = open_history(folder.value());
  if (!history.ok()) return fail(std::move(history).take_error());
  // VACUUM after the delete also shrinks the file on disk.
  if (auto cleared = history.value().execute(kClearHistory); !cleared.ok()) return fail(std::move(cleared).take_error());
  Json outcome = Json::object();
  outcome["cleared"] = true;
  return outcome;
}

}  // namespace quillmere
