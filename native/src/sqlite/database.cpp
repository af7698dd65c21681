#include "sqlite/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "sqlite/reader_vfs.h"

namespace quillmere {
namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

constexpr int kStandardBusyTimeoutMs = 5000;

int open_flags(SqliteOpenMode mode) {
  switch (mode) {
    case SqliteOpenMode::read_only: return SQLITE_OPEN_READONLY;
    case SqliteOpenMode::read_write: return SQLITE_OPEN_READWRITE;
    case SqliteOpenMode::read_write_create:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  }
  return SQLITE_OPEN_READONLY;
}

// The one place where SQLite's result codes are sorted into what callers decide by. The primary
// code (the low byte) is enough: every extended code of a family means the same to them.
SqliteOutcome outcome_of(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return SqliteOutcome::fine;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SqliteOutcome::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return SqliteOutcome::damaged;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return SqliteOutcome::unreachable;
    default:
      return SqliteOutcome::other;
  }
}

namespace fs = std::filesystem;

// SQLite's message for the connection's last failure. Two of them read as a fault of ours ("attempt
// to write a readonly database") when a read-only reader meets a database that its own program
// left part-way through a change: only a writer can finish that change.
std::string error_text(sqlite3* db) {
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY:
      return "the database was left part-way through a change, which only its own program can finish; "
             "it can be read again once that program has opened it";
    default:
      return sqlite3_errmsg(db);
  }
}

// A file name as SQLite reads it from a URI: every byte but letters, digits, "-._~" and the
// separator percent-encoded, so no character of the path ("?", "#", "%") can add a parameter.
std::string file_uri(const fs::path& path, const std::string& utf8, std::string_view parameters) {
  std::string text = utf8;
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  std::string uri = "file:";
  // An absolute path gets an empty authority, so that one starting with two separators (a network
  // share) is not read as a host; on Windows SQLite drops the "/" before a drive letter.
  if (path.has_root_path()) uri += text.starts_with('/') ? "//" : "///";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  uri += '?';
  uri += parameters;
  return uri;
}

// SQLite's own failure for a file it cannot open, naming the file as the open does.
std::string cannot_open(const std::string& path_text) {
  return std::string(sqlite3_errstr(SQLITE_CANTOPEN)) + ": " + path_text;
}

// Bytes 18 and 19 of a database's header are its write and read format versions; 2 stands for a
// write-ahead log. A header that cannot be read is left for SQLite to judge.
bool in_write_ahead_mode(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20];
  if (!file.read(header, sizeof header)) return false;
  return header[18] == 2 || header[19] == 2;
}

bool something_at(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

constexpr std::string_view kInUseFileName = "in-use";

// A copy's folder is named after the reading process, a number of its own and a random number, so
// that no two reads share one.
std::string copy_folder_name() {
  static std::atomic<unsigned long> sequence{0};
  std::random_device random;
  return std::to_string(platform::current_process_id()) + "-" + std::to_string(++sequence) + "-" +
         std::to_string(random());
}

// Whether the name is one that copy_folder_name gives: three decimal numbers joined by "-".
bool is_copy_folder_name(std::string_view name) {
  for (int number = 1;; ++number) {
    const std::size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
    if (digits == 0) return false;
    name.remove_prefix(digits);
    if (name.empty()) return number == 3;
    if (name.front() != '-' || number == 3) return false;
    name.remove_prefix(1);
  }
}

// Each copy's folder holds its in-use lock for as long as the copy is read; one whose lock can be
// taken belongs to a process that ended without removing it. Only folders that a read of ours made
// are looked at, and no link is followed: whatever else is there, or wherever a link leads, stays
// as it is. Run under the lock of the folder of copies, so no folder is found between its making
// and its locking.
void remove_dead_copies(const fs::path& copies) {
  std::error_code error;
  for (fs::directory_iterator entry(copies, error), end; !error && entry != end; entry.increment(error)) {
    if (!is_copy_folder_name(platform::path_text(entry->path().filename()))) continue;
    if (platform::is_link(entry->path()) || !entry->is_directory(error)) continue;
    {
      auto in_use = platform::try_lock_file(entry->path() / std::string(kInUseFileName));
      if (!in_use.ok() || !in_use.value()) continue;
    }
    platform::remove_tree_quietly(entry->path());
  }
}

// The text for a copy that cannot be made: the folder and the system's reason ("No space left on
// device", "Read-only file system"), not a fault of the database.
std::string copy_failure(const std::string& database, const fs::path& folder, const std::string& reason) {
  return "Cannot copy " + database + " into " + platform::path_text(folder) + " to read it: " + reason;
}

// A copy that this process may remove again: a copy of a read-only file is read-only too, and
// Windows does not delete read-only files.
Result<void> copy_into(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::copy_file(from, to, error) || error) return fail(platform::error_code_text(error));
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
  if (error) return fail(platform::error_code_text(error));
  return {};
}

}  // namespace

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

void SqliteDatabase::Closer::operator()(sqlite3* db) const { sqlite3_close(db); }

struct SqliteDatabase::PrivateCopy {
  fs::path folder;
  platform::FileLock in_use;
};

void SqliteDatabase::CopyRemover::operator()(PrivateCopy* copy) const {
  copy->in_use = platform::FileLock();  // released first: Windows removes no file still open
  if (!copy->folder.empty()) platform::remove_tree_quietly(copy->folder);
  delete copy;
}

Result<SqliteDatabase> SqliteDatabase::open_named(const std::string& name, const std::string& shown_path, int flags,
                                                  const char* vfs) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(name.c_str(), &raw, flags, vfs);
  SqliteDatabase database(raw);  // closes the handle on every path, also after a failed open
  if (code != SQLITE_OK) {
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code);
    if ((code & 0xFF) == SQLITE_CANTOPEN) text += ": " + shown_path;
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, kStandardBusyTimeoutMs) != SQLITE_OK) return fail(database.message());
  return database;
}

Result<SqliteDatabase> SqliteDatabase::open(const fs::path& path, SqliteOpenMode mode) {
  auto utf8 = platform::path_utf8(path);
  if (!utf8) return fail("Invalid path: " + platform::path_text(path));
  return open_named(*utf8, *utf8, open_flags(mode), nullptr);
}

Result<SqliteDatabase> SqliteDatabase::open_in_place(const fs::path& path, const std::string& utf8, bool unchanging) {
  const char* vfs = reader_vfs_name();
  if (vfs == nullptr) return fail(cannot_open(utf8));
  auto database = unchanging
                      ? open_named(file_uri(path, utf8, "immutable=1"), utf8, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs)
                      : open_named(utf8, utf8, SQLITE_OPEN_READONLY, vfs);
  RETURN_ON_FAILURE(database);
  sqlite3* db = database.value().db_.get();
  // The last connection to close would otherwise try to fold the log into the database and remove
  // it: that is the owner's to do.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  // A database left part-way through a change shows only once it is read: look now, without
  // waiting on a lock (a lock is left for the caller's own timeout), so that it is refused as
  // something that cannot be opened rather than as a query that failed.
  sqlite3_busy_timeout(db, 0);
  if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY) return fail(error_text(db));
    // A file that was there when looked at is gone: the log and its index, which their owner
    // removes when it closes the database. That is a file that cannot be opened, not a database
    // of another format.
    if ((code & 0xFF) == SQLITE_CANTOPEN) return fail(cannot_open(utf8));
  }
  sqlite3_busy_timeout(db, kStandardBusyTimeoutMs);
  return database;
}

Result<SqliteDatabase> SqliteDatabase::open_copy(const fs::path& path, const std::string& utf8,
                                                 const Result<fs::path>& copies) {
  if (!copies.ok()) return fail("Cannot copy " + utf8 + " to read it: " + copies.error());
  const fs::path& folder = copies.value();
  // Dead copies are removed from this folder, which must therefore be ours and not lead elsewhere.
  if (platform::is_link(folder)) {
    return fail(copy_failure(utf8, folder, "it is a link to another place, which is not followed; remove the link"));
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(copy_failure(utf8, folder, platform::error_code_text(error)));

  auto copy = std::unique_ptr<PrivateCopy, CopyRemover>(new PrivateCopy);
  {
    platform::FolderLock guard(folder, "lock");
    if (!guard.held()) return fail(copy_failure(utf8, folder, "its lock cannot be taken"));
    remove_dead_copies(folder);
    copy->folder = folder / copy_folder_name();
    if (!fs::create_directory(copy->folder, error) || error) {
      if (!error) error = platform::already_exists_error();
      copy->folder.clear();
      return fail(copy_failure(utf8, folder, platform::error_code_text(error)));
    }
    auto in_use = platform::try_lock_file(copy->folder / std::string(kInUseFileName));
    if (!in_use.ok()) return fail(copy_failure(utf8, folder, in_use.error()));
    if (!in_use.value()) return fail(copy_failure(utf8, folder, "its copy is in use"));
    copy->in_use = std::move(*in_use.value());
  }

  // The database first, then its log: a checkpoint that runs in between only copies pages of the
  // log into the database, and the copied log still holds them.
  const fs::path copied = copy->folder / path.filename();
  if (auto done = copy_into(path, copied); !done.ok()) return fail(copy_failure(utf8, folder, done.error()));
  if (auto done = copy_into(platform::path_with_suffix(path, "-wal"), platform::path_with_suffix(copied, "-wal"));
      !done.ok()) {
    return fail(copy_failure(utf8, folder, done.error()));
  }
  auto copied_utf8 = platform::path_utf8(copied);
  if (!copied_utf8) return fail("Invalid path: " + platform::path_text(copied));
  auto database = open_named(*copied_utf8, utf8, SQLITE_OPEN_READONLY, nullptr);
  RETURN_ON_FAILURE(database);
  sqlite3_exec(database.value().db_.get(), "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  database.value().private_copy_ = std::move(copy);
  return database;
}

Result<SqliteDatabase> SqliteDatabase::open_read_only_elsewhere(const fs::path& path, const Result<fs::path>& copies) {
  auto utf8 = platform::path_utf8(path);
  if (!utf8) return fail("Invalid path: " + platform::path_text(path));
  std::error_code error;
  // Nothing but a regular file is opened: SQLite would fail on a folder anyway, and reading a pipe
  // could wait for ever.
  if (!fs::is_regular_file(path, error)) return fail(cannot_open(*utf8));
  auto database = open_as_found(path, *utf8, copies);
  // Its owner may open and close the database between the look at the files beside it and the
  // first read, taking its log and index away: one look more finds what is there then.
  if (!database.ok()) database = open_as_found(path, *utf8, copies);
  return database;
}

Result<SqliteDatabase> SqliteDatabase::open_as_found(const fs::path& path, const std::string& utf8,
                                                     const Result<fs::path>& copies) {
  const bool has_log = something_at(platform::path_with_suffix(path, "-wal"));
  const bool has_index = something_at(platform::path_with_suffix(path, "-shm"));
  if (has_log && has_index) return open_in_place(path, utf8, false);
  if (!has_log) return open_in_place(path, utf8, in_write_ahead_mode(path));
  return open_copy(path, utf8, copies);
}

std::string SqliteDatabase::message() const { return error_text(db_.get()); }

SqliteOutcome SqliteDatabase::last_outcome() const { return outcome_of(sqlite3_extended_errcode(db_.get())); }

Result<void> SqliteDatabase::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return fail(message());
  return {};
}

Result<SqliteStatement> SqliteDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
  SqliteStatement statement(db_.get(), raw);
  if (code != SQLITE_OK) {
    std::string text = message();
    int offset = sqlite3_error_offset(db_.get());
    if (code == SQLITE_ERROR && offset >= 0) {
      text += " in " + std::string(sql) + " at offset " + std::to_string(offset);
    }
    return fail(std::move(text));
  }
  return statement;
}

Result<void> SqliteDatabase::execute(const std::string& sql) {
  char* error = nullptr;
  int code = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    std::string text = error ? error : message();
    sqlite3_free(error);
    return fail(std::move(text));
  }
  return {};
}

Result<SqliteTransaction> SqliteDatabase::begin_transaction() {
  RETURN_ON_FAILURE(execute("BEGIN"));
  return SqliteTransaction(db_.get());
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() { (void)roll_back(); }

bool SqliteTransaction::open() const { return db_ != nullptr && !sqlite3_get_autocommit(db_); }

Result<void> SqliteTransaction::commit() {
  if (db_ == nullptr) return fail("the transaction has already ended");
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error_text(db_));
  db_ = nullptr;
  return {};
}

Result<void> SqliteTransaction::roll_back() {
  if (open()) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (open()) return fail(error_text(db_));
  db_ = nullptr;
  return {};
}

std::string SqliteStatement::message() const { return error_text(db_); }

Result<bool> SqliteStatement::step() {
  int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(message());
}

Result<void> SqliteStatement::reset() {
  if (sqlite3_reset(statement_.get()) != SQLITE_OK) return fail(message());
  return {};
}

Result<void> SqliteStatement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return fail(message());
  }
  return {};
}

Result<void> SqliteStatement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) return fail(message());
  return {};
}

Result<void> SqliteStatement::bind_null(int index) {
  if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) return fail(message());
  return {};
}

std::string SqliteStatement::wrong_type(int index, int found) const {
  const char* name = sqlite3_column_name(statement_.get(), index);
  return std::string("Invalid column type ") + storage_class_name(found) + " at index: " +
         std::to_string(index) + ", name: " + (name ? name : "");
}

Result<std::string> SqliteStatement::column_text(int index) {
  int type = sqlite3_column_type(statement_.get(), index);
  if (type != SQLITE_TEXT) return fail(wrong_type(index, type));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
  std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), index)));
  if (auto problem = utf8_error_description(text)) {
    return fail("Conversion error from type Text at index: " + std::to_string(index) + ", " + *problem);
  }
  return text;
}

Result<std::int64_t> SqliteStatement::column_int64(int index) {
  int type = sqlite3_column_type(statement_.get(), index);
  if (type != SQLITE_INTEGER) return fail(wrong_type(index, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), index));
}

Result<std::string> SqliteStatement::column_blob_or_null(int index) {
  int type = sqlite3_column_type(statement_.get(), index);
  if (type == SQLITE_NULL) return std::string();
  if (type != SQLITE_BLOB) return fail(wrong_type(index, type));
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), index));
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), index)));
}

}  // namespace quillmere
