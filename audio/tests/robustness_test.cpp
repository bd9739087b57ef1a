// Hostile command values: numbers narrowed to infinity or NaN, positions
// outside the track, rates the stretcher cannot take, degenerate buffers.
// Whatever arrives, the engine renders finite samples, keeps its decks'
// state inside the track and finishes every block promptly.
#include <gtest/gtest.h>

#include <time.h>

#include <functional>
#include <limits>

#include "audio/tests/audio_rig.hpp"

namespace morvink::audio::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

// One named set of commands, sent to a rig whose decks are already playing; the name labels
// failures.
struct HostileCase {
  const char* name;
  std::function<void(Rig&)> send;
};

// Checks the state of both decks after a rendered block. It uses EXPECT so that one bad value does
// not hide the others.
void expect_sane(Rig& rig, const char* name) {
  for (DeckIndex d = 0; d < 2; ++d) {
    const Voice& v = rig.voice(d);
    EXPECT_TRUE(std::isfinite(v.position())) << name;
    EXPECT_TRUE(std::isfinite(v.velocity())) << name;
    EXPECT_GE(v.position(), 0.0) << name;
    // With no frames in the track the upper bound becomes 1 instead of 0.
    EXPECT_LE(v.position(), std::max(v.track_frames(), 1.0)) << name;
    EXPECT_TRUE(std::isfinite(v.report_position(0.01))) << name;
    // The rate limits bind only while key lock runs; on the direct path zero and negative rates
    // are legitimate.
    if (v.key_lock_active()) {
      EXPECT_GE(v.rate(), kMinKeyLockRate) << name;
      EXPECT_LE(v.rate(), kMaxKeyLockRate) << name;
    }
  }
}

TEST(HostileInput, EveryBlockStaysFiniteBoundedAndInsideTheTrack) {
  const std::vector<HostileCase> cases = {
      {"rate_nan",
       [](Rig& r) {
         r.send(cmd::Rate{0, kNaN, true});
       }},
      {"rate_inf",
       [](Rig& r) {
         r.send(cmd::Rate{0, kInf, true});
       }},
      {"rate_minus_inf",
       [](Rig& r) {
         r.send(cmd::Rate{0, -kInf, true});
       }},
      {"rate_huge",
       [](Rig& r) {
         // Finite as a double, but beyond the range of a float, so narrowing it would give
         // infinity.
         r.send(cmd::Rate{0, 1e300, false});
       }},
      {"rate_zero_key_lock",
       [](Rig& r) {
         r.send(cmd::Rate{0, 0.0, true});
       }},
      {"rate_negative_key_lock",
       [](Rig& r) {
         r.send(cmd::Rate{0, -1.5, true});
       }},
      {"rate_tiny_key_lock",
       [](Rig& r) {
         r.send(cmd::Rate{0, 1e-9, true});
       }},
      {"pitch_inf",
       [](Rig& r) {
         r.send(cmd::Pitch{0, kInf});
       }},
      {"pitch_nan",
       [](Rig& r) {
         r.send(cmd::Pitch{0, kNaN});
       }},
      {"seek_nan",
       [](Rig& r) {
         r.send(cmd::Seek{0, kNaN, 5});
       }},
      {"seek_inf",
       [](Rig& r) {
         r.send(cmd::Seek{0, kInf, 5});
       }},
      {"seek_minus_inf",
       [](Rig& r) {
         r.send(cmd::Seek{0, -kInf, 5});
       }},
      {"seek_past_end",
       [](Rig& r) {
         r.send(cmd::Seek{0, 1e300, 5});
       }},
      {"jump_far_back",
       [](Rig& r) {
         // Lands far before the start of the track, where expect_sane still demands a position of
         // at least 0.
         r.send(cmd::Jump{0, -1e12, 5});
       }},
      {"jump_nan",
       [](Rig& r) {
         r.send(cmd::Jump{0, kNaN, 5});
       }},
      {"loop_nan",
       [](Rig& r) {
         r.send(cmd::Loop{0, cmd::LoopBounds{kNaN, 2.0}});
       }},
      {"loop_negative",
       [](Rig& r) {
         r.send(cmd::Loop{0, cmd::LoopBounds{-5.0, -1.0}});
       }},
      {"loop_beyond_track",
       [](Rig& r) {
         r.send(cmd::Loop{0, cmd::LoopBounds{1e9, 2e9}});
       }},
      {"loop_inverted",
       [](Rig& r) {
         r.send(cmd::Loop{0, cmd::LoopBounds{3.0, 1.0}});
       }},
      {"loop_empty_at_zero",
       [](Rig& r) {
         // Start equals end, so wrapping back by the loop's length would make no progress; the CPU
         // limit below catches a loop that spins on it.
         r.send(cmd::Loop{0, cmd::LoopBounds{0.0, 0.0}});
       }},
      {"loop_then_short_track",
       [](Rig& r) {
         // The loop fits the four-second track that is playing, but lies wholly past the end of
         // the half-second one attached next.
         r.send(cmd::Loop{0, cmd::LoopBounds{2.0, 3.0}});
         r.send(cmd::Attach{tone_track(500, 48000, 0.5), 0, 9});
         r.send(cmd::Play{0, 10});
       }},
      {"scrub_nan",
       [](Rig& r) {
         r.send(cmd::ScrubStart{0, kNaN});
       }},
      {"scrub_inf",
       [](Rig& r) {
         // Going from one infinity to the other makes the distance moved infinite as well.
         r.send(cmd::ScrubStart{0, kInf});
         r.send(cmd::ScrubMove{0, -kInf});
       }},
      {"scrub_then_end",
       [](Rig& r) {
         r.send(cmd::ScrubStart{0, 1e30});
         r.send(cmd::ScrubEnd{0, 3});
       }},
      {"stop_time_inf_then_pause",
       [](Rig& r) {
         // The stop time goes first, so that the pause is handled with the bad value already set.
         r.send(cmd::StopTime{0, kInf});
         r.send(cmd::Pause{0, 4});
       }},
      {"stop_time_nan_then_pause",
       [](Rig& r) {
         r.send(cmd::StopTime{0, kNaN});
         r.send(cmd::Pause{0, 4});
       }},
      {"mix_all_nan",
       [](Rig& r) {
         r.send(cmd::Mix{0, kNaNF, kNaNF, kNaNF, kNaNF, kNaNF, kNaNF, kNaNF});
       }},
      {"mix_all_inf",
       [](Rig& r) {
         r.send(cmd::Mix{0, kInfF, kInfF, -kInfF, kInfF, kInfF, -kInfF, kInfF});
       }},
      {"gains_inf",
       [](Rig& r) {
         r.send(cmd::Volume{kInfF});
         r.send(cmd::Output{0, kInfF});
         r.send(cmd::CueSend{0, -kInfF});
         r.send(cmd::HeadsetVolume{kNaNF});
         r.send(cmd::HeadsetMix{kInfF, kInfF});
       }},
      {"stem_gains_hostile",
       [](Rig& r) {
         // 1e30 is a valid float, but multiplying two such gains overflows to infinity.
         r.send(cmd::StemGains{0, {kNaNF, kInfF, -kInfF, 1e30f}});
       }},
      {"fx_params_nan",
       [](Rig& r) {
         // The effect is installed first so that the bad parameters have something to reach.
         r.send(cmd::SetFx{0, fx::make_effect("echo", 48000)});
         r.send(cmd::FxParams{0, kNaNF, kInfF, kNaNF});
         r.send(cmd::FxHit{0, kNaNF});
       }},
      {"sampler_hostile",
       [](Rig& r) {
         r.send(cmd::SamplerGain{1, kInfF});
         r.send(cmd::SamplerVolume{kNaNF});
         // The third value is the repeat period and the last the delay; this line and the next
         // swap NaN and infinity between them.
         r.send(cmd::SamplerPlay{std::nullopt, std::nullopt, kNaNF, 1, kInfF});
         r.send(cmd::SamplerPlay{std::nullopt, std::nullopt, kInfF, 1, kNaNF});
         r.send(cmd::SamplerPlay{DeckIndex{0}, cmd::Cue{0, kNaN}, std::nullopt, 1, 0.0f});
         // Neither the route to deck 9 nor the cue on deck 7 names one of the two decks used here.
         r.send(cmd::SamplerPlay{DeckIndex{9}, cmd::Cue{7, 1.0}, std::nullopt, 1, -kInfF});
       }},
      {"empty_and_tiny_tracks",
       [](Rig& r) {
         r.send(cmd::Attach{std::make_shared<TrackBuffer>(), 0, 6});
         r.send(cmd::Play{0, 7});
         auto one = std::make_shared<TrackBuffer>();
         // Two samples make a single stereo frame, so there is no neighbour to interpolate
         // towards.
         one->samples = {1000, 1000};
         r.send(cmd::Attach{one, 1, 6});
         r.send(cmd::Play{1, 7});
       }},
      {"track_without_rate",
       [](Rig& r) {
         auto t = std::make_shared<TrackBuffer>(*tone_track(300, 48000, 2));
         // A zero rate turns any ratio of track rate to engine rate into 0 or infinity.
         t->rate = 0;
         r.send(cmd::Attach{t, 0, 6});
         r.send(cmd::Rate{0, 1.1, true});
         r.send(cmd::Play{0, 7});
       }},
      {"stray_deck_numbers",
       [](Rig& r) {
         r.send(cmd::Attach{tone_track(300, 48000, 1), 7, 1});
         r.send(cmd::UseStems{nullptr, std::make_unique<StemSet>(), 0});
         r.send(cmd::Play{200, 1});
       }},
  };

  for (const HostileCase& c : cases) {
    // A fresh rig for each case keeps the damage of one from leaking into the next.
    Rig rig;
    rig.unity();
    rig.send(cmd::Limiter{true});
    auto pad = std::make_shared<PadSample>();
    // The pad is loaded under id 1, the id that the sampler case plays.
    pad->samples.assign(4800, 0.2f);
    rig.send(cmd::SamplerLoad{pad, 1});
    for (DeckIndex d = 0; d < 2; ++d) {
      // Key lock is requested at 1.05 so that the hostile commands meet decks that are already
      // stretching.
      rig.send(cmd::Rate{d, 1.05, true});
      rig.send(cmd::Attach{tone_track(700, 44100, 4), d, 1});
      rig.send(cmd::Seek{d, 1.0, 2});
      rig.send(cmd::Play{d, 3});
    }
    // Rendering first puts both decks in motion before the case is sent.
    rig.render(4800);
    c.send(rig);

    // The work this thread did, not the wall time: a loaded machine may
    // take this thread off its core for seconds, a runaway loop may not.
    const auto cpu_seconds = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
    };
    const double t0 = cpu_seconds();
    std::vector<float> headset;
    for (int i = 0; i < 4; ++i) {
      auto master = rig.render(6000, &headset);
      size_t bad = 0;
      // Bad samples are counted rather than asserted one by one, so a broken block gives one
      // failure instead of thousands.
      for (float x : master) bad += !std::isfinite(x);
      for (float x : headset) bad += !std::isfinite(x);
      // ASSERT leaves the whole test, so the cases after a failing one do not run.
      ASSERT_EQ(bad, 0u) << c.name;
      expect_sane(rig, c.name);
    }
    const double seconds = cpu_seconds() - t0;
    // Four renders of 6000 frames are 24000 frames, 0.5 s at 48 kHz, so the limit allows three
    // times real time.
    EXPECT_LT(seconds, 1.5) << c.name << ": half a second of audio must render promptly";
  }
}

TEST(HostileInput, KeyLockNeverRunsOutsideItsRange) {
  struct Case {
    double rate;
    double semitones;
    // Whether key lock is expected to run after rendering; each case asks for it.
    bool engaged;
  };
  // A rate that is zero, negative, too low or too high turns key lock off, whereas 30 semitones
  // either way leaves it on and must be held to kMaxSemitones.
  for (const Case& c : {Case{1.05, 0, true}, Case{0.0, 0, false}, Case{-1.05, 0, false}, Case{0.1, 0, false},
                        Case{6.0, 0, false}, Case{1.0, 30, true}, Case{1.0, -30, true}}) {
    Rig rig;
    rig.send(cmd::Rate{0, c.rate, true});
    rig.send(cmd::Pitch{0, c.semitones});
    rig.send(cmd::Attach{tone_track(500, 48000, 3), 0, 1});
    rig.send(cmd::Play{0, 2});
    rig.render(24000);
    EXPECT_EQ(rig.voice(0).key_lock_active(), c.engaged) << c.rate << " " << c.semitones;
    EXPECT_LE(std::abs(rig.voice(0).semitones()), kMaxSemitones);
  }
  // Rate 0 with key lock wanted: the deck glides to a stop on the direct
  // path and stays there, playing but still.
  Rig rig;
  rig.send(cmd::Attach{tone_track(500, 48000, 3), 0, 1});
  rig.send(cmd::Play{0, 2});
  rig.render(4800);
  rig.send(cmd::Rate{0, 0.0, true});
  // 96000 frames are 2 s; with the 0.1 s already played the deck is still inside its 3 s track, so
  // reaching the end cannot be what stops it.
  rig.render(96000);
  // Compared exactly: the glide has to arrive at zero, not just come close to it.
  EXPECT_EQ(rig.voice(0).velocity(), 0.0);
  EXPECT_TRUE(rig.voice(0).playing());
  EXPECT_FALSE(rig.voice(0).key_lock_active());
}

}  // namespace
}  // namespace morvink::audio::test
