// What a deck reads: its loaded track, or the track's four stems with
// their gains, and the sample readers over them.
//
// `SourceReader` owns the track and the stems of one deck and the stems'
// gain glide. Once per sub-block it hands out a `SourceView`, which reads
// source frames at integer indices (silence outside every buffer), at a
// fractional position with a reader fit for the speed (Catmull-Rom up to
// 1.02 source frames per output frame, a windowed-sinc low-pass above, its
// span growing with the speed up to eight), and in runs of consecutive
// frames for the key-lock stretcher.
//
// Threads: [render] members run on the render thread under the mixer lock
// and never allocate, free or lock; a replaced track or stem set goes to
// the retire queue (freed right there only when that queue is full or
// absent). [control] members run on the control side with the render
// thread excluded (construction, moves, reset). No member fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/buffers.hpp"
#include "audio/retire.hpp"

namespace morvink::audio {

// The most frames a deck renders in one call.
inline constexpr size_t kSubBlockFrames = 128;

// The windowed-sinc kernel: 512 entries per zero crossing up to just past
// the eighth (4098 entries), built once for the process. [any]; the first
// call builds it (SourceReader's constructor makes that call on the
// control side).
inline constexpr size_t kSincTableSize = 4098;
const std::array<float, kSincTableSize>& sinc_kernel();

struct StereoFrame {
  float left = 0;
  float right = 0;
};

// Loop bounds in source frames.
struct FrameLoop {
  double start = 0;
  double end = 0;
};

// What one sub-block reads: the plain track, or the four stems with their
// current gains. Refers to the reader's buffers; valid until the reader's
// next command. [render]
struct SourceView {
  const TrackBuffer* track = nullptr;
  std::array<const TrackBuffer*, 4> stems{};  // set when the stems are in use
  std::array<float, 4> gains{};
  bool use_stems = false;
  bool stems_loaded = false;
  double limit = 0;  // frames at or past this read as silence

  // One source frame at an integer index; outside every buffer it is 0.
  StereoFrame frame(int64_t k) const;
  // The source at `position` read for `speed` source frames per output
  // frame (its magnitude chooses the reader). Frame 0, anything before it
  // and anything past the end is silence.
  StereoFrame read(double position, double speed) const;
  // `n` consecutive frames from floor(`cursor`) into `left` and `right`,
  // jumping to the loop start whenever the cursor reaches the loop end;
  // the cursor ends on the frame after the last one read.
  void read_run(double& cursor, const std::optional<FrameLoop>& loop, float* left, float* right, size_t n) const;
};

class SourceReader {
 public:
  SourceReader();  // [control]

  // ---- commands [render] ----
  // A new track; the previous track and stems go to `retire`.
  void attach(TrackRef track, RetireProducer& retire);
  // Swaps track and stems (null stems for the mix alone): the previous
  // track goes to `retire`, and `stems` comes back holding the previous
  // stems, for the caller to retire.
  void use_stems(TrackRef track, std::unique_ptr<StemSet>& stems, RetireProducer& retire);
  void unload(RetireProducer& retire);
  void set_stem_gains(const std::array<float, 4>& gains);
  // Drops track and stems without retiring them. [control] (reset)
  void drop();
  // The stem gains jump to their targets. [control] (rate rebuild)
  void settle_gains();

  // ---- reading [render] ----
  // Glides the stem gains one sub-block toward their targets and answers
  // what the sub-block reads.
  SourceView begin_sub_block();

  bool has_track() const { return track_ != nullptr; }
  const TrackRef& track() const { return track_; }
  const StemSet* stems() const { return stems_.get(); }
  const std::array<float, 4>& stem_gains() const { return stem_gains_; }
  // Frames of the track (0 without one).
  double frames() const { return track_ ? static_cast<double>(track_->frames()) : 0.0; }
  // The track's rate, or `fallback` without a track or rate.
  double rate_or(double fallback) const {
    return track_ && track_->rate ? static_cast<double>(track_->rate) : fallback;
  }

 private:
  TrackRef track_;
  std::unique_ptr<StemSet> stems_;
  std::array<float, 4> stem_targets_{1, 1, 1, 1};
  std::array<float, 4> stem_gains_{1, 1, 1, 1};
};

}  // namespace morvink::audio
