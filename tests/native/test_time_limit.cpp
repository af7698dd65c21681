// Ends the test program when one test runs far longer than any test should, naming it, so that a
// hang (a child that never ends, a pipe nobody drains) fails the suite instead of stalling it. A
// guard against hangs, not a measure of speed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr std::chrono::seconds kLimit{300};

// Shared with the watching thread, which is started with the first test (listing the tests starts
// none) and never joined; so the state is never destroyed either, not even at exit.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::string running;
  std::chrono::steady_clock::time_point deadline;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (running.empty()) {
        changed.wait(lock);
      } else if (changed.wait_until(lock, deadline) == std::cv_status::timeout && !running.empty() &&
                 std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "\n%s did not end within %lld seconds; stopping the test program.\n", running.c_str(),
                     static_cast<long long>(kLimit.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }
};

class TimeLimit : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    static Watch* const watch = [] {
      auto* state = new Watch;
      std::thread([state] { state->run(); }).detach();
      return state;
    }();
    std::lock_guard lock(watch_mutex());
    watch_ = watch;
    std::lock_guard state(watch->mutex);
    watch->running = std::string(info.test_suite_name()) + "." + info.name();
    watch->deadline = std::chrono::steady_clock::now() + kLimit;
    watch->changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(watch_mutex());
    if (watch_ == nullptr) return;
    std::lock_guard state(watch_->mutex);
    watch_->running.clear();
    watch_->changed.notify_all();
  }
  static std::mutex& watch_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
  }

  Watch* watch_ = nullptr;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit);
  return true;
}();

}  // namespace
