// A cap on what FFmpeg may allocate for one input, for every FFmpeg user in
// the process (the decoder's inputs in memory, the scan's container reader
// on a file).
//
// A damaged header can declare a chunk of gigabytes in a file of a hundred
// bytes, and the demuxer allocates (and sometimes zeroes) what it declares.
// While inputs are open, no single FFmpeg allocation in the process may
// exceed the largest allowance among them; one input's allowance is
// kAllocFloor + kAllocPerByte x its size, at most kAllocCeiling. With no
// input open the ceiling holds for every other use of FFmpeg (the limit is
// FFmpeg's process-wide av_max_alloc). FFmpeg offers no hook to bound the
// sum of an input's allocations; the cap bounds each one, which is where
// declared sizes go. [any]
#pragma once

#include <cstddef>

namespace morvink {

inline constexpr size_t kAllocFloor = size_t{32} << 20;
inline constexpr size_t kAllocPerByte = 8;
inline constexpr size_t kAllocCeiling = size_t{256} << 20;

// The error of an input whose headers ask for more than its allowance.
inline constexpr const char* kTooMuchMemory = "the file asks for more memory than its size allows";

// The largest single allocation an input of `bytes` bytes may make.
size_t alloc_allowance(size_t bytes);

// Holds an input's allowance while the input is open.
class FfmpegAllowance {
 public:
  explicit FfmpegAllowance(size_t input_bytes);
  ~FfmpegAllowance();
  FfmpegAllowance(const FfmpegAllowance&) = delete;
  FfmpegAllowance& operator=(const FfmpegAllowance&) = delete;
  size_t grant() const { return grant_; }

 private:
  size_t grant_;
};

}  // namespace morvink
