/*
 * Runs work on background threads in two ways. Runtime keeps two asio loops, one for tasks and one
 * for blocking calls, each with its own threads; WorkerPool keeps a locked job queue whose
 * low-priority threads help a parallel_for caller through an index range. Both finish queued work
 * before their threads are joined. The global Runtime is a bare pointer registered by its user,
 * while the global WorkerPool is owned here.
 */
#include "platform/core/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/threads.hpp"

namespace morvink {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  std::vector<std::thread> blockers;
  asio::io_context blocking_io;
  asio::executor_work_guard<asio::io_context::executor_type> blocking_guard{blocking_io.get_executor()};
};

namespace {
std::atomic<Runtime*> g_runtime{nullptr};

// An exception from a task leaves run() but does not stop the io_context, so the loop calls it
// again and the thread survives. A normal return means the work guard is gone and no work is left.
void run_loop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) { std::fprintf(stderr, "[runtime] task failed: %s\n", e.what()); } catch (...) {
      std::fprintf(stderr, "[runtime] task failed\n");
    }
  }
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = 1;
  if (blocking == 0) blocking = 1;
  for (unsigned i = 0; i < workers; ++i)
    impl_->workers.emplace_back([this, i] {
      set_current_thread_name("morvink-runtime-" + std::to_string(i));
      run_loop(impl_->io);
    });
  for (unsigned i = 0; i < blocking; ++i)
    impl_->blockers.emplace_back([this, i] {
      set_current_thread_name("morvink-blocking-" + std::to_string(i));
      run_loop(impl_->blocking_io);
    });
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  // Clears the global pointer only if it still names this runtime. Coming after shutdown(), it
  // lets tasks that are still draining reach a registered runtime through global().
  g_runtime.compare_exchange_strong(self, nullptr);
}

// The blocking pool outlives the task threads: a task may wait on blocking
// work it queues while the runtime shuts down.
void Runtime::shutdown() {
  // Without the guard, run() returns once the queued tasks are done. The joinable() tests let the
  // destructor repeat an earlier shutdown().
  impl_->guard.reset();
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
  impl_->blocking_guard.reset();
  for (auto& t : impl_->blockers)
    if (t.joinable()) t.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }
void Runtime::post_blocking(std::function<void()> fn) { asio::post(impl_->blocking_io, std::move(fn)); }

Runtime* Runtime::global() { return g_runtime.load(); }
void Runtime::set_global(Runtime* rt) { g_runtime.store(rt); }

// ---------------------------------------------------------------- WorkerPool

struct WorkerPool::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stop = false;
  std::vector<std::thread> threads;
};

WorkerPool::WorkerPool(unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i)
    impl_->threads.emplace_back([this, i] {
      set_current_thread_name("morvink-analysis-" + std::to_string(i));
      set_current_thread_lowest_priority();
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> l(impl_->m);
          impl_->cv.wait(l, [&] { return impl_->stop || !impl_->jobs.empty(); });
          // The queue is empty here only when stop is set, so jobs still queued at that point run
          // before the thread exits.
          if (impl_->jobs.empty()) return;
          job = std::move(impl_->jobs.front());
          impl_->jobs.pop_front();
        }
        job();
      }
    });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> l(impl_->m);
    // Set under the lock, or a thread between its test and its sleep could miss the wake-up.
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

unsigned WorkerPool::threads() const { return static_cast<unsigned>(impl_->threads.size()); }

void WorkerPool::parallel_for(size_t n, const std::function<void(size_t)>& body) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex dm;
  std::condition_variable dcv;
  auto work = [&] {
    for (;;) {
      // Threads claim indices one at a time, so a slow body(i) does not hold back the rest of the
      // range.
      size_t i = next.fetch_add(1);
      if (i >= n) break;
      body(i);
      if (done.fetch_add(1) + 1 == n) {
        std::lock_guard<std::mutex> l(dm);
        dcv.notify_all();
      }
    }
  };
  // The caller works too: 3 items on a pool of 8 need 2 helpers, and a single item queues no job.
  size_t helpers = std::min<size_t>(impl_->threads.size(), n > 0 ? n - 1 : 0);
  std::atomic<size_t> running{helpers};
  {
    std::lock_guard<std::mutex> l(impl_->m);
    for (size_t k = 0; k < helpers; ++k)
      impl_->jobs.emplace_back([&] {
        work();
        if (running.fetch_sub(1) == 1) {
          std::lock_guard<std::mutex> l2(dm);
          dcv.notify_all();
        }
      });
  }
  impl_->cv.notify_all();
  work();
  std::unique_lock<std::mutex> l(dm);
  dcv.wait(l, [&] { return done.load() == n && running.load() == 0; });
}

namespace {
std::mutex g_pool_mutex;
std::unique_ptr<WorkerPool> g_pool;
}  // namespace

Status WorkerPool::install(unsigned threads) {
  std::lock_guard<std::mutex> l(g_pool_mutex);
  // A second install fails and leaves the first pool and its size in place.
  if (g_pool) return Err("the global thread pool has already been initialized");
  g_pool = std::make_unique<WorkerPool>(threads);
  return {};
}

WorkerPool* WorkerPool::global() {
  std::lock_guard<std::mutex> l(g_pool_mutex);
  return g_pool.get();
}

// Leaves two processors free when there are more than three: 8 gives 6, 4 gives 2 and 3 gives 1. A
// count of 0 is taken as 2 and also gives 1.
unsigned worker_pool_size(unsigned logical_processors) {
  unsigned n = logical_processors == 0 ? 2 : logical_processors;
  return n > 3 ? n - 2 : 1;
}

}  // namespace morvink
