#pragma once
// The test programs' side of the commit's seam (backend/chromium/commit_seam.h): each moment may be
// given a hook; unset, it behaves as the program does.
#include <cstdint>
#include <functional>

#include "backend/chromium/commit_seam.h"
#include "common/result.h"

namespace quillmere {

// Run just before each step, so that a test can change the file system, or end the process, at
// that moment.
void set_commit_step_hook(std::function<void(CommitStep)> hook);

// Sees what the rename of the pending file over "Preferences" answered and may answer otherwise,
// as a file system that reports a failed rename that did happen.
void set_move_outcome_hook(std::function<Result<void>(Result<void>)> hook);

// The clock that names backups, in Unix milliseconds, so that a test can set it forward and back.
void set_backup_clock(std::function<std::int64_t()> clock);

}  // namespace quillmere
