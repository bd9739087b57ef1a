// The deck strip: EQ bands and filters measured on rendered sines, the
// smoothing of their targets, and the effect slots around it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/fx/fx.hpp"
#include "audio/fx/tests/fx_test_util.hpp"

namespace morvink::fx {
namespace {

constexpr std::uint32_t kRate = 48000;

double strip_gain(const StripMix& mix, double hz, std::uint32_t rate = kRate) {
  DeckStrip strip(rate);
  strip.set_mix(mix);
  return test::sine_gain_db([&](float* lr, std::size_t n) { strip.process_block(lr, n); }, hz, rate);
}

StripMix flat() { return StripMix{}; }

constexpr float inf = std::numeric_limits<float>::infinity();

TEST(DeckStrip, EqBandsAndFiltersAtTheirFrequencies) {
  struct Case {
    const char* what;
    StripMix mix;
    double hz, expect_db, tol_db;  // tol_db < 0: at most expect_db
  };
  auto with = [](auto set) {
    StripMix m = flat();
    set(m);
    return m;
  };
  const Case cases[] = {
      {"flat strip at 1 kHz", flat(), 1000, 0.0, 0.02},
      // The default corners (10 Hz, 20 kHz) have the 1 dB resonance.
      {"flat strip at 50 Hz", flat(), 50, 0.21, 0.05},
      {"flat strip at 15 kHz", flat(), 15000, 0.8, 0.2},
      {"low -12 dB: half at 220 Hz", with([](StripMix& m) { m.low_db = -12; }), 220, -6.0, 0.3},
      {"low -12 dB: full below", with([](StripMix& m) {
         m.low_db = -12;
         m.highpass = 0;
       }),
       15, -12.0, 0.3},
      {"low -12 dB: 5 kHz untouched", with([](StripMix& m) { m.low_db = -12; }), 5000, 0.0, 0.1},
      {"mid +6 dB at 1 kHz", with([](StripMix& m) { m.mid_db = 6; }), 1000, 6.0, 0.05},
      {"mid -20 dB at 1 kHz", with([](StripMix& m) { m.mid_db = -20; }), 1000, -20.0, 0.05},
      {"high +6 dB: half at 4 kHz", with([](StripMix& m) { m.high_db = 6; }), 4000, 3.0, 0.2},
      {"high +6 dB: full at 18 kHz", with([](StripMix& m) {
         m.high_db = 6;
         m.lowpass = inf;
       }),
       18000, 6.0, 0.3},
      {"high kill (-inf after narrowing)", with([](StripMix& m) { m.high_db = -inf; }), 18000, -60.0, -1},
      {"trim 0.5", with([](StripMix& m) { m.trim = 0.5f; }), 1000, -6.02, 0.02},
      {"low-pass corner: +1 dB resonance", with([](StripMix& m) { m.lowpass = 1000; }), 1000, 1.0, 0.05},
      {"low-pass, three octaves above", with([](StripMix& m) { m.lowpass = 1000; }), 8000, -37.0, 2.5},
      {"high-pass corner: +1 dB resonance", with([](StripMix& m) { m.highpass = 1000; }), 1000, 1.0, 0.05},
      {"high-pass, three octaves below", with([](StripMix& m) { m.highpass = 1000; }), 125, -36.0, 2.0},
      {"low-pass opened past Nyquist", with([](StripMix& m) { m.lowpass = inf; }), 15000, 0.0, 0.1},
      {"high-pass at 0 Hz", with([](StripMix& m) { m.highpass = 0; }), 20, 0.0, 0.1},
  };
  for (const Case& c : cases) {
    const double g = strip_gain(c.mix, c.hz);
    if (c.tol_db < 0) {
      EXPECT_LT(g, c.expect_db) << c.what;
    } else {
      EXPECT_NEAR(g, c.expect_db, c.tol_db) << c.what;
    }
  }
}

TEST(DeckStrip, TargetsGlideWith12msPerSubBlock) {
  DeckStrip strip(kRate);
  StripMix m = flat();
  m.low_db = -12;
  m.lowpass = 1000;
  strip.set_mix(m);
  // 576 frames (12 ms, one time constant) in sub-blocks of 128 and a rest.
  test::Stereo buf = test::silence(576);
  strip.process_block(buf.data(), 576);
  const double k = 1 - std::exp(-1.0);
  EXPECT_NEAR(strip.current().low_db, -12 * k, 0.01);
  EXPECT_NEAR(strip.current().lowpass, 20000 + (1000 - 20000) * k, 5);
  // The smoothing coefficients belong to the rate the deck was built for;
  // a later design rate does not change them.
  DeckStrip other(kRate);
  other.set_rate(96000);
  other.set_mix(m);
  test::Stereo buf2 = test::silence(576);
  other.process_block(buf2.data(), 576);
  EXPECT_FLOAT_EQ(other.current().low_db, strip.current().low_db);
}

TEST(DeckStrip, FramePathMatchesBlockPath) {
  DeckStrip a(kRate), b(kRate);
  StripMix m = flat();
  m.mid_db = 4;
  m.highpass = 300;
  a.set_mix(m);
  b.set_mix(m);
  (void)a.effects().set(make_effect("echo", kRate));
  (void)b.effects().set(make_effect("echo", kRate));
  a.effects().set_params(0.7f, 0.2f, 0.1f);
  b.effects().set_params(0.7f, 0.2f, 0.1f);
  test::Stereo x = test::noise(4096);
  test::Stereo y = x;
  for (std::size_t off = 0; off < 4096; off += 128) {
    a.process_block(x.data() + 2 * off, 128);
    b.begin_block(128);
    for (std::size_t i = off; i < off + 128; ++i) b.process_frame(y[2 * i], y[2 * i + 1]);
  }
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_FLOAT_EQ(x[i], y[i]) << i;
}

TEST(DeckStrip, BadMixValuesKeepOrClampTargets) {
  DeckStrip strip(kRate);
  StripMix m = flat();
  m.mid_db = 3;
  strip.set_mix(m);
  StripMix bad;
  bad.trim = std::nanf("");
  bad.high_db = inf;
  bad.mid_db = std::nanf("");
  bad.low_db = -1e30f;
  bad.lowpass = std::nanf("");
  bad.highpass = -inf;
  strip.set_mix(bad);
  const StripMix t = strip.targets();
  EXPECT_EQ(t.trim, 1.0f);  // NaN keeps the old target
  EXPECT_EQ(t.mid_db, 3.0f);
  EXPECT_EQ(t.lowpass, 20000.0f);
  EXPECT_EQ(t.high_db, 48.0f);  // infinities land on the bounds
  EXPECT_EQ(t.low_db, -120.0f);
  EXPECT_EQ(t.highpass, 0.0f);
}

TEST(DeckStrip, NonFiniteAndHugeSamplesNeverReachTheOutput) {
  DeckStrip strip(kRate);
  StripMix m = flat();
  m.high_db = 48;  // the largest boost
  m.trim = 1000;
  strip.set_mix(m);
  test::Stereo x = test::noise(kRate);
  const float bad[] = {std::nanf(""), inf, -inf, 3.4e38f, -1e30f};
  for (std::size_t i = 0; i < kRate; i += 997) x[2 * i] = bad[i % 5];
  strip.process_block(x.data(), kRate);
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
  // And it recovers to plain passthrough once the ringing of those huge
  // impulses has died away.
  m = flat();
  strip.set_mix(m);
  test::Stereo rest = test::silence(2 * kRate);
  strip.process_block(rest.data(), 2 * kRate);
  EXPECT_NEAR(test::sine_gain_db([&](float* lr, std::size_t n) { strip.process_block(lr, n); }, 1000, kRate), 0.0,
              0.05);
}

// -----------------------------------------------------------------------------
// Effect slots

TEST(EffectSlots, CurrentFadingAndRetirement) {
  EffectSlots slots;
  EXPECT_EQ(slots.set(make_effect("echo", kRate)), nullptr);
  Effect* echo = slots.current();
  ASSERT_NE(echo, nullptr);
  slots.set_params(1, 0.5f, 0.05f);  // repeats every 50 ms, feedback 0.75
  test::Stereo out = test::render(slots, test::impulse(kRate / 2));

  // Replacing it starts its fade; it keeps sounding in the fading slot.
  EXPECT_EQ(slots.set(make_effect("crush", kRate)), nullptr);
  EXPECT_EQ(slots.fading(), echo);
  EXPECT_EQ(slots.take_finished(), nullptr);
  // A third effect retires the one that was fading at once.
  std::unique_ptr<Effect> retired = slots.set(nullptr);
  EXPECT_EQ(retired.get(), echo);
  EXPECT_EQ(slots.current(), nullptr);
  EXPECT_STREQ(slots.fading()->name().data(), "crush");
}

TEST(EffectSlots, ReplacedEchoIsCutWithinTensOfMilliseconds) {
  EffectSlots slots;
  (void)slots.set(make_effect("echo", kRate));
  slots.set_params(1, 0.5f, 0.5f);
  test::Stereo warm = test::render(slots, test::silence(kRate / 2));  // let delay and wet settle
  test::Stereo out = test::render(slots, test::impulse(kRate));
  const float first = out[2 * 24000];  // one beat later
  EXPECT_NEAR(first, 1.0f, 0.01f);

  (void)slots.set(nullptr);  // the echo fades out; no current effect
  std::size_t finished_at = 0;
  test::Stereo tail = test::silence(kRate);
  for (std::size_t off = 0; off < kRate; off += 128) {
    slots.process(tail.data() + 2 * off, 128);
    if (!finished_at && slots.take_finished()) finished_at = off + 128;
  }
  // The repeat due 0.5 s after the cut is gone (it would be 0.75).
  EXPECT_LT(std::fabs(tail[2 * 24000]), 1e-3f);
  EXPECT_GT(finished_at, kRate / 20);  // the glide takes its time ...
  EXPECT_LT(finished_at, kRate / 4);   // ... but ends within 250 ms
  EXPECT_EQ(slots.fading(), nullptr);
}

TEST(EffectSlots, DryGainComesFromTheFadingEffectWithoutACurrentOne) {
  EffectSlots slots;
  (void)slots.set(make_effect("crush", kRate));
  slots.set_params(1, 1, 0.5f);  // dry 0, wet 0.8 at 4 steps
  test::render(slots, test::silence(kRate / 2));
  (void)slots.set(nullptr);
  test::Stereo dc(2 * 128, 0.3f);
  slots.process(dc.data(), 1);
  // First frame of the fade: dry ~0, wet ~0.8 * 0.25.
  EXPECT_NEAR(dc[0], 0.2f, 0.01f);
  test::Stereo later(2 * kRate / 2, 0.3f);
  later = test::render(slots, later);
  EXPECT_NEAR(later[later.size() - 2], 0.3f, 1e-3f);  // back to dry
}

}  // namespace
}  // namespace morvink::fx
