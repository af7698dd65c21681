// The window host's carrier of work to the window's thread: nothing queued is lost when the
// wake-up post fails, and one wake-up stands for everything queued before it is handled.
#include "host/webview2/window_thread_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::host::webview2 {
namespace {

struct QueueFixture : ::testing::Test {
  int wakes = 0;
  bool post_works = true;
  std::vector<std::string> ran;
  WindowThreadQueue queue{[this]() {
    ++wakes;
    return post_works;
  }};
  void push(std::string name) {
    queue.push([this, name]() { ran.push_back(name); });
  }
};

TEST_F(QueueFixture, OneWakeUpCarriesEverythingQueuedInOrder) {
  push("a");
  push("b");
  push("c");
  EXPECT_EQ(wakes, 1);
  queue.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  push("d");
  EXPECT_EQ(wakes, 2);
  queue.run_all();
  EXPECT_EQ(ran.back(), "d");
}

TEST_F(QueueFixture, WorkWhosePostFailedStaysQueuedAndIsPostedForAgain) {
  post_works = false;
  push("answer");
  EXPECT_TRUE(ran.empty());
  post_works = true;
  push("later answer");
  EXPECT_EQ(wakes, 2);
  queue.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"answer", "later answer"}));
}

TEST_F(QueueFixture, TheMessageLoopRunsWorkLeftByAFailedPost) {
  post_works = false;
  push("answer");
  queue.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"answer"}));
  queue.run_all();
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(QueueFixture, WorkQueuedWhileRunningWaitsForItsOwnWakeUp) {
  queue.push([this]() {
    ran.push_back("first");
    push("second");
  });
  queue.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
  EXPECT_EQ(wakes, 2);
  queue.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace quillmere::host::webview2
