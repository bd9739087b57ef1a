// What comes out of real outputs: PulseAudio null sinks reached through
// ALSA, each sink's monitor recorded with parec.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/io/output.hpp"
#include "audio/io/report.hpp"
#include "audio/tests/audio_rig.hpp"
#include "platform/audio/testing/pulse_environment.hpp"

using namespace morvink;
using namespace morvink::audio;
using namespace morvink::audio_device::testing;
using namespace std::chrono_literals;

namespace {

// The three sinks cover different paths: cue_out runs at 44100 Hz against the 48000 Hz master, so
// the headset has to be resampled, and quad_out has four channels, so one device can carry both
// master and cue.
PulseEnvironment* const g_env =
    add_pulse_environment({{"main_out", 48000, 2}, {"cue_out", 44100, 2}, {"quad_out", 48000, 4}});

using test::tone_track;

// Blocks for 1.2 s while the engine keeps playing, so deck positions move on during each call. A
// recorder that cannot start is a non-fatal failure and gives an empty vector.
std::vector<float> record(const std::string& sink, uint16_t channels, uint32_t rate) {
  auto rec = g_env->server->record(sink, channels, rate);
  EXPECT_TRUE(rec.ok());
  if (!rec.ok()) return {};
  std::this_thread::sleep_for(1200ms);
  return (*rec)->stop();
}

// The assertion returns from this helper only, so after a failed push the test is marked failed
// but still runs on.
void push(AudioEngine& e, AudioCommand c) { ASSERT_TRUE(push_audio_command(e, std::move(c)).ok()); }

TEST(PulseOutputs, ToneOnMasterCueOnHeadsetAndSwitchingKeepsPlaying) {
  if (!g_env->server) {
    // Only an error that begins with kServerMissing skips the test; a server that is there but did
    // not come up counts as a failure.
    if (g_env->error.rfind(kServerMissing, 0) == 0) GTEST_SKIP() << g_env->error;
    FAIL() << g_env->error;
  }
  auto engine = new_audio_engine();
  {
    const Status started = start_audio(engine, std::string("alsa:main_out"), std::string("alsa:cue_out"));
    ASSERT_TRUE(started.ok()) << started.error();
  }
  EXPECT_EQ(engine.sample_rate, 48000u);
  ASSERT_TRUE(engine.headset_rate);
  EXPECT_EQ(*engine.headset_rate, 44100u);
  push(engine, cmd::Attach{tone_track(1000, 48000, 30), 0, 1});
  cmd::Mix mix;
  mix.channel = 1.0f;
  push(engine, mix);
  push(engine, cmd::Output{0, 1.0f});
  push(engine, cmd::Rate{0, 1.0, false});
  push(engine, cmd::Play{0, 2});
  // Gains glide to their targets, so the recording starts after they have settled.
  std::this_thread::sleep_for(300ms);

  // Master: the tone at its own pitch. Headset: nothing is sent to cue.
  auto master = record("main_out", 2, 48000);
  auto m = measure_tone(master, 2, 0, 48000);
  EXPECT_NEAR(m.hz, 1000, 20);
  EXPECT_GT(m.rms, 0.05);
  auto cue = record("cue_out", 2, 44100);
  // Both headset sources start at zero, the deck's cue send and the master share of the headset
  // mix, so playing alone leaves the headset silent.
  EXPECT_LT(measure_tone(cue, 2, 0, 44100).rms, 1e-4);
  // Cue send on: the headset carries the tone, resampled to 44.1 kHz.
  push(engine, cmd::CueSend{0, 1.0f});
  cue = record("cue_out", 2, 44100);
  auto c = measure_tone(cue, 2, 0, 44100);
  EXPECT_NEAR(c.hz, 1000, 20);
  EXPECT_GT(c.rms, 0.05);

  auto st = audio_status_snapshot(engine);
  // At 256 frames and 48000 Hz there are about 187 callbacks a second, and several seconds have
  // been recorded by now.
  EXPECT_GT(st.master_callbacks, 100u);
  EXPECT_GT(st.rendered_blocks, 100u);
  EXPECT_EQ(st.master_callback_frames, 256u);
  EXPECT_EQ(st.headset_callback_frames, 256u);
  EXPECT_TRUE(st.playing[0]);
  EXPECT_GT(st.positions[0], 1.0);
  const double before = st.positions[0];

  // Switching outputs while playing: the deck goes on where it was.
  {
    const Status started = start_audio(engine, std::string("alsa:quad_out"), std::string("alsa:quad_out"));
    ASSERT_TRUE(started.ok()) << started.error();
  }
  EXPECT_FALSE(engine.headset_stream);  // channels 3 and 4 of the master
  // 100 callbacks last about 0.53 s, so this has to be read soon after the restart, before the
  // sleep below.
  EXPECT_LT(audio_status_snapshot(engine).master_callbacks, 100u) << "counted again from 0";
  std::this_thread::sleep_for(300ms);
  auto quad = record("quad_out", 4, 48000);
  // The cue send is still 1 from before the switch, so all four channels carry the tone.
  for (size_t ch : {0, 1, 2, 3}) {
    auto q = measure_tone(quad, 4, ch, 48000);
    EXPECT_NEAR(q.hz, 1000, 20) << "channel " << ch + 1;
    EXPECT_GT(q.rms, 0.05) << "channel " << ch + 1;
  }
  push(engine, cmd::CueSend{0, 0.0f});
  // The cue gain glides down instead of cutting, and a recording started at once would catch its
  // tail.
  std::this_thread::sleep_for(100ms);
  quad = record("quad_out", 4, 48000);
  EXPECT_GT(measure_tone(quad, 4, 0, 48000).rms, 0.05);
  EXPECT_LT(measure_tone(quad, 4, 2, 48000).rms, 1e-4) << "channels 3 and 4 carry only the cue";
  st = audio_status_snapshot(engine);
  EXPECT_TRUE(st.playing[0]);
  EXPECT_GT(st.positions[0], before);
  EXPECT_GT(st.master_callbacks, 100u);
  stop_audio_outputs(engine);
  EXPECT_FALSE(engine.master_stream);
  EXPECT_FALSE(engine.render_thread);
  EXPECT_FALSE(engine.headset_rate);
}

}  // namespace
