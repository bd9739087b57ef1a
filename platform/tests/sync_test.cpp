/*
 * Checks how Guarded reports a lock it cannot give.
 */
#include "platform/core/sync.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace morvink;

TEST(Guarded, ExceptionInsideMarksPoisoned) {
  Guarded<int> g;
  {
    auto l = g.lock();
    ASSERT_TRUE(l.ok());
    **l = 5;
  }
  try {
    // The exception destroys this lock during unwinding, unlike the normal release above, which
    // must not poison.
    auto l = g.lock();
    **l = 6;
    throw std::runtime_error("boom");
  } catch (const std::exception&) {}
  auto again = g.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(g.try_lock().has_value());
}

TEST(Guarded, TryLockFailsWhileHeld) {
  Guarded<int> g;
  auto l = g.lock();
  ASSERT_TRUE(l.ok());
  // Starting from true, it turns false only if try_lock really came back empty.
  bool got = true;
  std::thread t([&] { got = g.try_lock().has_value(); });
  t.join();
  EXPECT_FALSE(got);
}
