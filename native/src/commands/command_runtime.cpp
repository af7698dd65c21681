#include "commands/command_runtime.h"

#include "platform/text_encoding.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <system_error>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere {

struct CommandRuntime::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::atomic<std::uint64_t> next_task{1};
};

std::string worker_panic_text(std::uint64_t task_number, const std::string* message) {
  std::string text = "task " + std::to_string(task_number) + " panicked";
  if (message != nullptr) text += " with message " + debug_quoted(*message);
  return text;
}

std::string worker_cancelled_text(std::uint64_t task_number) {
  return "task " + std::to_string(task_number) + " was cancelled";
}

CommandRuntime::CommandRuntime() : state_(new State) {
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    std::thread([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->ready.wait(lock, [&] { return !state->queue.empty(); });
          task = std::move(state->queue.front());
          state->queue.pop_front();
        }
        task();
      }
    }).detach();
  }
}

CommandRuntime& CommandRuntime::shared() {
  static CommandRuntime* runtime = new CommandRuntime();
  return *runtime;
}

void CommandRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
  }
  state_->ready.notify_one();
}

void CommandRuntime::spawn_blocking(std::function<BodyResult()> body,
                                    std::function<void(BodyResult)> then) {
  const std::uint64_t task_number = state_->next_task++;
  auto answer = std::make_shared<std::function<void(BodyResult)>>(std::move(then));
  auto worker = [this, task_number, body = std::move(body), answer]() mutable {
    BodyResult outcome = fail(worker_cancelled_text(task_number));
    try {
      outcome = body();
    } catch (const std::exception& fault) {
      const std::string message = fault.what();
      outcome = fail(worker_panic_text(task_number, &message));
    } catch (...) {
      outcome = fail(worker_panic_text(task_number, nullptr));
    }
    body = nullptr;  // the body's inputs are released before the answer is built
    spawn([answer, outcome = std::move(outcome)]() mutable { (*answer)(std::move(outcome)); });
  };
  try {
    std::thread(std::move(worker)).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the body never runs and the call is answered as cancelled.
    spawn([answer, task_number] { (*answer)(fail(worker_cancelled_text(task_number))); });
  }
}

}  // namespace quillmere
