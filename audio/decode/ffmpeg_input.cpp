/*
 * Lets FFmpeg demux a file held in memory. Opening moves the bytes into a heap State, wires read
 * and seek callbacks to it through a custom I/O context, and has FFmpeg probe the container from
 * there. The callbacks share one read position, so an input serves one reader at a time. An early
 * error return leaves cleanup to the destructor, which copes with a half-built input.
 */
#include "audio/decode/ffmpeg_input.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace morvink::audio {

namespace {
constexpr int kReadBuffer = 65536;

}  // namespace

// The size comes from the member, since b is already moved from; bytes must stay declared before
// allowance.
FfmpegInput::State::State(std::vector<uint8_t> b) : bytes(std::move(b)), allowance(bytes.size()) {}
FfmpegInput::State::~State() = default;

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (av_strerror(err, buf, sizeof buf) < 0) return "error " + std::to_string(err);
  return buf;
}

Result<FfmpegInput> FfmpegInput::open(std::vector<uint8_t> bytes) {
  FfmpegInput in;
  in.state_ = std::make_unique<State>(std::move(bytes));

  auto read = [](void* opaque, uint8_t* buf, int n) -> int {
    auto* s = static_cast<State*>(opaque);
    if (s->pos >= s->bytes.size()) return AVERROR_EOF;
    size_t k = std::min(static_cast<size_t>(n), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
  };
  auto seek = [](void* opaque, int64_t offset, int whence) -> int64_t {
    auto* s = static_cast<State*>(opaque);
    const int64_t size = static_cast<int64_t>(s->bytes.size());
    // A size query leaves the read position alone.
    if (whence & AVSEEK_SIZE) return size;
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = static_cast<int64_t>(s->pos) + offset;
        break;
      case SEEK_END:
        target = size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    // A target past the end parks at the end: with 1000 bytes, seeking to 1500 stores 1000,
    // returns 1500, and the next read reports end of file.
    s->pos = static_cast<size_t>(std::min(target, size));
    return target;
  };

  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBuffer));
  if (!buffer) return Err(av_error_text(AVERROR(ENOMEM)));
  // FFmpeg keeps the raw State pointer, which stays valid when the FfmpegInput moves because State
  // lives on the heap.
  in.io_ = avio_alloc_context(buffer, kReadBuffer, 0, in.state_.get(), read, nullptr, seek);
  if (!in.io_) {
    av_free(buffer);
    return Err(av_error_text(AVERROR(ENOMEM)));
  }
  in.fmt_ = avformat_alloc_context();
  if (!in.fmt_) return Err(av_error_text(AVERROR(ENOMEM)));
  in.fmt_->pb = in.io_;
  in.fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context (not our I/O).
  if (int e = avformat_open_input(&in.fmt_, nullptr, nullptr, nullptr); e < 0) {
    in.fmt_ = nullptr;
    return Err(e == AVERROR(ENOMEM) ? std::string(kTooMuchMemory) : av_error_text(e));
  }
  return in;
}

// Nulling the source's pointers keeps its destructor from freeing them too.
FfmpegInput::FfmpegInput(FfmpegInput&& o) noexcept
    : state_(std::move(o.state_)), io_(std::exchange(o.io_, nullptr)), fmt_(std::exchange(o.fmt_, nullptr)) {}

FfmpegInput::~FfmpegInput() {
  // The demuxer goes first, as it still refers to the I/O context; state_ outlives both.
  if (fmt_) avformat_close_input(&fmt_);
  if (io_) {
    // Freed through the context because FFmpeg may have replaced the buffer allocated in open.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

}  // namespace morvink::audio
