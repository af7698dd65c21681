// Takes the place of the program's commit_seam.cpp in the test programs: this file's definitions
// are linked before the library, which then leaves its own out.
#include "commit_hooks.h"

#include <utility>

#include "backend/data_files.h"

namespace quillmere {
namespace {

ScopedCommitHooks::StepHook& step_hook() {
  static ScopedCommitHooks::StepHook hook;
  return hook;
}

ScopedCommitHooks::MoveHook& move_hook() {
  static ScopedCommitHooks::MoveHook hook;
  return hook;
}

ScopedCommitHooks::Clock& backup_clock_hook() {
  static ScopedCommitHooks::Clock clock;
  return clock;
}

}  // namespace

ScopedCommitHooks::ScopedCommitHooks()
    : step_before_(step_hook()), move_before_(move_hook()), clock_before_(backup_clock_hook()) {}

ScopedCommitHooks::~ScopedCommitHooks() {
  step_hook() = std::move(step_before_);
  move_hook() = std::move(move_before_);
  backup_clock_hook() = std::move(clock_before_);
}

void ScopedCommitHooks::on_step(StepHook hook) { step_hook() = std::move(hook); }

void ScopedCommitHooks::on_move(MoveHook hook) { move_hook() = std::move(hook); }

void ScopedCommitHooks::backup_clock(Clock clock) { backup_clock_hook() = std::move(clock); }

namespace commit_seam {

void reached(CommitStep step) {
  if (step_hook()) step_hook()(step);
}

Result<void> move_answered(Result<void> moved) {
  if (!move_hook()) return moved;
  return move_hook()(std::move(moved));
}

std::int64_t backup_time_now() { return backup_clock_hook() ? backup_clock_hook()() : now_unix_ms(); }

}  // namespace commit_seam
}  // namespace quillmere
