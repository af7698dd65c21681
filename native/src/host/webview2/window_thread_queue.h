#pragma once
// Work carried to the window's thread. One wake-up message stands for everything queued, so the
// thread's message queue cannot fill with our posts; and when the post fails all the same (a full
// queue), the work stays queued and the message loop runs it after the next message instead of
// leaving a page request or a call's answer waiting for ever.
#include <deque>
#include <functional>
#include <mutex>

namespace quillmere::host::webview2 {

class WindowThreadQueue {
 public:
  // `wake` posts the wake-up message to the window's thread, false when it could not.
  explicit WindowThreadQueue(std::function<bool()> wake) : wake_(std::move(wake)) {}

  // From any thread.
  void push(std::function<void()> work);
  // On the window's thread: runs everything queued so far, in order.
  void run_all();

 private:
  std::function<bool()> wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool wake_posted_ = false;
};

}  // namespace quillmere::host::webview2
