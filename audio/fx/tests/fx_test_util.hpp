// Signal helpers for the effect and filter tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/fx/fx.hpp"

namespace morvink::fx::test {

inline constexpr double kPi = 3.14159265358979323846;

// Interleaved stereo buffer of `frames` frames.
using Stereo = std::vector<float>;

inline Stereo sine(double hz, std::uint32_t rate, std::size_t frames, float amp = 0.5f) {
  Stereo s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = amp * static_cast<float>(std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    s[2 * i] = s[2 * i + 1] = v;
  }
  return s;
}

inline Stereo noise(std::size_t frames, std::uint32_t seed = 12345, float amp = 0.5f) {
  Stereo s(2 * frames);
  std::uint32_t x = seed;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    v = amp * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  return s;
}

inline Stereo impulse(std::size_t frames, float left = 1.0f, float right = 1.0f) {
  Stereo s(2 * frames, 0.0f);
  s[0] = left;
  s[1] = right;
  return s;
}

// RMS of channel `ch` over frames [from, to).
inline double rms(const Stereo& s, int ch, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to; ++i) e += static_cast<double>(s[2 * i + ch]) * s[2 * i + ch];
  return std::sqrt(e / static_cast<double>(to - from));
}

inline double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// Power of channel `ch` at `hz` over frames [from, to) (Goertzel).
inline double tone_power(const Stereo& s, int ch, double hz, std::uint32_t rate, std::size_t from, std::size_t to) {
  const double w = 2 * kPi * hz / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = s[2 * i + ch] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Mean power over `bins` frequencies evenly spread in [lo, hi].
inline double band_power(const Stereo& s, int ch, double lo, double hi, std::uint32_t rate, int bins = 64) {
  double sum = 0;
  for (int b = 0; b < bins; ++b) { sum += tone_power(s, ch, lo + (hi - lo) * (b + 0.5) / bins, rate, 0, s.size() / 2); }
  return sum / bins;
}

// Gain in dB of `process` (in place over interleaved stereo) for a sine at
// `hz`, measured on the left channel after `settle` seconds.
inline double sine_gain_db(const std::function<void(float*, std::size_t)>& process, double hz, std::uint32_t rate,
                           double seconds = 1.0, double settle = 0.5) {
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  Stereo in = sine(hz, rate, n);
  Stereo out = in;
  for (std::size_t off = 0; off < n; off += 128) process(out.data() + 2 * off, std::min<std::size_t>(128, n - off));
  const std::size_t from = static_cast<std::size_t>(settle * rate);
  return db(rms(out, 0, from, n) / rms(in, 0, from, n));
}

// Runs `fx` over `in` through a pair of slots, in sub-blocks of 128.
inline Stereo render(EffectSlots& slots, Stereo in) {
  const std::size_t frames = in.size() / 2;
  for (std::size_t off = 0; off < frames; off += 128) {
    slots.process(in.data() + 2 * off, std::min<std::size_t>(128, frames - off));
  }
  return in;
}

// The wet output of a lone effect (dry ignored).
inline Stereo render_wet(Effect& fx, const Stereo& in) {
  Stereo wet(in.size());
  fx.process(in.data(), wet.data(), nullptr, in.size() / 2);
  return wet;
}

inline Stereo silence(std::size_t frames) { return Stereo(2 * frames, 0.0f); }

}  // namespace morvink::fx::test
