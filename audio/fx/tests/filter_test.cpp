// biquad_coefficients: responses of the seven kinds, the clamps at the
// ends of the band, and stability of the sections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/fx/fx.hpp"
#include "audio/fx/tests/fx_test_util.hpp"

namespace morvink::fx {
namespace {

using test::sine_gain_db;

// Puts Nyquist at 24000 Hz and makes a loop over kRate samples one second of audio.
constexpr std::uint32_t kRate = 48000;

// One design and one measurement: the filter is built from kind, freq, quality and gain_db, then
// its gain is read with a sine at probe_hz. For the low-pass and high-pass, quality is a resonance
// in dB; for peak, band-pass and all-pass it is a Q.
struct KindCase {
  const char* what;
  int kind;
  float freq, quality, gain_db;
  double probe_hz;
  double expect_db, tol_db;  // tol_db < 0: at most expect_db
};

// Starts from a fresh section, so no row inherits another's history. The lambda holds it by
// reference, so the history carries over between the blocks it is given, with separate state for
// left and right.
double section_gain(const KindCase& c) {
  Biquad s;
  biquad_coefficients(s, c.kind, kRate, c.freq, c.quality, c.gain_db);
  return sine_gain_db(
      [&](float* lr, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
          lr[2 * i] = s.process(0, lr[2 * i]);
          lr[2 * i + 1] = s.process(1, lr[2 * i + 1]);
        }
      },
      c.probe_hz, kRate);
}

// Several expectations follow from theory. A 12 dB shelf has 6 dB at its corner. A resonance of
// -3.0103 dB is a Q of 0.707, the Butterworth case. A second-order slope of 12 dB per octave gives
// about 36 dB over three octaves. The band-pass falls 20 dB per decade on either side. The later
// rows go to the band's ends and beyond, with infinite and NaN frequencies among them.
TEST(BiquadCoefficients, KindsAtKnownFrequencies) {
  const float inf = std::numeric_limits<float>::infinity();
  const KindCase cases[] = {
      {"low shelf, far below", kLowShelf, 220, 1, 12, 20, 12.0, 0.5},
      {"low shelf, at the corner: half the gain", kLowShelf, 220, 1, 12, 220, 6.0, 0.2},
      {"low shelf, far above", kLowShelf, 220, 1, 12, 10000, 0.0, 0.1},
      {"high shelf, far above", kHighShelf, 4000, 1, -12, 20000, -12.0, 0.5},
      {"high shelf, at the corner", kHighShelf, 4000, 1, -12, 4000, -6.0, 0.2},
      {"high shelf, far below", kHighShelf, 4000, 1, -12, 100, 0.0, 0.1},
      {"peak boost at the centre", kPeak, 1000, 0.7f, 9, 1000, 9.0, 0.05},
      {"peak cut at the centre", kPeak, 1000, 0.7f, -9, 1000, -9.0, 0.05},
      {"peak, far away", kPeak, 1000, 0.7f, 9, 20, 0.0, 0.3},
      {"low-pass, 0 dB resonance: Q 1 at the corner", kLowPass, 1000, 0, 0, 1000, 0.0, 0.05},
      {"low-pass, 1 dB resonance", kLowPass, 1000, 1, 0, 1000, 1.0, 0.05},
      {"low-pass, Butterworth", kLowPass, 1000, -3.0103f, 0, 1000, -3.01, 0.05},
      {"low-pass, three octaves above", kLowPass, 1000, 0, 0, 8000, -37.0, 2.0},
      {"low-pass, passband", kLowPass, 1000, 0, 0, 50, 0.0, 0.05},
      {"high-pass, 1 dB resonance", kHighPass, 1000, 1, 0, 1000, 1.0, 0.05},
      {"high-pass, three octaves below", kHighPass, 1000, 0, 0, 125, -36.0, 1.5},
      {"high-pass, passband", kHighPass, 1000, 0, 0, 15000, 0.0, 0.05},
      {"band-pass, 0 dB at the centre", kBandPass, 1500, 1, 0, 1500, 0.0, 0.05},
      {"band-pass, a decade below", kBandPass, 1500, 1, 0, 150, -20.0, 1.0},
      {"all-pass, below", kAllPass, 1000, 2, 0, 300, 0.0, 0.05},
      {"all-pass, above", kAllPass, 1000, 2, 0, 5000, 0.0, 0.05},
      {"above Nyquist designs at Nyquist", kLowPass, 30000, 0, 0, 1000, 0.0, 0.1},
      {"infinite frequency designs at Nyquist", kLowPass, inf, 0, 0, 1000, 0.0, 0.1},
      {"negative frequency designs at 0 Hz (low-pass: nothing passes)", kLowPass, -100, 0, 0, 1000, -200, -1},
      {"negative frequency designs at 0 Hz (high-pass: all passes)", kHighPass, -100, 0, 0, 1000, 0.0, 0.05},
      {"NaN frequency designs at 0 Hz", kHighPass, std::nanf(""), 0, 0, 1000, 0.0, 0.05},
      {"gain of -inf dB is a deep cut, not a blow-up", kLowShelf, 220, 1, -inf, 30, -90, -1},
      {"high shelf at 0 Hz is its gain everywhere", kHighShelf, 0, 1, -6, 1000, -6.0, 0.01},
      {"low shelf at Nyquist is its gain everywhere", kLowShelf, 24000, 1, 6, 1000, 6.0, 0.01},
      {"high-pass above Nyquist passes nothing", kHighPass, 1e9f, 0, 0, 1000, -200, -1},
      {"just inside the top margin still filters", kLowPass, 23000, 0, 0, 1000, 0.0, 0.05},
  };
  for (const KindCase& c : cases) {
    // A negative tolerance marks an upper bound, for rows where the filter should pass next to
    // nothing and the exact depth does not matter.
    if (c.tol_db < 0) {
      EXPECT_LT(section_gain(c), c.expect_db) << c.what;
    } else {
      EXPECT_NEAR(section_gain(c), c.expect_db, c.tol_db) << c.what;
    }
  }
}

// The table above measures level, which an all-pass leaves alone, so the phase is checked here. At
// the centre the shift is half a turn: y = -x, and the sum of y * x over the sum of x * x comes to
// -1.
TEST(BiquadCoefficients, AllPassInvertsAtItsCentre) {
  Biquad s;
  biquad_coefficients(s, kAllPass, kRate, 1000, 2, 0);
  test::Stereo in = test::sine(1000, kRate, kRate);
  double cross = 0, energy = 0;
  for (std::size_t i = 0; i < kRate; ++i) {
    const float y = s.process(0, in[2 * i]);
    // Leaves out the first half second, while the filter is still settling.
    if (i > kRate / 2) {
      cross += y * in[2 * i];
      energy += in[2 * i] * in[2 * i];
    }
  }
  EXPECT_NEAR(cross / energy, -1.0, 1e-3);
}

TEST(BiquadCoefficients, KeepsHistoryAndIgnoresBadArguments) {
  Biquad s;
  // This call also leaves 0.25 in x1[0], which the last check of this group looks for after the
  // design and both rejected calls. 0.25 is exact in binary, so plain equality works.
  EXPECT_EQ(s.process(0, 0.25f), 0.25f);  // identity before the first design
  biquad_coefficients(s, kLowPass, kRate, 1000, 0, 0);
  const Biquad before = s;
  // Both rejected calls ask for 500 Hz instead of 1000, so the coefficients would change if either
  // were accepted.
  biquad_coefficients(s, 7, kRate, 500, 0, 0);     // unknown kind
  biquad_coefficients(s, kLowPass, 0, 500, 0, 0);  // no rate
  EXPECT_EQ(s.b0, before.b0);
  EXPECT_EQ(s.a1, before.a1);
  EXPECT_EQ(s.x1[0], 0.25);  // history kept across designs

  // Quality 0 for the Q-based kinds means 0.0001.
  for (int kind : {kPeak, kBandPass, kAllPass}) {
    // Exact equality is meant: if 0 is replaced by 0.0001 before the arithmetic, both designs go
    // through identical operations.
    Biquad a, b;
    biquad_coefficients(a, kind, kRate, 1000, 0, 6);
    biquad_coefficients(b, kind, kRate, 1000, 0.0001f, 6);
    EXPECT_EQ(a.b0, b.b0) << kind;
    EXPECT_EQ(a.a2, b.a2) << kind;
  }
}

// A design moved to either end of the band must not turn the history left by
// the previous design into a growing DC ramp or Nyquist tone.
TEST(BiquadCoefficients, StaysStableWhenMovedToTheBandEdges) {
  // `from` is the design that builds up the history and `to` the one that has to live with it.
  // Near 0 Hz or Nyquist the poles of a recursive filter can come to lie on the unit circle, where
  // old state no longer dies away.
  struct Case {
    const char* what;
    int kind;
    float from, to, gain_db;
  };
  const Case cases[] = {
      {"low-pass opened to Nyquist", kLowPass, 18000, 24000, 0},
      {"low-pass beyond Nyquist", kLowPass, 18000, 1e9f, 0},
      {"high-pass closed to Nyquist", kHighPass, 20000, 30000, 0},
      {"high-pass opened to 0 Hz", kHighPass, 10, 0, 0},
      {"low-pass closed to 0 Hz", kLowPass, 100, -5, 0},
      {"peak moved to Nyquist", kPeak, 1000, 24000, 6},
      {"low shelf moved to 0 Hz", kLowShelf, 220, 0, -12},
      {"high shelf moved to Nyquist", kHighShelf, 4000, 24000, 12},
      {"low-pass just inside the top margin", kLowPass, 18000, 23500, 0},
      {"high-pass just inside the bottom margin", kHighPass, 100, 1, 0},
  };
  const test::Stereo in = test::noise(kRate);
  for (const Case& c : cases) {
    Biquad s;
    // The peak takes its quality as a Q; 0.7 and 1 are also the values DeckStrip uses for these
    // kinds.
    const float q = c.kind == kPeak ? 0.7f : 1.0f;
    biquad_coefficients(s, c.kind, kRate, c.from, q, c.gain_db);
    // The output is dropped: this half second of noise only fills the history before the move.
    for (std::size_t i = 0; i < kRate / 2; ++i) s.process(0, in[2 * i]);
    biquad_coefficients(s, c.kind, kRate, c.to, q, c.gain_db);
    // Starts after the second design, so the limit applies to the moved filter alone.
    float peak = 0;
    // The same second of noise is repeated, 960000 samples in all, so that even slow growth adds
    // up to something the limit catches.
    for (int pass = 0; pass < 20; ++pass) {  // 20 s
      for (std::size_t i = 0; i < kRate; ++i) peak = std::max(peak, std::fabs(s.process(0, in[2 * i])));
    }
    EXPECT_LT(peak, 4.0f) << c.what;
  }
}

TEST(Biquad, NonFiniteInputNeverSticks) {
  Biquad s;
  biquad_coefficients(s, kPeak, kRate, 1000, 0.7f, 6);
  // 3e38 is finite but close to the largest float, about 3.4e38, so a boosting filter can overflow
  // on it.
  const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       3e38f};
  // The section is not renewed between values, so each one meets the state left after recovering
  // from the one before.
  for (float b : bad) {
    EXPECT_TRUE(std::isfinite(s.process(0, b)));
    float y = 0;
    // 1000 samples are about 21 ms, ample for a 1 kHz peak with Q 0.7 to settle. Far below its
    // centre the peak has gain 1, so a constant 0.5 must come back as 0.5.
    for (int i = 0; i < 1000; ++i) y = s.process(0, 0.5f);
    EXPECT_NEAR(y, 0.5f, 1e-3) << b;  // back to a DC gain of 1
  }
}

// A low corner with 8 dB of resonance rings for long after the single impulse, taking the output
// down through very small values. Subnormal results are ruled out on the way because arithmetic on
// them is slow on many processors.
TEST(Biquad, DecayFlushesToExactZero) {
  Biquad s;
  biquad_coefficients(s, kLowPass, kRate, 200, 8, 0);
  s.process(0, 1.0f);
  float y = 1;
  int steps = 0;
  // y starts at 1 to enter the loop, and the limit of 480000 samples, ten seconds, ends it if the
  // tail never reaches zero.
  while (y != 0.0f && steps < 10 * static_cast<int>(kRate)) {
    y = s.process(0, 0.0f);
    ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
    ++steps;
  }
  // Tells a real zero from a loop that ran into its limit.
  EXPECT_EQ(y, 0.0f);
  // The stored history must be zero as well: a zero output alone could be a rounded value with
  // state still ringing behind it.
  EXPECT_EQ(s.y1[0], 0.0);
}

}  // namespace
}  // namespace morvink::fx
