// Thread naming, stacks and priorities.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace morvink {

// Names the calling thread. The full name is kept for logs; the kernel gets
// at most 15 bytes (cut on a UTF-8 boundary).
void set_current_thread_name(std::string_view name);
// The full name last given to the calling thread ("" when none).
const std::string& current_thread_name();
// The part of `name` the kernel would keep.
std::string kernel_thread_name(std::string_view name);

// Lowest normal priority for the calling thread (nice 19 or SCHED_IDLE-like);
// failures are ignored.
void set_current_thread_lowest_priority();
// Real-time priority (SCHED_FIFO) for the calling thread; answers false when
// the system refuses, which callers ignore.
bool set_current_thread_realtime();
// The same for another thread of the process (a library's, say).
bool set_thread_realtime(pthread_t thread);

// Starts a detached or joinable native thread with a given stack size.
// Failure to create the thread is an error text, never an exception.
class NativeThread {
 public:
  NativeThread() = default;
  NativeThread(NativeThread&& o) noexcept;
  NativeThread& operator=(NativeThread&& o) noexcept;
  NativeThread(const NativeThread&) = delete;
  ~NativeThread();  // joins when still joinable

  static Result<NativeThread> start(std::string name, size_t stack_bytes, std::function<void()> body);
  bool joinable() const { return started_; }
  void join();
  void detach();

 private:
  unsigned long handle_ = 0;
  bool started_ = false;
};

// Logical processors available to the process, or 0 when unknown.
unsigned available_processors();

}  // namespace morvink
