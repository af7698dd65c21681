#include "sqlite/reader_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quillmere {
namespace {

// SQLite reads a database page by page. Within one read transaction the pages it takes from the
// database file cannot change: a rollback-journal writer needs the reader's lock, and a checkpoint
// of a write-ahead log copies no page newer than the oldest reader's snapshot. So the file is read
// ahead in pieces of this size, and what was read ahead is dropped whenever a lock changes, which
// is where every read transaction begins and ends.
constexpr sqlite3_int64 kReadAhead = 256 * 1024;

struct ReaderFile {
  sqlite3_file base;       // methods: the ones below
  sqlite3_file* real;      // the system layer's file, in the memory after this struct
  bool main_database;
  char* ahead;             // kReadAhead bytes, or nothing for files other than the database
  sqlite3_int64 ahead_offset;
  int ahead_length;        // how many bytes of `ahead` hold the file from ahead_offset
};

ReaderFile* reader(sqlite3_file* file) { return reinterpret_cast<ReaderFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return reader(file)->real; }
void forget_ahead(sqlite3_file* file) { reader(file)->ahead_length = 0; }

int read(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
  ReaderFile* f = reader(file);
  if (f->ahead == nullptr || amount > kReadAhead) return real(file)->pMethods->xRead(real(file), into, amount, offset);
  const auto held = [&] { return offset >= f->ahead_offset && offset + amount <= f->ahead_offset + f->ahead_length; };
  if (!held()) {
    // A short read ends at the end of the file; what lies beyond reads as zeros, as SQLite expects.
    f->ahead_length = 0;
    const int code = real(file)->pMethods->xRead(real(file), f->ahead, static_cast<int>(kReadAhead), offset);
    if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ) return code;
    sqlite3_int64 size = 0;
    if (code == SQLITE_IOERR_SHORT_READ) {
      if (real(file)->pMethods->xFileSize(real(file), &size) != SQLITE_OK) return SQLITE_IOERR_READ;
      f->ahead_length = static_cast<int>(std::clamp<sqlite3_int64>(size - offset, 0, kReadAhead));
    } else {
      f->ahead_length = static_cast<int>(kReadAhead);
    }
    f->ahead_offset = offset;
    if (!held()) {
      std::memset(into, 0, static_cast<std::size_t>(amount));
      const sqlite3_int64 have = std::max<sqlite3_int64>(0, f->ahead_offset + f->ahead_length - offset);
      std::memcpy(into, f->ahead, static_cast<std::size_t>(std::min<sqlite3_int64>(have, amount)));
      return SQLITE_IOERR_SHORT_READ;
    }
  }
  std::memcpy(into, f->ahead + (offset - f->ahead_offset), static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

int close(sqlite3_file* file) {
  int code = real(file)->pMethods ? real(file)->pMethods->xClose(real(file)) : SQLITE_OK;
  delete[] reader(file)->ahead;
  reader(file)->ahead = nullptr;
  return code;
}

// Every other call goes to the system's file as it is; those that change a lock drop what was read
// ahead.
const sqlite3_io_methods kReaderMethods = {
    3,
    close,
    read,
    [](sqlite3_file* f, const void* from, int amount, sqlite3_int64 offset) {
      forget_ahead(f);
      return real(f)->pMethods->xWrite(real(f), from, amount, offset);
    },
    [](sqlite3_file* f, sqlite3_int64 size) {
      forget_ahead(f);
      return real(f)->pMethods->xTruncate(real(f), size);
    },
    [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
    [](sqlite3_file* f, int lock) {
      forget_ahead(f);
      return real(f)->pMethods->xLock(real(f), lock);
    },
    [](sqlite3_file* f, int lock) {
      forget_ahead(f);
      return real(f)->pMethods->xUnlock(real(f), lock);
    },
    [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      forget_ahead(f);
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    },
    [](sqlite3_file* f) {
      forget_ahead(f);
      real(f)->pMethods->xShmBarrier(real(f));
    },
    [](sqlite3_file* f, int delete_flag) { return real(f)->pMethods->xShmUnmap(real(f), delete_flag); },
    // No memory mapping: a mapped file can keep its owner from truncating it (on Windows).
    [](sqlite3_file*, sqlite3_int64, int, void** out) {
      *out = nullptr;
      return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

sqlite3_vfs* system_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* system = system_vfs(vfs);
  ReaderFile* f = reader(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->ahead = nullptr;
  f->ahead_offset = 0;
  f->ahead_length = 0;
  if (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) flags &= ~SQLITE_OPEN_CREATE;
  int code = system->xOpen(system, name, f->real, flags, out_flags);
  if (code != SQLITE_OK) return code;  // SQLite calls no method of a file whose open failed
  if (f->main_database && f->real->pMethods->iVersion >= 3) f->ahead = new (std::nothrow) char[kReadAhead];
  f->base.pMethods = &kReaderMethods;
  return SQLITE_OK;
}

sqlite3_vfs make_reader_vfs(sqlite3_vfs* system) {
  sqlite3_vfs vfs = *system;
  vfs.iVersion = std::min(system->iVersion, 2);  // replacing system calls is for SQLite's own tests
  vfs.szOsFile = static_cast<int>(sizeof(ReaderFile)) + system->szOsFile;
  vfs.zName = "quillmere-reader";
  vfs.pAppData = system;
  vfs.pNext = nullptr;
  vfs.xOpen = open;
  vfs.xDelete = [](sqlite3_vfs* v, const char* n, int d) { return system_vfs(v)->xDelete(system_vfs(v), n, d); };
  vfs.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* o) { return system_vfs(v)->xAccess(system_vfs(v), n, f, o); };
  vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
    return system_vfs(v)->xFullPathname(system_vfs(v), n, size, out);
  };
  vfs.xDlOpen = [](sqlite3_vfs* v, const char* n) { return system_vfs(v)->xDlOpen(system_vfs(v), n); };
  vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) { system_vfs(v)->xDlError(system_vfs(v), size, out); };
  vfs.xDlSym = [](sqlite3_vfs* v, void* h, const char* n) { return system_vfs(v)->xDlSym(system_vfs(v), h, n); };
  vfs.xDlClose = [](sqlite3_vfs* v, void* h) { system_vfs(v)->xDlClose(system_vfs(v), h); };
  vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) { return system_vfs(v)->xRandomness(system_vfs(v), size, out); };
  vfs.xSleep = [](sqlite3_vfs* v, int us) { return system_vfs(v)->xSleep(system_vfs(v), us); };
  vfs.xCurrentTime = [](sqlite3_vfs* v, double* t) { return system_vfs(v)->xCurrentTime(system_vfs(v), t); };
  vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
    return system_vfs(v)->xGetLastError ? system_vfs(v)->xGetLastError(system_vfs(v), size, out) : 0;
  };
  vfs.xCurrentTimeInt64 = nullptr;
  if (vfs.iVersion >= 2 && system->xCurrentTimeInt64) {
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* t) {
      return system_vfs(v)->xCurrentTimeInt64(system_vfs(v), t);
    };
  }
  return vfs;
}

// The system's own layer by name: the default may be another layer someone registered for a while.
sqlite3_vfs* system_layer() {
#ifdef _WIN32
  sqlite3_vfs* system = sqlite3_vfs_find("win32");
#else
  sqlite3_vfs* system = sqlite3_vfs_find("unix");
#endif
  return system ? system : sqlite3_vfs_find(nullptr);
}

}  // namespace

const char* reader_vfs_name() {
  static sqlite3_vfs vfs = make_reader_vfs(system_layer());
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered ? vfs.zName : nullptr;
}

}  // namespace quillmere
