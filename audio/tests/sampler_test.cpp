// Sampler timing: when a trigger starts, how it repeats, when a cue fires,
// and where its sound goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/tests/audio_rig.hpp"

namespace morvink::audio::test {
namespace {

PadRef constant_pad(double seconds, float level = 0.5f, uint32_t rate = 48000) {
  auto p = std::make_shared<PadSample>();
  p->rate = rate;
  p->samples.assign(2 * static_cast<size_t>(seconds * rate), level);
  return p;
}

// A rig whose master carries the sampler's master bus unchanged.
struct SamplerRig : Rig {
  SamplerRig() {
    unity();
    send(cmd::SamplerVolume{1.0f});
    render(9600);
  }
};

size_t first_sound(const std::vector<float>& lr) {
  for (size_t i = 0; i < lr.size() / 2; ++i) {
    if (lr[2 * i] != 0.0f) return i;
  }
  return SIZE_MAX;
}

size_t busy_triggers(Rig& rig) {
  return rig.with_mixer([](Mixer& m) {
    size_t n = 0;
    for (const auto& t : m.sampler.triggers()) n += t.kind != TriggerKind::kFree;
    return n;
  });
}

struct DelayCase {
  float delay;
  double latency_frames;
  size_t expect_start;
};

TEST(Sampler, DelayCountsFromTheNextBlockLessTheOutputLatency) {
  for (const DelayCase& c : {DelayCase{0.5f, 512, 24000 - 512}, DelayCase{0.0f, 512, 0}, DelayCase{0.25f, 0, 12000},
                             DelayCase{-1.0f, 512, 0}, DelayCase{0.005f, 512, 0}}) {
    SamplerRig rig;
    rig.with_mixer([&](Mixer& m) { m.output_latency = c.latency_frames / 48000.0; });
    rig.send(cmd::SamplerLoad{constant_pad(0.1), 9});
    rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, std::nullopt, 9, c.delay});
    EXPECT_EQ(first_sound(rig.render(30000)), c.expect_start) << "delay " << c.delay;
  }
}

TEST(Sampler, RepeatingTriggerRestartsEveryPeriodWithAFade) {
  struct Case {
    float period;
    double pad_seconds;
    size_t period_frames;
  };
  for (const Case& c : {Case{0.01f, 1.0, 2400}, Case{0.1f, 1.0, 4800}, Case{0.1f, 0.05, 4800}}) {
    SamplerRig rig;
    rig.send(cmd::SamplerLoad{constant_pad(c.pad_seconds), 3});
    rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, c.period, 3, 0.0f});
    auto left = channel(rig.render(4 * c.period_frames + 10));
    size_t pad_frames = static_cast<size_t>(c.pad_seconds * 48000);
    for (size_t n = 0; n < 4; ++n) {
      size_t start = n * c.period_frames;
      EXPECT_NEAR(left[start], 0.5f, 1e-4f) << "period " << n << " starts at full level";
      if (pad_frames >= c.period_frames) {
        // The last 3 ms (144 frames) fade out; the period's last frame is 0.
        EXPECT_NEAR(left[start + c.period_frames - 72], 0.25f, 0.01f);
        EXPECT_NEAR(left[start + c.period_frames - 1], 0.0f, 1e-6f);
      } else {
        EXPECT_EQ(left[start + pad_frames + 10], 0.0f) << "a short sound leaves silence until the next period";
      }
    }
    rig.send(cmd::SamplerStop{3});
    rig.render(256);
    EXPECT_EQ(busy_triggers(rig), 0u);
  }
}

TEST(Sampler, CueTriggersFireWhenTheDeckGetsThere) {
  struct Case {
    const char* name;
    double deck_at;
    bool playing;
    double cue_at;
    size_t expect_start;  // SIZE_MAX: never
  };
  for (const Case& c : {Case{"ahead", 1.0, true, 1.1, 4800}, Case{"just_passed", 1.0, true, 0.98, 0},
                        Case{"long_passed", 2.0, true, 1.0, SIZE_MAX}, Case{"paused_deck", 1.0, false, 1.05, SIZE_MAX},
                        Case{"beyond_a_second", 1.0, true, 2.5, SIZE_MAX}}) {
    SamplerRig rig;
    rig.send(cmd::Attach{make_track(48000, 10, [](size_t, uint32_t) { return 0.0; }), 0, 1});
    rig.send(cmd::Seek{0, c.deck_at, 2});
    if (c.playing) rig.send(cmd::Play{0, 3});
    rig.send(cmd::SamplerLoad{constant_pad(0.2), 4});
    rig.send(cmd::SamplerPlay{std::nullopt, cmd::Cue{0, c.cue_at}, std::nullopt, 4, 0.0f});
    auto out = rig.render(60000);
    EXPECT_EQ(first_sound(out), c.expect_start) << c.name;
    EXPECT_EQ(busy_triggers(rig), 0u) << c.name << ": played out or dropped";
  }
}

// A pad cued on a beat of a playing deck starts in the frame in which the
// deck's own click on that beat sounds, whatever the renderer's lead over
// the reported (audible) position: the interface sends the cue for the first
// beat that lies further ahead of the reported position than that lead.
TEST(Sampler, FirstGridHitSoundsWithTheDecksBeat) {
  struct Case {
    const char* name;
    uint32_t engine_rate;
    uint32_t track_rate;
    double speed;
    double latency_frames;
    double press_at;  // reported seconds when the pad is pressed
  };
  constexpr double kBeat = 0.5;          // the click track's beat, seconds
  constexpr double kSendMargin = 0.025;  // the interface's allowance for the message itself
  for (const Case& c :
       {Case{"device_blocks", 48000, 48000, 1.0, 512, 2.31}, Case{"sound_server", 48000, 48000, 1.0, 7936, 2.31},
        Case{"sound_server_just_in_time", 44100, 44100, 1.0, 7936, 2.28},
        Case{"faster_resampled", 48000, 44100, 1.0169, 7936, 2.12}}) {
    SCOPED_TRACE(c.name);
    Rig rig(c.engine_rate);
    rig.unity();
    rig.send(cmd::SamplerVolume{1.0f});
    const double latency = c.latency_frames / c.engine_rate;
    rig.with_mixer([&](Mixer& m) { m.output_latency = latency; });
    // What the status tells the interface: the latency of the renderer's
    // place, after the block it rendered last.
    const double lead = latency + static_cast<double>(kBlockFrames) / c.engine_rate;
    // Clicks of 20 ms at 0.5 on every beat; the pad sounds on the right only.
    rig.send(cmd::Attach{
        make_track(c.track_rate, 10, [](size_t i, uint32_t r) { return i % (r / 2) < r / 50 ? 0.5 : 0.0; }), 0, 1});
    rig.send(cmd::Rate{0, c.speed, false});
    rig.send(cmd::Seek{0, 1.0, 2});
    rig.send(cmd::Play{0, 3});
    auto pad = std::make_shared<PadSample>();
    pad->rate = c.engine_rate;
    for (int i = 0; i < 4800; ++i) pad->samples.insert(pad->samples.end(), {0.0f, 0.25f});
    rig.send(cmd::SamplerLoad{pad, 1});

    // Play on until the deck reports the press's position.
    double reported = 0;
    while (reported < c.press_at) {
      rig.render(kBlockFrames);
      reported = rig.engine.report->decks[0].position.load();
    }
    double beat = std::ceil(reported / kBeat) * kBeat;
    if ((beat - reported) / c.speed <= lead + kSendMargin) beat += kBeat;
    rig.send(cmd::SamplerPlay{std::nullopt, cmd::Cue{0, beat}, std::nullopt, 1, 0.0f});
    auto out = rig.render(c.engine_rate);

    size_t hit = SIZE_MAX;
    std::vector<size_t> clicks;
    for (size_t f = 1; f < out.size() / 2; ++f) {
      if (hit == SIZE_MAX && out[2 * f + 1] - out[2 * f] > 0.125f) hit = f;
      if (out[2 * f] >= 0.25f && out[2 * f - 2] < 0.25f) clicks.push_back(f);
    }
    ASSERT_NE(hit, SIZE_MAX) << "the hit sounds";
    // The renderer was the lead past the reported position when the cue came.
    double rendered = reported + lead * c.speed;
    double beat_frame = (beat - rendered) / c.speed * c.engine_rate;
    EXPECT_NEAR(static_cast<double>(hit), beat_frame, 1.0) << "on beat " << beat << " s";
    auto click = std::min_element(clicks.begin(), clicks.end(), [&](size_t a, size_t b) {
      return std::llabs(static_cast<long long>(a) - static_cast<long long>(hit)) <
             std::llabs(static_cast<long long>(b) - static_cast<long long>(hit));
    });
    ASSERT_NE(click, clicks.end());
    EXPECT_EQ(hit, *click) << "in the frame of the deck's click";
  }
}

TEST(Sampler, TableLimitsAndGainsAndRoutes) {
  SamplerRig rig;
  // A gain set before the pad exists is remembered.
  rig.send(cmd::SamplerGain{5, 0.5f});
  rig.send(cmd::SamplerLoad{constant_pad(0.5, 0.01f), 5});
  for (int i = 0; i < 17; ++i) rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, std::nullopt, 5, 0.0f});
  auto out = rig.render(2400);
  EXPECT_EQ(busy_triggers(rig), 16u) << "the 17th trigger is dropped";
  EXPECT_NEAR(out[2 * 1000], 16 * 0.01f * 0.5f, 1e-5f);
  rig.send(cmd::SamplerStop{5});
  rig.render(256);

  // Routed to deck 1: follows its channel fader and its output gain, and
  // reaches the headset through its cue send.
  rig.send(cmd::Mix{1, 1, 0, 0, 0, 20000, 10, 0.5f});
  rig.send(cmd::Output{1, 0.5f});
  rig.send(cmd::CueSend{1, 1.0f});
  rig.send(cmd::SamplerGain{5, 1.0f});
  rig.render(9600);
  rig.send(cmd::SamplerPlay{DeckIndex{1}, std::nullopt, std::nullopt, 5, 0.0f});
  std::vector<float> headset;
  out = rig.render(4800, &headset);
  EXPECT_NEAR(out[2 * 4000], 0.01f * 0.5f * 0.5f, 1e-4f);
  EXPECT_NEAR(headset[2 * 4000], 0.01f * 0.64f, 1e-4f);
}

TEST(Sampler, PadRateStepsAndReloadsUnderTheSameId) {
  SamplerRig rig;
  // A 24 kHz pad of 0.1 s lasts 0.1 s at 48 kHz.
  rig.send(cmd::SamplerLoad{constant_pad(0.1, 0.25f, 24000), 8});
  rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, std::nullopt, 8, 0.0f});
  auto left = channel(rig.render(9600));
  EXPECT_NEAR(left[4799], 0.25f, 1e-5f);
  EXPECT_EQ(left[4800], 0.0f);

  // Loading another sound under the same id switches a playing trigger at
  // its position.
  rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, 0.5f, 8, 0.0f});
  rig.render(480);
  rig.send(cmd::SamplerLoad{constant_pad(0.2, 0.125f), 8});
  left = channel(rig.render(480));
  EXPECT_NEAR(left[100], 0.125f, 1e-5f);
  rig.send(cmd::SamplerStop{8});
}

TEST(Sampler, SoundWithoutARateIsRefused) {
  SamplerRig rig;
  auto bad = constant_pad(0.1);
  std::const_pointer_cast<PadSample>(bad)->rate = 0;
  rig.send(cmd::SamplerLoad{bad, 6});
  rig.render(256);
  rig.send(cmd::SamplerPlay{std::nullopt, std::nullopt, std::nullopt, 6, 0.0f});
  auto out = rig.render(2400);
  EXPECT_EQ(first_sound(out), SIZE_MAX);
  EXPECT_EQ(busy_triggers(rig), 0u);
  EXPECT_EQ(bad.use_count(), 1) << "the refused sound went back and was freed on the control side";
}

}  // namespace
}  // namespace morvink::audio::test
