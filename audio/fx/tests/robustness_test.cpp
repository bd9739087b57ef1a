// Silence, huge and non-finite numbers: no NaN, no infinity, no denormal
// ever comes out of an effect or the strip, and nothing sticks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/fx/fx.hpp"
#include "audio/fx/tests/fx_test_util.hpp"

namespace morvink::fx {
namespace {

using test::Stereo;

// A low rate keeps these long renders quick; every constant scales with it.
constexpr std::uint32_t kRate = 16000;
constexpr float kInf = std::numeric_limits<float>::infinity();
const char* const kNames[] = {"echo",   "pingpong", "reverb", "flanger", "phaser", "vibrato", "crush",
                              "slicer", "blast",    "kick",   "clap",    "blower", "sweep"};

// Every sample finite, none subnormal, all below `limit`.
::testing::AssertionResult sane(const Stereo& s, float limit) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!std::isfinite(s[i])) return ::testing::AssertionFailure() << "non-finite at " << i;
    if (std::fpclassify(s[i]) == FP_SUBNORMAL) return ::testing::AssertionFailure() << "denormal at " << i;
    if (std::fabs(s[i]) > limit) return ::testing::AssertionFailure() << s[i] << " at " << i;
  }
  return ::testing::AssertionSuccess();
}

// A burst of music-like noise, a long silence, then the pad released to
// power 0: the tails decay without turning denormal, and the glides toward
// zero land on it.
TEST(Robustness, SilenceAfterABurstStaysNormal) {
  for (const char* name : kNames) {
    EffectSlots slots;
    (void)slots.set(make_effect(name, kRate));
    slots.set_params(1, 0.7f, 0.05f);  // echoes every 75 ms, feedback 0.75
    slots.hit(0);
    EXPECT_TRUE(sane(test::render(slots, test::noise(kRate)), 100)) << name;
    // Twenty seconds take the echo tails through 1e-20 and beyond.
    EXPECT_TRUE(sane(test::render(slots, test::silence(20 * kRate)), 100)) << name;
    slots.set_params(0, 0.7f, 0.05f);
    const Stereo tail = test::render(slots, test::silence(4 * kRate));
    EXPECT_TRUE(sane(tail, 100)) << name;
    EXPECT_EQ(slots.current()->wet_level(), 0.0f) << name;
    EXPECT_EQ(tail[tail.size() - 1], 0.0f) << name;
  }
}

TEST(Robustness, HugeAndNonFiniteSamples) {
  for (const char* name : kNames) {
    DeckStrip strip(kRate);
    StripMix mix;
    mix.trim = 1000;
    mix.low_db = 48;
    strip.set_mix(mix);
    (void)strip.effects().set(make_effect(name, kRate));
    strip.effects().set_params(1, 0.9f, 0.1f);
    Stereo in = test::noise(2 * kRate);
    const float bad[] = {std::nanf(""), kInf, -kInf, 3.4e38f, -1e30f, 1e20f};
    for (std::size_t i = 0; i < in.size(); i += 331) in[i] = bad[(i / 331) % 6];
    for (std::size_t off = 0; off < 2 * kRate; off += 128) strip.process_block(in.data() + 2 * off, 128);
    EXPECT_TRUE(sane(in, 1e30f)) << name;
  }
}

TEST(Robustness, HugeAndNonFiniteParameters) {
  const float params[][3] = {
      {kInf, kInf, kInf},      {-kInf, -kInf, -kInf}, {std::nanf(""), 1e30f, 0},
      {1e30f, -1e30f, 1e-30f}, {2, 1.5f, -1},         {1e6f, 0.5f, 1e30f},
  };
  for (const char* name : kNames) {
    for (const auto& p : params) {
      EffectSlots slots;
      (void)slots.set(make_effect(name, kRate));
      slots.set_params(p[0], p[1], p[2]);
      slots.hit(p[2]);
      slots.hit(std::nanf(""));
      slots.hit(kInf);
      const Stereo out = test::render(slots, test::noise(kRate));
      // The echoes keep decaying even with the pad pushed far past its end.
      EXPECT_TRUE(sane(out, 1e7f)) << name << " " << p[0] << " " << p[1] << " " << p[2];
    }
  }
}

}  // namespace
}  // namespace morvink::fx
