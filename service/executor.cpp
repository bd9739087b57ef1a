#include "service/executor.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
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
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread timer_thread;

  mutable std::mutex m;  // guards everything below
  std::condition_variable cv;
  std::condition_variable gone_cv;
  std::deque<std::function<void()>> jobs;
  size_t alive = 0;
  size_t idle = 0;
  size_t started = 0;
  bool stopping = false;

  std::thread::id timer_id;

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
        impl->io.run();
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
  impl_->guard.reset();
  impl_->io.stop();
  if (std::this_thread::get_id() == impl_->timer_id)
    impl_->timer_thread.detach();
  else
    impl_->timer_thread.join();
  const size_t self = on_pool_thread == impl_.get() ? 1 : 0;
  std::unique_lock<std::mutex> l(impl_->m);
  impl_->stopping = true;
  impl_->cv.notify_all();
  impl_->gone_cv.wait(l, [&] { return impl_->alive == self; });
}

void ServiceExecutor::run(std::function<void()> job) {
  std::lock_guard<std::mutex> g(impl_->m);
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
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) fn();
  });
}

size_t ServiceExecutor::threads() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->alive;
}

}  // namespace morvink::service
