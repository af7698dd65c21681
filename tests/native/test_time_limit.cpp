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

class TimeLimit : public ::testing::EmptyTestEventListener {
 public:
  TimeLimit() : watcher_([this] { watch(); }) { watcher_.detach(); }

 private:
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + kLimit;
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_.clear();
    changed_.notify_all();
  }

  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (running_.empty()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !running_.empty() &&
                 std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "\n%s did not end within %lld seconds; stopping the test program.\n", running_.c_str(),
                     static_cast<long long>(kLimit.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread watcher_;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit);
  return true;
}();

}  // namespace
