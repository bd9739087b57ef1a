// Deck playback measured as a listener would: pitch, level, position and
// timing of what the mixer renders, with no device and no thread.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/tests/audio_rig.hpp"

namespace morvink::audio::test {
namespace {

std::span<const float> window(const std::vector<float>& x, double from_s, double to_s, double rate) {
  size_t a = static_cast<size_t>(from_s * rate), b = static_cast<size_t>(to_s * rate);
  return std::span<const float>(x).subspan(a, b - a);
}

TEST(DeckPlayback, TrackAtItsOwnRateKeepsPitchAndPosition) {
  Rig rig(48000);
  rig.unity();
  rig.send(cmd::Attach{tone_track(1000, 44100, 3), 0, 1});
  rig.send(cmd::Play{0, 2});
  auto left = channel(rig.render(48000));
  EXPECT_NEAR(dominant_frequency(window(left, 0.5, 1.0, 48000), 48000, 950, 1100), 1000.0, 0.5);
  EXPECT_NEAR(tone_level(window(left, 0.5, 1.0, 48000), 1000, 48000), 0.5, 0.02);
  // One second of output is one second of the song (to within a frame).
  EXPECT_NEAR(rig.voice(0).position() / 44100.0, 1.0, 2.0 / 44100);
  EXPECT_FALSE(rig.voice(0).key_lock_active());
}

struct RateCase {
  const char* name;
  uint32_t track_rate;
  double rate;
  bool key_lock;
  double semitones;
  double expect_hz;
  bool stretcher;
};

class DeckRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DeckRate, PitchFollowsOrKeepsTheKey) {
  const RateCase& c = GetParam();
  Rig rig(48000);
  rig.unity();
  rig.send(cmd::Rate{0, c.rate, c.key_lock});
  rig.send(cmd::Pitch{0, c.semitones});
  rig.send(cmd::Attach{tone_track(1000, c.track_rate, 4), 0, 1});
  rig.send(cmd::Play{0, 2});
  auto left = channel(rig.render(72000));
  auto tail = window(left, 0.7, 1.5, 48000);
  double hz = median_over_windows(tail, 4096, [&](std::span<const float> w) {
    return dominant_frequency(w, 48000, c.expect_hz * 0.9, c.expect_hz * 1.1);
  });
  EXPECT_NEAR(hz, c.expect_hz, c.expect_hz * 0.002);
  // The stretcher keeps the level of a steady tone.
  double level =
      median_over_windows(tail, 4096, [&](std::span<const float> w) { return tone_level(w, c.expect_hz, 48000); });
  EXPECT_NEAR(level, 0.5, 0.06);
  EXPECT_EQ(rig.voice(0).key_lock_active(), c.stretcher);
  // The song advances at the speed factor either way.
  EXPECT_NEAR(rig.voice(0).position() / c.track_rate, 1.5 * c.rate, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeckRate,
    ::testing::Values(RateCase{"plain_faster", 48000, 1.05, false, 0, 1050, false},
                      RateCase{"keylock_faster", 48000, 1.05, true, 0, 1000, true},
                      RateCase{"keylock_slower", 48000, 0.92, true, 0, 1000, true},
                      RateCase{"octave_up", 48000, 1.0, true, 12, 2000, true},
                      RateCase{"octave_up_without_keylock_wish", 48000, 1.0, false, 12, 2000, true},
                      RateCase{"converted_keylock_faster", 44100, 1.05, true, 0, 1000, true},
                      RateCase{"converted_fifth_down", 44100, 1.0, true, -7, 1000 * std::exp2(-7.0 / 12), true},
                      RateCase{"unity_keylock_reads_direct", 48000, 1.0, true, 0, 1000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckPlayback, KeyLockStaysHalfASecondAfterReturningToUnity) {
  Rig rig;
  rig.unity();
  rig.send(cmd::Rate{0, 1.05, true});
  rig.send(cmd::Attach{tone_track(1000, 48000, 4), 0, 1});
  rig.send(cmd::Play{0, 2});
  rig.render(24000);
  ASSERT_TRUE(rig.voice(0).key_lock_active());
  // The tempo fader glides back to 1 in small steps (each within the
  // "settled" tolerance, as a fader moves).
  for (double r = 1.04; r > 1.0; r -= 0.01) {
    rig.send(cmd::Rate{0, r, true});
    rig.render(1280);
    ASSERT_TRUE(rig.voice(0).key_lock_active()) << r;
  }
  rig.send(cmd::Rate{0, 1.0, true});
  rig.render(12000);  // 0.25 s
  EXPECT_TRUE(rig.voice(0).key_lock_active());
  rig.render(14400);  // past 0.5 s
  EXPECT_FALSE(rig.voice(0).key_lock_active());
}

TEST(DeckPlayback, KeyLockCompensatesTheStretcherDelay) {
  // A click one second into the song must leave at 1 / rate seconds, with
  // or without the stretcher.
  for (bool key_lock : {false, true}) {
    Rig rig;
    rig.unity();
    rig.send(cmd::Rate{0, 1.05, key_lock});
    auto track = make_track(48000, 3, [](size_t i, uint32_t) { return (i >= 48000 && i < 48048) ? 0.9 : 0.0; });
    rig.send(cmd::Attach{track, 0, 1});
    rig.send(cmd::Play{0, 2});
    auto left = channel(rig.render(72000));
    size_t at = 0;
    float best = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      if (std::abs(left[i]) > best) {
        best = std::abs(left[i]);
        at = i;
      }
    }
    EXPECT_GT(best, 0.2f);
    EXPECT_NEAR(static_cast<double>(at) / 48000.0, 1.0 / 1.05, 0.006) << "key lock " << key_lock;
  }
}

struct StopCase {
  double stop_time;
  double after;
  double expect_velocity;
  double tolerance;
};

TEST(DeckPlayback, PauseGlidesWithTheStopTime) {
  for (const StopCase& c : {StopCase{1.0, 1.0, std::exp(-4.8), 0.0008}, StopCase{1.0, 0.25, std::exp(-1.2), 0.01},
                            StopCase{0.0, 1.0 / 48000, 0.0, 0.0}, StopCase{2.0, 3.0, 0.0, 0.0}}) {
    Rig rig;
    rig.unity();
    rig.send(cmd::StopTime{0, c.stop_time});
    rig.send(cmd::Attach{tone_track(500, 48000, 10), 0, 1});
    rig.send(cmd::Play{0, 2});
    rig.render(4800);
    EXPECT_DOUBLE_EQ(rig.voice(0).velocity(), 1.0) << "a playing deck is at full speed at once";
    rig.send(cmd::Pause{0, 3});
    auto out = rig.render(static_cast<size_t>(std::lround(c.after * 48000)));
    EXPECT_NEAR(rig.voice(0).velocity(), c.expect_velocity, c.tolerance) << "stop time " << c.stop_time;
    if (c.expect_velocity == 0.0) {
      rig.render(4800);  // the strip's filters ring out
      EXPECT_LT(peak(rig.render(960)), 0.01f) << "a stopped deck is silent";
    }
  }
}

TEST(DeckPlayback, PlayStartsAtFullSpeedAndSeeksFadeIn) {
  Rig rig;
  rig.unity();
  // 6 kHz: eight samples a cycle, so the peak of every 8-sample window is
  // the envelope.
  rig.send(cmd::Attach{tone_track(6000, 48000, 5), 0, 1});
  rig.send(cmd::Seek{0, 1.0, 2});
  rig.send(cmd::Play{0, 3});
  auto out = channel(rig.render(960));
  EXPECT_DOUBLE_EQ(rig.voice(0).velocity(), 1.0);
  auto envelope = [&](size_t at) { return peak(std::span<const float>(out).subspan(at - 4, 8)); };
  // 4 ms fade-in after the seek: half way at 2 ms, full from 4 ms.
  EXPECT_NEAR(envelope(96), 0.25f, 0.03f);
  EXPECT_NEAR(envelope(400), 0.5f, 0.02f);
  // A seek while paused leaves the deck silent and still.
  rig.send(cmd::StopTime{0, 0});
  rig.send(cmd::Pause{0, 4});
  rig.render(256);
  rig.send(cmd::Seek{0, 2.0, 5});
  auto quiet = rig.render(4800);
  EXPECT_LT(peak(quiet), 0.01f);
  EXPECT_DOUBLE_EQ(rig.voice(0).position(), 96000.0);
}

// A play cued on the other deck's song starts on the frame that deck's
// renderer reaches the place, at once when it has passed it, and after two
// seconds when that deck stands; a pause before then cancels it.
TEST(DeckPlayback, CuedPlayStartsWhenTheOtherDeckGetsThere) {
  struct Case {
    const char* name;
    bool cue_deck_plays;
    double cue_deck_rate;
    double cue_at;
    bool paused_after;
    size_t expect_start;  // frames; SIZE_MAX: silent
  } cases[] = {
      {"the other deck gets there", true, 1.0, 1.25, false, 12000},
      {"faster", true, 1.5, 1.25, false, 8000},
      {"already passed", true, 1.0, 0.5, false, 0},
      {"the other deck stands", false, 1.0, 1.25, false, 96000},
      {"paused before the start", true, 1.0, 1.25, true, SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.unity();
    rig.send(cmd::Attach{make_track(48000, 10, [](size_t, uint32_t) { return 0.0; }), 0, 1});
    rig.send(cmd::Attach{make_track(48000, 10, [](size_t, uint32_t) { return 0.5; }), 1, 1});
    rig.send(cmd::Rate{0, c.cue_deck_rate, false});
    rig.send(cmd::Seek{0, 1.0, 2});
    rig.send(cmd::Seek{1, 4.0, 2});
    if (c.cue_deck_plays) rig.send(cmd::Play{0, 3});
    rig.send(cmd::Play{1, 3, cmd::Cue{0, c.cue_at}});
    if (c.paused_after) {
      rig.render(256);
      rig.send(cmd::Pause{1, 4});
    }
    auto out = rig.render(100000);
    size_t start = SIZE_MAX;
    for (size_t i = 0; i < out.size() / 2 && start == SIZE_MAX; ++i)
      if (std::fabs(out[2 * i]) > 1e-4f) start = i;
    if (c.expect_start == SIZE_MAX) {
      EXPECT_EQ(start, SIZE_MAX);
      EXPECT_FALSE(rig.voice(1).playing());
    } else {
      EXPECT_EQ(start, c.expect_start);
      EXPECT_EQ(rig.voice(1).seq(), 3u) << "the play counts from its start";
    }
  }
}

TEST(DeckPlayback, LoopWrapsExactlyWithAndWithoutKeyLock) {
  for (bool key_lock : {false, true}) {
    Rig rig;
    rig.unity();
    rig.send(cmd::Rate{0, key_lock ? 1.05 : 1.0, true});
    rig.send(cmd::Attach{tone_track(700, 48000, 10), 0, 1});
    rig.send(cmd::Seek{0, 1.0, 2});
    rig.send(cmd::Loop{0, cmd::LoopBounds{1.0, 5.0}});
    rig.send(cmd::Play{0, 3});
    for (int i = 0; i < 60; ++i) {  // 12.8 s, more than three laps
      auto out = channel(rig.render(10240));
      double p = rig.voice(0).position();
      EXPECT_GE(p, 48000.0);
      EXPECT_LT(p, 240000.0 + 1024.0);
      if (i > 2) { EXPECT_GT(rms(out), 0.2) << "no gap at the wrap, lap block " << i; }
    }
    EXPECT_TRUE(rig.voice(0).playing());
    if (!key_lock) {
      // Direct reading moves by exactly one frame per frame (after the first
      // block's seek): the position is 48000 + (frames mod 192000).
      EXPECT_DOUBLE_EQ(rig.voice(0).position(), 48000.0 + std::fmod(60.0 * 10240.0, 192000.0));
    }
  }
}

TEST(DeckPlayback, TrackEndsOnceAndReverseHoldsAtTheStart) {
  Rig rig;
  rig.unity();
  rig.send(cmd::Attach{tone_track(400, 48000, 2), 0, 1});
  rig.send(cmd::Seek{0, 1.9, 7});
  rig.send(cmd::Play{0, 8});
  rig.render(9600);
  const Voice& v = rig.voice(0);
  EXPECT_FALSE(v.playing());
  EXPECT_EQ(v.ended_seq(), 8u);
  EXPECT_GE(v.position(), 96000.0 - 3.0);
  double stopped_at = v.position();
  auto after = rig.render(9600);
  EXPECT_LT(peak(std::span<const float>(after).subspan(9600)), 0.01f);
  EXPECT_DOUBLE_EQ(rig.voice(0).position(), stopped_at);

  // Backwards to the start: held at frame 1, still playing, no end event.
  rig.send(cmd::Seek{0, 0.2, 9});
  rig.send(cmd::Reverse{0, true});
  rig.send(cmd::Play{0, 10});
  rig.render(19200);
  EXPECT_DOUBLE_EQ(rig.voice(0).position(), 1.0);
  EXPECT_TRUE(rig.voice(0).playing());
  EXPECT_EQ(rig.voice(0).ended_seq(), 8u);
}

TEST(DeckPlayback, ReverseWithKeyLockReadsDirect) {
  Rig rig;
  rig.unity();
  rig.send(cmd::Rate{0, 1.05, true});
  rig.send(cmd::Attach{tone_track(1000, 48000, 4), 0, 1});
  rig.send(cmd::Seek{0, 3.0, 1});
  rig.send(cmd::Reverse{0, true});
  rig.send(cmd::Play{0, 2});
  auto left = channel(rig.render(24000));
  EXPECT_FALSE(rig.voice(0).key_lock_active());
  EXPECT_NEAR(dominant_frequency(window(left, 0.2, 0.5, 48000), 48000, 950, 1100), 1050, 1.0);
  EXPECT_NEAR(rig.voice(0).position(), 3.0 * 48000 - 1.05 * 24000, 2.0);
}

TEST(DeckPlayback, SincReaderRemovesWhatPlainInterpolationWouldAlias) {
  // An 18 kHz tone at twice the speed would land at 36 kHz, which folds to
  // 12 kHz at a 48 kHz rate.
  auto track = tone_track(18000, 48000, 2);
  Rig rig;
  rig.unity();
  rig.send(cmd::Rate{0, 2.0, false});
  rig.send(cmd::Attach{track, 0, 1});
  rig.send(cmd::Play{0, 2});
  auto left = channel(rig.render(24000));
  double alias = tone_level(window(left, 0.1, 0.45, 48000), 12000, 48000);

  // What reading every second sample would give.
  std::vector<float> plain;
  for (size_t i = 0; i + 1 < track->frames(); i += 2) plain.push_back(track->samples[2 * i] * track->scale);
  double plain_alias = tone_level(std::span<const float>(plain).subspan(4800, 16800), 12000, 48000);

  EXPECT_GT(plain_alias, 0.4);
  EXPECT_LT(alias, 0.5 * 0.001) << "alias at " << db(alias / 0.5) << " dB";

  // The pass band stays: 1 kHz at twice the speed is 2 kHz at full level.
  Rig low;
  low.unity();
  low.send(cmd::Rate{0, 2.0, false});
  low.send(cmd::Attach{tone_track(1000, 48000, 2), 0, 1});
  low.send(cmd::Play{0, 2});
  auto l2 = channel(low.render(24000));
  EXPECT_NEAR(tone_level(window(l2, 0.1, 0.45, 48000), 2000, 48000), 0.5, 0.01);
}

TEST(DeckPlayback, StemsAtUnitGainPlayTheMixBitForBit) {
  uint32_t r = 44100;
  auto part = [&](double f, double a) { return tone_track(f, r, 3, a); };
  auto stems = std::make_unique<StemSet>();
  stems->stems = {part(220, 0.1), part(330, 0.1), part(55, 0.1), part(880, 0.1)};
  auto mix = make_track(r, 3, [&](size_t i, uint32_t rr) {
    double t = static_cast<double>(i) / rr;
    return 0.1 * (std::sin(2 * std::numbers::pi * 220 * t) + std::sin(2 * std::numbers::pi * 330 * t) +
                  std::sin(2 * std::numbers::pi * 55 * t) + std::sin(2 * std::numbers::pi * 880 * t));
  });

  Rig plain, stemmed;
  for (Rig* rig : {&plain, &stemmed}) {
    rig->unity();
    rig->send(cmd::Attach{mix, 0, 1});
    rig->send(cmd::Play{0, 2});
  }
  plain.render(12000);
  stemmed.render(12000);
  stemmed.send(cmd::UseStems{mix, std::move(stems), 0});
  auto a = plain.render(24000);
  auto b = stemmed.render(24000);
  EXPECT_EQ(a, b) << "stems at unit gain must play the mix itself";
  EXPECT_DOUBLE_EQ(plain.voice(0).position(), stemmed.voice(0).position()) << "UseStems keeps the place exactly";

  // One gain a hair below 1 switches to summing the stems: nearly the same
  // sound, no longer the same samples.
  stemmed.send(cmd::StemGains{0, {0.999f, 1, 1, 1}});
  a = plain.render(4800);
  b = stemmed.render(4800);
  EXPECT_NE(a, b);
  double diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, static_cast<double>(std::abs(a[i] - b[i])));
  EXPECT_LT(diff, 0.002);

  // Vocals muted: the 220 Hz part is gone, the others stay.
  stemmed.send(cmd::StemGains{0, {0, 1, 1, 1}});
  stemmed.render(9600);
  auto muted = channel(stemmed.render(24000));
  EXPECT_LT(tone_level(muted, 220, 48000), 0.002);
  EXPECT_NEAR(tone_level(muted, 330, 48000), 0.1, 0.01);
}

TEST(DeckPlayback, ScrubJumpsOrDrivesAndFlingsOnRelease) {
  Rig rig;
  rig.unity();
  rig.send(cmd::Attach{tone_track(300, 48000, 20), 0, 1});
  rig.send(cmd::Seek{0, 5.0, 1});
  rig.render(256);
  // Far away: jump there at rest.
  rig.send(cmd::ScrubStart{0, 8.0});
  rig.render(256);
  EXPECT_NEAR(rig.voice(0).position(), 8.0 * 48000, 2000);
  // Drag forward at three times normal speed for 0.2 s, then let go.
  double t = 8.0;
  for (int i = 0; i < 40; ++i) {
    t += 3.0 * 256 / 48000.0;
    rig.send(cmd::ScrubMove{0, t});
    rig.render(256);
  }
  rig.send(cmd::ScrubEnd{0, 2});
  rig.render(128);
  EXPECT_GT(rig.voice(0).velocity(), 1.5) << "the fling keeps the drag speed";
  // Paused: it coasts to rest.
  rig.render(144000);
  EXPECT_EQ(rig.voice(0).velocity(), 0.0);

  // Near the position (within a quarter second): no jump.
  double before = rig.voice(0).position();
  rig.send(cmd::ScrubStart{0, before / 48000 + 0.1});
  rig.render(1);
  EXPECT_NEAR(rig.voice(0).position(), before, 10);
}

TEST(DeckPlayback, HeadsetCarriesTheCueBusAtItsStartLevels) {
  Rig rig;
  rig.send(cmd::Mix{0, 1, 0, 0, 0, 20000, 10, 1});
  rig.send(cmd::CueSend{0, 1.0});
  rig.send(cmd::Output{0, 0.0});  // nothing of the deck on the master
  rig.send(cmd::Attach{tone_track(1000, 48000, 2), 0, 1});
  rig.send(cmd::Play{0, 2});
  std::vector<float> headset;
  auto master = rig.render(24000, &headset);
  auto hs = channel(headset);
  EXPECT_NEAR(tone_level(std::span<const float>(hs).subspan(4800), 1000, 48000), 0.5 * 0.64, 0.01);
  EXPECT_LT(peak(std::span<const float>(master).subspan(9600)), 1e-4f);
}

struct LimiterCase {
  float level;
  bool on;
  float expect;
};

TEST(MasterSection, LimiterSettlesWhereItsCurveSays) {
  // A constant on the sampler's master bus reaches the limiter unfiltered.
  auto expect_on = [](float level) {
    float over = std::max(20.0f * std::log10(level) + 1.5f, 0.0f);
    return level * std::pow(10.0f, -0.95f * over / 20.0f);
  };
  for (const LimiterCase& c :
       {LimiterCase{1.0f, true, std::pow(10.0f, -1.425f / 20)}, LimiterCase{1.0f, false, 1.0f},
        LimiterCase{0.5f, true, 0.5f}, LimiterCase{2.0f, true, expect_on(2.0f)}, LimiterCase{2.0f, false, 2.0f}}) {
    Rig rig;
    auto pad = std::make_shared<PadSample>();
    pad->rate = 48000;
    pad->samples.assign(2 * 48000, c.level);
    rig.send(cmd::SamplerLoad{pad, 1});
    rig.send(cmd::SamplerVolume{1.0f});
    rig.send(cmd::Volume{1.0f});
    rig.send(cmd::Limiter{c.on});
    rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, std::nullopt, 1, 0.0f});
    auto out = rig.render(24000);
    EXPECT_NEAR(out[2 * 20000], c.expect, 2e-3f) << c.level << (c.on ? " limited" : " open");
  }
}

}  // namespace
}  // namespace morvink::audio::test
