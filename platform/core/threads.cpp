/*
 * Threads are created here on top of pthreads, given names and priorities, and counted.
 * NativeThread::start packs the name and body into a heap block that trampoline takes over on the
 * new thread, naming it before the body runs. A started handle must end in exactly one join or
 * detach, and started_ records whether that is still owed. Moving a handle hands that duty to the
 * new owner.
 */
#include "platform/core/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

namespace morvink {

namespace {
// Each thread has its own copy, so reading it needs no lock.
thread_local std::string t_name;

struct StartBlock {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  // Takes ownership at once, so the block is freed however the body ends.
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  set_current_thread_name(block->name);
  try {
    block->body();
  } catch (...) {
    // A thread body must not end the process; its owner reports failures.
  }
  return nullptr;
}
}  // namespace

std::string kernel_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  // Byte 15 is the first one dropped. If it continues a character begun at byte 14, cut steps back
  // to 14 and the whole character goes.
  size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  // `name` may be the thread's present name itself: read it before t_name
  // changes.
  std::string k = kernel_thread_name(name);
  t_name = std::string(name);
  pthread_setname_np(pthread_self(), k.c_str());
}

const std::string& current_thread_name() { return t_name; }

void set_current_thread_lowest_priority() {
  // Per-thread nice value on Linux.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

bool set_current_thread_realtime() { return set_thread_realtime(pthread_self()); }

bool set_thread_realtime(pthread_t thread) {
  sched_param p{};
  // Linux's lowest SCHED_FIFO priority is 1, which gives 11 here.
  p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  return pthread_setschedparam(thread, SCHED_FIFO, &p) == 0;
}

NativeThread::NativeThread(NativeThread&& o) noexcept : handle_(o.handle_), started_(o.started_) { o.started_ = false; }

NativeThread& NativeThread::operator=(NativeThread&& o) noexcept {
  if (this != &o) {
    // Overwriting a running thread's handle would lose it, so the assignment first blocks until
    // that thread ends.
    if (started_) join();
    handle_ = o.handle_;
    started_ = o.started_;
    o.started_ = false;
  }
  return *this;
}

NativeThread::~NativeThread() {
  if (started_) join();
}

Result<NativeThread> NativeThread::start(std::string name, size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return Err(std::strerror(e));
  if (stack_bytes) {
    if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
      pthread_attr_destroy(&attr);
      return Err(std::strerror(e));
    }
  }
  auto* block = new StartBlock{std::move(name), std::move(body)};
  pthread_t tid;
  int e = pthread_create(&tid, &attr, trampoline, block);
  pthread_attr_destroy(&attr);
  // No thread took the block, so it is still owned here.
  if (e != 0) {
    delete block;
    return Err(std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
  }
  NativeThread t;
  t.handle_ = tid;
  t.started_ = true;
  return t;
}

void NativeThread::join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

void NativeThread::detach() {
  if (!started_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  started_ = false;
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can hold fewer processors than the machine has; the fallback may answer 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace morvink
