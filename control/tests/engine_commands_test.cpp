// Release, deck forgetting and the sampler command bodies.
#include <gtest/gtest.h>

#include "audio/mixer.hpp"
#include "control/commands.hpp"
#include "control/engine_commands.hpp"
#include "platform/core/json.hpp"

using namespace morvink;
using namespace morvink::audio;

namespace {

// Pops what the engine queued (no render thread runs here).
std::vector<AudioCommand> drain(AudioState& s) {
  std::vector<AudioCommand> out;
  // The engine lock is taken before the mixer's, and both guards last until the return. Commands
  // are moved out of the queue, so a second call sees only what was pushed after the first.
  auto e = s.engine->lock();
  auto m = (*e)->mixer->lock();
  while (auto c = (*m)->commands.try_pop()) out.push_back(std::move(*c));
  return out;
}

// The 256 passed to the engine comes back as its buffer request, while the rate is 48000 in both
// the engine and its mixer before any device is opened. No thread or stream exists yet, and the
// generation counters that are read start at 0.
TEST(EngineState, StartsIdleAt48kWithEmptySlots) {
  auto state = new_audio_state(new_audio_engine(256));
  auto e = state->engine->lock();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->get().sample_rate, 48000u);
  EXPECT_EQ(e->get().buffer_request, 256u);
  EXPECT_FALSE(e->get().render_thread);
  EXPECT_FALSE(e->get().master_stream);
  EXPECT_EQ(state->report_generation->load(), 0u);
  EXPECT_EQ(state->load_generation[0].load(), 0u);
  auto m = e->get().mixer->lock();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->get().sample_rate, 48000u);
  EXPECT_DOUBLE_EQ(m->get().output_latency, 0.0);
  // The stretcher's delay is above zero even on an idle mixer whose output latency is still 0.0,
  // so the two are separate figures.
  EXPECT_GT(key_lock_latency_frames(m->get()), 0u) << "the stretcher's start delay";
}

// One track is parked in two different places, deck 1 of the loaded tracks and deck 0 of the
// pending ones, so that a release has to empty both lists to pass.
TEST(Release, IdleAgainAndHarmlessTwice) {
  auto state = new_audio_state(new_audio_engine());
  auto track = std::make_shared<TrackBuffer>();
  state->loaded_tracks.lock()->get()[1] = track;
  (*state->engine->lock())->pending[0] = track;
  for (int round = 1; round <= 2; ++round) {
    release_audio(*state);
    // Each release moves these counters on by one even when nothing is left to release, so the
    // count equals the round: 1, then 2.
    EXPECT_EQ(state->report_generation->load(), static_cast<uint64_t>(round));
    EXPECT_EQ(state->load_generation[0].load(), static_cast<uint64_t>(round));
    EXPECT_EQ(state->load_generation[1].load(), static_cast<uint64_t>(round));
    EXPECT_FALSE(state->loaded_tracks.lock()->get()[1]);
    EXPECT_FALSE((*state->engine->lock())->pending[0]);
  }
  // With the local pointer and the two slots the count was 3; back at 1, neither slot nor anything
  // else still holds the track.
  EXPECT_EQ(track.use_count(), 1);
  // Poisoned engine: the other steps still run.
  state->engine->set_poisoned(true);
  release_audio(*state);
  // Two rounds plus this release make 3, although the engine lock now reports failure.
  EXPECT_EQ(state->report_generation->load(), 3u);
  state->engine->set_poisoned(false);
  // Another deck number forgets nothing.
  state->loaded_tracks.lock()->get()[0] = track;
  clear_deck_pending(*state, 2);
  EXPECT_TRUE(state->loaded_tracks.lock()->get()[0]);
}

// Commands leave the queue in the order of the calls, so cmds[i] belongs to the i-th call, counted
// from 0.
TEST(Sampler, BodiesPushOneCommandEach) {
  auto state = new_audio_state(new_audio_engine());
  // Route 3 and the cue {7, 12.5} are dropped from the command, yet the call succeeds and the pad
  // still plays; route 1 and the cue {0, 4.0} in the next call are kept.
  ASSERT_TRUE(sampler_play(*state, 7, 0.5f, std::nullopt, 3, SampleCueArg{7, 12.5}).ok());
  ASSERT_TRUE(sampler_play(*state, 8, 0.0f, 2.0f, 1, SampleCueArg{0, 4.0}).ok());
  ASSERT_TRUE(sampler_gain(*state, 1, 1.5f).ok());
  ASSERT_TRUE(sampler_gain(*state, 2, -0.2f).ok());
  ASSERT_TRUE(sampler_volume(*state, 1.5f).ok());
  ASSERT_TRUE(sampler_stop(*state, 7).ok());
  auto cmds = drain(*state);
  ASSERT_EQ(cmds.size(), 6u);
  auto& p0 = std::get<cmd::SamplerPlay>(cmds[0]);
  EXPECT_FALSE(p0.route);
  EXPECT_FALSE(p0.cue);
  auto& p1 = std::get<cmd::SamplerPlay>(cmds[1]);
  EXPECT_EQ(*p1.route, 1);
  EXPECT_EQ(p1.cue->seconds, 4.0);
  EXPECT_EQ(*p1.period, 2.0f);
  // Gain is held to 0 to 1, so 1.5 becomes 1.0 and -0.2 becomes 0.0. Volume has no such ceiling at
  // 1: its 1.5 arrives unchanged.
  EXPECT_EQ(std::get<cmd::SamplerGain>(cmds[2]).gain, 1.0f);
  EXPECT_EQ(std::get<cmd::SamplerGain>(cmds[3]).gain, 0.0f);
  EXPECT_EQ(std::get<cmd::SamplerVolume>(cmds[4]).value, 1.5f);
  EXPECT_EQ(std::get<cmd::SamplerStop>(cmds[5]).id, 7u);
  state->engine->set_poisoned(true);
  auto s = sampler_stop(*state, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kPoisonedLock);
}

// Every sampler row narrows to 32-bit floats: a number past their range is
// refused exactly as audio_send refuses it, and nothing reaches the engine.
TEST(Sampler, RowsRefuseNumbersBeyondF32) {
  auto state = new_audio_state(new_audio_engine());
  ControlContext ctx;
  ctx.audio = state.get();
  // Finds the row by name in the command table and calls its body directly. The payload points
  // into the parsed JSON, which therefore has to live until the body returns.
  auto run = [&](std::string_view name, const char* payload) -> Result<json::Value> {
    auto body = json::parse(payload);
    EXPECT_TRUE(body.ok()) << payload;
    for (const auto& row : control_commands())
      if (row.name == name) return row.body(ctx, args::Payload(std::string(name), &*body));
    ADD_FAILURE() << "no row " << name;
    return Err("no row");
  };
  struct Case {
    const char* name;
    const char* payload;
    const char* error;  // empty: accepted
  };
  // 1e39 fits a double but not a 32-bit float, whose largest value is about 3.4028e38, so the JSON
  // parses and the refusal comes from the narrowing. The period case gives a valid delay and the
  // samples case a valid first sample, so the error must name the later value.
  const Case cases[] = {
      {"sampler_volume", R"({"value":1e39})",
       "invalid args `value` for command `sampler_volume`: invalid value: floating point `1e+39`, expected a finite "
       "f32"},
      {"sampler_volume", R"({"value":-1e39})",
       "invalid args `value` for command `sampler_volume`: invalid value: floating point `-1e+39`, expected a "
       "finite f32"},
      {"sampler_gain", R"({"id":1,"value":1e300})",
       "invalid args `value` for command `sampler_gain`: invalid value: floating point `1e+300`, expected a finite "
       "f32"},
      {"sampler_play", R"({"id":1,"delay":1e39})",
       "invalid args `delay` for command `sampler_play`: invalid value: floating point `1e+39`, expected a finite "
       "f32"},
      {"sampler_play", R"({"id":1,"delay":0,"period":-1e39})",
       "invalid args `period` for command `sampler_play`: invalid value: floating point `-1e+39`, expected a "
       "finite f32"},
      {"sampler_load", R"({"id":1,"rate":48000,"samples":[0.5,1e39]})",
       "invalid args `samples` for command `sampler_load`: invalid value: floating point `1e+39`, expected a "
       "finite f32"},
      // The largest finite 32-bit value still passes.
      {"sampler_volume", R"({"value":3.4028234663852886e38})", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.name, c.payload);
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.payload;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.payload << ": " << r.error();
    }
  }
  // All seven cases share one state and the queue is read only here: six refusals add nothing and
  // the last case adds one.
  EXPECT_EQ(drain(*state).size(), 1u) << "only the accepted call queued a command";
}

}  // namespace
