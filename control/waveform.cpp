/*
 * Reduces a song to three bytes per bucket, one peak per band, and writes them out as JSON number
 * arrays. Two running low-passes split each mono sample, and the differences between them give the
 * upper bands.
 */
#include "control/waveform.hpp"

#include <algorithm>
#include <cmath>

namespace morvink {

namespace {

json::Value bytes_to_json(const std::vector<uint8_t>& v) {
  json::Array a;
  a.reserve(v.size());
  for (uint8_t b : v) a.emplace_back(static_cast<unsigned>(b));
  return json::Value(std::move(a));
}

inline uint8_t band_byte(float peak, float k) {
  return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::min(peak * k, 255.0f))));
}

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

json::Value WaveformBands::to_json() const {
  json::Value out = json::Value::object();
  out.set("low", bytes_to_json(low));
  out.set("mid", bytes_to_json(mid));
  out.set("high", bytes_to_json(high));
  return out;
}

size_t waveform_bucket_frames(uint32_t rate) {
  // 44100 gives 441. A rate of 0 gives 1, so dividing by the result is always possible.
  size_t n = rate / 100;
  return n < 2 ? 1 : n;
}

WaveformBands build_waveform_bands(std::span<const float> interleaved, uint32_t rate) {
  WaveformBands out;
  const float r = static_cast<float>(rate);
  const float a = std::exp(-1256.6371f / r);  // 2 pi 200
  const float b = std::exp(-15707.964f / r);  // 2 pi 2500
  const float ga = 1.0f - a;
  const float gb = 1.0f - b;
  const size_t n = waveform_bucket_frames(rate);
  const size_t frames = interleaved.size() / 2;
  // At 48000 Hz, 1000 frames make two buckets of 480 and leave 40 out.
  const size_t buckets = frames / n;
  out.low.resize(buckets);
  out.mid.resize(buckets);
  out.high.resize(buckets);

  const float* s = interleaved.data();
  float lp_low = 0, lp_mid = 0;
  for (size_t k = 0; k < buckets; ++k) {
    float p_low = 0, p_mid = 0, p_high = 0;
    const float* f = s + 2 * k * n;
    for (size_t i = 0; i < n; ++i) {
      // Checked after mixing, so one bad channel silences the whole frame.
      const float x = finite_or_zero((f[2 * i] + f[2 * i + 1]) * 0.5f);
      lp_low += (x - lp_low) * ga;
      lp_mid += (x - lp_mid) * gb;
      p_low = std::max(p_low, std::fabs(lp_low));
      p_mid = std::max(p_mid, std::fabs(lp_mid - lp_low));
      p_high = std::max(p_high, std::fabs(x - lp_mid));
    }
    out.low[k] = band_byte(p_low, 300.0f);
    out.mid[k] = band_byte(p_mid, 300.0f);
    out.high[k] = band_byte(p_high, 320.0f);
  }
  return out;
}

}  // namespace morvink
