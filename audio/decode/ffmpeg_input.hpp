// An FFmpeg container opened over bytes in memory (internal to the decoder).
// [control]: one thread at a time per input, on the decoder's worker.
//
// Each input holds its allowance of FFmpeg's memory cap while it is open
// (platform/core/ffmpeg_memory.hpp); an input whose opening is refused
// memory fails with kTooMuchMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/ffmpeg_memory.hpp"
#include "platform/core/result.hpp"

struct AVFormatContext;
struct AVIOContext;

namespace morvink::audio {

using morvink::alloc_allowance;
using morvink::kTooMuchMemory;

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
    FfmpegAllowance allowance;
  };
  FfmpegInput() = default;
  std::unique_ptr<State> state_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
};

}  // namespace morvink::audio
