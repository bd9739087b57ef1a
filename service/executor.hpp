// Where the local API's work runs.
//
// `ServiceExecutor` has one timer thread ("morvink-api-timer", an Asio
// io_context) for the song-range polls, and a growing pool of threads
// ("morvink-api-N") for everything that blocks: request tasks (library
// reads, files, forwarding), song-cache fills and downloads. A job never
// waits for a free thread: when none is idle, a new one starts, so long
// transfers never starve requests. A thread that has been idle for
// `idle_exit` ends.
//
// [any] thread for every method. The destructor stops the timers (pending
// ones are dropped), lets running jobs finish and joins. `shutdown` is the
// same for the application's exit, with a bound on the wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace morvink::service {

class ServiceExecutor {
 public:
  explicit ServiceExecutor(std::chrono::milliseconds idle_exit = std::chrono::seconds(20));
  ~ServiceExecutor();
  ServiceExecutor(const ServiceExecutor&) = delete;
  ServiceExecutor& operator=(const ServiceExecutor&) = delete;

  // Runs `job` on a pool thread (an idle one, or a new one); returns at once.
  void run(std::function<void()> job);
  // Runs `fn` on the timer thread after `delay`. `fn` must not block: a
  // step that blocks goes back through run().
  void after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Stops for good: pending timers and queued jobs are dropped (their
  // captures released here), later run() and after() drop what they get,
  // and the jobs running now get up to `wait` to finish. True when every
  // pool thread has ended. Not from one of the executor's own threads.
  bool shutdown(std::chrono::milliseconds wait);

  // Pool threads alive now (for tests).
  size_t threads() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with its threads
};

}  // namespace morvink::service
