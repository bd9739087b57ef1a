/*
 * Runs the vocal and key models and turns their raw scores into regions and a key. For vocals, the
 * input is cut into overlapping slices, each slice becomes log-mel features, and activity_regions
 * turns two probability columns into stretches of time, which are moved to song time, clipped to
 * the slice's own minute and merged. For the key, the whole song is resampled, scaled to its peak
 * and scored in one run. Nothing is kept between calls.
 */
#include "analysis/detect.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "analysis/models_input.hpp"
#include "analysis/signal.hpp"

namespace morvink::analysis {

namespace {

constexpr size_t kChunk = 960000;   // one minute at 16,000 Hz
constexpr size_t kContext = 16000;  // one second
// Counted in frames of 10 ms.
constexpr size_t kHoldFrames = 20, kConfirmFrames = 20, kPreRoll = 5;

double round_ms(double t) { return std::round(t * 1000.0) / 1000.0; }

// round(v) limited to [lo, hi] where it would cross them; NaN takes the bound.
int64_t ms_at_least(double v, int64_t lo) { return std::isnan(v) ? lo : std::max(round_to_i64(v), lo); }
int64_t ms_at_most(double v, int64_t hi) { return std::isnan(v) ? hi : std::min(round_to_i64(v), hi); }

}  // namespace

std::vector<float> moving_average5(std::span<const float> x) {
  std::vector<float> p(x.size());
  for (size_t j = 0; j < x.size(); ++j) {
    const size_t from = j >= 4 ? j - 4 : 0;
    // Each sum is added up afresh, so rounding errors do not carry along the column. The first
    // four means cover fewer values: index 1 averages two.
    float sum = 0;
    for (size_t i = from; i <= j; ++i) sum += x[i];
    p[j] = sum / static_cast<float>(j - from + 1);
  }
  return p;
}

std::vector<std::pair<double, double>> activity_regions(std::span<const float> column, float threshold,
                                                        double duration) {
  if (column.empty()) return {};
  const std::vector<float> smooth = moving_average5(column);
  const size_t n = smooth.size();
  std::vector<uint8_t> mark(n, 0);
  enum class State { Idle, Candidate, Voiced, Hold } state = State::Idle;
  size_t start = 0, gap = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool active = smooth[i] >= threshold;
    switch (state) {
      case State::Idle:
        if (active) {
          start = i;
          state = State::Candidate;
        }
        break;
      case State::Candidate:
        if (!active)
          state = State::Idle;
        else if (i - start >= kConfirmFrames) {
          // Reached at the 21st active frame in a row: a start at 100 is confirmed at 120, and
          // frames 100 to 120 are marked together. A shorter burst leaves no mark.
          std::fill(mark.begin() + static_cast<ptrdiff_t>(start), mark.begin() + static_cast<ptrdiff_t>(i) + 1, 1);
          state = State::Voiced;
        }
        break;
      case State::Voiced:
        // The first inactive frame is marked too and counts as the first frame of the hold.
        mark[i] = 1;
        if (!active) {
          gap = i;
          state = State::Hold;
        }
        break;
      case State::Hold:
        if (active) {
          mark[i] = 1;
          state = State::Voiced;
        } else if (i - gap < kHoldFrames) {
          // With the gap starting at frame 200, frames up to 219 stay marked and frame 220 ends
          // the stretch.
          mark[i] = 1;
        } else {
          state = State::Idle;
        }
        break;
    }
  }
  // The pre-roll goes into a copy, so the frames it adds are not taken for new starts. A start at
  // 100 also covers 95 to 99, which can close a short gap to the stretch before.
  std::vector<uint8_t> rolled = mark;
  for (size_t q = 1; q < n; ++q)
    if (mark[q - 1] == 0 && mark[q] == 1)
      std::fill(rolled.begin() + static_cast<ptrdiff_t>(q >= kPreRoll ? q - kPreRoll : 0),
                rolled.begin() + static_cast<ptrdiff_t>(q), 1);
  std::vector<std::pair<double, double>> out;
  for (size_t s = 0; s < n;) {
    if (!rolled[s]) {
      ++s;
      continue;
    }
    size_t e = s;
    while (e < n && rolled[e]) ++e;
    double end = static_cast<double>(e) * 0.01;
    // A frame spans 25 ms, so a stretch reaching the last one runs past its 10 ms step. One second
    // gives 98 frames: 0.98 + 0.025 is limited to 1.0.
    if (e == n) end = std::min(static_cast<double>(n) * 0.01 + 0.025, duration);
    out.emplace_back(round_ms(static_cast<double>(s) * 0.01), round_ms(end));
    s = e;
  }
  return out;
}

Result<std::vector<VocalRegion>> detect_vocals(const models::OnnxRuntime& runtime, const std::filesystem::path& model,
                                               std::span<const float> input) {
  auto session = runtime.session_from_file(model);
  if (!session) return Err(session.error());
  const size_t n = input.size();
  std::vector<VocalRegion> regions;
  const size_t chunks = (n + kChunk - 1) / kChunk;
  for (size_t c = 0; c < chunks; ++c) {
    const size_t f = kChunk * c;
    // Up to a second of context is added on both sides: chunk 1 owns 60 to 120 s but is computed
    // from 59 to at most 121 s.
    const size_t h = f >= kContext ? f - kContext : 0;
    const size_t g = std::min(f + kChunk + kContext, n);
    const std::vector<float> features = log_mel_fbank(input.subspan(h, g - h));
    if (features.empty()) continue;
    const int64_t frames = static_cast<int64_t>(features.size() / 80);
    const int64_t shape[3] = {1, frames, 80};
    auto names = session->output_names();
    if (!names || std::find(names->begin(), names->end(), "probs") == names->end())
      return Err("no probabilities from the vocal model");
    auto out = session->run({models::InputTensor::floats("fbank", shape, features)}, {"probs"});
    if (!out) return Err(out.error());
    const std::span<const float> probs = (*out)[0].floats();
    const size_t rows = probs.size() / 3;
    const double duration = static_cast<double>(g - h) / 16000.0;
    // Limits of the chunk's own minute in milliseconds, at 16 samples each. Regions found in the
    // context are clipped to them, as the neighbouring chunk reports that part.
    const int64_t lo = static_cast<int64_t>(f / 16);
    const int64_t hi = static_cast<int64_t>(std::min(n / 16, (f + kChunk) / 16));
    for (const auto& [col, threshold] : {std::pair<size_t, float>{2, 0.4f}, {1, 0.5f}}) {
      std::vector<float> column(rows);
      for (size_t r = 0; r < rows; ++r) column[r] = probs[r * 3 + col];
      for (const auto& [s, e] : activity_regions(column, threshold, duration)) {
        const double offset = static_cast<double>(h) / 16.0;
        const int64_t start = ms_at_least(s * 1000.0 + offset, lo);
        const int64_t end = ms_at_most(e * 1000.0 + offset, hi);
        // A region lying wholly in the context has start at or past end after clipping and is
        // dropped.
        if (start < end) regions.push_back({start, end});
      }
    }
  }
  std::sort(regions.begin(), regions.end(), [](const VocalRegion& a, const VocalRegion& b) {
    return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
  });
  std::vector<VocalRegion> merged;
  for (const VocalRegion& r : regions) {
    // Regions that merely touch are joined as well, which mends singing cut at a chunk's edge: one
    // ending at 60,000 and one starting there become one. This relies on the sort above.
    if (!merged.empty() && r.start_ms <= merged.back().end_ms)
      merged.back().end_ms = std::max(merged.back().end_ms, r.end_ms);
    else
      merged.push_back(r);
  }
  return merged;
}

Key key_of_class(size_t k) {
  // Class 0 gives pitch class 9 and class 3 gives 0; in the minor half below, class 12 gives 11
  // and class 13 gives 0.
  if (k < 12) return {static_cast<int>((k + 9) % 12), "major"};
  return {static_cast<int>((k + 11) % 12), "minor"};
}

std::optional<size_t> best_key_class(std::span<const float> logits) {
  // Only the table's 24 classes count, whatever the model answers beyond.
  const size_t n = std::min<size_t>(logits.size(), 24);
  if (n == 0) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < n; ++i)
    if (std::strong_order(logits[i], logits[best]) >= 0) best = i;
  return best;
}

Result<std::optional<Key>> detect_key(const models::OnnxRuntime* runtime, const std::filesystem::path& model,
                                      const audio::DecodedAudio& song) {
  std::vector<float> x = resample_mono(song, 22050);
  if (x.empty()) return std::optional<Key>();
  float peak = 0;
  for (float v : x)
    if (std::fabs(v) > peak) peak = std::fabs(v);  // NaN never compares larger
  // 220,500 samples are 10 s at 22,050 Hz. The zero peak must be caught before the division below,
  // and both cases are answered before the runtime is needed, so they succeed without one.
  if (peak == 0.0f || x.size() < 220500) return std::optional<Key>();
  for (float& v : x) v /= peak;
  if (!runtime) return Err("the inference runtime is not loaded");
  auto session = runtime->session_from_file(model);
  if (!session) return Err(session.error());
  auto names = session->output_names();
  if (!names || std::find(names->begin(), names->end(), "logits") == names->end())
    return Err("no output from the key model");
  const int64_t shape[2] = {1, static_cast<int64_t>(x.size())};
  auto out = session->run({models::InputTensor::floats("wave", shape, x)}, {"logits"});
  if (!out) return Err(out.error());
  auto best = best_key_class((*out)[0].floats());
  if (!best) return Err("empty key output");
  return std::optional<Key>(key_of_class(*best));
}

}  // namespace morvink::analysis
