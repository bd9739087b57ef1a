// The key-lock stretcher of one deck: a real-time Rubber Band stretcher
// (high-consistency pitch shifting, two channels, at most 1024 frames per
// process call) that changes tempo and key independently, fed from the
// deck's source and drained one sub-block at a time.
//
// Settings are given as the deck has them: `rate` (the speed factor),
// `speed_ratio` (S = track rate / engine rate) and `semitones` of key
// shift; the stretcher then runs at time ratio 1 / (rate x S) and pitch
// scale 2^(semitones / 12) x S. It accepts only settings inside its working
// range (`accepts`): inside it, Rubber Band keeps its analysis window and
// every buffer it grows on demand was grown at construction, so nothing
// after construction allocates.
//
// Threads: [control] construction, moves and destruction (the render thread
// excluded); everything else [render], under the mixer lock, never
// allocating, freeing or locking. Failure: when Rubber Band cannot be
// created the stretcher is absent (`available` is false), accepts nothing
// and renders nothing; no member throws or reports an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/source_reader.hpp"

struct RubberBandState_;

namespace morvink::audio {

inline constexpr size_t kStretchFeedFrames = 1024;  // the stretcher's maximum process size

// The speed factors at which key lock runs through the stretcher. Outside
// them (a standstill, reverse speeds, extreme factors) a deck reads
// directly and the pitch follows the speed, so the stretcher never sees a
// zero, negative or unbounded time ratio.
inline constexpr double kMinKeyLockRate = 0.25;
inline constexpr double kMaxKeyLockRate = 4.0;

class KeyLock {
 public:
  // A stretcher for `engine_rate`, pre-warmed over the whole working range.
  // [control]
  explicit KeyLock(uint32_t engine_rate);
  ~KeyLock();
  KeyLock(KeyLock&&) noexcept = default;
  KeyLock& operator=(KeyLock&&) noexcept = default;
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

  bool available() const { return handle_ != nullptr; }
  // Whether these settings lie inside the working range (false without a
  // stretcher). [render]
  bool accepts(double rate, double speed_ratio, double semitones) const;

  // Gives the stretcher these settings (only what changed). [render]
  void set_ratios(double rate, double speed_ratio, double semitones);
  // Starts over at source frame `position`: the new settings when they are
  // accepted, an emptied stretcher primed with its preferred start pad,
  // and its start delay to skip again. Without a stretcher only the feed
  // position moves. [render]
  void restart(double position, double rate, double speed_ratio, double semitones);
  // Renders `frames` (at most kSubBlockFrames) into `out` (interleaved
  // stereo, already cleared), feeding the stretcher from `view` at the
  // feed position (wrapping at `loop`) as it asks. A stretcher that stops
  // producing leaves the rest of `out` silent. [render]
  void render(float* out, size_t frames, const SourceView& view, const std::optional<FrameLoop>& loop);

  // The next source frame the stretcher will be fed. [render]
  double feed_position() const { return feed_position_; }
  void set_feed_position(double position) { feed_position_ = position; }
  // The start delay in frames (0 without a stretcher). [render]
  uint32_t latency() const;

 private:
  struct Delete {
    void operator()(RubberBandState_* state) const;
  };

  void prewarm();

  std::unique_ptr<RubberBandState_, Delete> handle_;
  std::array<std::vector<float>, 2> in_;   // kStretchFeedFrames each
  std::array<std::vector<float>, 2> out_;  // kSubBlockFrames each
  uint32_t start_delay_ = 0;
  double feed_position_ = 0;
  double time_ratio_ = 1.0;  // last values given to the stretcher
  double pitch_scale_ = 1.0;
};

}  // namespace morvink::audio
