// Small building blocks shared by the effects: guards, the stereo filter
// section, delay line, LFO, noise source. Internal to audio/fx; everything
// here is render-safe (no allocation, no lock) except DelayLine::init.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/fx/fx.hpp"

namespace morvink::fx::dsp {

inline constexpr double kTwoPi = 6.283185307179586476925286766559;

// Largest magnitude an effect or the strip lets into its state. Real audio
// never comes near it (+120 dB over full scale); it keeps every sum, FFT and
// feedback loop far from float overflow.
inline constexpr float kSignalLimit = 1e6f;
// Magnitudes below this are flushed to zero before they can turn denormal.
inline constexpr float kFlush = 1e-20f;
// A filter section takes inputs up to this magnitude (larger ones and NaN
// count as 0) and keeps outputs below this one (a larger or NaN output
// clears its history).
inline constexpr double kSectionInputLimit = 3.4e38;
inline constexpr double kSectionOutputLimit = 1e30;

// NaN -> 0, beyond +-kSignalLimit (infinities too) -> the limit, tiny -> 0.
inline float clean(float x) {
  const float a = std::fabs(x);
  if (a < kFlush) return 0.0f;
  if (a <= kSignalLimit) return x;
  if (a != a) return 0.0f;
  return x > 0 ? kSignalLimit : -kSignalLimit;
}

// NaN -> fallback, then clamped to [lo, hi] (infinities land on the bounds).
inline float sanitize(float v, float fallback, float lo, float hi) {
  if (v != v) v = fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}
inline double sanitize(double v, double fallback, double lo, double hi) {
  if (v != v) v = fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Two doubles side by side (left, right), and the lane masks their
// comparisons give (all bits set where true).
using Pair = double __attribute__((vector_size(16)));
using PairMask = std::int64_t __attribute__((vector_size(16)));

inline Pair pair_abs(Pair x) { return (Pair)((PairMask)x & (PairMask{} + std::numeric_limits<std::int64_t>::max())); }
using FloatPair = float __attribute__((vector_size(8)));

// Each lane rounded to float and widened again. (GCC 12 folds the scalar
// form, (double)(float)x[i] gathered into a vector, into x itself.)
inline Pair pair_through_float(Pair x) { return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair); }

// A Biquad with both channels in one register each, for a run of frames:
// loaded from the section, stepped, and its history stored back. One step
// does in each lane exactly what Biquad::process does for that channel.
struct StereoSection {
  Pair b0, b1, b2, a1, a2;
  Pair x1, x2, y1, y2;

  explicit StereoSection(const Biquad& s)
      : b0(Pair{} + s.b0),
        b1(Pair{} + s.b1),
        b2(Pair{} + s.b2),
        a1(Pair{} + s.a1),
        a2(Pair{} + s.a2),
        x1{s.x1[0], s.x1[1]},
        x2{s.x2[0], s.x2[1]},
        y1{s.y1[0], s.y1[1]},
        y2{s.y2[0], s.y2[1]} {}

  void store(Biquad& s) const {
    for (int ch = 0; ch < 2; ++ch) {
      s.x1[ch] = x1[ch];
      s.x2[ch] = x2[ch];
      s.y1[ch] = y1[ch];
      s.y2[ch] = y2[ch];
    }
  }

  // Non-finite inputs count as 0; an overflowed or NaN output clears that
  // channel's history and gives 0; outputs below kFlush are stored and
  // given as 0.
  Pair step(Pair x) {
    const Pair zero{};
    x = pair_abs(x) <= kSectionInputLimit ? x : zero;
    Pair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    const Pair ay = pair_abs(y);
    const PairMask keep = ay < kSectionOutputLimit;
    y = (keep & ~(ay < static_cast<double>(kFlush))) ? y : zero;
    x2 = keep ? x1 : zero;
    x1 = keep ? x : zero;
    y2 = keep ? y1 : zero;
    y1 = y;
    return y;
  }
};

// One frame through `section` on both channels: the same as
// left = section.process(0, left), right = section.process(1, right).
inline void process_stereo(Biquad& section, float& left, float& right) {
  StereoSection s(section);
  const Pair y = s.step(Pair{left, right});
  s.store(section);
  left = static_cast<float>(y[0]);
  right = static_cast<float>(y[1]);
}

// One-pole glide in double precision, for values that must land precisely
// (delay times in frames, filter frequencies).
struct Glide {
  double current = 0;
  double target = 0;
  double coef = 1;
  double step() {
    current += (target - current) * coef;
    if (std::fabs(target - current) < 1e-20) current = target;
    return current;
  }
};

// Stereo delay line of N frames (N = trunc(seconds * rate in f32) + 2).
class DelayLine {
 public:
  void init(float seconds, std::uint32_t rate) {
    n_ = static_cast<std::size_t>(std::trunc(seconds * static_cast<float>(rate))) + 2;
    buf_.assign(2 * n_, 0.0f);
    w_ = 0;
  }
  std::size_t frames() const { return n_; }

  // Linear interpolation at a delay of d frames, d clamped to 1 ... N - 2.
  void read(double d, float& l, float& r) const {
    const double hi = static_cast<double>(n_ - 2);
    if (!(d >= 1.0)) d = 1.0;
    if (d > hi) d = hi;
    const std::size_t i = static_cast<std::size_t>(d);
    const float f = static_cast<float>(d - static_cast<double>(i));
    const std::size_t ia = w_ >= i ? w_ - i : w_ + n_ - i;
    const std::size_t ib = ia == 0 ? n_ - 1 : ia - 1;
    const float* a = &buf_[2 * ia];
    const float* b = &buf_[2 * ib];
    l = a[0] + f * (b[0] - a[0]);
    r = a[1] + f * (b[1] - a[1]);
  }
  // Writes the frame at w (guarded) and advances w.
  void write(float l, float r) {
    buf_[2 * w_] = clean(l);
    buf_[2 * w_ + 1] = clean(r);
    if (++w_ == n_) w_ = 0;
  }

 private:
  std::vector<float> buf_;
  std::size_t n_ = 2;
  std::size_t w_ = 0;
};

// Sine LFO: phase in [0, 1) advanced by a smoothed rate in Hz.
struct Lfo {
  double phase = 0;
  Glide rate;
  double inv_rate = 1.0 / 48000.0;
  double value = 0;

  void init(double hz, std::uint32_t sample_rate, double coef) {
    phase = 0;
    rate = Glide{hz, hz, coef};
    inv_rate = 1.0 / static_cast<double>(sample_rate);
  }
  // Smooths the rate, advances the phase, returns sin(2 pi phase).
  float step() {
    phase += rate.step() * inv_rate;
    phase -= std::floor(phase);
    if (!(phase >= 0.0 && phase < 1.0)) phase = 0.0;  // rounding at 1.0, or NaN
    value = std::sin(kTwoPi * phase);
    return static_cast<float>(value);
  }
};

// 32-bit xorshift; one draw is in [-1, 1).
struct Noise {
  std::uint32_t s;
  float draw() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(static_cast<double>(s) * (2.0 / 4294967296.0) - 1.0);
  }
};

// Saturating conversion toward zero; NaN gives 0.
inline std::int64_t saturate_i64(double v) {
  if (v != v) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace morvink::fx::dsp
