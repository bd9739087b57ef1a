#include "control/send.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "control/engine_commands.hpp"

using namespace morvink;
using namespace morvink::audio;

namespace {

Message msg(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto m = message_from_content(*v);
  EXPECT_TRUE(m.ok()) << text << ": " << (m.ok() ? "" : m.error());
  return *m;
}

TrackRef tone_track() {
  auto t = std::make_shared<TrackBuffer>();
  t->rate = 48000;
  t->scale = 1.0f / 32768.0f;
  t->samples.assign(48000 * 2, 1000);
  return t;
}

class Send : public ::testing::Test {
 protected:
  Send() : state(new_audio_state(new_audio_engine())) {}

  size_t queued() {
    auto e = state->engine->lock();
    return (*e)->commands.capacity() - (*e)->commands.free_space();
  }
  void set_pending(size_t deck) {
    auto e = state->engine->lock();
    (*e)->pending[deck] = tone_track();
  }
  bool pending(size_t deck) {
    auto e = state->engine->lock();
    return static_cast<bool>((*e)->pending[deck]);
  }
  Status send(std::vector<const char*> texts) {
    SendManyArgs b;
    for (auto* t : texts) b.messages.push_back(msg(t));
    return audio_send_many(*state, b);
  }

  std::shared_ptr<AudioState> state;
};

}  // namespace

TEST_F(Send, EachMessageBecomesAtMostOneCommandAndTheFirstErrorWins) {
  struct Case {
    std::vector<const char*> batch;
    const char* error;  // "" for success
    size_t pushed;
  };
  const Case cases[] = {
      {{R"({"type":"play","deck":0,"seq":1})", R"({"type":"play","deck":5,"seq":2})",
        R"({"type":"pause","deck":1,"seq":3})"},
       "no such deck",
       2},
      {{R"({"type":"attach","deck":2,"seq":1})"}, "nothing loaded", 0},
      {{R"({"type":"attach","deck":1,"seq":1})"}, "nothing loaded", 0},
      {{R"({"type":"volume","value":0.5})", R"({"type":"limiter","on":false})",
        R"({"type":"headsetVolume","value":0.3})", R"({"type":"headsetMix","cue":1,"master":0})"},
       "",
       4},
      {{R"({"type":"deckInfo","deck":9,"ready":true,"padMode":"cues","cue":0,"hotCues":[],"vinyl":false,"quant":true,"loopSize":4})",
        R"({"type":"grid","deck":0,"beats":[0,500]})", R"({"type":"faderCurve","curve":"cut"})"},
       "",
       0},
      {{R"({"type":"loop","deck":0,"start":1})", R"({"type":"setFx","deck":1,"name":"brake"})",
        R"({"type":"setFx","deck":1,"name":"echo"})", R"({"type":"setFx","deck":0})"},
       "",
       4},
      {{R"({"type":"mix","deck":3,"trim":1,"highDb":0,"midDb":0,"lowDb":0,"lowpass":20000,"highpass":10,"channel":1})",
        R"({"type":"attach","deck":0,"seq":4})"},
       "no such deck",
       0},
  };
  for (const auto& c : cases) {
    state = new_audio_state(new_audio_engine());
    Status s = send(c.batch);
    EXPECT_EQ(s.ok() ? std::string() : s.error(), c.error) << c.batch[0];
    EXPECT_EQ(queued(), c.pushed) << c.batch[0];
  }
}

TEST_F(Send, TwoAttachesTakeOnePendingSong) {
  set_pending(0);
  Status s = send({R"({"type":"attach","deck":0,"seq":1})", R"({"type":"attach","deck":0,"seq":2})"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "nothing loaded");
  EXPECT_EQ(queued(), 1u);
  EXPECT_FALSE(pending(0));
}

TEST_F(Send, AFullQueueKeepsThePendingSong) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(send({R"({"type":"volume","value":0.5})"}).ok());
  set_pending(1);
  Status s = send({R"({"type":"attach","deck":1,"seq":1})"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "audio command queue full");
  EXPECT_TRUE(pending(1));
  EXPECT_EQ(send({R"({"type":"play","deck":0,"seq":1})"}).error(), "audio command queue full");
}

TEST_F(Send, UnloadForgetsTheLoadedSongEvenWhenTheLockIsPoisoned) {
  {
    auto l = state->loaded_tracks.lock();
    (**l)[0] = tone_track();
  }
  state->desk->set_poisoned(true);
  Status s = send({R"({"type":"unload","deck":0})"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(queued(), 0u);
  auto l = state->loaded_tracks.lock();
  EXPECT_FALSE(static_cast<bool>((**l)[0]));
}

TEST_F(Send, ShortControllerListsCountAsUpToDate) {
  auto v =
      json::parse(R"({"messages":[{"type":"play","deck":0,"seq":1},{"type":"play","deck":1,"seq":1}],"seen":[7]})");
  auto b = read_send_many_args(*v);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->seen_at(0), 7u);
  EXPECT_EQ(b->seen_at(1), UINT64_MAX);
  EXPECT_EQ(b->during_at(1), 0u);
  EXPECT_TRUE(audio_send_many(*state, *b).ok());
  EXPECT_EQ(queued(), 2u);
}
