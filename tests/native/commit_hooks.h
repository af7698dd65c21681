#pragma once
// The test programs' side of the commit's seam (backend/chromium/commit_seam.h): each moment may be
// given a hook; unset, it behaves as the program does.
#include <cstdint>
#include <functional>

#include "backend/chromium/commit_seam.h"
#include "common/result.h"

namespace quillmere {

// Gives the commit's moments hooks for the life of the object, and puts back the hooks that were
// there before on every way out of the scope. A hook usually reads the test's own locals; left in
// place by an ASSERT that returned early, it would read a dead stack frame in every later test.
class ScopedCommitHooks {
 public:
  using StepHook = std::function<void(CommitStep)>;
  using MoveHook = std::function<Result<void>(Result<void>)>;
  using Clock = std::function<std::int64_t()>;

  ScopedCommitHooks();
  ~ScopedCommitHooks();
  ScopedCommitHooks(const ScopedCommitHooks&) = delete;
  ScopedCommitHooks& operator=(const ScopedCommitHooks&) = delete;

  // Run just before each step, so that a test can change the file system, or end the process, at
  // that moment.
  void on_step(StepHook hook);

  // Sees what the rename of the pending file over "Preferences" answered and may answer otherwise,
  // as a file system that reports a failed rename that did happen.
  void on_move(MoveHook hook);

  // The clock that names backups, in Unix milliseconds, so that a test can set it forward and back.
  void backup_clock(Clock clock);

 private:
  StepHook step_before_;
  MoveHook move_before_;
  Clock clock_before_;
};

}  // namespace quillmere
