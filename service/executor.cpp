#include "service/executor.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/threads.hpp"

namespace morvink::service {

namespace {
// The executor whose pool thread this is, if any.
thread_local const void* on_pool_thread = nullptr;
}  // namespace

struct ServiceExecutor::Impl {
  std::chrono::milliseconds idle_exit;
  // Gone once the timer thread has ended, with the timers still pending.
  std::optional<asio::io_context> io{std::in_place};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io->get_executor()};
  std::thread timer_thread;

  // Guards everything below, and `io` in after(); once `closed`, only
  // shutdown() touches `io`.
  mutable std::mutex m;
  std::condition_variable cv;
  std::condition_variable gone_cv;
  std::deque<std::function<void()>> jobs;
  size_t alive = 0;
  size_t idle = 0;
  size_t started = 0;
  bool stopping = false;
  bool closed = false;  // shut down: new jobs and timers are dropped

  std::thread::id timer_id;

  // Ends the timer thread; with `drop`, the timers still pending go too.
  void stop_timers(bool drop) {
    guard.reset();
    io->stop();
    if (timer_thread.joinable()) timer_thread.join();
    if (drop) io.reset();
  }

  static void worker(std::shared_ptr<Impl> self, size_t number) { self->work(number); }

  void work(size_t number) {
    on_pool_thread = this;
    set_current_thread_name("morvink-api-" + std::to_string(number));
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      ++idle;
      const bool woke = cv.wait_for(l, idle_exit, [&] { return stopping || !jobs.empty(); });
      --idle;
      if (jobs.empty() && (stopping || !woke)) break;
      if (jobs.empty()) continue;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      l.unlock();
      try {
        job();
      } catch (const std::exception& e) { std::fprintf(stderr, "[proxy] task failed: %s\n", e.what()); } catch (...) {
        std::fprintf(stderr, "[proxy] task failed\n");
      }
      job = nullptr;
      l.lock();
    }
    --alive;
    gone_cv.notify_all();
  }
};

ServiceExecutor::ServiceExecutor(std::chrono::milliseconds idle_exit) : impl_(std::make_shared<Impl>()) {
  impl_->idle_exit = idle_exit;
  impl_->timer_thread = std::thread([impl = impl_] {
    set_current_thread_name("morvink-api-timer");
    for (;;) {
      try {
        impl->io->run();
        return;
      } catch (const std::exception& e) { std::fprintf(stderr, "[proxy] timer task failed: %s\n", e.what()); }
    }
  });
  impl_->timer_id = impl_->timer_thread.get_id();
}

// The last holder of the executor may be one of its own threads (a task
// that dropped the last reference): that thread is neither joined nor
// waited for; it holds the shared state until it ends.
ServiceExecutor::~ServiceExecutor() {
  if (!impl_->io) {
    // shut down: the timer thread has ended
  } else if (std::this_thread::get_id() == impl_->timer_id) {
    impl_->guard.reset();
    impl_->io->stop();
    impl_->timer_thread.detach();
  } else {
    impl_->stop_timers(false);
  }
  const size_t self = on_pool_thread == impl_.get() ? 1 : 0;
  std::unique_lock<std::mutex> l(impl_->m);
  impl_->stopping = true;
  impl_->cv.notify_all();
  impl_->gone_cv.wait(l, [&] { return impl_->alive == self; });
}

bool ServiceExecutor::shutdown(std::chrono::milliseconds wait) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->closed = true;
    impl_->stopping = true;
    dropped.swap(impl_->jobs);
    impl_->cv.notify_all();
  }
  // Their captures may queue more work, which is dropped too.
  dropped.clear();
  // Closed, after() no longer touches `io`. The pending timers go outside
  // the lock: their captures may call in.
  if (impl_->io) impl_->stop_timers(true);
  std::unique_lock<std::mutex> l(impl_->m);
  return impl_->gone_cv.wait_for(l, wait, [&] { return impl_->alive == 0; });
}

void ServiceExecutor::run(std::function<void()> job) {
  std::unique_lock<std::mutex> g(impl_->m);
  if (impl_->closed) {
    g.unlock();
    job = nullptr;
    return;
  }
  impl_->jobs.push_back(std::move(job));
  // Every queued job needs an idle thread of its own.
  if (impl_->idle >= impl_->jobs.size()) {
    impl_->cv.notify_one();
    return;
  }
  ++impl_->alive;
  const size_t number = impl_->started++;
  std::thread(&Impl::worker, impl_, number).detach();
}

void ServiceExecutor::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::unique_lock<std::mutex> g(impl_->m);
  if (impl_->closed) {
    g.unlock();
    fn = nullptr;
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(*impl_->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) fn();
  });
}

size_t ServiceExecutor::threads() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->alive;
}

}  // namespace morvink::service
