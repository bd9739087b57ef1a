// The asynchronous runtime that command tasks, the local API and downloads
// run on, with its pool for blocking work; and the process-wide
// data-parallel worker pool.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/core/result.hpp"

namespace morvink {

class Runtime {
 public:
  // `workers` task threads and `blocking` threads for blocking steps.
  Runtime(unsigned workers, unsigned blocking);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Finishes the queued tasks and the blocking work they queue, then joins.
  // Later work never runs. From the owning thread; once it returns, the
  // state the tasks read may go.
  void shutdown();

  // Runs `task` on a task thread; returns at once.
  void spawn(std::function<void()> task);
  // Runs `fn` on the blocking pool; the future carries its result.
  template <class F>
  auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = p->get_future();
    post_blocking([p] { (*p)(); });
    return fut;
  }

  // The runtime the shell created (nullptr before start-up).
  static Runtime* global();
  static void set_global(Runtime* rt);

 private:
  void post_blocking(std::function<void()> fn);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Data-parallel pool: fixed threads named "morvink-analysis-N" at the lowest
// normal priority. parallel_for splits [0, n) among the workers and the
// calling thread and returns when every index is done.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const;
  void parallel_for(size_t n, const std::function<void(size_t)>& body);

  // Installs the process-wide pool once; a second install fails.
  static Status install(unsigned threads);
  static WorkerPool* global();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// threads = logical processors - 2, at least 1 (2 assumed when unknown).
unsigned worker_pool_size(unsigned logical_processors);

}  // namespace morvink
