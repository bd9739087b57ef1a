// Deck playback: the voice of one deck turns its loaded track into a
// stereo signal at the engine rate, like a turntable: a fractional position
// moved by a signed speed that follows play, pause, stop time, reverse and
// scrubbing; loops; the end of the track; a sample reader fit for the
// speed (Catmull-Rom up to 1.02x, a windowed-sinc low-pass above); the four
// stems with their gains; and the key-lock path through a real-time Rubber
// Band stretcher when tempo or key change with key lock.
//
// Positions are in source frames of the loaded track. S = track rate /
// engine rate; one output frame moves the position by velocity x S.
//
// Everything here runs on the render thread under the mixer lock, except
// construction and `rebuilt_for_rate`, which the control side runs with
// the render thread excluded. Nothing here allocates, frees or locks after
// construction: replaced tracks and stems go to the retire queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/buffers.hpp"
#include "audio/retire.hpp"

struct RubberBandState_;

namespace morvink::audio {

inline constexpr size_t kSubBlockFrames = 128;
inline constexpr size_t kStretchFeedFrames = 1024;  // the stretcher's maximum process size

// Speeds the engine accepts at all (larger magnitudes are clamped), and the
// range in which key lock runs through the stretcher. Outside it (a
// standstill, reverse speeds, extreme factors) the deck reads directly and
// the pitch follows the speed, so the stretcher never sees a zero, negative
// or unbounded time ratio. Key shifts are limited to an octave either way.
inline constexpr double kMaxRate = 16.0;
inline constexpr double kMinKeyLockRate = 0.25;
inline constexpr double kMaxKeyLockRate = 4.0;
inline constexpr double kMaxSemitones = 12.0;
// Spin-down times are limited so that a paused deck always comes to rest.
inline constexpr double kMaxStopSeconds = 60.0;

// The windowed-sinc kernel: 512 entries per zero crossing up to just past
// the eighth (4098 entries), built once for the process.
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

// What a sub-block reads: the plain track, or the four stems with their
// current gains. Built once per sub-block.
struct SourceView {
  const TrackBuffer* track = nullptr;
  std::array<const TrackBuffer*, 4> stems{};  // set when the stems are in use
  std::array<float, 4> gains{};
  bool use_stems = false;
  bool stems_loaded = false;
  double limit = 0;  // frames at or past this read as silence

  // One source frame at an integer index; outside every buffer it is 0.
  StereoFrame frame(int64_t k) const;
};

class Voice {
 public:
  explicit Voice(uint32_t engine_rate);
  ~Voice();
  Voice(Voice&& other) noexcept;
  Voice& operator=(Voice&& other) noexcept;
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // A new voice for `engine_rate` (a new stretcher) that keeps this one's
  // track, stems, playing state, position, rate, seqs, stem gains (current
  // := targets), key-lock wish and stop coefficient. Control side.
  Voice rebuilt_for_rate(uint32_t engine_rate) &&;

  // ---- commands (render thread) ----
  void attach(TrackRef track, uint64_t seq, RetireProducer& retire);
  // Swaps track and stems (none for the mix) keeping the place in the song.
  // `stems` comes back holding the previous stems, for the caller to retire.
  void use_stems(TrackRef track, std::unique_ptr<StemSet>& stems, RetireProducer& retire);
  void unload(RetireProducer& retire);
  void play(uint64_t seq);
  void pause(uint64_t seq);
  void seek(double seconds, uint64_t seq);
  void jump(double seconds, uint64_t seq);
  void set_rate(double rate, bool key_lock);
  void set_stop_time(double seconds);
  void set_reverse(bool on);
  void set_pitch(double semitones);
  void set_loop(const std::optional<FrameLoop>& seconds);  // bounds in seconds
  void scrub_start(double seconds);
  void scrub_move(double seconds);
  void scrub_end(uint64_t seq);
  void set_stem_gains(const std::array<float, 4>& gains);
  // Drops track and stems without retiring them (control side, reset).
  void drop_track();
  void stop_for_reset();

  // ---- rendering (render thread) ----
  // Renders `frames` (at most kSubBlockFrames) into `out` (interleaved
  // stereo, already cleared).
  void render(float* out, size_t frames);
  // One frame at the current position (`read_voice_frame`).
  StereoFrame read_frame(const SourceView& view) const;

  // ---- what the deck reports ----
  double track_rate() const;
  double track_frames() const;
  // Seconds of track time audible now, `latency` seconds after rendering.
  double report_position(double latency) const;
  // The stretcher's start delay in frames (0 without a stretcher).
  uint32_t stretcher_latency() const;

  bool has_track() const { return track_ != nullptr; }
  const TrackRef& track() const { return track_; }
  const StemSet* stems() const { return stems_.get(); }
  double position() const { return position_; }
  double velocity() const { return velocity_; }
  double rate() const { return rate_; }
  double semitones() const { return semitones_; }
  uint64_t seq() const { return seq_; }
  uint64_t ended_seq() const { return ended_seq_; }
  bool playing() const { return playing_; }
  bool reverse() const { return reverse_; }
  bool key_lock_wanted() const { return key_lock_wanted_; }
  bool key_lock_active() const { return key_lock_active_; }
  bool scrubbing() const { return scrub_target_.has_value(); }
  std::optional<FrameLoop> loop() const { return loop_; }
  float fade() const { return fade_; }
  uint32_t engine_rate() const { return engine_rate_; }
  const std::array<float, 4>& stem_gains() const { return stem_gains_; }

 private:
  struct Stretch {
    RubberBandState_* handle = nullptr;
    std::array<std::vector<float>, 2> in;   // kStretchFeedFrames each
    std::array<std::vector<float>, 2> out;  // kSubBlockFrames each
    uint32_t start_delay = 0;
    double feed_position = 0;
    uint32_t off_counter = 0;
    double time_ratio = 1.0;  // last values given to the stretcher
    double pitch_scale = 1.0;
  };

  double speed_ratio() const;  // S
  SourceView make_view() const;
  std::optional<FrameLoop> clamped_loop() const;
  void wrap_loop(const std::optional<FrameLoop>& loop);
  double clamp_seek(double frames) const;
  void reposition(double frames, uint64_t seq);

  bool stretch_usable() const;
  void prewarm_stretcher();
  bool choose_stretcher();
  void switch_key_lock_on();
  void switch_key_lock_off();
  void apply_stretch_ratios();
  void restart_stretcher();
  void direct_path(float* out, size_t frames, const SourceView& view);
  void stretch_path(float* out, size_t frames, const SourceView& view);
  void scrub_path(float* out, size_t frames, const SourceView& view);

  std::optional<FrameLoop> loop_;
  std::optional<double> scrub_target_;
  Stretch stretch_;
  TrackRef track_;
  double position_ = 0;
  double rate_ = 1.0;
  uint64_t seq_ = 0;
  uint64_t ended_seq_ = 0;
  double semitones_ = 0;
  double stop_coef_;
  double catch_up_coef_;
  double coast_coef_;
  std::array<double, 64> history_{};
  uint32_t history_count_ = 0;
  uint32_t history_write_ = 0;
  uint32_t history_window_;
  double velocity_ = 0;
  double scrub_drive_ = 0;
  std::unique_ptr<StemSet> stems_;
  std::array<float, 4> stem_targets_{1, 1, 1, 1};
  std::array<float, 4> stem_gains_{1, 1, 1, 1};
  uint32_t engine_rate_;
  float fade_ = 0;
  float fade_step_;
  bool playing_ = false;
  bool key_lock_wanted_ = true;
  bool reverse_ = false;
  bool released_ = false;
  bool key_lock_active_ = false;
};

}  // namespace morvink::audio
