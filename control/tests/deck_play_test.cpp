// A song loaded with deck_load, attached and played with interface
// messages, comes out of a PulseAudio null sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "control/deck_load.hpp"
#include "control/device_commands.hpp"
#include "control/send.hpp"
#include "control/tests/fixtures.hpp"
#include "platform/audio/testing/pulse_environment.hpp"

using namespace morvink;
using namespace morvink::control_testing;
using namespace morvink::audio_device::testing;
using namespace std::chrono_literals;

namespace {

PulseEnvironment* const g_env = add_pulse_environment({{"deck_out", 48000, 2}});

std::vector<float> record_deck_out() {
  auto rec = g_env->server->record("deck_out", 2, 48000);
  EXPECT_TRUE(rec.ok()) << (rec ? "" : rec.error());
  if (!rec) return {};
  std::this_thread::sleep_for(1200ms);
  return (*rec)->stop();
}

Status send(AudioState& state, const std::string& arguments) {
  auto batch = read_send_many_args(*json::parse(arguments));
  if (!batch) return Err(batch.error());
  return audio_send_many(state, *batch);
}

}  // namespace

TEST(DeckPlay, LoadedSongComesOutOfTheSink) {
  if (!g_env->server) {
    if (g_env->error.rfind(kServerMissing, 0) == 0) GTEST_SKIP() << g_env->error;
    FAIL() << g_env->error;
  }
  auto state = new_audio_state(audio::new_audio_engine());
  Runtime runtime(2, 2);
  fs::path dir = fresh_dir("play");
  DeckLoadEnv env;
  env.paths = AppPaths{dir / "data", dir / "cache"};
  env.sources.runtime = &runtime;

  auto outputs = audio_list_outputs();
  ASSERT_TRUE(outputs.ok()) << outputs.error();
  EXPECT_NE(outputs->dump().find("\"alsa:deck_out\""), std::string::npos) << outputs->dump();
  auto opened = audio_set_devices(*state, "alsa:deck_out", "");
  ASSERT_TRUE(opened.ok()) << opened.error();

  // Nothing plays before a song is loaded and attached.
  EXPECT_EQ(send(*state, R"({"messages":[{"type":"attach","deck":0,"seq":1}]})").error(), "nothing loaded");
  auto loaded = deck_load(*state, env, 0, "file://" + khz_wav().string(), nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_DOUBLE_EQ(loaded->find("duration")->as_double(), 4.0);
  // One unreadable message rejects the whole batch: the attach before it
  // is not applied and the song still waits.
  EXPECT_EQ(send(*state, R"({"messages":[{"type":"attach","deck":0,"seq":1},{"type":"play","deck":0}]})").error(),
            "invalid args `messages` for command `audio_send_many`: missing field `seq`");
  EXPECT_TRUE((*state->engine->lock())->pending[0]);
  auto sent = send(*state, R"({"messages":[{"type":"attach","deck":0,"seq":1},{"type":"play","deck":0,"seq":2}],)"
                           R"("seen":[0,0],"during":[0,0]})");
  ASSERT_TRUE(sent.ok()) << sent.error();
  std::this_thread::sleep_for(300ms);
  auto [hz, rms] = measure_tone(record_deck_out(), 2, 0, 48000);
  EXPECT_NEAR(hz, 1000, 20);
  EXPECT_GT(rms, 0.05);  // half scale through the default channel fader

  // The track moved to the deck: a second attach finds nothing waiting.
  EXPECT_EQ(send(*state, R"({"messages":[{"type":"attach","deck":0,"seq":3}]})").error(), "nothing loaded");

  // Released, the sink falls silent.
  EXPECT_TRUE(audio_release(*state).is_null());
  auto [hz2, rms2] = measure_tone(record_deck_out(), 2, 0, 48000);
  EXPECT_LT(rms2, 1e-4) << hz2;
}
