// An FFmpeg container opened over bytes in memory (internal to the decoder).
// [control]: one thread at a time per input, on the decoder's worker.
//
// Memory cap. A damaged header can declare a chunk of gigabytes in a file of
// a hundred bytes, and the demuxer allocates (and sometimes zeroes) what it
// declares. While inputs are open, no single FFmpeg allocation in the
// process may exceed the largest allowance among them; one input's
// allowance is kAllocFloor + kAllocPerByte x its size, at most
// kAllocCeiling. With no input open the ceiling holds for every other use of
// FFmpeg in the process (the limit is FFmpeg's process-wide av_max_alloc).
// FFmpeg offers no hook to bound the sum of an input's allocations; the cap
// bounds each one, which is where declared sizes go. An input whose opening
// is refused memory fails with kTooMuchMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

struct AVFormatContext;
struct AVIOContext;

namespace morvink::audio {

inline constexpr size_t kAllocFloor = size_t{32} << 20;
inline constexpr size_t kAllocPerByte = 8;
inline constexpr size_t kAllocCeiling = size_t{256} << 20;

// The error of an input whose headers ask for more than its allowance.
inline constexpr const char* kTooMuchMemory = "the file asks for more memory than its size allows";

// [any] The largest single allocation an input of `bytes` bytes may make.
size_t alloc_allowance(size_t bytes);

// [any] FFmpeg's text for an error code.
std::string av_error_text(int err);

class FfmpegInput {
 public:
  // Probes the container with no name hint and default options, reading
  // through a 64 KiB buffer, under the memory cap above. Fails with
  // kTooMuchMemory when FFmpeg runs out of its allowance, otherwise with
  // FFmpeg's text.
  static Result<FfmpegInput> open(std::vector<uint8_t> bytes);

  FfmpegInput(FfmpegInput&&) noexcept;
  FfmpegInput& operator=(FfmpegInput&&) = delete;
  ~FfmpegInput();

  AVFormatContext* format() const { return fmt_; }
  const std::vector<uint8_t>& bytes() const { return state_->bytes; }
  size_t size() const { return state_->bytes.size(); }

 private:
  // The bytes, the read position and this input's place among the
  // allowances in force.
  struct State {
    explicit State(std::vector<uint8_t> b);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    size_t grant = 0;  // this input's allowance, as entered
  };
  FfmpegInput() = default;
  std::unique_ptr<State> state_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
};

}  // namespace morvink::audio
