// Deck playback: the voice of one deck turns its loaded track into a
// stereo signal at the engine rate, like a turntable. The voice is the
// deck's transport: a fractional position moved by a signed speed that
// follows play, pause, stop time, reverse and scrubbing; loops; the end of
// the track; the fade after every jump; and the choice between reading
// the source directly (the pitch follows the speed) and key lock (tempo
// and key apart). What it reads, and how, is the source reader's
// (audio/source_reader.hpp); key lock is the stretcher's
// (audio/key_lock.hpp).
//
// Positions are in source frames of the loaded track. S = track rate /
// engine rate; one output frame moves the position by velocity x S.
//
// Threads: [render] members run on the render thread under the mixer lock
// and never allocate, free or lock (replaced tracks and stems go to the
// retire queue); [control] members (construction, moves, destruction,
// `rebuilt_for_rate`, `drop_track`, `stop_for_reset`) run on the control
// side with the render thread excluded. Accessors are [render] or, with
// the render thread excluded, [control]. No member fails: values out of
// range are clamped, and NaN keeps the previous value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/buffers.hpp"
#include "audio/key_lock.hpp"
#include "audio/retire.hpp"
#include "audio/source_reader.hpp"

namespace morvink::audio {

// Speeds the engine accepts at all (larger magnitudes are clamped). Key
// lock runs through the stretcher between kMinKeyLockRate and
// kMaxKeyLockRate (audio/key_lock.hpp). Key shifts are limited to an
// octave either way.
inline constexpr double kMaxRate = 16.0;
inline constexpr double kMaxSemitones = 12.0;
// Spin-down times are limited so that a paused deck always comes to rest.
inline constexpr double kMaxStopSeconds = 60.0;

class Voice {
 public:
  explicit Voice(uint32_t engine_rate);  // [control]
  Voice(Voice&&) noexcept = default;     // [control]
  Voice& operator=(Voice&&) noexcept = default;

  // A new voice for `engine_rate` (a new stretcher) that keeps this one's
  // track, stems, playing state, position, rate, seqs, stem gains (current
  // := targets), key-lock wish and stop coefficient. [control]
  Voice rebuilt_for_rate(uint32_t engine_rate) &&;

  // ---- commands [render] ----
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
  // Drops track and stems without retiring them. [control] (reset)
  void drop_track();
  void stop_for_reset();  // [control]

  // ---- rendering [render] ----
  // Renders `frames` (at most kSubBlockFrames) into `out` (interleaved
  // stereo, already cleared).
  void render(float* out, size_t frames);

  // ---- what the deck reports ----
  double track_rate() const;
  double track_frames() const { return source_.frames(); }
  // Seconds of track time audible now, `latency` seconds after rendering.
  double report_position(double latency) const;
  // The stretcher's start delay in frames (0 without a stretcher).
  uint32_t stretcher_latency() const { return key_lock_.latency(); }

  bool has_track() const { return source_.has_track(); }
  const TrackRef& track() const { return source_.track(); }
  const StemSet* stems() const { return source_.stems(); }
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
  const std::array<float, 4>& stem_gains() const { return source_.stem_gains(); }

 private:
  double speed_ratio() const;  // S
  std::optional<FrameLoop> clamped_loop() const;
  void wrap_loop(const std::optional<FrameLoop>& loop);
  double clamp_seek(double frames) const;
  void reposition(double frames, uint64_t seq);
  // One frame at the current position, faded and silenced near a standstill.
  StereoFrame read_frame(const SourceView& view) const;

  bool key_lock_accepted() const;
  bool choose_key_lock();
  void switch_key_lock_on();
  void switch_key_lock_off();
  void restart_key_lock();
  void direct_path(float* out, size_t frames, const SourceView& view);
  void key_lock_path(float* out, size_t frames, const SourceView& view);
  void scrub_path(float* out, size_t frames, const SourceView& view);

  SourceReader source_;
  KeyLock key_lock_;
  std::optional<FrameLoop> loop_;
  std::optional<double> scrub_target_;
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
  uint32_t key_lock_hold_ = 0;  // sub-blocks key lock stayed on at unity
  double velocity_ = 0;
  double scrub_drive_ = 0;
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
