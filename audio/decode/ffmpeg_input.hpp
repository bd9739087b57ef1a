// An FFmpeg container opened over bytes in memory (internal to the decoder).
// [control]: one thread at a time per input, on the decoder's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

struct AVFormatContext;
struct AVIOContext;

namespace morvink::audio {

// [any] FFmpeg's text for an error code.
std::string av_error_text(int err);

class FfmpegInput {
 public:
  // Probes the container with no name hint and default options, reading
  // through a 64 KiB buffer. Fails with FFmpeg's text.
  static Result<FfmpegInput> open(std::vector<uint8_t> bytes);

  FfmpegInput(FfmpegInput&&) noexcept;
  FfmpegInput& operator=(FfmpegInput&&) = delete;
  ~FfmpegInput();

  AVFormatContext* format() const { return fmt_; }
  const std::vector<uint8_t>& bytes() const { return state_->bytes; }
  size_t size() const { return state_->bytes.size(); }

 private:
  struct State {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
  };
  FfmpegInput() = default;
  std::unique_ptr<State> state_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
};

}  // namespace morvink::audio
