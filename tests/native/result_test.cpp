#include "common/result.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace quillmere {
namespace {

Result<int> counted(bool succeed, int& calls) {
  ++calls;
  if (!succeed) return fail("The step failed.");
  return 7;
}

// Each step is given as a variable or as an expression; the expression runs exactly once.
Result<std::string> two_steps(bool first, bool second, int& calls) {
  auto number = counted(first, calls);
  RETURN_ON_FAILURE(number);
  RETURN_ON_FAILURE(counted(second, calls));
  return std::to_string(number.value());
}

Result<void> void_step(bool succeed) {
  if (!succeed) return fail("Nothing to do.");
  return {};
}

Result<int> after_void(bool succeed) {
  RETURN_ON_FAILURE(void_step(succeed));
  return 1;
}

TEST(Result, ReturnOnFailureHandsTheFirstFailureOnAndRunsEachStepOnce) {
  struct Case {
    bool first, second;
    bool ok;
    int calls;
  };
  for (const Case& c : {Case{true, true, true, 2}, Case{false, true, false, 1}, Case{true, false, false, 2}}) {
    int calls = 0;
    auto answer = two_steps(c.first, c.second, calls);
    EXPECT_EQ(answer.ok(), c.ok);
    EXPECT_EQ(calls, c.calls);
    if (answer.ok()) {
      EXPECT_EQ(answer.value(), "7");
    } else {
      EXPECT_EQ(answer.error(), "The step failed.");
    }
  }
  EXPECT_EQ(after_void(true).value(), 1);
  EXPECT_THAT(after_void(false), test::FailsWith("Nothing to do."));
}

#ifndef _WIN32
// Misuse stops the program with a message instead of reading the wrong member. (Death tests need
// a fork; the Windows run under wine has none that is reliable.)
TEST(ResultDeathTest, AskingTheWrongQuestionStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)Result<int>(fail("x")).value(), "value\\(\\) called on a failure");
  EXPECT_DEATH((void)Result<int>(3).error(), "error\\(\\) called on a success");
  EXPECT_DEATH((void)Result<void>().error(), "error\\(\\) called on a success");
  EXPECT_DEATH((void)std::move(Result<void>()).take_error(), "error\\(\\) called on a success");
}
#endif

}  // namespace
}  // namespace quillmere
