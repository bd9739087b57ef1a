#include "platform/core/ffmpeg_memory.hpp"

#include <mutex>
#include <set>

extern "C" {
#include <libavutil/mem.h>
}

namespace morvink {

namespace {

// The allowances of the inputs now open. FFmpeg's limit is one number for
// the whole process, so it is the largest of them (the ceiling when none is
// open). FFmpeg reads the limit without a lock; it is one aligned word,
// written only here under the mutex.
class AllocLimit {
 public:
  AllocLimit() { av_max_alloc(kAllocCeiling); }
  void enter(size_t allowance) {
    std::lock_guard lock(mu_);
    open_.insert(allowance);
    apply();
  }
  void leave(size_t allowance) {
    std::lock_guard lock(mu_);
    open_.erase(open_.find(allowance));
    apply();
  }

 private:
  void apply() { av_max_alloc(open_.empty() ? kAllocCeiling : *open_.rbegin()); }
  std::mutex mu_;
  std::multiset<size_t> open_;
};

AllocLimit& alloc_limit() {
  static AllocLimit limit;
  return limit;
}
// The ceiling holds from start-up, also for FFmpeg users that open no input
// through FfmpegAllowance.
[[maybe_unused]] AllocLimit& g_limit_at_start = alloc_limit();

}  // namespace

size_t alloc_allowance(size_t bytes) {
  if (bytes >= (kAllocCeiling - kAllocFloor) / kAllocPerByte) return kAllocCeiling;
  return kAllocFloor + kAllocPerByte * bytes;
}

FfmpegAllowance::FfmpegAllowance(size_t input_bytes) : grant_(alloc_allowance(input_bytes)) {
  alloc_limit().enter(grant_);
}

FfmpegAllowance::~FfmpegAllowance() { alloc_limit().leave(grant_); }

}  // namespace morvink
