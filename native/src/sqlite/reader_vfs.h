#pragma once
// The file-system layer for reading another program's database where it lies.
namespace quillmere {

// The name of a layer over the system's own SQLite layer (registered on first use; nothing when
// that fails) that:
// - never creates a write-ahead log or rollback journal: a reader that finds the log gone (its
//   owner closed the database between our look and our read) fails instead of leaving a new log
//   and index in the owner's folder;
// - reads the database file ahead in large pieces within one read transaction, so that a scan of
//   a large database costs a few hundred reads instead of one per page.
const char* reader_vfs_name();

}  // namespace quillmere
