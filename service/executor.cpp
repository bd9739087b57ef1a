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

  void worker(size_t number) {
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

ServiceExecutor::ServiceExecutor(std::chrono::milliseconds idle_exit) : impl_(std::make_unique<Impl>()) {
  impl_->idle_exit = idle_exit;
  impl_->timer_thread = std::thread([this] {
    set_current_thread_name("morvink-api-timer");
    for (;;) {
      try {
        impl_->io.run();
        return;
      } catch (const std::exception& e) { std::fprintf(stderr, "[proxy] timer task failed: %s\n", e.what()); }
    }
  });
}

ServiceExecutor::~ServiceExecutor() {
  impl_->guard.reset();
  impl_->io.stop();
  impl_->timer_thread.join();
  std::unique_lock<std::mutex> l(impl_->m);
  impl_->stopping = true;
  impl_->cv.notify_all();
  impl_->gone_cv.wait(l, [&] { return impl_->alive == 0; });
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
  std::thread([this, number] { impl_->worker(number); }).detach();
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
