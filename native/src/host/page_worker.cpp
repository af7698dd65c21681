/*
 * Queued functions run one at a time, in queue order, on one detached thread that starts with the
 * worker on the first call.
 */
#include "host/page_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillmere::host {
namespace {

struct PageWorker {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;

  PageWorker() {
    // Never joined: the process ends without waiting for it, like the command layer's threads.
    std::thread([this] {
      for (;;) {
        std::function<void()> work;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [this] { return !queue.empty(); });
          work = std::move(queue.front());
          queue.pop_front();
        }
        // Runs outside the lock, so work may queue more work without a deadlock.
        work();
      }
    }).detach();
  }
};

}  // namespace

void run_on_page_worker(std::function<void()> work) {
  // Never deleted, so the detached thread's `this` stays valid.
  static PageWorker* worker = new PageWorker();
  {
    std::lock_guard lock(worker->mutex);
    worker->queue.push_back(std::move(work));
  }
  worker->ready.notify_one();
}

}  // namespace quillmere::host
