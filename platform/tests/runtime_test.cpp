/*
 * Exercises the worker pool, the task runtime and thread naming with real threads. Results come
 * back through atomics, promises and futures, and the tests wait for the work before they read
 * them.
 */
#include "platform/core/runtime.hpp"
#include "platform/core/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace morvink;

TEST(WorkerPoolSize, ProcessorsMinusTwoAtLeastOne) {
  // The count is unsigned, so subtracting 2 from 0 or 1 would wrap to a huge number; both must
  // give 1. With 8 processors the pool gets 6.
  const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {16, 14}};
  for (auto [n, want] : cases) EXPECT_EQ(worker_pool_size(n), want) << n;
}

TEST(WorkerPool, ParallelForVisitsEachIndexOnce) {
  WorkerPool pool(3);
  std::vector<std::atomic<int>> hits(1000);
  pool.parallel_for(hits.size(), [&](size_t i) { hits[i]++; });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(WorkerPool, InstallsOnce) {
  // The installed pool is process-wide, so another test installing one in the same process would
  // affect this result.
  EXPECT_TRUE(WorkerPool::install(1).ok());
  EXPECT_FALSE(WorkerPool::install(1).ok());
  ASSERT_NE(WorkerPool::global(), nullptr);
}

TEST(Runtime, TasksAndBlockingWork) {
  Runtime rt(2, 2);
  std::promise<std::string> name;
  rt.spawn([&] { name.set_value(current_thread_name()); });
  // Waiting on the future ensures that the task has run before the name is checked.
  EXPECT_EQ(name.get_future().get().rfind("morvink-runtime-", 0), 0u);
  auto f = rt.spawn_blocking([] { return 41 + 1; });
  EXPECT_EQ(f.get(), 42);
}

// The application's exit: every queued command has ended before the state
// it reads goes away (the sanitizer build sees a late one).
TEST(Runtime, ShutdownFinishesQueuedWorkBeforeItReturns) {
  Runtime rt(2, 1);
  auto state = std::make_unique<std::atomic<int>>(0);
  std::atomic<int>* seen = state.get();
  for (int i = 0; i < 20; ++i)
    rt.spawn([seen, &rt] {
      // Each task waits for a blocking job it submits itself, so shutdown must let such jobs run
      // while it drains the queue.
      auto f = rt.spawn_blocking([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
      });
      *seen += f.get();
    });
  rt.shutdown();
  EXPECT_EQ(state->load(), 20);
  state.reset();
  rt.spawn([gone = state.get()] { ++*gone; });  // never runs (the state is gone: null)
  rt.shutdown();
}

TEST(Threads, KernelNameIsCutTo15Bytes) {
  // Linux allows 16 bytes for a thread name, including the terminating zero.
  EXPECT_EQ(kernel_thread_name("morvink-audio-render"), "morvink-audio-r");
  EXPECT_EQ(kernel_thread_name("short"), "short");
  auto t =
      NativeThread::start("morvink-config-builder", 8 << 20, [] { set_current_thread_name(current_thread_name()); });
  ASSERT_TRUE(t.ok());
  t->join();
}
