#pragma once
// A thin owner of SQLite connections and statements whose failures come out as the texts the
// program shows: SQLite's own message, with the database path for a file that cannot be opened,
// the query and offset for a prepare that SQLite can place, and strict column readers. Callers
// see no SQLite type, flag or result code: they choose an opening mode, hold a transaction, and
// ask what a failure met as one of a few named outcomes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere {

// How a connection opens its file.
enum class SqliteOpenMode {
  read_only,          // an existing file, never written
  read_write,         // an existing file, read and written
  read_write_create,  // read and written, made when missing; a name that starts with "file:" is
                      // read as a URI, and the connection is used by one thread at a time
};

// What the last failed call on a connection met, in the terms its callers decide by. Each caller
// asks its own question of it: whether a new file would mend it, whether it is worth a warning.
enum class SqliteOutcome {
  fine,         // the last call succeeded
  busy,         // another connection held a lock for longer than the wait
  damaged,      // the file is broken, or is no database at all
  unreachable,  // the file cannot be opened, or the system failed to read or write it
  other,        // the statement or the schema: a missing table, a constraint, a view, a read-only
                // file or a full disk
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&&) noexcept = default;
  SqliteStatement& operator=(SqliteStatement&&) noexcept = default;

  // True while a row is ready, false when the statement is done.
  Result<bool> step();
  Result<void> reset();

  Result<void> bind_text(int index, std::string_view text);  // index is one-based
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_null(int index);

  // Strict readers: a value of another storage class is an error naming the class, the index and
  // the column; text must be valid UTF-8.
  Result<std::string> column_text(int index);
  Result<std::int64_t> column_int64(int index);
  Result<std::string> column_blob_or_null(int index);  // NULL gives no bytes

 private:
  friend class SqliteDatabase;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  std::string message() const;
  std::string wrong_type(int index, int found) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// A transaction on one connection, rolled back when it goes without a commit. The connection must
// outlive it.
class SqliteTransaction {
 public:
  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  // Keeps the changes. A commit that fails leaves the transaction open (a lock may have stood in
  // the way), to be rolled back.
  Result<void> commit();
  // Drops the changes. Some failures end the transaction by themselves, and then there is nothing
  // left to roll back; a failure only when it is still open afterwards.
  Result<void> roll_back();

 private:
  friend class SqliteDatabase;
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}
  bool open() const;

  sqlite3* db_;  // nothing once committed or rolled back
};

class SqliteDatabase {
 public:
  // Opens in the mode given; then extended result codes and a 5,000 ms busy timeout.
  static Result<SqliteDatabase> open(const std::filesystem::path& path, SqliteOpenMode mode);

  // Opens another program's database for reading without creating, changing or leaving a file in
  // its folder, and without writing a copy of it on every call:
  // - with its write-ahead log and the log's index beside it (its owner is running, or was), it is
  //   read there, as SQLite lets readers share them; nothing is created, and closing leaves the
  //   log to its owner;
  // - with no log at all, nothing can be missed: a database in write-ahead mode is opened as
  //   unchanging (SQLite then creates no log, takes no lock, and does not see a change made during
  //   the read), one with a rollback journal read-only under SQLite's locks;
  // - with a log but no index, reading there would create the index, so the database and its log
  //   are copied into a folder of their own under `copies`, read there, and the folder goes with
  //   the connection. Copies that a process ended part-way left there are removed at the next
  //   call; nothing else there is touched, and `copies` itself must be no link. When `copies` is
  //   a failure, its text says why there is no folder to copy into.
  // Reading never spills to a temporary file. A database that its program left part-way through a
  // change cannot be read read-only, and is refused with a text that says so.
  static Result<SqliteDatabase> open_read_only_elsewhere(const std::filesystem::path& path,
                                                         const Result<std::filesystem::path>& copies);

  SqliteDatabase(SqliteDatabase&&) noexcept = default;
  SqliteDatabase& operator=(SqliteDatabase&&) noexcept = default;

  Result<void> set_busy_timeout(int milliseconds);
  Result<SqliteStatement> prepare(std::string_view sql);
  // Runs a batch of statements, such as "DELETE FROM history; VACUUM;".
  Result<void> execute(const std::string& sql);
  // Starts a deferred transaction: locks are taken by its first read and first write.
  Result<SqliteTransaction> begin_transaction();

  // What the last failed call on this connection met (its statements' calls included).
  SqliteOutcome last_outcome() const;
  std::string message() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  struct PrivateCopy;
  struct CopyRemover {
    void operator()(PrivateCopy* copy) const;
  };
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  static Result<SqliteDatabase> open_named(const std::string& name, const std::string& shown_path, int flags,
                                           const char* vfs);
  static Result<SqliteDatabase> open_in_place(const std::filesystem::path& path, const std::string& utf8,
                                              bool unchanging);
  // Reads in place or from a copy, by the files found beside the database.
  static Result<SqliteDatabase> open_as_found(const std::filesystem::path& path, const std::string& utf8,
                                              const Result<std::filesystem::path>& copies);
  static Result<SqliteDatabase> open_copy(const std::filesystem::path& path, const std::string& utf8,
                                          const Result<std::filesystem::path>& copies);
  // Declared first so that it goes after the connection that reads from it.
  std::unique_ptr<PrivateCopy, CopyRemover> private_copy_;
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace quillmere
