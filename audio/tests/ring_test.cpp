/*
 * Drives the ring through its two ends, tx and rx, and checks the Wakeup object that lets one
 * thread wait for another. The ring tests start on one thread with single pushes and pops, then
 * cover object lifetime and bulk regions, where entries are prepared, filled and committed in that
 * order. The last ring test runs a real producer thread against the consumer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/spsc_ring.hpp"
#include "audio/wakeup.hpp"

namespace morvink {
namespace {

TEST(SpscRing, ExactCapacityAndOrder) {
  // Capacities that are and are not powers of two.
  for (size_t cap : {1u, 64u, 100u, 256u}) {
    auto [tx, rx] = make_spsc_ring<int>(cap);
    for (size_t i = 0; i < cap; ++i) ASSERT_TRUE(tx.try_push(static_cast<int>(i))) << cap;
    EXPECT_FALSE(tx.try_push(-1)) << "entry " << cap + 1 << " must be refused";
    EXPECT_EQ(rx.available(), cap);
    for (size_t i = 0; i < cap; ++i) {
      auto v = rx.try_pop();
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, static_cast<int>(i));
    }
    EXPECT_FALSE(rx.try_pop());
    // The ring has gone through one full lap, so this push succeeds only if popping gave the room
    // back.
    EXPECT_TRUE(tx.try_push(7));
  }
}

TEST(SpscRing, RefusedValueStaysWithCaller) {
  auto [tx, rx] = make_spsc_ring<std::shared_ptr<int>>(1);
  ASSERT_TRUE(tx.try_push(std::make_shared<int>(1)));
  auto keep = std::make_shared<int>(2);
  EXPECT_FALSE(tx.try_push_or_keep(keep));
  ASSERT_TRUE(keep);
  EXPECT_EQ(*keep, 2);
}

TEST(SpscRing, PoppedAndLeftoverEntriesAreDestroyed) {
  auto probe = std::make_shared<int>(0);
  {
    auto [tx, rx] = make_spsc_ring<std::shared_ptr<int>>(4);
    ASSERT_TRUE(tx.try_push(probe));
    ASSERT_TRUE(tx.try_push(probe));
    // Three owners: probe itself and the two queued copies.
    EXPECT_EQ(probe.use_count(), 3);
    { auto v = rx.try_pop(); }
    EXPECT_EQ(probe.use_count(), 2) << "a popped slot must not keep its object";
  }
  EXPECT_EQ(probe.use_count(), 1) << "the ring releases what was still queued";
}

TEST(SpscRing, BulkRegionsWrapAndPublishAtOnce) {
  auto [tx, rx] = make_spsc_ring<float>(8);
  // Move the positions to 6 so that a write of 4 wraps.
  auto w = tx.prepare_write(6);
  ASSERT_EQ(w.size(), 6u);
  tx.commit_write(6);
  rx.commit_read(6);
  w = tx.prepare_write(4);
  ASSERT_EQ(w.size(), 4u);
  // From position 6 of 8 only slots 6 and 7 are left before the end, so the other two entries go
  // to the start.
  EXPECT_EQ(w.first_len, 2u);
  EXPECT_EQ(w.second_len, 2u);
  for (size_t i = 0; i < 4; ++i) w[i] = static_cast<float>(i + 1);
  EXPECT_EQ(rx.available(), 0u) << "nothing is visible before the commit";
  tx.commit_write(4);
  // A request that does not fit yields an empty region, not a shorter one.
  EXPECT_EQ(tx.prepare_write(5).size(), 0u) << "only 4 free";
  auto r = rx.prepare_read(4);
  ASSERT_EQ(r.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r[i], static_cast<float>(i + 1));
  EXPECT_EQ(rx.prepare_read(5).size(), 0u);
  rx.commit_read(4);
  EXPECT_EQ(rx.available(), 0u);
}

TEST(SpscRing, TwoThreadsKeepEveryValueInOrder) {
  auto [tx, rx] = make_spsc_ring<uint64_t>(256);
  constexpr uint64_t kCount = 500000;
  // The init-capture is needed because C++17 does not let a lambda capture a structured binding by
  // name.
  std::thread producer([&tx = tx] {
    for (uint64_t i = 0; i < kCount;) {
      // A full ring leaves i unchanged, so the same value is tried again and none is skipped.
      if (tx.try_push(i)) ++i;
    }
  });
  uint64_t expect = 0;
  while (expect < kCount) {
    if (auto v = rx.try_pop()) {
      ASSERT_EQ(*v, expect);
      ++expect;
    }
  }
  producer.join();
}

TEST(Wakeup, KeepsAnEarlyNotificationAndTimesOut) {
  Wakeup w;
  w.notify();
  w.notify();  // several count as one
  EXPECT_TRUE(w.wait_for(std::chrono::seconds(5)));
  auto t0 = std::chrono::steady_clock::now();
  // The first wait used up both notifications, so this one must run into its timeout.
  EXPECT_FALSE(w.wait_for(std::chrono::milliseconds(2)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1));
}

TEST(Wakeup, WakesAParkedThread) {
  Wakeup w;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.notify();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.wait_for(std::chrono::seconds(10)));
  // Five seconds is far above the 20 ms sleep yet below the 10 s timeout, so a lost wake-up cannot
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  t.join();
}

}  // namespace
}  // namespace morvink
