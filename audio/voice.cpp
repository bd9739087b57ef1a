/*
 * Each sub-block, `render` advances a position and a signed velocity by one of three paths:
 * scrubbing comes first, then the stretcher if `choose_key_lock` engages it, else the direct read.
 * Commands mostly change targets and flags, and the paths carry them out frame by frame. The paths
 * share `position_`, `velocity_` and `fade_`, so one can take over where another left off.
 * Attaching, seeking and far scrubs reset `fade_` to 0, so the sound fades in at the new place
 * instead of clicking.
 */
#include "audio/voice.hpp"

#include <algorithm>
#include <cmath>

#include "audio/sanitize.hpp"

namespace morvink::audio {

namespace {

constexpr double kSettleTolerance = 0.02;   // |velocity - target| for "settled"
constexpr double kUnityTolerance = 0.0005;  // |rate - 1| treated as unity
constexpr double kScrubJump = 0.25;         // seconds: farther scrub targets jump
constexpr double kVelocitySnap = 0.004;     // the direct path snaps to its target
constexpr double kPlayKick = 0.01;          // below this Play starts at full speed
constexpr double kSilentSpeed = 0.012;      // the reader fades out below this speed
constexpr double kMaxScrubSpeed = 8.0;

int sign_of(double x) { return (x > 0) - (x < 0); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Voice::Voice(uint32_t engine_rate)
    : key_lock_(engine_rate ? engine_rate : 48000), engine_rate_(engine_rate ? engine_rate : 48000) {
  double r = static_cast<double>(engine_rate_);
  // Each coefficient is the part of the gap to the target speed closed per output frame. The
  // exponent 60 / r ties the factor to 1/60 s whatever the rate: stopping keeps 14/15 of the speed
  // each 1/60 s, about 1.6 % after one second.
  stop_coef_ = 1.0 - std::pow(14.0 / 15.0, 60.0 / r);
  catch_up_coef_ = 1.0 - std::pow(0.6, 60.0 / r);
  coast_coef_ = 1.0 - std::pow(0.9, 60.0 / r);
  // About 50 ms of scrub history, counted in blocks of 128 frames: 18.75 rounds to 19 entries at
  // 48000. The upper bound of 64 is the size of `history_`.
  history_window_ = static_cast<uint32_t>(std::clamp(std::lround(0.05 * r / 128.0), 1L, 64L));
  fade_step_ = static_cast<float>(1.0 / (0.004 * r));
}

Voice Voice::rebuilt_for_rate(uint32_t engine_rate) && {
  Voice v(engine_rate);
  v.source_ = std::move(source_);
  v.source_.settle_gains();
  v.playing_ = playing_;
  v.position_ = position_;
  v.rate_ = rate_;
  v.seq_ = seq_;
  v.ended_seq_ = ended_seq_;
  v.key_lock_wanted_ = key_lock_wanted_;
  v.stop_coef_ = stop_coef_;
  v.velocity_ = playing_ ? rate_ : 0.0;
  v.key_lock_.set_feed_position(position_);
  return v;
}

// ---------------------------------------------------------------------------
// Measures

double Voice::track_rate() const { return source_.rate_or(static_cast<double>(engine_rate_)); }

double Voice::speed_ratio() const { return track_rate() / static_cast<double>(engine_rate_); }

// What is heard now was rendered `latency` ago, so the distance covered since is taken off: at 10
// s, speed 2 and 0.05 s latency this gives 9.9.
double Voice::report_position(double latency) const {
  double p = position_ / track_rate() - latency * velocity_;
  return std::isfinite(p) ? std::max(p, 0.0) : 0.0;
}

// A loop as it applies to the track now: both bounds inside the track, so
// that neither a wrap nor the stretcher's feed can leave it.
std::optional<FrameLoop> Voice::clamped_loop() const {
  if (!loop_) return std::nullopt;
  double frames = track_frames();
  return FrameLoop{std::clamp(loop_->start, 0.0, frames), std::clamp(loop_->end, 0.0, frames)};
}

void Voice::wrap_loop(const std::optional<FrameLoop>& loop) {
  // The overshoot past the end is kept, so the loop length stays exact: with a loop from 1000 to
  // 1500, position 1520 becomes 1020. The minimum length of 1 keeps `fmod` from dividing by zero
  // on an empty loop.
  if (!loop || position_ < loop->end) return;
  position_ = loop->start + std::fmod(position_ - loop->end, std::max(loop->end - loop->start, 1.0));
}

double Voice::clamp_seek(double frames) const {
  if (!has_track()) return 0.0;
  return clamp_or(frames, 0.0, std::max(track_frames() - 1.0, 0.0), position_);
}

// ---------------------------------------------------------------------------
// Commands

void Voice::attach(TrackRef track, uint64_t seq, RetireProducer& retire) {
  source_.attach(std::move(track), retire);
  position_ = 0;
  seq_ = seq;
  fade_ = 0;
  if (!playing_) velocity_ = 0;
  if (key_lock_active_) restart_key_lock();
}

void Voice::use_stems(TrackRef track, std::unique_ptr<StemSet>& stems, RetireProducer& retire) {
  if (!track) return;  // nothing to play: keep what plays now
  // Must be taken before the source is swapped, while `track_rate()` still answers for the old
  // track. From 44100 to 48000, position 44100 becomes 48000, the same second of the song.
  double ratio = (track->rate ? static_cast<double>(track->rate) : static_cast<double>(engine_rate_)) / track_rate();
  position_ *= ratio;
  key_lock_.set_feed_position(key_lock_.feed_position() * ratio);
  if (loop_) {
    loop_->start *= ratio;
    loop_->end *= ratio;
  }
  source_.use_stems(std::move(track), stems, retire);
  position_ = std::clamp(position_, 0.0, track_frames());
  if (key_lock_active_) restart_key_lock();
}

void Voice::unload(RetireProducer& retire) {
  playing_ = false;
  scrub_target_.reset();
  source_.unload(retire);
}

void Voice::drop_track() { source_.drop(); }

void Voice::stop_for_reset() {
  playing_ = false;
  scrub_target_.reset();
  drop_track();
}

void Voice::play(uint64_t seq) {
  playing_ = true;
  seq_ = seq;
  // A deck still spinning down keeps its speed here and `direct_path` takes it to the target; only
  // one near standstill starts at full speed.
  if (std::abs(velocity_) < kPlayKick) velocity_ = reverse_ ? -rate_ : rate_;
}

void Voice::pause(uint64_t seq) {
  playing_ = false;
  seq_ = seq;
}

void Voice::reposition(double frames, uint64_t seq) {
  position_ = frames;
  seq_ = seq;
  fade_ = 0;
  if (!playing_) velocity_ = 0;
  // The stretcher keeps a feed position of its own, so it has to be told of the jump.
  if (key_lock_active_) restart_key_lock();
}

void Voice::seek(double seconds, uint64_t seq) { reposition(clamp_seek(seconds * track_rate()), seq); }

void Voice::jump(double seconds, uint64_t seq) { reposition(clamp_seek(position_ + seconds * track_rate()), seq); }

void Voice::set_rate(double rate, bool key_lock) {
  rate_ = clamp_or(rate, -kMaxRate, kMaxRate, rate_);
  key_lock_wanted_ = key_lock;
}

void Voice::set_stop_time(double seconds) {
  if (seconds > 0) {
    seconds = std::min(seconds, kMaxStopSeconds);
    // Leaves exp(-4.8), about 0.8 %, of the speed after `seconds`. From speed 1 that is 0.008, and
    // the snap at 0.004 brings the full stop after about 1.15 times `seconds`.
    stop_coef_ = 1.0 - std::exp(-4.8 / (seconds * static_cast<double>(engine_rate_)));
  } else {
    stop_coef_ = 1.0;  // zero, negative or NaN: instant stop
  }
}

void Voice::set_reverse(bool on) {
  reverse_ = on;
  fade_ = 0;
}

void Voice::set_pitch(double semitones) { semitones_ = clamp_or(semitones, -kMaxSemitones, kMaxSemitones, semitones_); }

void Voice::set_loop(const std::optional<FrameLoop>& seconds) {
  if (!seconds || !std::isfinite(seconds->start) || !std::isfinite(seconds->end)) {
    loop_.reset();
    return;
  }
  double r = track_rate();
  // Kept as given (within the track's reach); clamped_loop() fits it to the
  // track that plays, also after a later attach of a shorter one.
  loop_ = FrameLoop{std::max(seconds->start * r, 0.0), std::max(seconds->end * r, 0.0)};
}

void Voice::scrub_start(double seconds) {
  double r = track_rate();
  double target = seconds * r;
  if (std::isnan(target)) target = position_;
  target = has_track() ? std::clamp(target, 1.0, std::max(track_frames() - 3.0, 1.0)) : 0.0;
  // A far target is jumped to, from standstill and under a new fade. A near one is chased, with
  // the drive starting at the current speed so that grabbing the deck does not stall it.
  if (std::abs(target - position_) > kScrubJump * r) {
    position_ = target;
    velocity_ = 0;
    fade_ = 0;
    scrub_drive_ = 0;
  } else {
    scrub_drive_ = velocity_;
  }
  scrub_target_ = target;
  released_ = false;
  key_lock_active_ = false;
}

void Voice::scrub_move(double seconds) {
  if (!scrub_target_) return;
  double target = seconds * track_rate();
  if (std::isnan(target)) return;
  scrub_target_ = std::clamp(target, 1.0, std::max(track_frames() - 3.0, 1.0));
}

void Voice::scrub_end(uint64_t seq) {
  scrub_target_.reset();
  seq_ = seq;
  released_ = true;
  // The fling: the strongest recent drag in the current direction.
  uint32_t n = std::min(history_count_, history_window_);
  for (uint32_t j = 0; j < n; ++j) {
    // Walks the ring from the oldest of the n latest entries: with a window of 19, write index 5
    // and n = 3 it visits 2, 3 and 4.
    uint32_t idx = (history_write_ + history_window_ - n + j) % history_window_;
    double h = history_[idx];
    if (std::abs(h) > std::abs(velocity_) && sign_of(h) == sign_of(velocity_)) velocity_ = h;
  }
  history_count_ = 0;
}

void Voice::set_stem_gains(const std::array<float, 4>& gains) { source_.set_stem_gains(gains); }

// ---------------------------------------------------------------------------
// Reading

StereoFrame Voice::read_frame(const SourceView& view) const {
  double speed = std::abs(velocity_);
  // The square root keeps slow movement audible until close to standstill: speed 0.003 is a
  // quarter of the limit and still plays at half level.
  float level = static_cast<float>(std::sqrt(std::min(speed / kSilentSpeed, 1.0))) * fade_;
  if (level == 0.0f) return {};
  StereoFrame x = view.read(position_, speed * speed_ratio());
  return {x.left * level, x.right * level};
}

// ---------------------------------------------------------------------------
// Key lock

bool Voice::key_lock_accepted() const { return key_lock_.accepts(rate_, speed_ratio(), semitones_); }

void Voice::switch_key_lock_on() {
  key_lock_active_ = true;
  fade_ = 0;
  key_lock_hold_ = 0;
  restart_key_lock();
}

void Voice::switch_key_lock_off() {
  // `choose_key_lock` comes here in every sub-block that plays directly. Without this return
  // `fade_` would go back to 0 each time and the direct sound would keep dipping.
  if (!key_lock_active_) return;
  key_lock_active_ = false;
  fade_ = 0;
}

void Voice::restart_key_lock() { key_lock_.restart(position_, rate_, speed_ratio(), semitones_); }

// The key-lock decision: engage only when it changes something (a key
// shift, or a speed other than 1 with key lock wanted), and stay engaged
// for half a second after the speed returns to 1.
bool Voice::choose_key_lock() {
  double target = reverse_ ? -rate_ : rate_;
  // While the speed is still gliding, the direct path plays, so spin-ups and stops are heard as
  // pitch changes.
  bool settled = playing_ && std::abs(velocity_ - target) < kSettleTolerance;
  if (!settled || reverse_) {
    switch_key_lock_off();
    return false;
  }
  bool shifts = semitones_ != 0.0 || (key_lock_wanted_ && std::abs(rate_ - 1.0) > kUnityTolerance);
  if (shifts) {
    if (!key_lock_accepted()) {
      switch_key_lock_off();
      return false;
    }
    if (key_lock_active_)
      key_lock_hold_ = 0;
    else
      switch_key_lock_on();
    return true;
  }
  // Staying engaged for a while avoids a new fade each time the speed passes through 1. Without
  // the key-lock wish, a key shift returning to 0 switches off at once.
  if (key_lock_wanted_ && key_lock_active_) {
    key_lock_hold_ += 1;
    double limit = 0.5 * static_cast<double>(engine_rate_) / static_cast<double>(kSubBlockFrames);
    if (static_cast<double>(key_lock_hold_) <= limit && key_lock_accepted()) return true;
  }
  switch_key_lock_off();
  return false;
}

// ---------------------------------------------------------------------------
// Rendering

void Voice::render(float* out, size_t frames) {
  frames = std::min(frames, kSubBlockFrames);
  if (!has_track()) return;
  SourceView view = source_.begin_sub_block();

  if (scrub_target_) {
    scrub_path(out, frames, view);
    return;
  }
  if (!playing_ && velocity_ == 0.0) return;
  if (choose_key_lock())
    key_lock_path(out, frames, view);
  else
    direct_path(out, frames, view);

  // Scrubbing has returned above, so dragging to the end does not end the track. `ended_seq_`
  // takes the seq of the latest command that set one, which tells which playback ran out.
  if (playing_ && position_ >= track_frames() - 3.0) {
    playing_ = false;
    velocity_ = 0;
    ended_seq_ = seq_;
  }
}

void Voice::direct_path(float* out, size_t frames, const SourceView& view) {
  double target, coef;
  if (playing_) {
    target = reverse_ ? -rate_ : rate_;
    // A coefficient of 1 puts the speed on target in the very first frame, so rate changes act at
    // once. After a scrub `released_` selects the gradual catch-up instead, and rate 0 while
    // playing brakes like a pause.
    coef = released_ ? catch_up_coef_ : (rate_ != 0.0 ? 1.0 : stop_coef_);
  } else {
    target = 0;
    coef = released_ ? coast_coef_ : stop_coef_;
  }
  double s = speed_ratio();
  double top = std::max(track_frames(), 1.0);
  std::optional<FrameLoop> loop = clamped_loop();
  for (size_t f = 0; f < frames; ++f) {
    velocity_ += (target - velocity_) * coef;
    // The approach is exponential and only creeps towards its target; the snap gives the exact 0
    // that `render` tests for to stop rendering a paused deck.
    if (std::abs(target - velocity_) < kVelocitySnap) {
      velocity_ = target;
      released_ = false;
    }
    fade_ = std::min(fade_ + fade_step_, 1.0f);
    StereoFrame x = read_frame(view);
    out[2 * f] = x.left;
    out[2 * f + 1] = x.right;
    position_ = std::max(position_ + velocity_ * s, 1.0);
    wrap_loop(loop);
    // A wrap to a loop starting at frame 0 must not undo the clamp above.
    position_ = std::clamp(position_, 1.0, top);
  }
}

void Voice::key_lock_path(float* out, size_t frames, const SourceView& view) {
  velocity_ = reverse_ ? -rate_ : rate_;
  double s = speed_ratio();
  key_lock_.set_ratios(rate_, s, semitones_);
  std::optional<FrameLoop> loop = clamped_loop();
  key_lock_.render(out, frames, view, loop);
  for (size_t f = 0; f < frames; ++f) {
    fade_ = std::min(fade_ + fade_step_, 1.0f);
    out[2 * f] *= fade_;
    out[2 * f + 1] *= fade_;
  }

  position_ += rate_ * static_cast<double>(frames) * s;
  // A sub-block that wraps skips the drift check. Otherwise, a stretcher feed more than one second
  // of track from the position is restarted at the position, under a new fade.
  if (loop && position_ >= loop->end) {
    wrap_loop(loop);
  } else if (std::abs(key_lock_.feed_position() - position_) > track_rate()) {
    restart_key_lock();
    fade_ = 0;
  }
  position_ = std::clamp(position_, 0.0, std::max(track_frames(), 1.0));
}

void Voice::scrub_path(float* out, size_t frames, const SourceView& view) {
  double s = speed_ratio();
  double len = static_cast<double>(frames);
  double top = std::max(track_frames() - 3.0, 1.0);
  double target = std::clamp(*scrub_target_, 1.0, top);
  // p is how far, in output frames, the present speed would miss the target at the end of this
  // sub-block. The drive accumulates a small share of it, and the command adds a direct share 32
  // times as large. From standstill with zero drive, S = 1, 128 frames and a target 1024 ahead,
  // the drive becomes 0.031 and the command 1.031.
  double p = (target - (position_ + velocity_ * len * s)) / s;
  scrub_drive_ = std::clamp(scrub_drive_ + p / (256.0 * len), -kMaxScrubSpeed, kMaxScrubSpeed);
  double command = std::clamp(scrub_drive_ + p / (8.0 * len), -kMaxScrubSpeed, kMaxScrubSpeed);
  history_[history_write_] = command;
  history_write_ = (history_write_ + 1) % history_window_;
  history_count_ = std::min(history_count_ + 1, history_window_);
  for (size_t f = 0; f < frames; ++f) {
    // Closes 1/len of the remaining gap per frame, so the speed glides: about 63 % of the step is
    // done after 128 frames.
    velocity_ += (command - velocity_) / len;
    position_ = std::clamp(position_ + s * velocity_, 1.0, top);
    fade_ = std::min(fade_ + fade_step_, 1.0f);
    StereoFrame x = read_frame(view);
    out[2 * f] = x.left;
    out[2 * f + 1] = x.right;
  }
}

}  // namespace morvink::audio
