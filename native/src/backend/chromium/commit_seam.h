#pragma once
// The Preferences commit's one seam: the moments a test program may step into a change. The
// program answers each plainly (commit_seam.cpp: nothing happens at a step, the rename's own
// answer stands, the system's clock names backups). A test program defines these functions in a
// source of its own instead; linked before the library, its definitions are the ones taken, and
// the library's file holding the plain ones is never linked in. So that the two can stand in for
// each other, that file holds these functions and nothing else.
#include <cstdint>

#include "common/result.h"

namespace quillmere {

// The steps of a change, in the order it reaches them.
enum class CommitStep {
  lock,
  backup,
  create_pending,
  browser_check,
  save_restore_data,
  move,
  make_move_durable,
  commit_restore_data,
  read_back,
  prune_backups,
};

namespace commit_seam {

// Just before each step.
void reached(CommitStep step);

// What the rename of the pending file over "Preferences" answered, as the change is to take it.
Result<void> move_answered(Result<void> moved);

// The time that names a backup, in Unix milliseconds.
std::int64_t backup_time_now();

}  // namespace commit_seam
}  // namespace quillmere
