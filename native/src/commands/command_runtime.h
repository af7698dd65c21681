#pragma once
// Where command work runs: a small pool of task threads that read arguments and answer calls,
// and a blocking pool that runs backend bodies, one thread per body in flight. Nothing here runs
// on the window's thread, and nothing is serialised: calls proceed side by side.
#include <cstdint>
#include <functional>
#include <string>

#include "json/document.h"
#include "common/result.h"

namespace quillmere {

using BodyResult = Result<Json>;

class CommandRuntime {
 public:
  // The process-wide runtime. It is never destroyed: the process may end while bodies still run.
  static CommandRuntime& shared();

  // Runs a task on one of the task threads.
  void spawn(std::function<void()> task);

  // Runs the body on a blocking thread, then hands its result to `then` on a task thread. A body
  // that throws, or that never runs, ends only its own worker; `then` receives the worker failure
  // text as the failure.
  void spawn_blocking(std::function<BodyResult()> body, std::function<void(BodyResult)> then);

 private:
  CommandRuntime();
  struct State;
  State* state_;
};

// "task N panicked with message \"...\"", "task N panicked" or "task N was cancelled".
std::string worker_panic_text(std::uint64_t task_number, const std::string* message);
std::string worker_cancelled_text(std::uint64_t task_number);

}  // namespace quillmere
