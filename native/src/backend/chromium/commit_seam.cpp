// The program's side of the commit's seam (commit_seam.h): alone in this file, so that a test
// program's own definitions can take its place.
#include "backend/chromium/commit_seam.h"

#include "backend/data_files.h"

namespace quillmere::commit_seam {

void reached(CommitStep) {}

Result<void> move_answered(Result<void> moved) { return moved; }

std::int64_t backup_time_now() { return now_unix_ms(); }

}  // namespace quillmere::commit_seam
