#include "backend/notifications/history.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "backend/data_files.h"
#include "backend/notifications/retained_notifications.h"
#include "sqlite/database.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

constexpr std::string_view kHistoryFileName = "history.sqlite";

const std::string kCreateHistoryTable =
    "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);";
constexpr std::string_view kStoreEntry = "INSERT OR IGNORE INTO history VALUES (?1, ?2, ?3)";
constexpr std::string_view kPruneOlderThan = "DELETE FROM history WHERE timestamp < ?1";
constexpr std::string_view kReadBackNewest = "SELECT data FROM history ORDER BY timestamp DESC LIMIT 2000";
// When old rows could not be removed they are still passed over, so the list keeps to 30 days.
constexpr std::string_view kReadBackNewestSince =
    "SELECT data FROM history WHERE timestamp >= ?1 ORDER BY timestamp DESC LIMIT 2000";
// Every page that a delete frees is overwritten with zeros within its own transaction, whatever
// the build's SQLite does by default: no removed message stays in the file's free pages.
const std::string kOverwriteWhatIsDeleted = "PRAGMA secure_delete=ON;";
// The table is made anew, not only emptied, so that a clear also mends a table of another shape
// (other columns, no key, triggers of its own). In one transaction, so that a failure leaves the
// history as it was. Once it has committed, a history that writes its pages in place (a rollback
// journal, deleted by the commit) holds nothing of a removed message; the VACUUM after it only
// gives the space back.
const std::string kEmptyHistory = "BEGIN; DROP TABLE history; " + kCreateHistoryTable + " COMMIT;";
const std::string kCompactHistory = "VACUUM;";
constexpr std::string_view kJournalMode = "PRAGMA journal_mode";

constexpr std::int64_t kRetentionMs = 30LL * 86'400'000;

const Json kNullId = nullptr;

const Json& id_of(const Json& value) {
  const Json* id = object_member(value, "id");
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

std::int64_t sort_key(const Json& entry) { return signed_integer(object_member(entry, "timestamp")).value_or(0); }

fs::path history_file(const fs::path& folder) { return platform::join_path(folder, kHistoryFileName); }

Result<SqliteDatabase> open_history(const fs::path& folder) {
  auto history = SqliteDatabase::open(history_file(folder), SqliteOpenMode::read_write_create);
  RETURN_ON_FAILURE(history);
  RETURN_ON_FAILURE(history.value().execute(kOverwriteWhatIsDeleted));
  return history;
}

Result<void> store_entry(SqliteDatabase& history, const Json& entry) {
  Json copy = entry;
  copy["origin"] = "recorded";
  auto insert = history.prepare(kStoreEntry);
  RETURN_ON_FAILURE(insert);
  SqliteStatement& statement = insert.value();

  const Json* id = object_member(entry, "id");
  RETURN_ON_FAILURE(id && id->is_string() ? statement.bind_text(1, id->get_ref<const std::string&>())
                                          : statement.bind_null(1));
  auto timestamp = signed_integer(object_member(entry, "timestamp"));
  RETURN_ON_FAILURE(timestamp ? statement.bind_int64(2, *timestamp) : statement.bind_null(2));
  RETURN_ON_FAILURE(statement.bind_text(3, write_json(copy)));
  RETURN_ON_FAILURE(statement.step());
  return {};
}

// Each insert commits by itself, so that a failure keeps what was stored before it.
Result<void> store_one_by_one(SqliteDatabase& history, const Json::array_t& entries) {
  for (const Json& entry : entries) RETURN_ON_FAILURE(store_entry(history, entry));
  return {};
}

enum class Batch { committed, rolled_back };

// A commit per row costs a journal sync per row, half a second for a full list. One transaction
// stores the same rows at once; when any part of it fails it is rolled back, so the caller can
// repeat the inserts one by one and a failure leaves exactly what single inserts leave.
Result<Batch> store_in_one_transaction(SqliteDatabase& history, const Json::array_t& entries) {
  auto transaction = history.begin_transaction();
  if (!transaction.ok()) return Batch::rolled_back;
  Result<void> stored = store_one_by_one(history, entries);
  if (stored.ok()) {
    stored = transaction.value().commit();
    if (stored.ok()) return Batch::committed;
  }
  // Inserts repeated one by one inside a transaction still open would commit with it, or not at all.
  if (!transaction.value().roll_back().ok()) return fail(std::move(stored).take_error());
  return Batch::rolled_back;
}

Result<void> store_retained_entries(SqliteDatabase& history, const Json::array_t& entries) {
  if (entries.empty()) return {};
  auto batch = store_in_one_transaction(history, entries);
  RETURN_ON_FAILURE(batch);
  if (batch.value() == Batch::committed) return {};
  return store_one_by_one(history, entries);
}

// Finds the first entry with a given id without scanning the whole list for every stored row:
// text and null ids, the only kinds the program writes, are looked up; other kinds are scanned.
// Replacing an entry keeps its id, so the index stays true as values are merged.
class EntryMerger {
 public:
  explicit EntryMerger(Json::array_t& entries) : entries_(entries) {
    for (std::size_t i = 0; i < entries_.size(); ++i) remember(i);
  }

  void merge(Json value) {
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
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (json_equal_strict(id_of(entries_[i]), id)) return i;
    }
    return std::nullopt;
  }

  void remember(std::size_t index) {
    const Json& id = id_of(entries_[index]);
    if (id.is_string()) text_ids_.try_emplace(id.get<std::string>(), index);
    else if (id.is_null() && !first_null_id_) first_null_id_ = index;
  }

  Json::array_t& entries_;
  std::unordered_map<std::string, std::size_t> text_ids_;
  std::optional<std::size_t> first_null_id_;
};

Result<void> prune_history(SqliteDatabase& history, std::int64_t cut_off) {
  auto prune = history.prepare(kPruneOlderThan);
  RETURN_ON_FAILURE(prune);
  RETURN_ON_FAILURE(prune.value().bind_int64(1, cut_off));
  RETURN_ON_FAILURE(prune.value().step());
  return {};
}

// Whether the connection's last failure met a file that is broken or no database at all.
bool met_damage(const SqliteDatabase& history) { return history.last_outcome() == SqliteOutcome::damaged; }

struct ReadFailure {
  std::string text;
  bool damaged = false;  // the file or a stored value is broken
};

// Stored texts that are not JSON are passed over; they age out like every other row. A stored value
// that is no valid text is damage: neither the program nor a clear leaves one behind.
std::optional<ReadFailure> merge_stored_history(SqliteDatabase& history, Json::array_t& entries,
                                                std::optional<std::int64_t> cut_off) {
  auto rows = history.prepare(cut_off ? kReadBackNewestSince : kReadBackNewest);
  if (!rows.ok()) return ReadFailure{std::move(rows).take_error(), met_damage(history)};
  if (cut_off) {
    if (auto bound = rows.value().bind_int64(1, *cut_off); !bound.ok()) {
      return ReadFailure{std::move(bound).take_error(), false};
    }
  }
  EntryMerger merger(entries);
  for (;;) {
    auto more = rows.value().step();
    if (!more.ok()) return ReadFailure{std::move(more).take_error(), met_damage(history)};
    if (!more.value()) return std::nullopt;
    auto data = rows.value().column_text(0);
    if (!data.ok()) return ReadFailure{std::move(data).take_error(), true};
    auto parsed = parse_json_document(data.value());
    if (Json* value = std::get_if<Json>(&parsed)) merger.merge(std::move(*value));
  }
}

}  // namespace

void merge_stored_entry(Json::array_t& entries, Json value) { EntryMerger(entries).merge(std::move(value)); }

void sort_newest_first(Json::array_t& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Json& left, const Json& right) { return sort_key(left) > sort_key(right); });
}

Result<Json> collect_notification_logs(bool record) { return collect_notification_logs(record, &now_unix_ms); }

namespace {

// What kept a logs request from keeping the history as it should, each with SQLite's reason.
struct HistoryProblems {
  std::optional<std::string> not_saved;   // the new entries are not stored
  std::optional<std::string> not_pruned;  // rows older than 30 days are still stored
  std::optional<std::string> unreadable;  // the stored copies are not listed
  bool damaged = false;                   // SQLite finds the file or a stored value broken: a clear mends it
};

// Only damage is worth clearing: a full disk, an I/O error, a lock or a read-only file or folder
// refuses the clear as it refused the new rows.
std::optional<std::string> history_warning(const HistoryProblems& problems) {
  std::string warning;
  auto add = [&](const std::string& sentence) { warning += (warning.empty() ? "" : " ") + sentence; };
  // Damage that also keeps the stored copies from the list explains why nothing could be written.
  if (!problems.damaged || !problems.unreadable) {
    if (problems.not_saved) {
      add("New notifications could not be saved in the history: " + *problems.not_saved + ".");
    } else if (problems.not_pruned) {
      add("Notifications older than 30 days could not be removed from the history: " + *problems.not_pruned + ".");
    }
  }
  if (problems.unreadable) add("Saved notification history is unavailable: " + *problems.unreadable + ".");
  if (problems.damaged) add("Clearing the history starts a new one.");
  if (warning.empty()) return std::nullopt;
  return warning;
}

// The retained entries with the stored copies that can be read merged in. A step that cannot
// write does not keep the stored copies from the list; the connection is closed on return.
Json::array_t merge_with_history(const fs::path& folder, bool record, const Json::array_t& retained,
                                 UnixMsClock clock, HistoryProblems& problems) {
  Json::array_t entries = retained;
  // Before the table is there nothing stored can be read: what stops it stops saving, or, when
  // nothing is to be saved, the history.
  auto cannot_start = [&](std::string why, bool damaged) {
    problems.damaged = damaged;
    if (record && !damaged) problems.not_saved = std::move(why);
    else problems.unreadable = std::move(why);
    return entries;
  };
  auto history = open_history(folder);
  // A file that cannot be opened (no permission, held by another program, a folder in its place)
  // is no damage: a clear fails on it just the same.
  if (!history.ok()) return cannot_start(std::move(history).take_error(), false);
  SqliteDatabase& database = history.value();
  if (auto created = database.execute(kCreateHistoryTable); !created.ok()) {
    return cannot_start(std::move(created).take_error(), met_damage(database));
  }
  if (record) {
    if (auto stored = store_retained_entries(database, retained); !stored.ok()) {
      problems.damaged = met_damage(database);
      problems.not_saved = std::move(stored).take_error();
    }
  }
  const std::int64_t cut_off = clock() - kRetentionMs;
  std::optional<std::int64_t> unpruned_cut_off;
  if (auto pruned = prune_history(database, cut_off); !pruned.ok()) {
    problems.damaged = problems.damaged || met_damage(database);
    problems.not_pruned = std::move(pruned).take_error();
    unpruned_cut_off = cut_off;
  }
  if (auto failure = merge_stored_history(database, entries, unpruned_cut_off)) {
    problems.damaged = problems.damaged || failure->damaged;
    problems.unreadable = std::move(failure->text);
    entries = retained;
  }
  return entries;
}

std::optional<std::string> joined_warning(std::optional<std::string> first, std::optional<std::string> second) {
  if (!first) return second;
  if (!second) return first;
  return *first + " " + *second;
}

// Before the history is emptied: a clear that answered while a file of saved messages stayed would
// break its word, so it fails, names the file, and the history stays as it was.
std::string not_cleared(const fs::path& path, std::string_view what_failed, const std::string& why) {
  return "Saved history was not cleared: " + platform::path_text(path) + " cannot be " + std::string(what_failed) +
         ": " + why + ".";
}

// Once the history is empty: the answer says so, and names what may still hold saved messages.
std::string emptied_but_left(const fs::path& path, std::string_view what_failed, const std::string& why) {
  return "Saved history was emptied, but saved messages may be left in " + platform::path_text(path) +
         ": it cannot be " + std::string(what_failed) + ": " + why + ".";
}

using FailureText = std::string (*)(const fs::path&, std::string_view, const std::string&);

Result<void> remove_saved_file(const fs::path& file, FailureText failure) {
  auto removed = platform::remove_file(file);
  if (!removed.ok()) return fail(failure(file, "removed", removed.error()));
  return {};
}

// The damaged history and its journal files. The journal first: one left beside a new history
// would be played back into it.
Result<void> remove_damaged_history(const fs::path& folder) {
  const fs::path history = history_file(folder);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    RETURN_ON_FAILURE(remove_saved_file(platform::path_with_suffix(history, suffix), &not_cleared));
  }
  return remove_saved_file(history, &not_cleared);
}

// Whether the name is one under which an earlier version of the program set a damaged history
// aside: "history.sqlite.damaged-", its time in milliseconds, and a journal's suffix or none.
bool is_set_aside_history(const std::string& name) {
  const std::string prefix = std::string(kHistoryFileName) + ".damaged-";
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = std::string_view(name).substr(prefix.size());
  const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  if (digits == 0) return false;
  rest.remove_prefix(digits);
  return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

// Set-aside histories hold saved messages too, and would keep them past the 30 days for ever. A
// folder set aside (one that stood in the history's place) held none of ours and is left alone.
// Runs once the history is empty.
Result<void> remove_set_aside_histories(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!is_set_aside_history(platform::path_text(entry->path().filename()))) continue;
    std::error_code kind_error;
    if (fs::is_directory(fs::symlink_status(entry->path(), kind_error))) continue;
    RETURN_ON_FAILURE(remove_saved_file(entry->path(), &emptied_but_left));
  }
  if (error) return fail(emptied_but_left(folder, "read", io_error_text(error)));
  return {};
}

struct ClearFailure {
  std::string text;
  SqliteOutcome outcome = SqliteOutcome::fine;
};

// Whether the history's pages are written in place, so that a committed drop leaves its zeros in
// the file itself; in write-ahead mode the file keeps the removed pages until the log is copied
// back. A mode that cannot be read counts as not in place.
bool written_in_place(SqliteDatabase& history) {
  auto mode = history.prepare(kJournalMode);
  if (!mode.ok()) return false;
  auto row = mode.value().step();
  if (!row.ok() || !row.value()) return false;
  auto name = mode.value().column_text(0);
  return name.ok() && name.value() != "wal";
}

// Empties the history, then compacts its file; the connection is closed on return. Once the drop
// has committed, a compaction that fails only keeps the space the removed rows took, unless the
// removed pages may still be in the file, or SQLite finds the file broken: a broken file is
// replaced like any damaged history.
std::optional<ClearFailure> empty_history(const fs::path& folder) {
  auto history = open_history(folder);
  if (!history.ok()) return ClearFailure{std::move(history).take_error(), SqliteOutcome::unreachable};
  SqliteDatabase& database = history.value();
  if (auto emptied = database.execute(kEmptyHistory); !emptied.ok()) {
    return ClearFailure{std::move(emptied).take_error(), database.last_outcome()};
  }
  // Asked before the compaction, whose failure may leave the connection unable to answer.
  const bool nothing_left = written_in_place(database);
  auto compacted = database.execute(kCompactHistory);
  if (compacted.ok()) return std::nullopt;
  const SqliteOutcome outcome = database.last_outcome();
  if (outcome == SqliteOutcome::damaged) return ClearFailure{std::move(compacted).take_error(), outcome};
  if (nothing_left) return std::nullopt;
  return ClearFailure{emptied_but_left(history_file(folder), "compacted", compacted.error()), outcome};
}

Result<void> start_new_history(const fs::path& folder) {
  auto history = open_history(folder);
  RETURN_ON_FAILURE(history);
  return history.value().execute(kCreateHistoryTable);
}

}  // namespace

Result<Json> collect_notification_logs(bool record, UnixMsClock clock) {
  RetainedNotifications retained = read_retained_notifications();

  auto folder = ensure_data_folder();
  RETURN_ON_FAILURE(folder);
  // A history that cannot be kept must not hide what Windows still holds, nor a history that cannot
  // be written what it already holds: the warning names what failed.
  HistoryProblems problems;
  Json::array_t entries = merge_with_history(folder.value(), record, retained.entries, clock, problems);
  sort_newest_first(entries);

  std::optional<std::string> warning = joined_warning(std::move(retained.warning), history_warning(problems));
  Json logs = Json::object();
  logs["capturedAt"] = clock();
  logs["entries"] = std::move(entries);
  logs["warning"] = warning ? Json(*warning) : Json(nullptr);
  return logs;
}

Result<Json> clear_saved_history() {
  auto folder = ensure_data_folder();
  RETURN_ON_FAILURE(folder);
  if (auto failure = empty_history(folder.value())) {
    // Only a file that SQLite itself finds broken, or no database at all, is replaced. A failure
    // that passes (an I/O error, a lock, no permission, another program holding the file) before
    // the drop has committed leaves the history as it was, to be cleared once it has passed.
    if (failure->outcome != SqliteOutcome::damaged) return fail(std::move(failure->text));
    RETURN_ON_FAILURE(remove_damaged_history(folder.value()));
    // With the damaged file gone nothing of the history is left: the clear is done even when no
    // new file can be made yet, which the next logs request makes.
    (void)start_new_history(folder.value());
  }
  RETURN_ON_FAILURE(remove_set_aside_histories(folder.value()));
  Json outcome = Json::object();
  outcome["cleared"] = true;
  return outcome;
}

}  // namespace quillmere
