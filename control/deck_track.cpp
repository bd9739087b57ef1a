#include "control/deck_track.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvink {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

float deck_peak(std::span<const float> samples) {
  float peak = 1.0f;
  for (float x : samples) {
    const float m = std::fabs(x);
    if (m > peak && std::isfinite(m)) peak = m;
  }
  return peak;
}

std::vector<int16_t> quantize_to_i16(std::span<const float> samples, float peak, DitherState& dither) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    const float d1 = dither.uniform();
    const float d2 = dither.uniform();
    const float y = std::round(x / peak * 32767.0f + d1 + d2);
    out[i] = static_cast<int16_t>(std::clamp(y, -32768.0f, 32767.0f));
  }
  return out;
}

DeckTrack make_deck_track(audio::DecodedAudio decoded, DeckDecodeTimings* timings) {
  DeckTrack out;
  auto t0 = std::chrono::steady_clock::now();
  out.peaks = build_waveform_bands(decoded.samples, decoded.rate);
  if (timings) timings->waveform_s = seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  const float peak = deck_peak(decoded.samples);
  DitherState dither;
  out.track.samples = quantize_to_i16(decoded.samples, peak, dither);
  out.track.rate = decoded.rate;
  out.track.scale = peak / 32768.0f;
  if (timings) timings->quantize_s = seconds_since(t0);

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
