/*
 * Follows JSON messages on their way to engine commands. A text is parsed into a Message,
 * audio_send_many applies a batch to the state's desk and engine, and the outcome is judged by the
 * returned status, the engine's command queue and the songs still pending. Send only measures how
 * full the queue is, while ControllerSend puts in a ring whose consumer it keeps, so it can pop
 * the commands and mix controller presses with interface messages. The translation test leaves out
 * the state and calls push_message on a bare engine.
 */
#include "control/send.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "control/engine_commands.hpp"
#include "midi/midi_state.hpp"
#include "midi/routes.hpp"

using namespace morvink;
using namespace morvink::audio;

namespace {

// Reads either spelling of a message, the object with a "type" or the positional array such as
// ["play",1,5]. The text goes into the failure output, so a bad row in a table of cases can be
// found.
Message msg(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto m = message_from_content(*v);
  EXPECT_TRUE(m.ok()) << text << ": " << (m.ok() ? "" : m.error());
  return *m;
}

// 48000 * 2 equal samples, enough for one second of stereo at this rate. The tests look only at
// whether a track is present or is the same object, so the sound itself is of no account.
TrackRef tone_track() {
  auto t = std::make_shared<TrackBuffer>();
  t->rate = 48000;
  t->scale = 1.0f / 32768.0f;
  t->samples.assign(48000 * 2, 1000);
  return t;
}

// GoogleTest builds a new fixture for each test, so each starts with its own state and an empty
// queue.
class Send : public ::testing::Test {
 protected:
  Send() : state(new_audio_state(new_audio_engine())) {}

  // Capacity less free space is the number of commands pushed and not yet popped. Nothing in this
  // fixture pops, so it is the total since the state was made.
  size_t queued() {
    auto e = state->engine->lock();
    return (*e)->commands.capacity() - (*e)->commands.free_space();
  }
  // Puts a track straight into the engine's slot for the deck, which is where an attach takes its
  // song from.
  void set_pending(size_t deck) {
    auto e = state->engine->lock();
    (*e)->pending[deck] = tone_track();
  }
  bool pending(size_t deck) {
    auto e = state->engine->lock();
    return static_cast<bool>((*e)->pending[deck]);
  }
  // Reads all the texts first and then sends them in one call, so errors and counts belong to the
  // batch as a whole. The controller lists are left at their defaults.
  Status send(std::vector<const char*> texts) {
    SendManyArgs b;
    for (auto* t : texts) b.messages.push_back(msg(t));
    return audio_send_many(*state, b);
  }

  std::shared_ptr<AudioState> state;
};

}  // namespace

// An error does not stop the batch. In the first case the play on deck 5 fails, yet the pause
// after it is still queued: two commands and one error.
TEST_F(Send, EachMessageBecomesAtMostOneCommandAndTheFirstErrorWins) {
  struct Case {
    std::vector<const char*> batch;
    const char* error;  // "" for success
    // Commands queued by the whole batch, including those from messages after a failed one.
    size_t pushed;
  };
  // deckInfo, grid and faderCurve queue nothing, and deckInfo raises no error even for deck 9. A
  // loop without an end and a setFx without a name still make a command each. In the last case
  // both messages fail, and the answer is the mix's "no such deck", not the attach's later
  // "nothing loaded".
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
    // A new state for each case keeps the counts from adding up across cases.
    state = new_audio_state(new_audio_engine());
    Status s = send(c.batch);
    // Success is turned into an empty text, so one comparison checks both the outcome and the
    // wording.
    EXPECT_EQ(s.ok() ? std::string() : s.error(), c.error) << c.batch[0];
    EXPECT_EQ(queued(), c.pushed) << c.batch[0];
  }
}

// The first attach takes the track out of the slot, so the second finds it empty although both are
// in one batch. One command is queued and the slot stays empty.
TEST_F(Send, TwoAttachesTakeOnePendingSong) {
  set_pending(0);
  Status s = send({R"({"type":"attach","deck":0,"seq":1})", R"({"type":"attach","deck":0,"seq":2})"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "nothing loaded");
  EXPECT_EQ(queued(), 1u);
  EXPECT_FALSE(pending(0));
}

// Nothing pops here, so 256 volume commands fill the queue exactly and the next push is refused.
// The attach must then leave the song in its slot, or it would be lost without ever reaching a
// deck.
TEST_F(Send, AFullQueueKeepsThePendingSong) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(send({R"({"type":"volume","value":0.5})"}).ok());
  set_pending(1);
  Status s = send({R"({"type":"attach","deck":1,"seq":1})"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "audio command queue full");
  EXPECT_TRUE(pending(1));
  // Other kinds get the same error, so the refusal does not depend on a song being involved.
  EXPECT_EQ(send({R"({"type":"play","deck":0,"seq":1})"}).error(), "audio command queue full");
}

TEST_F(Send, UnloadForgetsTheLoadedSongEvenWhenTheLockIsPoisoned) {
  {
    // The guard lives only in this block, because the unload below has to reach the same tracks.
    auto l = state->loaded_tracks.lock();
    (**l)[0] = tone_track();
  }
  // Makes taking the desk's lock fail. The unload then reports that error and queues nothing, but
  // the loaded song must be dropped all the same.
  state->desk->set_poisoned(true);
  Status s = send({R"({"type":"unload","deck":0})"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(queued(), 0u);
  auto l = state->loaded_tracks.lock();
  EXPECT_FALSE(static_cast<bool>((**l)[0]));
}

// The list holds one entry for two messages. The second message reads as UINT64_MAX, above any
// press number, so it cannot count as older than a press. A missing "during" list reads as 0,
// which stands for no press.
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

namespace {

// The one alternative a translation must give, or a failure.
template <class C>
const C& as(const AudioCommand& command) {
  // The function returns a reference, so the fallback must outlive the call. The failure is not
  // fatal: later checks go on against this default value.
  static const C kNone{};
  const C* c = std::get_if<C>(&command);
  if (!c) ADD_FAILURE() << "command alternative " << command.index();
  return c ? *c : kNone;
}

}  // namespace

// Each kind's fields land in its command's, every field a distinct value so
// a swap shows; the fields only the desk reads stay behind.
TEST(SendTranslation, EachKindCarriesItsFieldsIntoItsCommand) {
  // The test keeps the ring's consumer. Each push is popped at once, so eight places are plenty.
  AudioEngine engine;
  auto ring = make_spsc_ring<AudioCommand>(8);
  engine.commands = std::move(ring.producer);
  engine.sample_rate = 44100;
  const TrackRef song = tone_track();
  engine.pending[1] = song;
  // Sends one message, pops one command and then requires an empty ring, which proves exactly one
  // command per message. If nothing came out, the Volume stands in and as() reports the wrong
  // alternative.
  auto push = [&](const char* text) {
    Status s = push_message(engine, msg(text));
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error());
    auto c = ring.consumer.try_pop();
    EXPECT_TRUE(c.has_value()) << text;
    EXPECT_EQ(ring.consumer.size(), 0u) << text;
    return c ? std::move(*c) : AudioCommand(cmd::Volume{-1});
  };

  // In the array form the deck follows the type, then the kind's own fields in order. The command
  // must hold the very same track object, and the engine's slot must be empty afterwards.
  auto attach = push(R"(["attach",1,9])");
  EXPECT_EQ(as<cmd::Attach>(attach).track, song);
  EXPECT_EQ(as<cmd::Attach>(attach).deck, 1);
  EXPECT_EQ(as<cmd::Attach>(attach).seq, 9u);
  EXPECT_EQ(engine.pending[1], nullptr);

  EXPECT_EQ(as<cmd::Unload>(push(R"(["unload",1])")).deck, 1);
  auto play = push(R"(["play",1,5])");
  EXPECT_EQ(as<cmd::Play>(play).deck, 1);
  EXPECT_EQ(as<cmd::Play>(play).seq, 5u);
  auto pause = push(R"(["pause",1,6])");
  EXPECT_EQ(as<cmd::Pause>(pause).deck, 1);
  EXPECT_EQ(as<cmd::Pause>(pause).seq, 6u);
  auto seek = push(R"(["seek",1,12.5,3])");
  EXPECT_EQ(as<cmd::Seek>(seek).deck, 1);
  EXPECT_EQ(as<cmd::Seek>(seek).seconds, 12.5);
  EXPECT_EQ(as<cmd::Seek>(seek).seq, 3u);
  // Only deck, rate and key lock are checked in the command. The rate is compared with the double
  // 1.02, so a narrowing to float on the way would fail here.
  auto rate = push(R"(["rate",1,1.02,false,8,1.01,0.005,0.005,1,true])");
  EXPECT_EQ(as<cmd::Rate>(rate).deck, 1);
  EXPECT_EQ(as<cmd::Rate>(rate).rate, 1.02);
  EXPECT_FALSE(as<cmd::Rate>(rate).key_lock);
  auto stop = push(R"(["stopTime",1,0.6])");
  EXPECT_EQ(as<cmd::StopTime>(stop).deck, 1);
  EXPECT_EQ(as<cmd::StopTime>(stop).seconds, 0.6);
  auto reverse = push(R"(["reverse",1,true])");
  EXPECT_EQ(as<cmd::Reverse>(reverse).deck, 1);
  EXPECT_TRUE(as<cmd::Reverse>(reverse).on);
  auto pitch = push(R"(["pitch",1,-1.5])");
  EXPECT_EQ(as<cmd::Pitch>(pitch).deck, 1);
  EXPECT_EQ(as<cmd::Pitch>(pitch).semitones, -1.5);

  auto loop = push(R"(["loop",1,10,12,4])");
  EXPECT_EQ(as<cmd::Loop>(loop).deck, 1);
  ASSERT_TRUE(as<cmd::Loop>(loop).bounds.has_value());
  EXPECT_EQ(as<cmd::Loop>(loop).bounds->start, 10.0);
  EXPECT_EQ(as<cmd::Loop>(loop).bounds->end, 12.0);
  // Without both bounds the loop is cleared.
  EXPECT_FALSE(as<cmd::Loop>(push(R"(["loop",1,10,null])")).bounds.has_value());
  EXPECT_FALSE(as<cmd::Loop>(push(R"(["loop",1,null,12])")).bounds.has_value());

  auto scrub_start = push(R"(["scrubStart",1,3.5])");
  EXPECT_EQ(as<cmd::ScrubStart>(scrub_start).deck, 1);
  EXPECT_EQ(as<cmd::ScrubStart>(scrub_start).seconds, 3.5);
  auto scrub_move = push(R"(["scrubMove",1,-0.25])");
  EXPECT_EQ(as<cmd::ScrubMove>(scrub_move).deck, 1);
  EXPECT_EQ(as<cmd::ScrubMove>(scrub_move).seconds, -0.25);
  auto scrub_end = push(R"(["scrubEnd",1,44])");
  EXPECT_EQ(as<cmd::ScrubEnd>(scrub_end).deck, 1);
  EXPECT_EQ(as<cmd::ScrubEnd>(scrub_end).seq, 44u);
  auto stems = push(R"(["stemGains",1,[1,0,0.5,0.25]])");
  EXPECT_EQ(as<cmd::StemGains>(stems).deck, 1);
  EXPECT_EQ(as<cmd::StemGains>(stems).gains, (std::array<float, 4>{1, 0, 0.5f, 0.25f}));

  // These fields are 32-bit floats, so the expected values carry the f suffix: 0.1 as a double is
  // not equal to 0.1f.
  auto mix = push(R"(["mix",1,0.1,-1,-2,-3,5000,50,0.25,true])");
  const auto& m = as<cmd::Mix>(mix);
  EXPECT_EQ(m.deck, 1);
  EXPECT_EQ(m.trim, 0.1f);
  EXPECT_EQ(m.high_db, -1.0f);
  EXPECT_EQ(m.mid_db, -2.0f);
  EXPECT_EQ(m.low_db, -3.0f);
  EXPECT_EQ(m.lowpass, 5000.0f);
  EXPECT_EQ(m.highpass, 50.0f);
  EXPECT_EQ(m.channel, 0.25f);

  auto cue = push(R"(["cueSend",1,0.5])");
  EXPECT_EQ(as<cmd::CueSend>(cue).deck, 1);
  EXPECT_EQ(as<cmd::CueSend>(cue).gain, 0.5f);
  auto output = push(R"(["output",1,0.7071])");
  EXPECT_EQ(as<cmd::Output>(output).deck, 1);
  EXPECT_EQ(as<cmd::Output>(output).gain, 0.7071f);
  // The name is resolved to an effect object before the command is queued. An unknown name is no
  // error: it gives a null effect, just as a null name does.
  auto echo = push(R"(["setFx",1,"echo"])");
  EXPECT_EQ(as<cmd::SetFx>(echo).deck, 1);
  EXPECT_NE(as<cmd::SetFx>(echo).effect, nullptr);
  EXPECT_EQ(as<cmd::SetFx>(push(R"(["setFx",1,null])")).effect, nullptr);
  EXPECT_EQ(as<cmd::SetFx>(push(R"(["setFx",1,"no such effect"])")).effect, nullptr);
  auto params = push(R"(["fxParams",1,0.5,0.25,0.75])");
  EXPECT_EQ(as<cmd::FxParams>(params).deck, 1);
  EXPECT_EQ(as<cmd::FxParams>(params).power, 0.5f);
  EXPECT_EQ(as<cmd::FxParams>(params).x, 0.25f);
  EXPECT_EQ(as<cmd::FxParams>(params).beat, 0.75f);
  auto hit = push(R"(["fxHit",1,0.125])");
  EXPECT_EQ(as<cmd::FxHit>(hit).deck, 1);
  EXPECT_EQ(as<cmd::FxHit>(hit).seconds, 0.125f);

  EXPECT_EQ(as<cmd::Volume>(push(R"(["volume",0.5])")).value, 0.5f);
  EXPECT_FALSE(as<cmd::Limiter>(push(R"(["limiter",false])")).on);
  EXPECT_EQ(as<cmd::HeadsetVolume>(push(R"(["headsetVolume",0.3])")).value, 0.3f);
  auto headset = push(R"(["headsetMix",0.7,0.2])");
  EXPECT_EQ(as<cmd::HeadsetMix>(headset).cue, 0.7f);
  EXPECT_EQ(as<cmd::HeadsetMix>(headset).master, 0.2f);
}

namespace {

// A controller whose note 0x3C presses play on deck 0, driving the state's
// own desk and engine the way a listened input does.
class ControllerSend : public Send {
 protected:
  // Replaces the engine's queue while holding its lock, then hands the controller input the same
  // desk, engine and report the state uses. Presses and audio_send_many therefore act on the same
  // objects and feed the same ring.
  ControllerSend() {
    auto e = state->engine->lock();
    auto ring = make_spsc_ring<AudioCommand>(16);
    (*e)->commands = std::move(ring.producer);
    commands.emplace(std::move(ring.consumer));
    input = midi::InputContext{
        .routes = std::make_shared<Guarded<midi::InputRoutes>>(
            std::in_place, midi::compile_routes({midi::Binding{.s = 0x90, .n = 0x3C, .key = "play:0"}}, 720, {})),
        .report = (*e)->report,
        .desk = state->desk,
        .engine = state->engine,
        .inbox = std::make_shared<midi::MidiInbox>(),
    };
  }

  // Presses the play button; answers the press's number.
  uint64_t press() {
    // A MIDI note-on for note 60 at full velocity, matching the binding's status 0x90 and note
    // 0x3C.
    const uint8_t on[] = {0x90, 0x3C, 0x7F};
    midi::on_midi_input(input, on);
    // The inbox is shared with the input handler, hence its mutex. Only presses made here fill it,
    // so the last entry belongs to this one.
    std::lock_guard<std::mutex> g(input.inbox->mutex);
    return input.inbox->entries.back().first;
  }

  // Sends one message with its two controller numbers: `seen` is the latest press the interface
  // knew of when composing it, `during` the press it answers, 0 for none.
  Status send_with(const char* text, uint64_t seen, uint64_t during) {
    SendManyArgs b{
        .messages = {msg(text)}, .seen = std::vector<uint64_t>{seen}, .during = std::vector<uint64_t>{during}};
    return audio_send_many(*state, b);
  }

  // Pops until the ring is empty, so each call gives just the commands queued since the one
  // before.
  std::vector<AudioCommand> drain() {
    std::vector<AudioCommand> out;
    while (auto c = commands->try_pop()) out.push_back(std::move(*c));
    return out;
  }

  // Optional because the ring is only made in the constructor's body.
  std::optional<CommandConsumer> commands;
  midi::InputContext input;
};

}  // namespace

TEST_F(ControllerSend, TheReplyToAPressIsConsumedOnceAndAStalePauseComesOutAsPlay) {
  set_pending(0);
  ASSERT_TRUE(
      send(
          {R"({"type":"attach","deck":0,"seq":5})",
           R"({"type":"deckInfo","deck":0,"ready":true,"padMode":"cues","cue":0,"hotCues":[],"vinyl":false,"quant":false,"loopSize":4})"})
          .ok());
  ASSERT_EQ(drain().size(), 1u);  // the attach

  // A press brings no sequence number of its own, so the play goes out with 5, the number of the
  // attach.
  const uint64_t pressed = press();
  auto played = drain();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(as<cmd::Play>(played[0]).seq, 5u);

  // The interface's own play in reply to the press: the desk already did
  // it, so the engine gets the desk's transport state in its place.
  ASSERT_TRUE(send_with(R"({"type":"play","deck":0,"seq":3})", pressed, pressed).ok());
  auto reply = drain();
  ASSERT_EQ(reply.size(), 1u);
  // The message said 3, so a 5 here shows that the command was built from the desk's state.
  EXPECT_EQ(as<cmd::Play>(reply[0]).seq, 5u);
  EXPECT_TRUE((*state->desk->lock())->decks[0].echoes.empty());

  // The echo row is gone: the same reply again passes as sent.
  ASSERT_TRUE(send_with(R"({"type":"play","deck":0,"seq":3})", pressed, pressed).ok());
  auto again = drain();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(as<cmd::Play>(again[0]).seq, 3u);

  // A pause composed before the interface saw the latest press would undo
  // it: the engine gets a play in its place.
  const uint64_t pressed_again = press();
  ASSERT_EQ(drain().size(), 1u);  // the second press pauses, the third plays
  (void)press();
  auto replayed = drain();
  ASSERT_EQ(replayed.size(), 1u);
  EXPECT_EQ(as<cmd::Play>(replayed[0]).deck, 0);
  ASSERT_TRUE(send_with(R"({"type":"pause","deck":0,"seq":6})", pressed_again, 0).ok());
  auto stale = drain();
  ASSERT_EQ(stale.size(), 1u);
  // Only the kind is changed: the play carries the pause's own number 6. With `during` at 0 the
  // message is no reply to a press, so it is judged by `seen` alone.
  EXPECT_EQ(as<cmd::Play>(stale[0]).seq, 6u);
  EXPECT_TRUE((*state->desk->lock())->decks[0].playing);
}
