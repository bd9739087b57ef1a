#include "audio/key_lock.hpp"

#include <rubberband/rubberband-c.h>

#include <algorithm>
#include <cmath>

namespace morvink::audio {

namespace {

// The stretcher's working range. Within it Rubber Band keeps its analysis
// window (a much smaller time ratio x pitch scale would need a larger one,
// which it allocates), and the buffers it grows on demand are grown once,
// at construction, by visiting the corners (see prewarm).
constexpr double kMinTimeRatio = 0.25;
constexpr double kMaxTimeRatio = 4.0;
constexpr double kMinPitchScale = 0.45;  // an octave down, with some sample-rate conversion
constexpr double kMaxPitchScale = 2.25;
// The stretcher asks for at most 1024 frames per call; this many calls per
// sub-block is far more than any accepted ratio needs and keeps a
// misbehaving stretcher from holding the render thread.
constexpr int kMaxFeeds = 64;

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

// The stretcher's channel pointers for process/retrieve.
std::array<float*, 2> channels(std::array<std::vector<float>, 2>& bufs) { return {bufs[0].data(), bufs[1].data()}; }

}  // namespace

void KeyLock::Delete::operator()(RubberBandState_* state) const { rubberband_delete(state); }

KeyLock::KeyLock(uint32_t engine_rate) {
  for (auto& b : in_) b.assign(kStretchFeedFrames, 0.0f);
  for (auto& b : out_) b.assign(kSubBlockFrames, 0.0f);
  handle_.reset(
      rubberband_new(engine_rate, 2, RubberBandOptionProcessRealTime | RubberBandOptionPitchHighConsistency, 1.0, 1.0));
  if (handle_) {
    rubberband_set_max_process_size(handle_.get(), kStretchFeedFrames);
    prewarm();
  }
}

KeyLock::~KeyLock() = default;

uint32_t KeyLock::latency() const { return handle_ ? rubberband_get_start_delay(handle_.get()) : 0; }

bool KeyLock::accepts(double rate, double speed_ratio, double semitones) const {
  if (!handle_) return false;
  if (!(rate >= kMinKeyLockRate && rate <= kMaxKeyLockRate)) return false;
  double ratio = 1.0 / (rate * speed_ratio);
  double pitch = std::exp2(semitones / 12.0) * speed_ratio;
  return ratio >= kMinTimeRatio && ratio <= kMaxTimeRatio && pitch >= kMinPitchScale && pitch <= kMaxPitchScale;
}

// Rubber Band's real-time mode picks its analysis window and output buffer
// sizes from the ratios, growing (never shrinking) its buffers the first
// time a ratio needs more room, and its resampler grows its filter buffers
// the first time a pitch scale needs longer ones. Visiting a grid over the
// working range here, and running audio through the pitch-scale extremes,
// makes every later ratio inside the range allocation-free on the render
// thread.
void KeyLock::prewarm() {
  RubberBandState h = handle_.get();
  auto in = channels(in_);
  auto out = channels(out_);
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

void KeyLock::set_ratios(double rate, double speed_ratio, double semitones) {
  double ratio = 1.0 / (rate * speed_ratio);
  // Without a key shift the scale is the sample-rate ratio itself, a
  // fraction the resampler handles cheaply and exactly.
  double pitch = semitones == 0.0 ? speed_ratio : quantized_pitch_scale(std::exp2(semitones / 12.0) * speed_ratio);
  if (ratio != time_ratio_) {
    rubberband_set_time_ratio(handle_.get(), ratio);
    time_ratio_ = ratio;
  }
  if (pitch != pitch_scale_) {
    rubberband_set_pitch_scale(handle_.get(), pitch);
    pitch_scale_ = pitch;
  }
}

void KeyLock::restart(double position, double rate, double speed_ratio, double semitones) {
  feed_position_ = position;
  RubberBandState h = handle_.get();
  if (!h) return;
  if (accepts(rate, speed_ratio, semitones)) set_ratios(rate, speed_ratio, semitones);
  rubberband_reset(h);
  unsigned pad = rubberband_get_preferred_start_pad(h);
  start_delay_ = rubberband_get_start_delay(h);
  for (auto& b : in_) std::fill(b.begin(), b.end(), 0.0f);
  auto in = channels(in_);
  while (pad > 0) {
    unsigned n = std::min<unsigned>(pad, kStretchFeedFrames);
    rubberband_process(h, in.data(), n, 0);
    pad -= n;
  }
}

void KeyLock::render(float* out, size_t frames, const SourceView& view, const std::optional<FrameLoop>& loop) {
  RubberBandState h = handle_.get();
  if (!h) return;
  frames = std::min(frames, kSubBlockFrames);
  auto in = channels(in_);
  auto got_buf = channels(out_);
  size_t produced = 0;
  int feeds = 0;
  while (produced < frames) {
    while (rubberband_available(h) <= 0) {
      if (++feeds > kMaxFeeds) return;
      unsigned n = std::min<unsigned>(rubberband_get_samples_required(h), kStretchFeedFrames);
      if (n == 0) n = 1;
      view.read_run(feed_position_, loop, in_[0].data(), in_[1].data(), n);
      rubberband_process(h, in.data(), n, 0);
    }
    size_t avail = static_cast<size_t>(rubberband_available(h));
    size_t want = std::min({avail, kSubBlockFrames, std::max<size_t>(frames - produced, start_delay_)});
    size_t got = rubberband_retrieve(h, got_buf.data(), static_cast<unsigned>(want));
    if (got == 0) return;
    size_t skip = std::min<size_t>(got, start_delay_);
    start_delay_ -= static_cast<uint32_t>(skip);
    size_t take = std::min(got - skip, frames - produced);
    for (size_t j = 0; j < take; ++j) {
      out[2 * (produced + j)] = out_[0][skip + j];
      out[2 * (produced + j) + 1] = out_[1][skip + j];
    }
    produced += take;
  }
}

}  // namespace morvink::audio
