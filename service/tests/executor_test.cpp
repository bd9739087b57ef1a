// The local API's executor: its shutdown at the application's exit.
#include "service/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace morvink::service {
namespace {

using namespace std::chrono_literals;

TEST(ServiceExecutor, ShutdownDropsWhatWaitsAndLetsRunningJobsFinish) {
  ServiceExecutor ex;
  auto timer_capture = std::make_shared<int>(0);
  std::weak_ptr<int> timer_watch = timer_capture;
  std::atomic<bool> timer_ran{false};
  ex.after(1h, [&timer_ran, c = std::move(timer_capture)] { timer_ran = true; });

  std::promise<void> started;
  std::atomic<bool> finished{false};
  ex.run([&] {
    started.set_value();
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  started.get_future().wait();

  EXPECT_TRUE(ex.shutdown(5s));
  EXPECT_TRUE(finished.load());        // waited for
  EXPECT_TRUE(timer_watch.expired());  // dropped, not run
  EXPECT_FALSE(timer_ran.load());
  EXPECT_EQ(ex.threads(), 0u);

  // Later work is dropped at once, its captures released.
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> late_watch = late;
  std::atomic<int> ran{0};
  ex.run([&ran, late] { ++ran; });
  ex.after(0ms, [&ran, late] { ++ran; });
  late.reset();
  EXPECT_TRUE(late_watch.expired());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(ex.shutdown(0ms));  // a second one changes nothing
}

TEST(ServiceExecutor, ShutdownGivesUpAfterItsBound) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    ServiceExecutor ex;
    std::promise<void> started;
    ex.run([&started, released] {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(ex.shutdown(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(ex.threads(), 1u);
    release.set_value();  // the destructor then waits for the job
  }
}

}  // namespace
}  // namespace morvink::service
