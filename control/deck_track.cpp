#include "control/deck_track.hpp"

#include "control/prefault.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <system_error>

namespace morvink {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

constexpr size_t kLanes = 8;

inline uint32_t xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The xorshift step as a bit matrix: column j is the step applied to bit j.
struct BitMatrix {
  std::array<uint32_t, 32> col{};

  uint32_t apply(uint32_t v) const {
    uint32_t r = 0;
    for (int j = 0; j < 32; ++j)
      if ((v >> j) & 1u) r ^= col[j];
    return r;
  }
  // This matrix after `first`.
  BitMatrix after(const BitMatrix& first) const {
    BitMatrix m;
    for (int j = 0; j < 32; ++j) m.col[j] = apply(first.col[j]);
    return m;
  }
};

BitMatrix step_power(uint64_t e) {
  BitMatrix base, result;
  for (int j = 0; j < 32; ++j) {
    base.col[j] = xorshift(1u << j);
    result.col[j] = 1u << j;
  }
  for (; e; e >>= 1) {
    if (e & 1) result = base.after(result);
    base = base.after(base);
  }
  return result;
}

// round-half-away-from-zero(x / peak x 32767 + d1 + d2) in 16 bits. The sum
// stays well inside the int range, so truncation and the fraction left
// over (exact below 2^24) round it without a library call.
inline int16_t quantize_one(float x, float peak, uint32_t d1, uint32_t d2) {
  const float v = std::isfinite(x) ? x : 0.0f;
  const float y = v / peak * 32767.0f + DitherState::to_uniform(d1) + DitherState::to_uniform(d2);
  int r = static_cast<int>(y);
  const float f = y - static_cast<float>(r);
  r += (f >= 0.5f) - (f <= -0.5f);
  return static_cast<int16_t>(std::clamp(r, -32768, 32767));
}

}  // namespace

void DitherState::skip(uint64_t draws) { state = step_power(draws).apply(state); }

float deck_peak(std::span<const float> samples) {
  float peak = 1.0f;
  for (float x : samples) {
    const float m = std::fabs(x);
    if (m > peak && std::isfinite(m)) peak = m;
  }
  return peak;
}

std::vector<int16_t> quantize_to_i16(std::span<const float> samples, float peak, DitherState& dither) {
  const size_t n = samples.size();
  std::vector<int16_t> out;
  out.reserve(n);
  prefault(out.data(), n * sizeof(int16_t));
  out.resize(n);
  const float* x = samples.data();
  int16_t* o = out.data();

  // kLanes contiguous stretches, each with the generator jumped to its
  // start: the same draws as one pass, but kLanes independent chains.
  const size_t per_lane = n / kLanes;
  std::array<uint32_t, kLanes> lane{};
  DitherState at = dither;
  for (size_t l = 0; l < kLanes; ++l) {
    lane[l] = at.state;
    at.skip(2 * static_cast<uint64_t>(per_lane));
  }
  for (size_t k = 0; k < per_lane; ++k) {
    for (size_t l = 0; l < kLanes; ++l) {
      const uint32_t d1 = xorshift(lane[l]);
      const uint32_t d2 = xorshift(d1);
      lane[l] = d2;
      const size_t i = l * per_lane + k;
      o[i] = quantize_one(x[i], peak, d1, d2);
    }
  }
  for (size_t i = kLanes * per_lane; i < n; ++i) {
    const uint32_t d1 = at.next();
    const uint32_t d2 = at.next();
    o[i] = quantize_one(x[i], peak, d1, d2);
  }
  dither = at;
  return out;
}

DeckTrack make_deck_track(audio::DecodedAudio decoded, DeckDecodeTimings* timings) {
  DeckTrack out;
  double waveform_s = 0;
  auto bands = [&] {
    auto t0 = std::chrono::steady_clock::now();
    auto b = build_waveform_bands(decoded.samples, decoded.rate);
    waveform_s = seconds_since(t0);
    return b;
  };
  std::future<WaveformBands> waveform;
  try {
    waveform = std::async(std::launch::async, bands);
  } catch (const std::system_error&) {
    // No thread to spare: the waveform follows the samples on this one.
  }

  auto t0 = std::chrono::steady_clock::now();
  const float peak = deck_peak(decoded.samples);
  DitherState dither;
  out.track.samples = quantize_to_i16(decoded.samples, peak, dither);
  out.track.rate = decoded.rate;
  out.track.scale = peak / 32768.0f;
  const double quantize_s = seconds_since(t0);

  out.peaks = waveform.valid() ? waveform.get() : bands();
  if (timings) {
    timings->waveform_s = waveform_s;
    timings->quantize_s = quantize_s;
  }
  const size_t frames = decoded.samples.size() / 2;
  out.duration = decoded.rate ? static_cast<double>(frames) / decoded.rate : 0.0;
  decoded.samples = {};
  return out;
}

Result<DeckTrack> decode_for_deck(std::vector<uint8_t> bytes, DeckDecodeTimings* timings) {
  auto t0 = std::chrono::steady_clock::now();
  auto decoded = audio::decode_file_to_pcm(std::move(bytes));
  if (timings) timings->decode_s = seconds_since(t0);
  if (!decoded) return Err(decoded.error());
  return make_deck_track(std::move(decoded).value(), timings);
}

json::Value deck_load_result_json(double duration, const WaveformBands& peaks) {
  json::Value out = json::Value::object();
  out.set("duration", json::Value(duration));
  out.set("peaks", peaks.to_json());
  return out;
}

}  // namespace morvink
