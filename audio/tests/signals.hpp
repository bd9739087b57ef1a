// Test signals for the audio code and the tests above it: generated tones,
// a pinned material of awkward values, and a fingerprint of 16-bit samples.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace morvink::audio_testing {

// Interleaved stereo of `seconds` at `rate`, left = f(t), right = g(t).
template <class L, class R>
std::vector<float> stereo(uint32_t rate, double seconds, L left, R right) {
  size_t frames = static_cast<size_t>(std::llround(seconds * rate));
  std::vector<float> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    s[2 * i] = static_cast<float>(left(t));
    s[2 * i + 1] = static_cast<float>(right(t));
  }
  return s;
}
inline auto sine(double hz, double amp = 1.0) {
  return [=](double t) { return amp * std::sin(2 * std::numbers::pi * hz * t); };
}
inline auto square(double hz) {
  return [=](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0; };
}
inline auto silent = [](double) { return 0.0; };

// `n` samples made from integers only (the same floats on every machine):
// a sawtooth under noise in six stretches (quiet; digital silence; loud
// enough to clip, up to about 1.8 x gain; half-step values at peak 1;
// full-scale noise; a decaying mix), with values that are not numbers,
// infinities, signed zeros and subnormals scattered through.
inline std::vector<float> pinned_material(size_t n, float gain) {
  std::vector<float> x(n);
  uint32_t s = 12345;
  const size_t stretch = n / 6 + 1;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(s)) * 0x1p-31f;
    const float saw = static_cast<float>(static_cast<int>((i / 2) % 441) - 220) / 220.0f;
    float v = 0;
    switch (i / stretch) {
      case 0:
        v = 0.3f * saw + 0.001f * noise;
        break;
      case 1:
        v = 0;
        break;
      case 2:
        v = 1.6f * saw + 0.2f * noise;
        break;
      case 3:
        v = (static_cast<float>(static_cast<int>(s >> 17) - 16384) + 0.5f) / 32767.0f;
        break;
      case 4:
        v = noise;
        break;
      default:
        v = (0.5f * saw + 0.5f * noise) * static_cast<float>(n - i) / static_cast<float>(n);
        break;
    }
    x[i] = v * gain;
  }
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            1e-40f,
                            -1.0f * gain,
                            gain,
                            1.0f,
                            -1.0f};
  for (size_t k = 0; k < std::size(specials) && n > 0; ++k)
    for (size_t i = (k * 7919) % n; i < n; i += n / 5 + 1) x[i] = specials[k];
  return x;
}

// FNV-1a over 16-bit values (little end first) or bytes: a fingerprint that
// changes with any single output value.
inline uint64_t digest(std::span<const int16_t> v) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int16_t x : v)
    for (int b = 0; b < 2; ++b) h = (h ^ ((static_cast<uint16_t>(x) >> (8 * b)) & 0xffu)) * 0x100000001b3ull;
  return h;
}

}  // namespace morvink::audio_testing
