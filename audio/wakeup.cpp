#include "audio/wakeup.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace morvink {

namespace {
constexpr int kIdle = 0;
constexpr int kNotified = 1;
constexpr int kParked = 2;

void futex_wake(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void futex_wait(std::atomic<int>* word, int expected, std::chrono::nanoseconds timeout) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}
}  // namespace

void Wakeup::notify() {
  if (state_.exchange(kNotified, std::memory_order_acq_rel) == kParked) futex_wake(&state_);
}

bool Wakeup::wait_for(std::chrono::nanoseconds timeout) {
  if (state_.exchange(kIdle, std::memory_order_acq_rel) == kNotified) return true;
  if (timeout.count() <= 0) return false;
  int expected = kIdle;
  if (!state_.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel)) {
    // Notified between the two steps.
    state_.store(kIdle, std::memory_order_release);
    return true;
  }
  // A relative timeout; spurious returns and signals simply end the wait
  // early, which the render loop tolerates (it checks its ring again).
  futex_wait(&state_, kParked, timeout);
  return state_.exchange(kIdle, std::memory_order_acq_rel) == kNotified;
}

}  // namespace morvink
