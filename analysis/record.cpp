/*
 * Cue placement compares the low-band level of the eight bars after a phrase start with that of
 * the eight bars before it, and reads large rises and falls as drops and breakdowns. Phrase starts
 * come from the signal helpers as indices into the downbeat list, which has to be ascending. Cues
 * are gathered by kind, then sorted by time and thinned so that close neighbours do not both stay.
 * build_record is independent of this and turns finished values into JSON.
 */
#include "analysis/record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/signal.hpp"

namespace morvink::analysis {

namespace {

json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(); }

// The low-band position of a time in ms: t / 1000 × rate in 32-bit floats,
// truncated (negative or NaN: 0), at most the band's length.
size_t band_index(int64_t ms, uint32_t rate, size_t length) {
  // For example, 1500 ms at a rate of 44100 gives 1.5 × 44100 = 66150.
  const float f = static_cast<float>(ms) / 1000.0f * static_cast<float>(rate);
  if (!(f > 0)) return 0;
  // Converting a float of 2^64 or more to uint64_t is undefined, so such values are caught first;
  // the literal itself rounds to 2^64 as a float.
  if (f >= 18446744073709551615.0f) return length;
  return std::min(static_cast<size_t>(static_cast<uint64_t>(f)), length);
}

// Holds a view and no samples, so the band must outlive this object.
class LowBand {
 public:
  LowBand(std::span<const float> low, uint32_t rate) : low_(low), rate_(rate) {}

  // RMS of the band over [a, b) in ms; an empty span gives 0.
  float rms(int64_t a, int64_t b) const {
    // The start can be negative when eight bars are counted back from an early downbeat; the span
    // is then shortened to begin at 0.
    const size_t i = band_index(std::max<int64_t>(a, 0), rate_, low_.size());
    const size_t j = band_index(b, rate_, low_.size());
    if (j <= i) return 0.0f;
    float acc = 0;
    for (size_t k = i; k < j; ++k) acc += low_[k] * low_[k];
    return std::sqrt(acc / static_cast<float>(j - i));
  }

 private:
  std::span<const float> low_;
  uint32_t rate_;
};

}  // namespace

std::vector<HotCue> place_hot_cues(const std::vector<int64_t>& d, const std::vector<VocalRegion>& vocals,
                                   std::span<const float> low, uint32_t rate, int64_t audio_end_ms) {
  const size_t n = d.size();
  if (n < 16) return {};
  // The average bar in whole ms: 17 downbeats from 0 to 32000 give 32000 / 16 = 2000. The size
  // check above keeps the divisor from being zero.
  const int64_t bar = (d[n - 1] - d[0]) / static_cast<int64_t>(n - 1);
  const LowBand band(low, rate);
  float max_bar = 0;
  for (int64_t x : d) max_bar = std::max(max_bar, band.rms(x, x + bar));
  // The floor keeps the division in `change` finite when the low band is silent.
  max_bar = std::max(max_bar, 1e-6f);
  // The level change is relative to the loudest bar, so the thresholds do not depend on the song's
  // volume. With 0.30 after, 0.10 before and a loudest bar of 0.40, the score is 0.5, well over
  // kRise.
  auto change = [&](size_t b) { return (band.rms(d[b], d[b] + 8 * bar) - band.rms(d[b] - 8 * bar, d[b])) / max_bar; };

  const std::vector<size_t> phrases = phrase_starts(n);
  // Finds the last phrase that still has eight whole bars before the audible end; if none has, the
  // first phrase stands in.
  size_t last_full = phrases[0];
  for (auto it = phrases.rbegin(); it != phrases.rend(); ++it)
    if (d[*it] + 8 * bar <= audio_end_ms) {
      last_full = *it;
      break;
    }
  const std::vector<size_t> c = phrase_candidates(phrases, d, last_full);
  constexpr float kRise = 0.08f, kFall = -0.08f;

  std::vector<HotCue> cues;
  cues.push_back({"Start", d[0]});
  // More than two phrases means at least 17 downbeats, which is what makes index 16 valid.
  if (phrases.size() > 2) cues.push_back({"Mix in", d[16]});

  // Only the first region that starts after the first downbeat and lasts over 2 s gets a cue. It
  // goes on the latest downbeat at most 150 ms past the start: with a start at 10000 and downbeats
  // at 8000, 10100 and 12000, that is 10100.
  for (const VocalRegion& r : vocals) {
    if (!(r.start_ms > d[0] && r.end_ms - r.start_ms > 2000)) continue;
    std::optional<int64_t> at;
    for (int64_t x : d)
      if (x <= r.start_ms + 150) at = x;
    if (at) cues.push_back({"Vocal", *at});
    break;
  }

  // The best candidate from the first index of `c` that passes `from`
  // among those that pass it: the largest score (ties: later) or the
  // smallest (ties: earlier).
  auto best = [&](auto passes, bool largest) -> std::optional<std::pair<size_t, float>> {
    std::optional<std::pair<size_t, float>> pick;
    for (size_t p : c) {
      if (!passes(p)) continue;
      const float s = change(p);
      if (!pick || (largest ? s >= pick->second : s < pick->second)) pick = {{p, s}};
    }
    return pick;
  };
  // Each early return ends the whole chain, so a "Breakdown" requires a "Drop" before it, and a
  // "Drop 2" requires a "Breakdown".
  [&] {
    auto drop = best([&](size_t p) { return d[p] > d[0]; }, true);
    if (!drop || !(drop->second > kRise)) return;
    cues.push_back({"Drop", d[drop->first]});
    // From the first candidate past the drop on, every later one counts.
    auto first_after = std::find_if(c.begin(), c.end(), [&](size_t p) { return p > drop->first; });
    if (first_after == c.end()) return;
    const size_t from = *first_after;
    auto breakdown = best([&](size_t p) { return p >= from; }, false);
    if (!breakdown || !(breakdown->second < kFall)) return;
    const int64_t at = d[breakdown->first];
    cues.push_back({"Breakdown", at});
    auto drop2 = best([&](size_t p) { return d[p] > at; }, true);
    if (drop2 && drop2->second > kRise) cues.push_back({"Drop 2", d[drop2->first]});
  }();

  // Searches backwards for a clear fall within the last 48 bars. Without one, the outro goes 24
  // downbeats before the last full phrase: a last_full of 64 gives index 40, and "Mix out" goes to
  // index 56.
  std::optional<int64_t> outro;
  for (auto it = c.rbegin(); it != c.rend(); ++it)
    if (d[*it] > audio_end_ms - 48 * bar && change(*it) < kFall) {
      outro = d[*it];
      break;
    }
  if (!outro) outro = d[last_full >= 24 ? last_full - 24 : 0];
  cues.push_back({"Outro", *outro});
  cues.push_back({"Mix out", std::max(*outro, d[last_full >= 8 ? last_full - 8 : 0])});

  // Stability decides which label survives at equal times: the one pushed first comes first, and
  // the thinning below drops the other. A "Mix in" and a "Drop" on the same downbeat leave "Mix
  // in".
  std::stable_sort(cues.begin(), cues.end(), [](const HotCue& a, const HotCue& b) { return a.ms < b.ms; });
  std::vector<HotCue> kept;
  for (HotCue& cue : cues) {
    if (!kept.empty()) {
      // The gap is measured from the last cue kept, not the last one seen. With a bar of 2000 ms,
      // cues at 0, 32000, 38000 and 41000 lose only the one at 38000.
      const int64_t gap = cue.ms - kept.back().ms;
      if ((gap < 0 ? -gap : gap) < 4 * bar) continue;
    }
    kept.push_back(std::move(cue));
    if (kept.size() == 8) break;
  }
  return kept;
}

json::Value build_record(const AnalysisValues& v) {
  auto ms_list = [](const std::vector<int64_t>& xs) {
    json::Value a = json::Value::array();
    for (int64_t x : xs) a.push(json::Value(static_cast<long long>(x)));
    return a;
  };
  json::Value features = json::Value::object();
  // The worker passes the same version number to store_analysis, so the two have to change
  // together.
  features.set("analysisVersion", 2);
  // This is the item's id as given; no hash is computed here.
  features.set("audioHash", v.id);
  features.set("bpm", optional_number(v.bpm));
  features.set("energy", optional_number(v.energy));
  features.set("integratedLufs", optional_number(v.integrated_lufs));
  features.set("keyMode", v.key_mode ? json::Value(*v.key_mode) : json::Value());
  features.set("keyPitchClass", v.key_pitch_class ? json::Value(*v.key_pitch_class) : json::Value());
  features.set("sourceGeneration", 0);
  features.set("truePeakDbtp", optional_number(v.true_peak_dbtp));

  json::Value cues = json::Value::array();
  for (const HotCue& c : v.hot_cues)
    cues.push(json::Value::object().set("label", c.label).set("ms", static_cast<long long>(c.ms)));
  json::Value vocals = json::Value::array();
  for (const VocalRegion& r : v.vocal_regions)
    vocals.push(json::Value::object()
                    .set("endMs", static_cast<long long>(r.end_ms))
                    .set("startMs", static_cast<long long>(r.start_ms)));

  json::Value record = json::Value::object();
  record.set("audioEndMs", static_cast<long long>(v.audio_end_ms));
  record.set("audioStartMs", static_cast<long long>(v.audio_start_ms));
  record.set("beatsMs", ms_list(v.beats_ms));
  record.set("downbeatsMs", ms_list(v.downbeats_ms));
  record.set("durationMs", static_cast<long long>(v.duration_ms));
  record.set("features", std::move(features));
  record.set("hotCues", std::move(cues));
  // This member and transitionWindows are written as null in every record, so their names are
  // present without data.
  record.set("tempoRegions", json::Value());
  record.set("transitionWindows", json::Value());
  record.set("vocalRegions", std::move(vocals));
  return record;
}

}  // namespace morvink::analysis
