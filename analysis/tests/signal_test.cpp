/*
 * Checks the signal measurements against generated input whose right answers can be worked out:
 * beat grids, sine tones, silence and constant levels. The helpers build mono data first and
 * double it into interleaved stereo where a function takes song samples. Several cases sit on
 * either side of a limit, so moving a threshold by one beat or one window shows up here.
 */
#include "analysis/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morvink::analysis;

namespace {

// Each time is computed from its index instead of by repeated adding, so float rounding does not
// build up along the grid.
std::vector<float> grid(float step, size_t n, float start = 0.0f) {
  std::vector<float> t;
  for (size_t i = 0; i < n; ++i) t.push_back(start + step * static_cast<float>(i));
  return t;
}

// Interleaved stereo: the same value on both channels.
std::vector<float> stereo(const std::vector<float>& mono) {
  std::vector<float> out;
  for (float v : mono) {
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

// A 1 kHz sine whose peak is `dbfs` below full scale: -20 gives an amplitude of 10^(-20/20) = 0.1.
std::vector<float> tone(double seconds, uint32_t rate, double dbfs) {
  const double a = std::pow(10.0, dbfs / 20.0);
  std::vector<float> m(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(a * std::sin(2.0 * M_PI * 1000.0 * i / rate));
  return stereo(m);
}

}  // namespace

TEST(EstimateBpm, FitsTheGridRobustly) {
  std::vector<float> missing = grid(0.5f, 20);
  // Removing one inner beat leaves a single 1.0 s gap among 0.5 s ones, which must not pull the
  // result away from 120.
  missing.erase(missing.begin() + 7);
  struct Case {
    const char* name;
    std::vector<float> beats;
    std::optional<double> bpm;
  } cases[] = {
      {"nine beats 0.5 s apart", grid(0.5f, 9), 120.0},
      {"0.3 s folds to 100", grid(0.3f, 20), 100.0},
      {"1.5 s folds to 80", grid(1.5f, 12), 80.0},
      {"one missing beat", missing, 120.0},
      {"eight beats: too few intervals", grid(0.5f, 8), std::nullopt},
      {"intervals under 0.2 s are not counted", grid(0.1f, 40), std::nullopt},
  };
  // The comparison is exact, with no tolerance. 0.3 s is 200 beats a minute, halved to 100; 1.5 s
  // is 40, doubled to 80. Nine beats give eight intervals, the fewest that pass here.
  for (const Case& c : cases) EXPECT_EQ(estimate_bpm(c.beats), c.bpm) << c.name;
}

TEST(SecondsToMs, RoundsAndSaturates) {
  EXPECT_EQ(seconds_to_ms(2.5f), 2500);
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(seconds_to_ms(-std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::min());
  // Halves round away from zero, so -2.5 gives -3 and not -2.
  EXPECT_EQ(round_to_i64(-2.5), -3);
}

TEST(DownbeatsInRange, KeepsTheStartMarginAndDropsTheEnd) {
  const std::vector<float> d = {0.8f, 0.9f, 5.0f, 9.0f};
  // 800 lies 200 ms before the start and is still kept, while 9000 equals the end and is dropped.
  EXPECT_EQ(downbeats_in_range(d, 1000, 9000), (std::vector<int64_t>{800, 900, 5000}));
}

TEST(Loudness, ToneAndSilence) {
  // A sine's mean power is 3 dB below its peak, and adding two equal channels brings 3 dB back, so
  // the loudness reads about the same -23 as the peak.
  const Loudness tone_loudness = measure_loudness(tone(10.0, 48000, -23.0), 48000);
  ASSERT_TRUE(tone_loudness.integrated_lufs);
  EXPECT_NEAR(*tone_loudness.integrated_lufs, -23.0, 0.1);
  ASSERT_TRUE(tone_loudness.true_peak_dbtp);
  EXPECT_NEAR(*tone_loudness.true_peak_dbtp, -23.0, 0.2);

  // Silence has no finite level in decibels, so both values must be absent instead of some very
  // low number. A rate of zero gives no loudness either.
  const Loudness silent = measure_loudness(std::vector<float>(96000, 0.0f), 48000);
  EXPECT_FALSE(silent.integrated_lufs);
  EXPECT_FALSE(silent.true_peak_dbtp);
  EXPECT_FALSE(measure_loudness(tone(1.0, 48000, -6.0), 0).integrated_lufs);
}

TEST(AudibleRange, WindowsOfATenthOfASecond) {
  const uint32_t rate = 44100;
  std::vector<float> m(static_cast<size_t>(rate) * 10, 0.0f);
  // Audible from 1.25 s to 9.93 s.
  for (size_t i = 55125; i < 437913; ++i) m[i] = 0.5f;
  auto song = stereo(m);
  // Sound starting at 1.25 s falls in the window that opens at 1200 ms. Its end at 9.93 s falls in
  // the window closing at 10000 ms, which the length 9950 cuts short; with 20000 the full window
  // end stands. Silence yields the whole length.
  EXPECT_EQ(audible_range(song, rate, 9950), (std::pair<int64_t, int64_t>{1200, 9950}));
  EXPECT_EQ(audible_range(song, rate, 20000), (std::pair<int64_t, int64_t>{1200, 10000}));
  EXPECT_EQ(audible_range(std::vector<float>(2000, 0.0f), rate, 777), (std::pair<int64_t, int64_t>{0, 777}));
  EXPECT_EQ(audible_range({}, rate, 0), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(EnergyFeature, LoudnessTermAndBeatFactor) {
  const auto silence = std::vector<float>(44100, 0.0f);
  struct Case {
    std::optional<double> lufs;
    size_t beats;
    double energy;
  } cases[] = {
      {std::nullopt, 9, 0.25}, {std::nullopt, 8, 0.15}, {-6.0, 9, 0.5}, {-20.0, 9, 0.0}, {-13.0, 20, 0.25},
  };
  // The loudness term runs from 0 at -20 to 0.5 at -6, so -13, halfway, gives 0.25. Without a
  // loudness the term is also 0.25, and having eight beats instead of nine scales it by 0.6 to
  // 0.15.
  for (const Case& c : cases) EXPECT_EQ(energy_feature(silence, 44100, c.lufs, c.beats), c.energy);
  EXPECT_FALSE(energy_feature({}, 44100, -10.0, 20));
}

TEST(PhraseSignals, StartsAndCandidates) {
  EXPECT_EQ(phrase_starts(16), (std::vector<size_t>{0, 8}));
  EXPECT_EQ(phrase_starts(17), (std::vector<size_t>{0, 8, 16}));
  std::vector<int64_t> d;
  for (int i = 0; i < 40; ++i) d.push_back(i * 2000);
  // Forty downbeats have phrase starts 0, 8, 16, 24 and 32; the first one and 32 itself are left
  // out.
  EXPECT_EQ(phrase_candidates(phrase_starts(40), d, 32), (std::vector<size_t>{8, 16, 24}));
}

TEST(LowBand, FollowsTheMonoMixSlowly) {
  // The band has one value per stereo frame. It climbs from near zero towards 1.0, not 2.0,
  // because the two channels are averaged.
  const auto band = low_band(stereo(std::vector<float>(44100, 1.0f)), 44100);
  ASSERT_EQ(band.size(), 44100u);
  EXPECT_GT(band[0], 0.0f);
  EXPECT_LT(band[0], 0.03f);
  EXPECT_NEAR(band.back(), 1.0f, 1e-4);
}
