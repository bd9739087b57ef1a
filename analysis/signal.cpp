/*
 * These are stateless measurements on interleaved stereo samples and on lists of beat times.
 * Level, energy and low-band code forms each mono sample as it is needed, which spares a second
 * full-length buffer. Beat times in seconds become a tempo through a line fit, or whole
 * milliseconds limited to the audible range. The phrase helpers work on positions in the downbeat
 * list rather than on times. Many sums are kept in 32-bit floats and in sample order, so
 * reordering them can change results.
 */
#include "analysis/signal.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <memory>

#include "platform/core/song_memory.hpp"

namespace morvink::analysis {

namespace {

constexpr float kTiny = 1e-6f;

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

struct Fit {
  double slope = 0, intercept = 0;
  bool ok = false;
};

// Least squares through the points (x, y), plain sums in point order.
Fit least_squares(const std::vector<std::pair<double, double>>& points) {
  Fit f;
  if (points.empty()) return f;
  double sx = 0, sy = 0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
  }
  const double n = static_cast<double>(points.size());
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  // With a single point, or all x equal, the slope is undefined and `ok` stays false.
  if (!(sxx > 0)) return f;
  f.slope = sxy / sxx;
  f.intercept = my - mx * f.slope;
  f.ok = true;
  return f;
}

// One channel-average sample of an interleaved stereo song, as mono_mix
// makes it.
float mono_at(std::span<const float> interleaved, size_t i) {
  return (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
}

// window_rms over the n samples at(0) … at(n − 1).
template <class At>
std::vector<float> rms_windows(size_t n, size_t w, At at) {
  // `w` must be at least 1, or the division fails. The last window may be short and is averaged
  // over its own length: 10 samples with w = 4 give windows of 4, 4 and 2.
  std::vector<float> out;
  out.reserve(n / w + 1);
  for (size_t start = 0; start < n; start += w) {
    const size_t end = std::min(n, start + w);
    float acc = 0;
    for (size_t i = start; i < end; ++i) {
      const float v = at(i);
      acc += v * v;
    }
    out.push_back(std::sqrt(acc / static_cast<float>(end - start)));
  }
  return out;
}

// window_rms of the song's mono mix, without holding the mix.
std::vector<float> mono_window_rms(std::span<const float> interleaved, size_t w) {
  return rms_windows(interleaved.size() / 2, w, [&](size_t i) { return mono_at(interleaved, i); });
}

}  // namespace

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN gives 0 and values out of
// range saturate, because casting them directly would be undefined.
int64_t round_to_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::vector<float> song_buffer(size_t n) { return song_vector<float>(n); }

// `stride` is the number of samples per frame and must be at least 2, since the first two channels
// are averaged and any others ignored. An incomplete last frame is dropped.
std::vector<float> mono_mix(std::span<const float> x, size_t stride) {
  std::vector<float> m = song_buffer(x.size() / stride);
  for (size_t i = 0; i < m.size(); ++i) m[i] = (x[i * stride] + x[i * stride + 1]) * 0.5f;
  return m;
}

int64_t seconds_to_ms(float t) {
  const float ms = t * 1000.0f;
  return round_to_i64(static_cast<double>(ms));
}

Loudness measure_loudness(std::span<const float> interleaved, uint32_t rate) {
  Loudness out;
  // A rate of 0 creates no meter, and both values then stay empty. The deleter wraps
  // ebur128_destroy because that function takes the address of the pointer.
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
      rate ? ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK) : nullptr,
      [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!meter) return out;
  if (ebur128_add_frames_float(meter.get(), interleaved.data(), interleaved.size() / 2) != EBUR128_SUCCESS) return out;
  double lufs = 0;
  // Silence measures as minus infinity, which the finite check leaves out.
  if (ebur128_loudness_global(meter.get(), &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) out.integrated_lufs = lufs;
  double peak = 0;
  for (unsigned ch = 0; ch < 2; ++ch) {
    double p = 0;
    if (ebur128_true_peak(meter.get(), ch, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  // Converts the larger channel peak from linear to decibels: 0.5 gives about -6.02. A peak of 0
  // has no logarithm and leaves the value empty.
  if (peak > 0) out.true_peak_dbtp = 20.0 * std::log10(peak);
  return out;
}

std::vector<float> window_rms(std::span<const float> x, size_t w) {
  return rms_windows(x.size(), w, [&](size_t i) { return x[i]; });
}

std::pair<int64_t, int64_t> audible_range(std::span<const float> interleaved, uint32_t rate, int64_t duration_ms) {
  // Windows last a tenth of a second, which is why indices are multiplied by 100 to get ms below.
  // If windows 3 to 50 are loud, the range is 300 to 5100, cut at the duration; a song with no
  // loud window counts as audible throughout.
  const size_t hop = rate / 10 < 2 ? 1 : rate / 10;
  const std::vector<float> rms = mono_window_rms(interleaved, hop);
  std::optional<size_t> first, last;
  for (size_t i = 0; i < rms.size(); ++i)
    if (rms[i] > 0.001f) {
      if (!first) first = i;
      last = i;
    }
  if (!first) return {0, duration_ms};
  return {100 * static_cast<int64_t>(*first), std::min(100 * static_cast<int64_t>(*last + 1), duration_ms)};
}

std::optional<double> energy_feature(std::span<const float> interleaved, uint32_t rate,
                                     std::optional<double> integrated_lufs, size_t beat_count) {
  const size_t n = interleaved.size() / 2;
  if (n == 0) return std::nullopt;
  // Loudness gives 0 at -20 LUFS or less and 0.5 at -6 or more. An unknown loudness takes the
  // midpoint 0.25, the same as -13.
  const double loud = integrated_lufs ? 0.5 * clamp01((*integrated_lufs + 20.0) / 14.0) : 0.25;
  const size_t w = rate / 22 < 2 ? 1 : rate / 22;
  const std::vector<float> env = mono_window_rms(interleaved, w);
  const float c = static_cast<float>(std::max<size_t>(env.size(), 1));
  float env_sum = 0, flux_sum = 0;
  for (size_t i = 0; i < env.size(); ++i) {
    env_sum += env[i];
    // Only rises count, so this measures onsets; dividing by the mean level afterwards makes it
    // independent of volume.
    if (i > 0) flux_sum += std::max(env[i] - env[i - 1], 0.0f);
  }
  const float mean_env = env_sum / c;
  const float mean_flux = flux_sum / c;
  const double flux = 4.0 * static_cast<double>(mean_flux / std::max(mean_env, kTiny));
  // Roughness is the total step between neighbouring samples over the total magnitude, which grows
  // with high-frequency content.
  float abs_sum = 0, diff_sum = 0, previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const float v = mono_at(interleaved, i);
    abs_sum += std::fabs(v);
    if (i > 0) diff_sum += std::fabs(v - previous);
    previous = v;
  }
  const float a = std::max(abs_sum, kTiny);
  const float b = diff_sum / a;
  const double rough = static_cast<double>(b) / 0.6;
  // The three parts can reach 0.5, 0.3 and 0.2, so energy lies between 0 and 1. Fewer than nine
  // beats scale it down: parts of 0.25, 0.15 and 0.1 give 0.5 with enough beats and 0.3 without.
  const double k = beat_count >= 9 ? 1.0 : 0.6;
  const double energy = k * ((loud + 0.3 * clamp01(flux)) + 0.2 * clamp01(rough));
  return static_cast<double>(round_to_i64(energy * 1000.0)) / 1000.0;
}

std::vector<float> low_band(std::span<const float> interleaved, uint32_t rate) {
  // The coefficient of a one-pole low-pass filter. Deriving it from the rate keeps the filter's
  // decay per second the same at any sample rate.
  const float alpha = 1.0f - std::exp(-942.47784f / static_cast<float>(rate));
  std::vector<float> out = song_buffer(interleaved.size() / 2);
  float s = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const float v = mono_at(interleaved, i);
    s = s + (v - s) * alpha;
    out[i] = s;
  }
  return out;
}

std::vector<size_t> phrase_starts(size_t n) {
  std::vector<size_t> p;
  // Every eighth downbeat begins a phrase, so 20 downbeats give 0, 8 and 16.
  for (size_t b = 0; b < n; b += 8) p.push_back(b);
  return p;
}

std::vector<size_t> phrase_candidates(const std::vector<size_t>& phrases, const std::vector<int64_t>& downbeats,
                                      size_t last) {
  // Index 0 is left out because it has no eight downbeats before it to compare with, and phrases
  // at or after `last` are left out too. `last` must be a valid downbeat index.
  std::vector<size_t> c;
  for (size_t p : phrases)
    if (p >= 8 && downbeats[p] < downbeats[last]) c.push_back(p);
  return c;
}

// The median interval sets a beat unit, each beat gets a whole-number position in that unit, and
// the slope of time over position is the beat length. Fewer than eight plausible intervals give no
// tempo.
std::optional<double> estimate_bpm(std::span<const float> t) {
  std::vector<float> intervals;
  for (size_t k = 1; k < t.size(); ++k) {
    const float d = t[k] - t[k - 1];
    if (d >= 0.2f && d < 2.0f) intervals.push_back(d);
  }
  if (intervals.size() < 8) return std::nullopt;
  std::sort(intervals.begin(), intervals.end(), [](float a, float b) {
    return std::strong_order(a, b) < 0;  // total order
  });
  const double m = intervals[intervals.size() / 2];

  std::vector<std::pair<double, double>> points;
  points.reserve(t.size());
  double x = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (k > 0) {
      const float d = t[k] - t[k - 1];
      // A gap may span several beats: with a median of 0.5 s, a gap of 1.0 s advances the position
      // by 2, so a missed beat does not bend the line. The minimum of 1 keeps positions rising
      // when two times nearly coincide.
      x += std::max(static_cast<double>(round_to_i64(static_cast<double>(d) / m)), 1.0);
    }
    points.emplace_back(x, static_cast<double>(t[k]));
  }
  const Fit all = least_squares(points);
  if (!all.ok) return std::nullopt;
  double slope = all.slope;
  // The second fit drops beats a quarter of the median or more off the line, which is 0.125 s for
  // a median of 0.5 s. With fewer than eight left, the first slope stands.
  std::vector<std::pair<double, double>> inliers;
  for (const auto& [px, py] : points)
    if (std::fabs(py - (all.slope * px + all.intercept)) < m * 0.25) inliers.emplace_back(px, py);
  if (inliers.size() >= 8)
    if (const Fit again = least_squares(inliers); again.ok) slope = again.slope;
  // A negative tempo would never leave the doubling loop below.
  if (!(slope > 0)) return std::nullopt;
  // Folds by octaves into 70 to 180: 64 becomes 128 and 200 becomes 100. Doubling from below 70
  // stays under 140, so the second loop cannot undo the first.
  double bpm = 60.0 / slope;
  while (bpm < 70.0) bpm *= 2.0;
  while (bpm > 180.0) bpm /= 2.0;
  return std::round(bpm * 100.0) / 100.0;
}

std::vector<int64_t> downbeats_in_range(std::span<const float> downbeats, int64_t start_ms, int64_t end_ms) {
  std::vector<int64_t> out;
  for (float t : downbeats) {
    const int64_t ms = seconds_to_ms(t);
    // A downbeat may come up to 200 ms before the audible start, while the end is exclusive. With
    // a start of 1000, 800 is kept and 799 is not.
    if (ms >= start_ms - 200 && ms < end_ms) out.push_back(ms);
  }
  return out;
}

}  // namespace morvink::analysis
