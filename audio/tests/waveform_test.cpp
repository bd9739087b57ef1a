// The overview waveform: buckets, bands, filter state and pieces.
#include "audio/waveform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "audio/tests/signals.hpp"

using namespace morvink;
using namespace morvink::audio_testing;

namespace {

uint8_t max_of(const std::vector<uint8_t>& v, size_t from = 0) {
  uint8_t m = 0;
  for (size_t i = from; i < v.size(); ++i) m = std::max(m, v[i]);
  return m;
}

}  // namespace

TEST(Waveform, BucketsPerSecond) {
  struct Case {
    uint32_t rate;
    double seconds;
    size_t values;
  };
  const Case cases[] = {
      {44100, 0.5, 50},  {44100, 0.999, 99}, {48000, 10.0, 1000}, {22050, 1.0, 100},  // 220 frames a bucket
      {44100, 0.009, 0}, {150, 1.0, 150},    {100, 0.05, 5},
  };
  for (const auto& c : cases) {
    auto w = build_waveform_bands(stereo(c.rate, c.seconds, sine(50), sine(50)), c.rate);
    EXPECT_EQ(w.low.size(), c.values) << c.rate << " " << c.seconds;
    EXPECT_EQ(w.mid.size(), c.values);
    EXPECT_EQ(w.high.size(), c.values);
  }
  EXPECT_EQ(waveform_bucket_frames(22050), 220u);
  EXPECT_EQ(waveform_bucket_frames(199), 1u);
  EXPECT_EQ(waveform_bucket_frames(0), 1u);
  EXPECT_EQ(build_waveform_bands({}, 44100).to_json().dump(), R"({"low":[],"mid":[],"high":[]})");
  std::vector<float> three_frames(6, 0.5f);
  EXPECT_EQ(build_waveform_bands(three_frames, 44100).to_json().dump(), R"({"low":[],"mid":[],"high":[]})");
}

TEST(Waveform, BandsOnKnownSignals) {
  const uint32_t r = 44100;
  // Skip the first 10 ms, where the filters settle.
  auto low_tone = build_waveform_bands(stereo(r, 1.0, sine(50), sine(50)), r);
  EXPECT_EQ(max_of(low_tone.low, 1), 255);
  EXPECT_LT(max_of(low_tone.high, 1), 10);
  for (size_t i = 1; i < low_tone.low.size(); ++i) EXPECT_EQ(low_tone.low[i], 255) << i;

  auto high_tone = build_waveform_bands(stereo(r, 1.0, sine(10000), sine(10000)), r);
  EXPECT_EQ(max_of(high_tone.high, 1), 255);
  EXPECT_LT(max_of(high_tone.low, 1), 10);

  auto sq = build_waveform_bands(stereo(r, 1.0, square(50), square(50)), r);
  for (size_t i = 1; i < sq.low.size(); ++i) {
    EXPECT_EQ(sq.low[i], 255) << i;
    EXPECT_EQ(sq.mid[i], 255) << i;
    EXPECT_EQ(sq.high[i], 255) << i;
  }

  auto quiet = build_waveform_bands(stereo(r, 1.0, silent, silent), r);
  EXPECT_EQ(max_of(quiet.low) + max_of(quiet.mid) + max_of(quiet.high), 0);
  auto inverted = build_waveform_bands(stereo(r, 1.0, sine(440), [](double t) { return -sine(440)(t); }), r);
  EXPECT_EQ(max_of(inverted.low) + max_of(inverted.mid) + max_of(inverted.high), 0);

  // A quiet 50 Hz tone at -20 dB: 300 x 0.1 x the 200 Hz pass gain (about 0.97).
  auto soft = build_waveform_bands(stereo(r, 1.0, sine(50, 0.1), sine(50, 0.1)), r);
  EXPECT_NEAR(soft.low[50], 29, 1);
}

TEST(Waveform, FilterStateCarriesAcrossBuckets) {
  const uint32_t r = 48000;
  // 0.5 s of full-scale DC, then silence: the low band decays rather than
  // dropping to zero at the first silent bucket.
  auto s = stereo(
      r, 1.0, [](double t) { return t < 0.5 ? 1.0 : 0.0; }, [](double t) { return t < 0.5 ? 1.0 : 0.0; });
  auto w = build_waveform_bands(s, r);
  ASSERT_EQ(w.low.size(), 100u);
  EXPECT_EQ(w.low[49], 255);
  EXPECT_EQ(w.low[50], 255);   // silent input: its peak is the decay's start
  EXPECT_GT(w.high[50], 200);  // the step down
  EXPECT_EQ(w.low[60], 0);
  // One NaN or infinity leaves the rest of the song drawn.
  auto bad = stereo(r, 1.0, sine(50), sine(50));
  bad[2000] = std::numeric_limits<float>::quiet_NaN();
  bad[4001] = std::numeric_limits<float>::infinity();
  auto wb = build_waveform_bands(bad, r);
  EXPECT_EQ(wb.low[90], 255);
  EXPECT_EQ(wb.mid[90], build_waveform_bands(stereo(r, 1.0, sine(50), sine(50)), r).mid[90]);
}

// Pieces split anywhere, even inside a frame, draw what one pass draws.
TEST(Waveform, PiecesGiveTheSameBands) {
  const auto x = pinned_material(2 * 44100 * 2 + 3, 1.0f);
  const auto whole = build_waveform_bands(x, 44100);
  ASSERT_EQ(whole.low.size(), 200u);
  for (size_t piece : {1, 2, 3, 881, 882, 883, 4096, 44100}) {
    WaveformBuilder b(44100);
    for (size_t at = 0; at < x.size(); at += piece)
      b.add(std::span<const float>(x).subspan(at, std::min(piece, x.size() - at)));
    EXPECT_EQ(std::move(b).bands(), whole) << piece;
  }
}
