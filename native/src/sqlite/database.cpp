#include "sqlite/database.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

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

}  // namespace

Result<SqliteDatabase> SqliteDatabase::open(const std::filesystem::path& path, int flags) {
  auto utf8 = platform::path_utf8(path);
  if (!utf8) return fail("Invalid path: " + platform::path_text(path));
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(utf8->c_str(), &raw, flags, nullptr);
  SqliteDatabase database(raw);  // closes the handle on every path, also after a failed open
  if (code != SQLITE_OK) {
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code);
    if ((code & 0xFF) == SQLITE_CANTOPEN) text += ": " + *utf8;
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, kStandardBusyTimeoutMs) != SQLITE_OK) return fail(database.message());
  return database;
}

void SqliteDatabase::FolderRemover::operator()(std::filesystem::path* folder) const {
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
  delete folder;
}

namespace {

namespace fs = std::filesystem;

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

// A folder of this process's own for one copy, open to this user only; its name is not shared with
// any other call, and one that already exists is never used.
std::optional<fs::path> make_private_folder() {
  static std::atomic<unsigned long> sequence{0};
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) return std::nullopt;
  std::random_device random;
  folder /= "quillmere-read-" + std::to_string(platform::current_process_id()) + "-" +
            std::to_string(++sequence) + "-" + std::to_string(random());
  if (!fs::create_directory(folder, error) || error) return std::nullopt;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) {
    fs::remove_all(folder, error);
    return std::nullopt;
  }
  return folder;
}

// A copy that this process may remove again: a copy of a read-only file is read-only too, and
// Windows does not delete read-only files.
bool copy_into(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::copy_file(from, to, error) || error) return false;
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
  return !error;
}

}  // namespace

Result<SqliteDatabase> SqliteDatabase::open_read_only_elsewhere(const fs::path& path) {
  auto utf8 = platform::path_utf8(path);
  if (!utf8) return fail("Invalid path: " + platform::path_text(path));
  std::error_code error;
  // Nothing but a regular file is opened: SQLite would fail on a folder anyway, and reading a pipe
  // could wait for ever.
  if (!fs::is_regular_file(path, error)) return fail(cannot_open(*utf8));
  const fs::path log = platform::path_with_suffix(path, "-wal");
  const bool has_log = fs::is_regular_file(log, error);
  if (!has_log && !in_write_ahead_mode(path)) return open(path, SQLITE_OPEN_READONLY);

  // The database first, then its log: a checkpoint that runs in between only copies pages of the
  // log into the database, and the copied log still holds them.
  auto folder = make_private_folder();
  if (!folder) return fail(cannot_open(*utf8));
  std::unique_ptr<fs::path, FolderRemover> owned(new fs::path(*folder));
  const fs::path copy = *folder / path.filename();
  if (!copy_into(path, copy) || (has_log && !copy_into(log, platform::path_with_suffix(copy, "-wal")))) {
    return fail(cannot_open(*utf8));
  }
  auto database = open(copy, SQLITE_OPEN_READONLY);
  if (!database.ok()) return fail(cannot_open(*utf8));
  database.value().private_copy_ = std::move(owned);
  return database;
}

std::string SqliteDatabase::message() const { return sqlite3_errmsg(db_.get()); }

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

std::string SqliteStatement::message() const { return sqlite3_errmsg(db_); }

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
