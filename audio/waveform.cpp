/*
 * Reduces interleaved stereo to one peak byte per bucket for each of three frequency bands. `add`
 * pairs samples into frames and hands them to `run`, which filters up to each bucket's end and
 * then pushes the bytes. Filter state, the open bucket and a split frame's left sample stay in the
 * builder between calls, so pieces must arrive in song order.
 */
#include "audio/waveform.hpp"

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

// The argument order turns a NaN product into 0, since comparisons with NaN are false. A peak of
// 0.5 with k = 300 gives 150.
inline uint8_t band_byte(float peak, float k) {
  return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::min(peak * k, 255.0f))));
}

// A NaN or infinity let into a low-pass would spoil its state for all later frames.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// `frames` frames through the two low-passes, the peaks taken.
inline WaveformBuilder::Filters filter(WaveformBuilder::Filters st, const float* f, size_t frames, float ga, float gb) {
  for (size_t i = 0; i < frames; ++i) {
    const float x = finite_or_zero((f[2 * i] + f[2 * i + 1]) * 0.5f);
    st.lp_low += (x - st.lp_low) * ga;
    st.lp_mid += (x - st.lp_mid) * gb;
    // The three band signals add up to x: below the first low-pass, between the two, and the rest.
    st.p_low = std::max(st.p_low, std::fabs(st.lp_low));
    st.p_mid = std::max(st.p_mid, std::fabs(st.lp_mid - st.lp_low));
    st.p_high = std::max(st.p_high, std::fabs(x - st.lp_mid));
  }
  return st;
}

}  // namespace

json::Value WaveformBands::to_json() const {
  json::Value out = json::Value::object();
  out.set("low", bytes_to_json(low));
  out.set("mid", bytes_to_json(mid));
  out.set("high", bytes_to_json(high));
  return out;
}

size_t waveform_bucket_frames(uint32_t rate) {
  size_t n = rate / 100;
  return n < 2 ? 1 : n;
}

WaveformBuilder::WaveformBuilder(uint32_t rate) : rate_(rate), bucket_frames_(waveform_bucket_frames(rate)) {
  const float r = static_cast<float>(rate);
  const float a = std::exp(-1256.6371f / r);  // 2 pi 200
  const float b = std::exp(-15707.964f / r);  // 2 pi 2500
  ga_ = 1.0f - a;
  gb_ = 1.0f - b;
}

void WaveformBuilder::add(std::span<const float> interleaved) {
  const float* s = interleaved.data();
  size_t count = interleaved.size();
  if (count == 0) return;
  if (half_frame_) {  // a frame split between the last piece and this one
    const float pair[2] = {left_, s[0]};
    run(pair, 1);
    half_frame_ = false;
    ++s;
    --count;
  }
  run(s, count / 2);
  if (count % 2) {
    half_frame_ = true;
    left_ = s[count - 1];
  }
}

void WaveformBuilder::run(const float* f, size_t frames) {
  // The filters and peaks stay in registers while a bucket runs.
  Filters st = st_;
  const float ga = ga_, gb = gb_;
  while (frames > 0) {
    // k is at least 1, since a full bucket is closed at once. A bucket still open after the last
    // piece adds no value.
    const size_t k = std::min(frames, bucket_frames_ - in_bucket_);
    st = filter(st, f, k, ga, gb);
    f += 2 * k;
    frames -= k;
    in_bucket_ += k;
    if (in_bucket_ == bucket_frames_) {
      out_.low.push_back(band_byte(st.p_low, 300.0f));
      out_.mid.push_back(band_byte(st.p_mid, 300.0f));
      out_.high.push_back(band_byte(st.p_high, 320.0f));
      // Only the peaks start over; the low-passes run on across the boundary.
      st.p_low = st.p_mid = st.p_high = 0;
      in_bucket_ = 0;
    }
  }
  st_ = st;
}

WaveformBands WaveformBuilder::bands() && { return std::move(out_); }

WaveformBands build_waveform_bands(std::span<const float> interleaved, uint32_t rate) {
  WaveformBuilder b(rate);
  b.add(interleaved);
  return std::move(b).bands();
}

}  // namespace morvink
