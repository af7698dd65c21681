#include "sqlite/database.h"

#include <atomic>
#include <optional>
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

// A folder of this process's own for one copy; its name is not shared with any other call.
std::optional<std::filesystem::path> copy_with_log(const std::filesystem::path& path,
                                                   const std::filesystem::path& log) {
  static std::atomic<unsigned long> sequence{0};
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  folder /= "quillmere-read-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(++sequence);
  if (!std::filesystem::create_directory(folder, error) || error) return std::nullopt;
  const std::filesystem::path copy = folder / path.filename();
  std::filesystem::path log_copy = copy;
  log_copy += "-wal";
  if (!std::filesystem::copy_file(path, copy, error) || !std::filesystem::copy_file(log, log_copy, error)) {
    std::filesystem::remove_all(folder, error);
    return std::nullopt;
  }
  return folder;
}

}  // namespace

Result<SqliteDatabase> SqliteDatabase::open_read_only_elsewhere(const std::filesystem::path& path) {
  std::filesystem::path log = path;
  log += "-wal";
  std::error_code error;
  if (!std::filesystem::is_regular_file(log, error)) return open(path, SQLITE_OPEN_READONLY);
  // Without a copy, the database's own failure texts are the ones to give.
  auto folder = copy_with_log(path, log);
  if (!folder) return open(path, SQLITE_OPEN_READONLY);
  std::unique_ptr<std::filesystem::path, FolderRemover> owned(new std::filesystem::path(*folder));
  auto database = open(*folder / path.filename(), SQLITE_OPEN_READONLY);
  if (!database.ok()) return database;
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
