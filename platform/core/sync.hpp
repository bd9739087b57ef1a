// Mutex-protected state with lock poisoning.
//
// A holder that leaves its critical section by an exception marks the lock
// poisoned; every later lock() answers the shared text instead of the guard,
// so one failed task cannot leave half-updated state for the next one.
//
// Threads (docs/realtime.md): [any], except that lock(), is_poisoned() and
// set_poisoned() block and so never run on the [render] side; try_lock()
// never blocks and is the one lock the render thread takes (the mixer's).
// Guard [any]: released on the thread that took it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/result.hpp"

namespace morvink {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), uncaught_(o.uncaught_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

    // Unlocks early; the guard is empty afterwards.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Guarded;
    explicit Guard(Guarded* g) : owner_(g), uncaught_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int uncaught_;
  };

  Guarded() = default;
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // [control] [main] Blocks for the lock; a poisoned lock answers
  // kPoisonedLock. Never on the render side.
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return Err(kPoisonedLock);
    }
    return Guard(this);
  }

  // [any], [render] included: never blocks; nothing when the lock is held
  // or poisoned.
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  // [control] [main] Both block briefly for the mutex.
  bool is_poisoned() {
    std::lock_guard<std::mutex> g(mutex_);
    return poisoned_;
  }
  // For tests and for the rare owner that restores a sane state.
  void set_poisoned(bool p) {
    std::lock_guard<std::mutex> g(mutex_);
    poisoned_ = p;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace morvink
