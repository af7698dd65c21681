#pragma once
// Builds a notification database shaped like the one Windows keeps for each user, at
// <LOCALAPPDATA>/Microsoft/Windows/Notifications/wpndatabase.db. Header-only and written against
// the SQLite C API, so tests, benchmarks and demo machines can share it without linking anything
// of the code they check.
//
//   WpnDatabase wpn(local_app_data);
//   auto mail = wpn.add_handler("Microsoft.WindowsMail");
//   wpn.add_toast({.handler = mail, .arrival = filetime_from_unix_ms(ms),
//                  .payload = toast_xml({"Title", "Body"})});
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::test {

// Windows FILETIME (100 ns ticks since 1601-01-01 UTC) of a Unix millisecond instant.
inline std::int64_t filetime_from_unix_ms(std::int64_t unix_ms) {
  return 116'444'736'000'000'000 + unix_ms * 10'000;
}

// Escapes the five characters XML reserves, so texts can be given as they should come back.
inline std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A toast document in the form Windows stores: a generic binding with one <text> per line.
inline std::string toast_xml(std::initializer_list<std::string_view> texts) {
  std::string xml = "<toast launch=\"app-defined\"><visual><binding template=\"ToastGeneric\">";
  for (std::string_view text : texts) xml += "<text>" + xml_escape(text) + "</text>";
  xml += "</binding></visual></toast>";
  return xml;
}

// UTF-8 text as UTF-16LE bytes, as Windows stores most payloads.
inline std::string utf16le_bytes(std::string_view utf8, bool byte_order_mark = false) {
  std::string out;
  auto unit = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  if (byte_order_mark) unit(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    std::size_t n;
    if (b < 0x80) { cp = b; n = 1; }
    else if (b < 0xE0) { cp = b & 0x1F; n = 2; }
    else if (b < 0xF0) { cp = b & 0x0F; n = 3; }
    else { cp = b & 0x07; n = 4; }
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

struct WpnToast {
  std::int64_t handler = 0;   // RecordId from add_handler
  std::int64_t arrival = 0;   // ArrivalTime, a FILETIME
  std::string payload;        // stored as a BLOB, bytes as given
  std::string type = "toast";  // "toast", "toastCondensed", "tile", "badge", ...
};

class WpnDatabase {
 public:
  static std::filesystem::path path_under(const std::filesystem::path& local_app_data) {
    return local_app_data / "Microsoft/Windows/Notifications/wpndatabase.db";
  }

  explicit WpnDatabase(const std::filesystem::path& local_app_data) : path_(path_under(local_app_data)) {
    std::filesystem::create_directories(path_.parent_path());
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error(message);
    }
    // Column types as Windows declares them. Id is not a rowid alias, so a test can store a value
    // of any class in it.
    execute(
        "CREATE TABLE NotificationHandler (RecordId INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
        " PrimaryId TEXT, HandlerType TEXT, WNFEventName INT, SystemDataPropertySet BLOB,"
        " CreatedTime INT, ModifiedTime INT);"
        "CREATE TABLE Notification (Id INTEGER, HandlerId INTEGER, ActivityId GUID, Type TEXT,"
        " Payload BLOB, Tag TEXT, \"Group\" TEXT, ExpiryTime INT, ArrivalTime INT, DataVersion INT,"
        " PayloadType TEXT, BootId INT, ExpiresOnReboot TEXT);");
  }
  ~WpnDatabase() { sqlite3_close(db_); }
  WpnDatabase(const WpnDatabase&) = delete;
  WpnDatabase& operator=(const WpnDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs SQL as given; for rows of odd shapes (NULL or wrong-class columns, other tables).
  void execute(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql);
    }
  }

  std::int64_t add_handler(std::string_view primary_id) {
    Statement insert(db_, "INSERT INTO NotificationHandler (PrimaryId, HandlerType) VALUES (?1, 'app:desktop')");
    sqlite3_bind_text(insert.get(), 1, primary_id.data(), static_cast<int>(primary_id.size()), SQLITE_TRANSIENT);
    insert.run();
    return sqlite3_last_insert_rowid(db_);
  }

  // The Id is the next one in line unless given.
  void add_toast(const WpnToast& toast, std::optional<std::int64_t> id = std::nullopt) {
    Statement insert(db_,
                     "INSERT INTO Notification (Id, HandlerId, Type, Payload, ArrivalTime, ExpiryTime, PayloadType)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?5 + 8640000000000, 'xml')");
    sqlite3_bind_int64(insert.get(), 1, id ? *id : ++last_id_);
    sqlite3_bind_int64(insert.get(), 2, toast.handler);
    sqlite3_bind_text(insert.get(), 3, toast.type.data(), static_cast<int>(toast.type.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert.get(), 4, toast.payload.data(), static_cast<int>(toast.payload.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 5, toast.arrival);
    insert.run();
  }

  // Many rows at once: wrap the adds in one transaction.
  void begin() { execute("BEGIN"); }
  void commit() { execute("COMMIT"); }

 private:
  class Statement {
   public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
      if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
      }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    sqlite3_stmt* get() const { return statement_; }
    void run() {
      if (sqlite3_step(statement_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

   private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
  };

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  std::int64_t last_id_ = 0;
};

}  // namespace quillmere::test
