// A wait-free wake-up for one waiting thread.
//
// `notify` may be called from any thread, including a device callback: it
// is one atomic exchange, plus one futex wake when the waiter is parked. A
// notification that arrives while nobody waits is kept, so the next
// `wait_for` returns at once; several notifications before a wait count as
// one (a binary semaphore without the overflow hazard).
#pragma once

#include <atomic>
#include <chrono>

namespace morvink {

class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // [any] The [render] side included: no lock, no allocation.
  void notify();
  // The one waiting thread (the render thread in the engine): waits until
  // notified or until `timeout` has passed; answers true when a
  // notification was taken.
  bool wait_for(std::chrono::nanoseconds timeout);

 private:
  // 0: idle, 1: notified, 2: a waiter is parked.
  std::atomic<int> state_{0};
};

}  // namespace morvink
