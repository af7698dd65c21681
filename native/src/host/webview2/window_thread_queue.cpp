/*
 * Batches work for the window's thread behind one pending wake-up flag, which push sets and
 * run_all clears before it takes the queue.
 */
#include "host/webview2/window_thread_queue.h"

#include <utility>

namespace quillmere::host::webview2 {

void WindowThreadQueue::push(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    if (wake_posted_) return;
    wake_posted_ = true;
  }
  if (wake_()) return;
  // Clearing the flag lets the next push post a wake-up again.
  std::lock_guard lock(mutex_);
  wake_posted_ = false;
}

void WindowThreadQueue::run_all() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
    if (work_.empty()) return;
    due.swap(work_);
  }
  for (auto& work : due) work();
}

}  // namespace quillmere::host::webview2
