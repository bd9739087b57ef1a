// Each effect's defining behaviour, measured on rendered audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/fx/fx.hpp"
#include "audio/fx/tests/fx_test_util.hpp"

namespace morvink::fx {
namespace {

using test::Stereo;

constexpr std::uint32_t kRate = 48000;
const char* const kNames[] = {"echo",   "pingpong", "reverb", "flanger", "phaser", "vibrato", "crush",
                              "slicer", "blast",    "kick",   "clap",    "blower", "sweep"};

std::unique_ptr<Effect> make(const char* name, float power, float x, float beat, std::uint32_t rate = kRate) {
  auto fx = make_effect(name, rate);
  fx->set_params(power, x, beat);
  return fx;
}

// Renders `seconds` of silence so that smoothed parameters settle.
void settle(Effect& fx, double seconds = 0.5) {
  const Stereo s = test::silence(static_cast<std::size_t>(seconds * fx.rate()));
  test::render_wet(fx, s);
}

// Largest |sample| of channel `ch` in frames [from, to) and where it is.
std::pair<std::size_t, float> peak(const Stereo& s, int ch, std::size_t from, std::size_t to) {
  std::size_t at = from;
  float best = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (std::fabs(s[2 * i + ch]) > best) {
      best = std::fabs(s[2 * i + ch]);
      at = i;
    }
  }
  return {at, best};
}

TEST(MakeEffect, NamesAndKinds) {
  const std::pair<const char*, EffectKind> known[] = {
      {"echo", EffectKind::kEcho},       {"pingpong", EffectKind::kPingPong}, {"reverb", EffectKind::kReverb},
      {"flanger", EffectKind::kFlanger}, {"phaser", EffectKind::kPhaser},     {"vibrato", EffectKind::kVibrato},
      {"crush", EffectKind::kCrush},     {"slicer", EffectKind::kSlicer},     {"blast", EffectKind::kBlast},
      {"kick", EffectKind::kHits},       {"clap", EffectKind::kHits},         {"blower", EffectKind::kBlower},
      {"sweep", EffectKind::kSweep},
  };
  for (const auto& [name, kind] : known) {
    auto fx = make_effect(name, 44100);
    ASSERT_NE(fx, nullptr) << name;
    EXPECT_EQ(fx->kind(), kind) << name;
    EXPECT_EQ(fx->name(), name);
    EXPECT_EQ(fx->rate(), 44100u);
  }
  // The deck-side effects are made by the deck's transport, not here.
  for (const char* name :
       {"roll", "brake", "reverse", "masher", "looper", "pitcher", "speed", "", "Echo", "echo ", "ECHO"}) {
    EXPECT_EQ(make_effect(name, 48000), nullptr) << name;
  }
  EXPECT_EQ(make_effect(std::string("echo\0", 5), 48000), nullptr);
  EXPECT_EQ(make_effect("echo", 0), nullptr);
}

// A new effect, or one at power 0, leaves the deck exactly as it was.
TEST(Effects, DryAtPowerZeroAndBeforeAnyParameters) {
  const Stereo in = test::noise(kRate / 4);
  for (const char* name : kNames) {
    for (bool params : {false, true}) {
      EffectSlots slots;
      (void)slots.set(make_effect(name, kRate));
      if (params) slots.set_params(0, 0.7f, 0.5f);
      const Stereo out = test::render(slots, in);
      float worst = 0;
      for (std::size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::fabs(out[i] - in[i]));
      EXPECT_EQ(worst, 0.0f) << name << (params ? " at power 0" : " without parameters");
    }
  }
}

TEST(Echo, RepeatTimeAndDecay) {
  struct Case {
    float power, x, beat;
    std::size_t delay;  // frames
    float feedback;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, 24000, 0.475f},  // one beat
      {0.5f, 0.0f, 0.5f, 6000, 0.475f},   // a quarter beat
      {0.5f, 1.0f, 0.5f, 48000, 0.475f},  // two beats (index 6 clamps to 5)
      {1.0f, 0.4f, 0.4f, 14400, 0.75f},   // 0.75 beat
      {1.0f, 0.3f, 0.4f, 9600, 0.75f},    // half a beat
      {0.0f, 0.5f, 0.5f, 24000, 0.2f},    // silent: wet 0
  };
  for (const Case& c : cases) {
    auto fx = make("echo", c.power, c.x, c.beat);
    settle(*fx);
    const Stereo wet = test::render_wet(*fx, test::impulse(3 * c.delay + 100));
    for (int k = 1; k <= 3; ++k) {
      const float want = c.power * std::pow(c.feedback, static_cast<float>(k - 1));
      const auto [at, v] = peak(wet, 1, k * c.delay - 50, k * c.delay + 50);
      EXPECT_NEAR(v, want, 1e-3f) << "x " << c.x << " repeat " << k;
      if (c.power > 0) { EXPECT_EQ(at, k * c.delay) << "x " << c.x << " repeat " << k; }
    }
    EXPECT_LT(peak(wet, 0, 1, c.delay - 50).second, 1e-6f);  // nothing before the first repeat
  }
}

TEST(PingPong, AlternatesSidesAsMonoSums) {
  auto fx = make("pingpong", 1.0f, 0.5f, 0.1f);  // repeats every 4800 frames, feedback 0.7
  settle(*fx);
  const std::size_t d = 4800;
  const Stereo wet = test::render_wet(*fx, test::impulse(5 * d, 0.6f, 0.4f));
  struct Expect {
    std::size_t at;
    float left, right;
  };
  const Expect expect[] = {{d, 1.0f, 0}, {2 * d, 0, 1.0f}, {3 * d, 0.7f, 0}, {4 * d, 0, 0.7f}};
  for (const Expect& e : expect) {
    EXPECT_NEAR(wet[2 * e.at], e.left, 1e-3f) << e.at;
    EXPECT_NEAR(wet[2 * e.at + 1], e.right, 1e-3f) << e.at;
  }
}

TEST(Crush, QuantisesToPowerOfTwoSteps) {
  struct Case {
    float x, in, out;  // out = 0.8 * round(in * steps) / steps at power 1
  };
  const Case cases[] = {
      {1.0f, 0.3f, 0.8f * 0.25f},    // 4 steps
      {1.0f, 0.125f, 0.8f * 0.25f},  // halves round away from zero
      {1.0f, -0.125f, -0.8f * 0.25f},  {1.0f, 0.1f, 0.0f}, {0.0f, 0.3f, 0.8f * 77 / 256.0f},  // 256 steps
      {0.5f, 0.3f, 0.8f * 10 / 32.0f},                                                        // 32 steps
  };
  for (const Case& c : cases) {
    EffectSlots slots;
    (void)slots.set(make("crush", 1, c.x, 0.5f));
    const Stereo out = test::render(slots, Stereo(2 * kRate / 2, c.in));
    EXPECT_NEAR(out.back(), c.out, 1e-5f) << "x " << c.x << " in " << c.in;  // dry 0
  }
}

TEST(Slicer, GatesHalfOfEachSlice) {
  struct Case {
    float x;
    double slice_beats;
  };
  const Case cases[] = {{1.0f, 0.125}, {0.6f, 0.25}, {0.4f, 0.5}, {0.25f, 1.0}, {0.0f, 1.0}};
  const float beat = 0.25f;
  for (const Case& c : cases) {
    EffectSlots slots;
    (void)slots.set(make("slicer", 1, c.x, beat));
    Stereo warm(2 * kRate / 2, 1.0f);
    test::render(slots, warm);
    const Stereo out = test::render(slots, Stereo(2 * kRate * 2, 1.0f));
    std::vector<std::size_t> edges;
    std::size_t open = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
      const float v = out[2 * i];
      ASSERT_TRUE(std::fabs(v) < 1e-3f || std::fabs(v - 1) < 1e-3f) << v;  // full or silent
      if (v > 0.5f) ++open;
      if (i && (out[2 * i - 2] > 0.5f) != (v > 0.5f)) edges.push_back(i);
    }
    const double half = c.slice_beats * beat * kRate / 2;
    ASSERT_GE(edges.size(), 3u) << c.x;
    for (std::size_t k = 1; k < edges.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(edges[k] - edges[k - 1]), half, 2.0) << "x " << c.x;
    }
    EXPECT_NEAR(static_cast<double>(open) / (out.size() / 2), 0.5, 0.1) << c.x;
  }
}

// Frame index of the first sample above `threshold`.
std::size_t onset(const Stereo& s, float threshold = 1e-4f) {
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    if (std::fabs(s[2 * i]) > threshold) return i;
  }
  return s.size();
}

TEST(Hits, SoundAtTheScheduledTime) {
  struct Case {
    const char* name;
    float x, seconds;
    std::vector<std::size_t> onsets;  // frames; the kick starts at sin(0)
    double length;                    // seconds each hit lasts
  };
  const Case cases[] = {
      {"kick", 0.0f, 0.1f, {4801}, 0.25},        {"clap", 0.0f, 0.1f, {4800}, 0.2},
      {"kick", 1.0f, 0.0f, {1, 24001}, 0.25},                                       // double: half a beat later
      {"clap", 0.9f, 0.05f, {2400, 26400}, 0.2}, {"kick", 0.0f, -1.0f, {1}, 0.25},  // past times sound at once
  };
  for (const Case& c : cases) {
    auto fx = make(c.name, 1, c.x, 1.0f);
    settle(*fx);
    fx->hit(c.seconds);
    Stereo wet = test::render_wet(*fx, test::silence(kRate));
    for (std::size_t at : c.onsets) {
      EXPECT_EQ(onset(wet), at) << c.name << " " << c.seconds;
      EXPECT_EQ(wet[2 * at], wet[2 * at + 1]);  // mono
      // Silent once the hit is over (the clap's band-pass rings a little).
      const std::size_t end = at + static_cast<std::size_t>((c.length + 0.02) * kRate);
      if (&at == &c.onsets.back()) { EXPECT_LT(peak(wet, 0, end, wet.size() / 2).second, 1e-4f) << c.name; }
      std::fill(wet.begin(), wet.begin() + 2 * (at + static_cast<std::size_t>(c.length * kRate) + 1000), 0.0f);
    }
  }
}

TEST(Hits, KickFallsFrom150To45Hz) {
  auto fx = make("kick", 1, 0, 0.5f);
  settle(*fx);
  fx->hit(0);
  const Stereo wet = test::render_wet(*fx, test::silence(kRate / 4));
  std::vector<double> crossings;
  for (std::size_t i = 1; i < wet.size() / 2; ++i) {
    if ((wet[2 * i - 2] < 0) != (wet[2 * i] < 0)) crossings.push_back(static_cast<double>(i) / kRate);
  }
  ASSERT_GE(crossings.size(), 6u);
  const double first_hz = 1.0 / (2 * (crossings[1] - crossings[0]));
  const double last_hz = 1.0 / (2 * (crossings.back() - crossings[crossings.size() - 2]));
  EXPECT_NEAR(first_hz, 140, 12);  // starts near 150 Hz and falling
  EXPECT_NEAR(last_hz, 45, 1.5);
}

TEST(Hits, EightSlotsAndTheNinthHitIsDropped) {
  auto one = make("kick", 1, 0, 0.5f);
  auto many = make("kick", 1, 0, 0.5f);
  settle(*one);
  settle(*many);
  one->hit(0.01f);
  for (int i = 0; i < 9; ++i) many->hit(0.01f);
  const Stereo a = test::render_wet(*one, test::silence(kRate / 2));
  const Stereo b = test::render_wet(*many, test::silence(kRate / 2));
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], 8 * a[i], 1e-5f) << i;
  // The slots free up once the kicks have ended.
  many->hit(0);
  const Stereo c = test::render_wet(*many, test::silence(kRate / 10));
  EXPECT_GT(peak(c, 0, 0, kRate / 10).second, 0.1f);
}

TEST(Hits, OnlyTheHitKindTakesHits) {
  for (const char* name : {"echo", "crush", "sweep"}) {
    auto fx = make(name, 1, 0, 0.5f);
    fx->hit(0);  // ignored
    const Stereo wet = test::render_wet(*fx, test::silence(kRate / 10));
    EXPECT_EQ(peak(wet, 0, 0, kRate / 10).second, 0.0f) << name;
  }
}

TEST(Sweep, LowPassBelowTheMiddleHighPassFromIt) {
  struct Case {
    float x;
    double hz, expect_db, tol_db;  // tol_db < 0: at most expect_db
  };
  const Case cases[] = {
      {0.499f, 1000, 0.0, 0.3},                            // low-pass near 19.5 kHz: open
      {0.499f, 15000, 1.8, 0.4},                           // below its 6 dB resonance
      {0.5f, 1000, 0.0, 0.3},                              // high-pass at 60 Hz: open
      {0.5f, 30, -6.0, -1},      {0.0f, 1000, -25.0, -1},  // low-pass at 150 Hz
      {0.0f, 100, 2.0, 2.0},                               // below the resonant corner
      {1.0f, 1000, -25.0, -1},                             // high-pass at 6 kHz
      {1.0f, 12000, 1.4, 0.4},
  };
  for (const Case& c : cases) {
    auto fx = make("sweep", 1, c.x, 0.5f);
    settle(*fx);
    const double g =
        test::sine_gain_db([&](float* lr, std::size_t n) { fx->process(lr, lr, nullptr, n); }, c.hz, kRate);
    if (c.tol_db < 0) {
      EXPECT_LT(g, c.expect_db) << "x " << c.x << " at " << c.hz;
    } else {
      EXPECT_NEAR(g, c.expect_db, c.tol_db) << "x " << c.x << " at " << c.hz;
    }
  }
}

// Band-limited noise sources: most energy near their centre.
TEST(NoiseEffects, BlastAndBlowerBands) {
  struct Case {
    const char* name;
    float x;
    double in_lo, in_hi, out_lo, out_hi;  // band with the energy, band without
  };
  const Case cases[] = {
      {"blast", 0.0f, 200, 450, 3000, 6000},    // band-pass at 300 Hz
      {"blast", 1.0f, 9000, 15000, 500, 2000},  // band-pass at 12 kHz
      {"blower", 0.5f, 100, 1200, 4000, 8000},  // resonant low-pass near 900 Hz
  };
  for (const Case& c : cases) {
    auto fx = make(c.name, 1, c.x, 0.5f);
    settle(*fx);
    const Stereo wet = test::render_wet(*fx, test::silence(kRate / 2));
    EXPECT_EQ(wet[0], wet[1]);
    const double in = test::band_power(wet, 0, c.in_lo, c.in_hi, kRate);
    const double out = test::band_power(wet, 0, c.out_lo, c.out_hi, kRate);
    EXPECT_GT(10 * std::log10(in / out), 15.0) << c.name << " x " << c.x;
  }
}

TEST(NoiseEffects, LevelsFollowPower) {
  // blast: wet 0.35 power^2; blower: wet 0.4 power, dry 1 - 0.7 power.
  auto rms_of = [](const char* name, float power) {
    auto fx = make(name, power, 0.5f, 0.5f);
    settle(*fx);
    const Stereo wet = test::render_wet(*fx, test::silence(kRate));
    return test::rms(wet, 0, 0, kRate);
  };
  EXPECT_NEAR(rms_of("blast", 0.5f) / rms_of("blast", 1.0f), 0.25, 0.02);
  EXPECT_NEAR(rms_of("blower", 0.5f) / rms_of("blower", 1.0f), 0.5, 0.04);
  auto blower = make("blower", 1, 0.5f, 0.5f);
  settle(*blower);
  EXPECT_NEAR(blower->process(0, 0).dry, 0.3f, 1e-4f);
}

TEST(Flanger, FeedbackCombAroundFourMilliseconds) {
  auto fx = make("flanger", 1, 0, 0.5f);
  const Stereo wet = test::render_wet(*fx, test::impulse(kRate / 20));
  // The LFO starts at phase 0, so the first tap is at 4 ms, the next one
  // twice as far with 0.6 of the level (wet glides in from 0 meanwhile).
  const auto [t1, v1] = peak(wet, 0, 1, 300);
  const auto [t2, v2] = peak(wet, 0, 300, 500);
  EXPECT_NEAR(static_cast<double>(t1), 0.004 * kRate, 2.0);
  EXPECT_NEAR(static_cast<double>(t2), 2.0 * t1, 3.0);
  EXPECT_GT(v2 / v1, 0.6f);  // 0.6 of the tap, times the wet level rising
  EXPECT_LT(v2 / v1, 0.6f * 3.0f);
}

TEST(Vibrato, ModulatesPitchAroundEightMilliseconds) {
  // x 0: 2 Hz; power 1: depth 4.5 ms, wet 1, dry 0. A 1 kHz tone swings by
  // 2 pi * 2 Hz * 4.5 ms = 5.7 % in frequency.
  auto fx = make("vibrato", 1, 0, 0.5f);
  settle(*fx, 0.2);
  const Stereo wet = test::render_wet(*fx, test::sine(1000, kRate, 2 * kRate));
  double lo = 1e9, hi = 0;
  std::size_t last = 0;
  for (std::size_t i = 1; i < wet.size() / 2; ++i) {
    if (wet[2 * i - 2] < 0 && wet[2 * i] >= 0) {
      if (last) {
        const double hz = kRate / static_cast<double>(i - last);
        lo = std::min(lo, hz);
        hi = std::max(hi, hz);
      }
      last = i;
    }
  }
  EXPECT_NEAR(hi, 1057, 25);
  EXPECT_NEAR(lo, 946, 25);
  EXPECT_NEAR(fx->process(0, 0).dry, 0.0f, 1e-4f);
}

TEST(Phaser, AllPassWetWithMovingNotchesInTheMix) {
  auto fx = make("phaser", 1, 1, 0.5f);  // LFO 4 Hz
  settle(*fx);
  // The wet path alone is an all-pass chain: no change of level.
  const Stereo in = test::sine(700, kRate, kRate);
  const Stereo wet = test::render_wet(*fx, in);
  EXPECT_NEAR(test::db(test::rms(wet, 0, kRate / 4, kRate) / test::rms(in, 0, kRate / 4, kRate)), 0.0, 0.3);
  // Mixed with the dry signal the sum comes and goes as the notches sweep.
  EffectSlots slots;
  (void)slots.set(make("phaser", 1, 1, 0.5f));
  const Stereo mixed = test::render(slots, in);
  double lo = 1e9, hi = 0;
  for (std::size_t from = kRate / 4; from + 240 < kRate; from += 240) {
    const double r = test::rms(mixed, 0, from, from + 240) / (0.5 / std::sqrt(2.0));
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_LT(lo, 0.5);
  EXPECT_GT(hi, 1.7);
}

TEST(Effects, NaNParametersKeepThePreviousOnes) {
  auto fx = make("echo", 0.5f, 0.5f, 0.5f);
  fx->set_params(std::nanf(""), std::nanf(""), std::nanf(""));
  settle(*fx);
  const Stereo wet = test::render_wet(*fx, test::impulse(25000));
  EXPECT_NEAR(wet[2 * 24000], 0.5f, 1e-3f);
}

}  // namespace
}  // namespace morvink::fx
