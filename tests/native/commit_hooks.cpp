// Takes the place of the program's commit_seam.cpp in the test programs: this file's definitions
// are linked before the library, which then leaves its own out.
#include "commit_hooks.h"

#include <utility>

#include "backend/data_files.h"

namespace quillmere {
namespace {

std::function<void(CommitStep)>& step_hook() {
  static std::function<void(CommitStep)> hook;
  return hook;
}

std::function<Result<void>(Result<void>)>& move_outcome_hook() {
  static std::function<Result<void>(Result<void>)> hook;
  return hook;
}

std::function<std::int64_t()>& backup_clock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

}  // namespace

void set_commit_step_hook(std::function<void(CommitStep)> hook) { step_hook() = std::move(hook); }

void set_move_outcome_hook(std::function<Result<void>(Result<void>)> hook) { move_outcome_hook() = std::move(hook); }

void set_backup_clock(std::function<std::int64_t()> clock) { backup_clock() = std::move(clock); }

namespace commit_seam {

void reached(CommitStep step) {
  if (step_hook()) step_hook()(step);
}

Result<void> move_answered(Result<void> moved) {
  if (!move_outcome_hook()) return moved;
  return move_outcome_hook()(std::move(moved));
}

std::int64_t backup_time_now() { return backup_clock() ? backup_clock()() : now_unix_ms(); }

}  // namespace commit_seam
}  // namespace quillmere
