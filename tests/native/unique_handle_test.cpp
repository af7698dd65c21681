#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/files.h"
#include "test_support.h"

namespace quillmere {
namespace {

// Handles are small numbers here; every close is written down, so a handle closed twice, closed
// while still owned, or never closed shows.
std::vector<int> g_closed;

struct CountedTraits {
  using Value = int;
  static constexpr Value none() { return 0; }
  static void close(Value value) { g_closed.push_back(value); }
};
using Counted = platform::UniqueHandle<CountedTraits>;

TEST(UniqueHandle, ClosesEachHandleOnceWhereverItWasMoved) {
  g_closed.clear();
  {
    Counted a(1);
    Counted b(std::move(a));  // handed on: the old owner closes nothing
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 1);

    Counted c(2);
    c = std::move(b);  // the handle c held goes back at once
    EXPECT_EQ(g_closed, std::vector<int>{2});
    EXPECT_EQ(c.get(), 1);

    Counted& same = c;
    c = std::move(same);  // moving onto itself keeps the handle open
    EXPECT_EQ(g_closed, std::vector<int>{2});
    EXPECT_TRUE(c.valid());

    Counted d(3);
    EXPECT_EQ(d.release(), 3);  // the caller closes it now
    EXPECT_FALSE(d.valid());

    Counted e(4);
    e.reset(5);
    EXPECT_EQ(g_closed, (std::vector<int>{2, 4}));
    Counted empty;
    EXPECT_FALSE(empty.valid());
  }
  // At the end of the scope: e's 5 and c's 1, and nothing for the moved-from, released or empty.
  EXPECT_EQ(g_closed, (std::vector<int>{2, 4, 5, 1}));
}

// A file lock is one of those handles: it holds while some owner has it, and goes with the last.
TEST(UniqueHandle, FileLockHoldsUntilItsLastOwnerLetsGo) {
  test::TempDir dir;
  const auto path = dir / "lock";
  auto taken_now = [&] {
    auto again = platform::try_lock_file(path);
    EXPECT_TRUE(again.ok()) << again.error();
    return again.ok() && again.value().has_value();
  };
  auto first = platform::try_lock_file(path);
  ASSERT_TRUE(first.ok() && first.value().has_value());
  EXPECT_FALSE(taken_now());

  platform::FileLock moved = std::move(*first.value());
  first.value().reset();  // the moved-from lock goes, and must not drop the lock as it goes
  EXPECT_FALSE(taken_now());

  moved = platform::FileLock();
  EXPECT_TRUE(taken_now());
}

}  // namespace
}  // namespace quillmere
