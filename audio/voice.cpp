#include "audio/voice.hpp"

#include <rubberband/rubberband-c.h>

#include <algorithm>
#include <cmath>

#include <numbers>
#include "audio/sanitize.hpp"

namespace morvink::audio {

namespace {

constexpr double kSettleTolerance = 0.02;   // |velocity - target| for "settled"
constexpr double kUnityTolerance = 0.0005;  // |rate - 1| treated as unity
constexpr double kScrubJump = 0.25;         // seconds: farther scrub targets jump
constexpr double kVelocitySnap = 0.004;     // the direct path snaps to its target
constexpr double kPlayKick = 0.01;          // below this Play starts at full speed
constexpr double kSilentSpeed = 0.012;      // the reader fades out below this speed
constexpr double kCatmullMaxSpeed = 1.02;
constexpr double kMaxSincSpan = 8.0;
constexpr double kMaxScrubSpeed = 8.0;
// The stretcher's working range. Within it Rubber Band keeps its analysis
// window (a much smaller time ratio x pitch scale would need a larger one,
// which it allocates), and the buffers it grows on demand are grown once,
// at construction, by visiting the corners (see prewarm_stretcher).
constexpr double kMinTimeRatio = 0.25;
constexpr double kMaxTimeRatio = 4.0;
constexpr double kMinPitchScale = 0.45;  // an octave down, with some sample-rate conversion
constexpr double kMaxPitchScale = 2.25;
// The stretcher asks for at most 1024 frames per call; this many calls per
// sub-block is far more than any accepted ratio needs and keeps a
// misbehaving stretcher from holding the render thread.
constexpr int kMaxStretchFeeds = 64;

int sign_of(double x) { return (x > 0) - (x < 0); }

// The stretcher's resampler rebuilds its filter phases whenever the pitch
// scale changes, at a cost that grows with the denominator of the fraction
// it finds for 1 / scale: up to several milliseconds for an arbitrary
// scale, more than a render block may take. A scale whose inverse has
// denominator 1000 costs a fraction of that and is within a cent of the
// wish (used for key shifts; without one the scale is the exact sample-rate
// ratio).
double quantized_pitch_scale(double scale) {
  constexpr double kDenominator = 1000.0;
  return kDenominator / std::max(std::round(kDenominator / scale), 1.0);
}

double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

std::array<float, kSincTableSize> build_sinc_kernel() {
  std::array<float, kSincTableSize> table{};
  for (size_t j = 0; j < kSincTableSize; ++j) {
    double x = static_cast<double>(j) / 512.0;
    double sinc = j == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    double window =
        0.42 + 0.5 * std::cos(std::numbers::pi * x / 8.0) + 0.08 * std::cos(2.0 * std::numbers::pi * x / 8.0);
    table[j] = static_cast<float>(sinc * std::max(0.0, window));
  }
  return table;
}

// The stretcher's channel pointers for process/retrieve.
template <class V>
std::array<float*, 2> channels(std::array<V, 2>& bufs) {
  return {bufs[0].data(), bufs[1].data()};
}

}  // namespace

const std::array<float, kSincTableSize>& sinc_kernel() {
  static const std::array<float, kSincTableSize> table = build_sinc_kernel();
  return table;
}

StereoFrame SourceView::frame(int64_t k) const {
  StereoFrame f;
  if (k < 0) return f;
  auto add = [&](const TrackBuffer& b, float gain) {
    if (static_cast<uint64_t>(k) >= b.frames()) return;
    const int16_t* s = b.samples.data() + 2 * k;
    float g = gain * b.scale;
    f.left += g * s[0];
    f.right += g * s[1];
  };
  if (!use_stems) {
    if (track) add(*track, 1.0f);
    return f;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (stems[i]) add(*stems[i], gains[i]);
  }
  return f;
}

// ---------------------------------------------------------------------------
// Construction

Voice::Voice(uint32_t engine_rate) : engine_rate_(engine_rate ? engine_rate : 48000) {
  double r = static_cast<double>(engine_rate_);
  stop_coef_ = 1.0 - std::pow(14.0 / 15.0, 60.0 / r);
  catch_up_coef_ = 1.0 - std::pow(0.6, 60.0 / r);
  coast_coef_ = 1.0 - std::pow(0.9, 60.0 / r);
  history_window_ = static_cast<uint32_t>(std::clamp(std::lround(0.05 * r / 128.0), 1L, 64L));
  fade_step_ = static_cast<float>(1.0 / (0.004 * r));
  (void)sinc_kernel();  // built here, on the control side, never on first render

  for (auto& b : stretch_.in) b.assign(kStretchFeedFrames, 0.0f);
  for (auto& b : stretch_.out) b.assign(kSubBlockFrames, 0.0f);
  stretch_.handle =
      rubberband_new(engine_rate_, 2, RubberBandOptionProcessRealTime | RubberBandOptionPitchHighConsistency, 1.0, 1.0);
  if (stretch_.handle) {
    rubberband_set_max_process_size(stretch_.handle, kStretchFeedFrames);
    prewarm_stretcher();
  }
}

Voice::~Voice() {
  if (stretch_.handle) rubberband_delete(stretch_.handle);
}

Voice::Voice(Voice&& o) noexcept
    : loop_(o.loop_),
      scrub_target_(o.scrub_target_),
      stretch_(std::move(o.stretch_)),
      track_(std::move(o.track_)),
      position_(o.position_),
      rate_(o.rate_),
      seq_(o.seq_),
      ended_seq_(o.ended_seq_),
      semitones_(o.semitones_),
      stop_coef_(o.stop_coef_),
      catch_up_coef_(o.catch_up_coef_),
      coast_coef_(o.coast_coef_),
      history_(o.history_),
      history_count_(o.history_count_),
      history_write_(o.history_write_),
      history_window_(o.history_window_),
      velocity_(o.velocity_),
      scrub_drive_(o.scrub_drive_),
      stems_(std::move(o.stems_)),
      stem_targets_(o.stem_targets_),
      stem_gains_(o.stem_gains_),
      engine_rate_(o.engine_rate_),
      fade_(o.fade_),
      fade_step_(o.fade_step_),
      playing_(o.playing_),
      key_lock_wanted_(o.key_lock_wanted_),
      reverse_(o.reverse_),
      released_(o.released_),
      key_lock_active_(o.key_lock_active_) {
  o.stretch_.handle = nullptr;
}

Voice& Voice::operator=(Voice&& o) noexcept {
  if (this != &o) {
    this->~Voice();
    new (this) Voice(std::move(o));
  }
  return *this;
}

Voice Voice::rebuilt_for_rate(uint32_t engine_rate) && {
  Voice v(engine_rate);
  v.track_ = std::move(track_);
  v.stems_ = std::move(stems_);
  v.playing_ = playing_;
  v.position_ = position_;
  v.rate_ = rate_;
  v.seq_ = seq_;
  v.ended_seq_ = ended_seq_;
  v.stem_targets_ = stem_targets_;
  v.stem_gains_ = stem_targets_;
  v.key_lock_wanted_ = key_lock_wanted_;
  v.stop_coef_ = stop_coef_;
  v.velocity_ = playing_ ? rate_ : 0.0;
  v.stretch_.feed_position = position_;
  return v;
}

// ---------------------------------------------------------------------------
// Measures

double Voice::track_rate() const {
  if (track_ && track_->rate) return static_cast<double>(track_->rate);
  return static_cast<double>(engine_rate_);
}

double Voice::track_frames() const { return track_ ? static_cast<double>(track_->frames()) : 0.0; }

double Voice::speed_ratio() const { return track_rate() / static_cast<double>(engine_rate_); }

double Voice::report_position(double latency) const {
  double p = position_ / track_rate() - latency * velocity_;
  return std::isfinite(p) ? std::max(p, 0.0) : 0.0;
}

uint32_t Voice::stretcher_latency() const { return stretch_.handle ? rubberband_get_start_delay(stretch_.handle) : 0; }

// A loop as it applies to the track now: both bounds inside the track, so
// that neither a wrap nor the stretcher's feed can leave it.
std::optional<FrameLoop> Voice::clamped_loop() const {
  if (!loop_) return std::nullopt;
  double frames = track_frames();
  return FrameLoop{std::clamp(loop_->start, 0.0, frames), std::clamp(loop_->end, 0.0, frames)};
}

void Voice::wrap_loop(const std::optional<FrameLoop>& loop) {
  if (!loop || position_ < loop->end) return;
  position_ = loop->start + std::fmod(position_ - loop->end, std::max(loop->end - loop->start, 1.0));
}

double Voice::clamp_seek(double frames) const {
  if (!track_) return 0.0;
  return clamp_or(frames, 0.0, std::max(track_frames() - 1.0, 0.0), position_);
}

// ---------------------------------------------------------------------------
// Commands

void Voice::attach(TrackRef track, uint64_t seq, RetireProducer& retire) {
  retire_object(retire, std::move(track_));
  retire_object(retire, std::move(stems_));
  track_ = std::move(track);
  position_ = 0;
  seq_ = seq;
  fade_ = 0;
  if (!playing_) velocity_ = 0;
  if (key_lock_active_) restart_stretcher();
}

void Voice::use_stems(TrackRef track, std::unique_ptr<StemSet>& stems, RetireProducer& retire) {
  if (!track) return;  // nothing to play: keep what plays now
  double ratio = (track->rate ? static_cast<double>(track->rate) : static_cast<double>(engine_rate_)) / track_rate();
  position_ *= ratio;
  stretch_.feed_position *= ratio;
  if (loop_) {
    loop_->start *= ratio;
    loop_->end *= ratio;
  }
  retire_object(retire, std::move(track_));
  track_ = std::move(track);
  std::swap(stems_, stems);
  position_ = std::clamp(position_, 0.0, track_frames());
  if (key_lock_active_) restart_stretcher();
}

void Voice::unload(RetireProducer& retire) {
  playing_ = false;
  scrub_target_.reset();
  retire_object(retire, std::move(track_));
  retire_object(retire, std::move(stems_));
}

void Voice::drop_track() {
  track_.reset();
  stems_.reset();
}

void Voice::stop_for_reset() {
  playing_ = false;
  scrub_target_.reset();
  drop_track();
}

void Voice::play(uint64_t seq) {
  playing_ = true;
  seq_ = seq;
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
  if (key_lock_active_) restart_stretcher();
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
  target = track_ ? std::clamp(target, 1.0, std::max(track_frames() - 3.0, 1.0)) : 0.0;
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
    uint32_t idx = (history_write_ + history_window_ - n + j) % history_window_;
    double h = history_[idx];
    if (std::abs(h) > std::abs(velocity_) && sign_of(h) == sign_of(velocity_)) velocity_ = h;
  }
  history_count_ = 0;
}

void Voice::set_stem_gains(const std::array<float, 4>& gains) {
  for (size_t i = 0; i < 4; ++i) stem_targets_[i] = sane_gain(gains[i], stem_targets_[i]);
}

// ---------------------------------------------------------------------------
// Reading

SourceView Voice::make_view() const {
  SourceView v;
  v.track = track_.get();
  v.limit = track_frames();
  if (stems_) {
    v.stems_loaded = true;
    for (size_t i = 0; i < 4; ++i) {
      const TrackBuffer* s = stems_->stems[i].get();
      v.stems[i] = s;
      v.gains[i] = stem_gains_[i];
      if (std::abs(stem_gains_[i] - 1.0f) >= 1e-4f) v.use_stems = true;
      if (s) v.limit = std::max(v.limit, static_cast<double>(s->frames()));
    }
  }
  return v;
}

StereoFrame Voice::read_frame(const SourceView& view) const {
  // Frame 0, anything before it and anything past every buffer is silence;
  // the comparison also keeps a huge position away from the integer cast.
  if (!(position_ >= 1.0) || !(position_ < view.limit)) return {};
  int64_t i = static_cast<int64_t>(position_);
  if (!view.stems_loaded && view.track && 2 * i + 5 >= static_cast<int64_t>(view.track->samples.size())) return {};

  double speed = std::abs(velocity_);
  float level = static_cast<float>(std::sqrt(std::min(speed / kSilentSpeed, 1.0))) * fade_;
  if (level == 0.0f) return {};
  speed *= speed_ratio();

  double l = 0, r = 0;
  if (speed <= kCatmullMaxSpeed) {
    StereoFrame p0 = view.frame(i - 1), p1 = view.frame(i), p2 = view.frame(i + 1), p3 = view.frame(i + 2);
    double t = position_ - static_cast<double>(i);
    l = catmull_rom(p0.left, p1.left, p2.left, p3.left, t);
    r = catmull_rom(p0.right, p1.right, p2.right, p3.right, t);
  } else {
    const auto& table = sinc_kernel();
    double c = std::min(speed, kMaxSincSpan);
    int64_t m = static_cast<int64_t>(std::ceil(8.0 * c));
    double scale = 512.0 / c;
    double wsum = 0;
    for (int64_t k = std::max<int64_t>(i - m + 1, 0); k <= i + m; ++k) {
      double u = std::abs(static_cast<double>(k) - position_) * scale;
      size_t idx = static_cast<size_t>(u);
      if (idx + 1 >= kSincTableSize) continue;
      double frac = u - static_cast<double>(idx);
      double w = table[idx] + frac * (table[idx + 1] - table[idx]);
      StereoFrame s = view.frame(k);
      l += w * s.left;
      r += w * s.right;
      wsum += w;
    }
    if (std::abs(wsum) < 1e-6) return {};
    l /= wsum;
    r /= wsum;
  }
  return {static_cast<float>(l) * level, static_cast<float>(r) * level};
}

// ---------------------------------------------------------------------------
// Key lock

bool Voice::stretch_usable() const {
  if (!stretch_.handle) return false;
  if (!(rate_ >= kMinKeyLockRate && rate_ <= kMaxKeyLockRate)) return false;
  double s = speed_ratio();
  double ratio = 1.0 / (rate_ * s);
  double pitch = std::exp2(semitones_ / 12.0) * s;
  return ratio >= kMinTimeRatio && ratio <= kMaxTimeRatio && pitch >= kMinPitchScale && pitch <= kMaxPitchScale;
}

// Rubber Band's real-time mode picks its analysis window and output buffer
// sizes from the ratios, growing (never shrinking) its buffers the first
// time a ratio needs more room, and its resampler grows its filter buffers
// the first time a pitch scale needs longer ones. Visiting a grid over the
// working range here, and running audio through the pitch-scale extremes,
// makes every later ratio inside the range allocation-free on the render
// thread.
void Voice::prewarm_stretcher() {
  RubberBandState h = stretch_.handle;
  auto in = channels(stretch_.in);
  auto out = channels(stretch_.out);
  auto run = [&](int feeds) {
    for (int i = 0; i < feeds; ++i) {
      rubberband_process(h, in.data(), kStretchFeedFrames, 0);
      for (int avail; (avail = rubberband_available(h)) > 0;) {
        rubberband_retrieve(h, out.data(), std::min<unsigned>(static_cast<unsigned>(avail), kSubBlockFrames));
      }
    }
  };
  constexpr int kSteps = 12;
  for (int i = 0; i <= kSteps; ++i) {
    double t = kMinTimeRatio * std::pow(kMaxTimeRatio / kMinTimeRatio, static_cast<double>(i) / kSteps);
    rubberband_set_time_ratio(h, t);
    for (int j = 0; j <= kSteps; ++j) {
      double p = kMinPitchScale * std::pow(kMaxPitchScale / kMinPitchScale, static_cast<double>(j) / kSteps);
      rubberband_set_pitch_scale(h, quantized_pitch_scale(p));
    }
  }
  int feeds = 3;  // the first pass fills the analysis window
  for (double t : {1.0, kMinTimeRatio, kMaxTimeRatio}) {
    for (double p : {kMaxPitchScale, kMinPitchScale}) {
      rubberband_set_time_ratio(h, t);
      rubberband_set_pitch_scale(h, quantized_pitch_scale(p));
      run(feeds);
      feeds = 1;
    }
  }
  rubberband_set_time_ratio(h, 1.0);
  rubberband_set_pitch_scale(h, quantized_pitch_scale(kMaxPitchScale));
  run(1);
  rubberband_set_pitch_scale(h, 1.0);
  rubberband_reset(h);
}

void Voice::switch_key_lock_on() {
  key_lock_active_ = true;
  fade_ = 0;
  stretch_.off_counter = 0;
  restart_stretcher();
}

void Voice::switch_key_lock_off() {
  if (!key_lock_active_) return;
  key_lock_active_ = false;
  fade_ = 0;
}

// The key-lock decision: engage only when it changes something (a key
// shift, or a speed other than 1 with key lock wanted), and stay engaged
// for half a second after the speed returns to 1.
bool Voice::choose_stretcher() {
  double target = reverse_ ? -rate_ : rate_;
  bool settled = playing_ && std::abs(velocity_ - target) < kSettleTolerance;
  if (!settled || reverse_) {
    switch_key_lock_off();
    return false;
  }
  bool shifts = semitones_ != 0.0 || (key_lock_wanted_ && std::abs(rate_ - 1.0) > kUnityTolerance);
  if (shifts) {
    if (!stretch_usable()) {
      switch_key_lock_off();
      return false;
    }
    if (key_lock_active_)
      stretch_.off_counter = 0;
    else
      switch_key_lock_on();
    return true;
  }
  if (key_lock_wanted_ && key_lock_active_) {
    stretch_.off_counter += 1;
    double limit = 0.5 * static_cast<double>(engine_rate_) / static_cast<double>(kSubBlockFrames);
    if (static_cast<double>(stretch_.off_counter) <= limit && stretch_usable()) return true;
  }
  switch_key_lock_off();
  return false;
}

void Voice::apply_stretch_ratios() {
  double s = speed_ratio();
  double ratio = 1.0 / (rate_ * s);
  // Without a key shift the scale is the sample-rate ratio itself, a
  // fraction the resampler handles cheaply and exactly.
  double pitch = semitones_ == 0.0 ? s : quantized_pitch_scale(std::exp2(semitones_ / 12.0) * s);
  if (ratio != stretch_.time_ratio) {
    rubberband_set_time_ratio(stretch_.handle, ratio);
    stretch_.time_ratio = ratio;
  }
  if (pitch != stretch_.pitch_scale) {
    rubberband_set_pitch_scale(stretch_.handle, pitch);
    stretch_.pitch_scale = pitch;
  }
}

void Voice::restart_stretcher() {
  stretch_.feed_position = position_;
  if (!stretch_.handle) return;
  if (stretch_usable()) apply_stretch_ratios();
  rubberband_reset(stretch_.handle);
  unsigned pad = rubberband_get_preferred_start_pad(stretch_.handle);
  stretch_.start_delay = rubberband_get_start_delay(stretch_.handle);
  for (auto& b : stretch_.in) std::fill(b.begin(), b.end(), 0.0f);
  auto in = channels(stretch_.in);
  while (pad > 0) {
    unsigned n = std::min<unsigned>(pad, kStretchFeedFrames);
    rubberband_process(stretch_.handle, in.data(), n, 0);
    pad -= n;
  }
}

// ---------------------------------------------------------------------------
// Rendering

void Voice::render(float* out, size_t frames) {
  frames = std::min(frames, kSubBlockFrames);
  if (!track_) return;
  for (size_t i = 0; i < 4; ++i) stem_gains_[i] += 0.35f * (stem_targets_[i] - stem_gains_[i]);
  SourceView view = make_view();

  if (scrub_target_) {
    scrub_path(out, frames, view);
    return;
  }
  if (!playing_ && velocity_ == 0.0) return;
  if (choose_stretcher())
    stretch_path(out, frames, view);
  else
    direct_path(out, frames, view);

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

void Voice::stretch_path(float* out, size_t frames, const SourceView& view) {
  velocity_ = reverse_ ? -rate_ : rate_;
  apply_stretch_ratios();
  RubberBandState h = stretch_.handle;
  auto in = channels(stretch_.in);
  auto got_buf = channels(stretch_.out);
  std::optional<FrameLoop> loop = clamped_loop();

  size_t produced = 0;
  int feeds = 0;
  while (produced < frames) {
    while (rubberband_available(h) <= 0) {
      if (++feeds > kMaxStretchFeeds) goto done;
      unsigned n = std::min<unsigned>(rubberband_get_samples_required(h), kStretchFeedFrames);
      if (n == 0) n = 1;
      for (unsigned j = 0; j < n; ++j) {
        if (loop && stretch_.feed_position >= loop->end) stretch_.feed_position = loop->start;
        double k = std::floor(stretch_.feed_position);
        StereoFrame x = (k >= 0.0 && k < view.limit) ? view.frame(static_cast<int64_t>(k)) : StereoFrame{};
        stretch_.in[0][j] = x.left;
        stretch_.in[1][j] = x.right;
        stretch_.feed_position = k + 1.0;
      }
      rubberband_process(h, in.data(), n, 0);
    }
    {
      size_t avail = static_cast<size_t>(rubberband_available(h));
      size_t want = std::min({avail, kSubBlockFrames, std::max<size_t>(frames - produced, stretch_.start_delay)});
      size_t got = rubberband_retrieve(h, got_buf.data(), static_cast<unsigned>(want));
      if (got == 0) break;
      size_t skip = std::min<size_t>(got, stretch_.start_delay);
      stretch_.start_delay -= static_cast<uint32_t>(skip);
      size_t take = std::min(got - skip, frames - produced);
      for (size_t j = 0; j < take; ++j) {
        out[2 * (produced + j)] = stretch_.out[0][skip + j];
        out[2 * (produced + j) + 1] = stretch_.out[1][skip + j];
      }
      produced += take;
    }
  }
done:
  for (size_t f = 0; f < frames; ++f) {
    fade_ = std::min(fade_ + fade_step_, 1.0f);
    out[2 * f] *= fade_;
    out[2 * f + 1] *= fade_;
  }

  double s = speed_ratio();
  position_ += rate_ * static_cast<double>(frames) * s;
  if (loop && position_ >= loop->end) {
    wrap_loop(loop);
  } else if (std::abs(stretch_.feed_position - position_) > track_rate()) {
    restart_stretcher();
    fade_ = 0;
  }
  position_ = std::clamp(position_, 0.0, std::max(track_frames(), 1.0));
}

void Voice::scrub_path(float* out, size_t frames, const SourceView& view) {
  double s = speed_ratio();
  double len = static_cast<double>(frames);
  double top = std::max(track_frames() - 3.0, 1.0);
  double target = std::clamp(*scrub_target_, 1.0, top);
  double p = (target - (position_ + velocity_ * len * s)) / s;
  scrub_drive_ = std::clamp(scrub_drive_ + p / (256.0 * len), -kMaxScrubSpeed, kMaxScrubSpeed);
  double command = std::clamp(scrub_drive_ + p / (8.0 * len), -kMaxScrubSpeed, kMaxScrubSpeed);
  history_[history_write_] = command;
  history_write_ = (history_write_ + 1) % history_window_;
  history_count_ = std::min(history_count_ + 1, history_window_);
  for (size_t f = 0; f < frames; ++f) {
    velocity_ += (command - velocity_) / len;
    position_ = std::clamp(position_ + s * velocity_, 1.0, top);
    fade_ = std::min(fade_ + fade_step_, 1.0f);
    StereoFrame x = read_frame(view);
    out[2 * f] = x.left;
    out[2 * f + 1] = x.right;
  }
}

}  // namespace morvink::audio
