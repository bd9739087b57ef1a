// Guards for numbers that arrive in commands. Values narrowed from huge
// doubles may be infinite or NaN; none of them may reach a smoother, a
// filter or a device buffer.
//
// Threads (docs/realtime.md): [any] pure functions, the render path
// included.
#pragma once

#include <algorithm>
#include <cmath>

namespace morvink::audio {

// The largest linear gain the engine applies anywhere (+24 dB): headroom
// for a trimmed quiet track, while a stray value cannot blow up the mix.
inline constexpr float kMaxGain = 16.0f;

// x clamped to [lo, hi]; NaN answers `keep`.
inline double clamp_or(double x, double lo, double hi, double keep) {
  if (std::isnan(x)) return keep;
  return std::clamp(x, lo, hi);
}

// A linear gain in [0, kMaxGain]; NaN answers `keep`.
inline float sane_gain(float x, float keep) {
  if (std::isnan(x)) return keep;
  return std::clamp(x, 0.0f, kMaxGain);
}

}  // namespace morvink::audio
