/*
 * Checks how the desk turns controller events into engine commands and how it filters or rewrites
 * the messages that arrive from elsewhere. The tests call `desk_translate_midi` and
 * `desk_apply_message` directly, with no engine or MIDI port, and compare both the returned lists
 * and the desk's own fields. Events carry message numbers, and a message states the last number
 * its sender knew, which decides whether it is stale. Desk state carries over from call to call,
 * so the order of the steps within a test matters.
 */
#include "midi/desk.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace morvink;
using namespace morvink::midi;
namespace cmd = morvink::audio::cmd;

namespace {

// Given as the last number the sender knew, it makes a message newer than every MIDI event, so
// that it never counts as stale.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

// The parameters follow the tests' needs, not the struct's order: beats come last, as in
// `event(DeskAction::jump, 1, 0, 0, -4)`.
RouteEvent event(DeskAction a, double v, uint8_t deck = 0, uint8_t index = 0, int32_t beats = 0) {
  return RouteEvent{.action = a, .beats = beats, .deck = deck, .index = index, .value = v};
}

// A ready deck 0 at 120 bpm, transport number 5.
Desk ready_desk() {
  Desk d;
  (void)desk_apply_message(d, Message::Attach{0, 5}, kAll, 0);
  // At 120 bpm a beat lasts 0.5 s, the base of the times expected below. Only hot cue 0 is set,
  // which leaves pad index 1 as the unset case.
  Message::DeckInfo info{
      .deck = 0, .ready = true, .padMode = "cues", .cue = 3.0, .hotCues = {1.5}, .bpm = 120, .loopSize = 4};
  (void)desk_apply_message(d, info, kAll, 0);
  return d;
}

// Returns a reference into `c`, so with a temporary list it must be used within the same
// expression. `std::get` throws if the command has another type. A longer list passes, so tests
// that need an exact count check the size themselves.
template <class C>
const C& only(const DeskCommands& c, size_t i = 0) {
  EXPECT_GT(c.size(), i);
  return std::get<C>(c[i]);
}

}  // namespace

TEST(Desk, MixerValuesAsTheEngineGetsThem) {
  struct Case {
    DeskAction action;
    double v;
    // A pointer to member lets one loop read a different field of the command in each case.
    float cmd::Mix::*field;
    float expect;
    float tolerance;
  };
  // A tolerance of 0 demands the exact value: gain has to rest at 1.0 on both sides of the centre,
  // and the filter's highpass at 10 Hz just above it. Full gain is +12 dB, a factor of 3.981. The
  // eq drops from −25.48 dB at 0.01 to −40 dB at 0.0, so the lowest position has a much deeper cut
  // of its own.
  const Case cases[] = {
      {DeskAction::gain, 0.5 + 0.011, &cmd::Mix::trim, 1.0f, 0},
      {DeskAction::gain, 0.5 - 0.011, &cmd::Mix::trim, 1.0f, 0},
      {DeskAction::gain, 1.0, &cmd::Mix::trim, 3.981f, 0.001f},
      {DeskAction::eqHigh, 0.0, &cmd::Mix::high_db, -40.0f, 0},
      {DeskAction::eqMid, 0.01, &cmd::Mix::mid_db, -25.48f, 0.01f},
      {DeskAction::eqLow, 1.0, &cmd::Mix::low_db, 6.0f, 0},
      {DeskAction::filter, 0.5, &cmd::Mix::lowpass, 20000.0f, 0},
      {DeskAction::filter, 0.0, &cmd::Mix::lowpass, 200.0f, 0.01f},
      {DeskAction::filter, 1.0, &cmd::Mix::highpass, 8000.0f, 0.1f},
      {DeskAction::filter, 0.51, &cmd::Mix::highpass, 10.0f, 0},
      {DeskAction::volume, 0.5, &cmd::Mix::channel, 0.25f, 0},
  };
  for (const Case& c : cases) {
    // A fresh desk per case keeps one control's value out of the next command. It also shows that
    // mixer moves need no ready deck.
    Desk d;
    auto out = desk_translate_midi(d, 9, event(c.action, c.v), {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(only<cmd::Mix>(out).*c.field, c.expect, c.tolerance) << int(c.action) << " " << c.v;
  }
  Desk held;
  (void)desk_apply_message(held, Message::Mix{.deck = 0, .bassHeld = true}, kAll, 0);
  EXPECT_TRUE(desk_translate_midi(held, 1, event(DeskAction::eqLow, 0.0), {}).empty());
  // The ignored move must leave no stamp either: message 1 changed nothing, so it may not make a
  // later mix look stale.
  EXPECT_EQ(held.mix_stamps[0][kLowGroup], 0u);
}

TEST(Desk, CrossfaderLaws) {
  struct Case {
    const char* curve;
    double v;
    float a, b;
  };
  // At the centre, smooth keeps the power constant (0.7071² twice is 1), linear halves both gains
  // and cut leaves both full. "Linear" with a capital gets the smooth values, so names are matched
  // by case and an unknown one falls back to smooth.
  const Case cases[] = {{"smooth", 0.5, 0.7071f, 0.7071f},
                        {"linear", 0.5, 0.5f, 0.5f},
                        {"cut", 0.5, 1, 1},
                        {"smooth", 0.0, 1, 0},
                        {"linear", 0.0, 1, 0},
                        {"cut", 0.0, 1, 0},
                        {"Linear", 0.5, 0.7071f, 0.7071f}};
  for (const Case& c : cases) {
    Desk d;
    EXPECT_TRUE(desk_apply_message(d, Message::FaderCurve{c.curve}, kAll, 0).empty());
    auto out = desk_translate_midi(d, 3, event(DeskAction::crossfader, c.v), {});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(only<cmd::Output>(out, 0).deck, 0);
    EXPECT_NEAR(only<cmd::Output>(out, 0).gain, c.a, 1e-4) << c.curve << c.v;
    EXPECT_NEAR(only<cmd::Output>(out, 1).gain, c.b, 1e-4) << c.curve << c.v;
  }
}

TEST(Desk, TransportAndNudge) {
  Desk d;
  EXPECT_TRUE(desk_translate_midi(d, 1, event(DeskAction::play, 1), {}).empty());  // not ready
  d = ready_desk();
  // The same button gives a play and then a pause with no reply in between: the desk flips its own
  // playing state at once.
  EXPECT_EQ(only<cmd::Play>(desk_translate_midi(d, 2, event(DeskAction::play, 1), {})).seq, 5u);
  EXPECT_EQ(only<cmd::Pause>(desk_translate_midi(d, 3, event(DeskAction::play, 1), {})).seq, 5u);
  EXPECT_TRUE(desk_translate_midi(d, 4, event(DeskAction::cue, 1), {}).empty());  // paused
  // A hot cue on a stopped deck: seek, then play.
  auto pad = desk_translate_midi(d, 5, event(DeskAction::pad, 1, 0, 0), {});
  ASSERT_EQ(pad.size(), 2u);
  EXPECT_EQ(only<cmd::Seek>(pad).seconds, 1.5);
  EXPECT_TRUE(std::holds_alternative<cmd::Play>(pad[1]));
  EXPECT_EQ(desk_translate_midi(d, 6, event(DeskAction::pad, 1, 0, 0), {}).size(), 1u);  // playing: seek only
  EXPECT_TRUE(desk_translate_midi(d, 7, event(DeskAction::pad, 1, 0, 1), {}).empty());   // unset cue
  // jumpBack at 1.0 s, 120 bpm: −2 s, expecting a seek to 0.
  auto jump = desk_translate_midi(d, 8, event(DeskAction::jump, 1, 0, 0, -4), {.position = {1.0, 0}});
  EXPECT_EQ(only<cmd::Jump>(jump).seconds, -2.0);
  // The command keeps the full −2 s, while the expected target is held at 0 because 1.0 − 2.0 is
  // negative. The whole list is compared, so nothing may remain from the earlier presses.
  EXPECT_EQ(d.decks[0].echoes, (std::vector<EchoRow>{{EchoRow::Kind::seek, 0.0}}));

  // Nudge: 0.004 per tick, clamped to 0.2; none without a tempo range.
  EXPECT_TRUE(desk_translate_midi(d, 9, event(DeskAction::jogBend, 10 / 720.0 * 1.8), {}).empty());
  Message::Rate rate{.deck = 0, .tempoRange = 8, .base = 1, .nudge = 0, .correction = 0, .scale = 1, .lock = true};
  (void)desk_apply_message(d, rate, kAll, 0);
  EXPECT_NEAR(d.decks[0].rate, 1.0, 0);
  // The context's 720 ticks turn the value back into ticks: 10 × 0.004 is 0.04, and 60 × 0.004 is
  // 0.24, cut to 0.2. The last case shows that a nudge replaces the one before: added to 0.2,
  // −0.24 would give −0.04.
  for (auto [ticks, nudge] : {std::pair{10, 0.04}, {60, 0.2}, {-60, -0.2}}) {
    auto out = desk_translate_midi(d, 10, event(DeskAction::jogTurn, ticks / 720.0 * 1.8), {.jog_ticks = 720});
    EXPECT_NEAR(d.decks[0].nudge, nudge, 1e-12) << ticks;
    EXPECT_NEAR(only<cmd::Rate>(out).rate, 1.0 + nudge, 1e-12);
    EXPECT_TRUE(only<cmd::Rate>(out).key_lock);
  }
  // `lock` is still on from the rate message, yet a scale other than 1 has to switch the key lock
  // off in the command.
  d.decks[0].scale = 0.5;
  EXPECT_FALSE(only<cmd::Rate>(desk_translate_midi(d, 11, event(DeskAction::tempo, 0.5), {})).key_lock);
}

TEST(Desk, LoopPadsAt120Bpm) {
  Desk d = ready_desk();
  d.decks[0].quant = true;
  // The grid is in milliseconds, whereas positions and loop bounds are in seconds.
  d.decks[0].grid = {0, 500, 1000, 1500, 2000};
  const DeskContext at{.position = {1.26, 0}};
  // Pad index 3 is 8 beats, 4 s at this tempo, so the loop runs from 1.5 to 5.5. Index 1 is 2
  // beats, or 1 s.
  auto eight = desk_translate_midi(d, 1, event(DeskAction::loopPad, 1, 0, 3), at);
  auto bounds = only<cmd::Loop>(eight).bounds;
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->start, 1.5);  // snapped: 1260 ms is nearer 1500 than 1000
  EXPECT_EQ(bounds->end, 5.5);
  auto two = desk_translate_midi(d, 2, event(DeskAction::loopPad, 1, 0, 1), at);
  EXPECT_EQ(only<cmd::Loop>(two).bounds->start, 1.5);
  EXPECT_EQ(only<cmd::Loop>(two).bounds->end, 2.5);
  // Pressing the pad of the running loop again ends it: a loop command without bounds.
  EXPECT_FALSE(only<cmd::Loop>(desk_translate_midi(d, 3, event(DeskAction::loopPad, 1, 0, 1), at)).bounds);
  EXPECT_EQ(d.decks[0].loop_stamp, 3u);
  // A tie goes to the earlier beat.
  d.decks[0].grid = {1000, 2000};
  auto tie = desk_translate_midi(d, 4, event(DeskAction::loopPad, 1, 0, 0), {.position = {1.5, 0}});
  EXPECT_EQ(only<cmd::Loop>(tie).bounds->start, 1.0);
  // Loop size limits.
  d.decks[0].loop_size = 0.0625;
  EXPECT_TRUE(desk_translate_midi(d, 5, event(DeskAction::loopHalf, 1), {}).empty());
  d.decks[0].loop_size = 64;
  EXPECT_TRUE(desk_translate_midi(d, 6, event(DeskAction::loopDouble, 1), {}).empty());
  // Loop out 0.01 s after loop in does nothing.
  d.decks[0].quant = false;
  (void)desk_translate_midi(d, 7, event(DeskAction::loopIn, 1), {.position = {2.0, 0}});
  EXPECT_TRUE(desk_translate_midi(d, 8, event(DeskAction::loopOut, 1), {.position = {2.01, 0}}).empty());
}

TEST(Desk, FollowsStaleMixVolumeAndEchoes) {
  Desk d = ready_desk();
  (void)desk_translate_midi(d, 7, event(DeskAction::play, 1), {});
  // The reply to press 7 is consumed as its echo and comes back as play.
  auto echo = desk_apply_message(d, Message::Play{0, 6}, 7, 7);
  EXPECT_EQ(echo, (std::vector<Message>{Message::Play{0, 6}}));
  // With the echo used up, a second identical reply still comes back as a play.
  EXPECT_EQ(desk_apply_message(d, Message::Play{0, 6}, 7, 7), (std::vector<Message>{Message::Play{0, 6}}));
  // A pause composed before press 7 cannot stop the deck.
  EXPECT_EQ(desk_apply_message(d, Message::Pause{0, 6}, 6, 0), (std::vector<Message>{Message::Play{0, 6}}));
  // The late pause went in and a play came out, with the pause's number 6: the desk answers with
  // its own state instead of dropping the message.
  EXPECT_TRUE(d.decks[0].playing);

  // Jump 8 expects a seek to 12: 12.05 with during 8 is its echo, 12.10 is applied.
  (void)desk_translate_midi(d, 8, event(DeskAction::jump, 1, 0, 0, 4), {.position = {10.0, 0}});
  // 10.0 s plus 4 beats of 0.5 s gives the expected 12. The echo turns into a play, so the jump is
  // not carried out a second time.
  EXPECT_EQ(desk_apply_message(d, Message::Seek{0, 12.05, 6}, 8, 8), (std::vector<Message>{Message::Play{0, 6}}));
  EXPECT_EQ(desk_apply_message(d, Message::Seek{0, 12.10, 6}, 8, 8),
            (std::vector<Message>{Message::Seek{0, 12.10, 6}}));

  // Trim changed by message 9; a mix composed at 8 keeps the desk's trim
  // and gives the desk its other values.
  (void)desk_translate_midi(d, 9, event(DeskAction::gain, 1.0), {});
  const float trim = d.mix[0].trim;
  // Only the trim was touched after 8. Staleness is judged per group of controls, so `highDb` and
  // `channel` from the same message are still taken over.
  Message::Mix m{.deck = 0, .trim = 1, .highDb = -3, .channel = 0.5};
  auto merged = desk_apply_message(d, m, 8, 0);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].get<Message::Mix>()->trim, trim);
  EXPECT_EQ(merged[0].get<Message::Mix>()->highDb, -3);
  EXPECT_EQ(d.mix[0].high_db, -3);
  EXPECT_EQ(d.mix[0].channel, 0.5f);

  (void)desk_translate_midi(d, 10, event(DeskAction::master, 1.0), {});
  // A stale volume is dropped whole. Known up to 10, the same message passes, so an equal number
  // counts as seen.
  EXPECT_TRUE(desk_apply_message(d, Message::Volume{0.3f}, 9, 0).empty());
  EXPECT_EQ(desk_apply_message(d, Message::Volume{0.3f}, 10, 0).size(), 1u);
}

TEST(Desk, FollowsDeckFacts) {
  Desk d;
  Message::DeckInfo ten{.deck = 0, .padMode = "loop", .hotCues = {}, .loopSize = 8};
  // Each cue holds its own index as its time. The desk has eight slots, so the last two values are
  // ignored.
  for (int i = 0; i < 10; ++i) ten.hotCues.push_back(i);
  EXPECT_TRUE(desk_apply_message(d, ten, kAll, 0).empty());
  EXPECT_EQ(d.decks[0].hot_cues[7], 7.0);
  EXPECT_EQ(d.decks[0].pad_mode, PadMode::loop);
  // A shorter list also clears what it does not name: slot 3 held 3.0 from the message before and
  // must now be empty.
  Message::DeckInfo three{.deck = 0, .padMode = "x", .hotCues = {1, std::nullopt, 3}};
  (void)desk_apply_message(d, three, kAll, 0);
  EXPECT_EQ(d.decks[0].hot_cues[2], 3.0);
  EXPECT_FALSE(d.decks[0].hot_cues[3]);
  EXPECT_EQ(d.decks[0].pad_mode, PadMode::other);
  // Deck 2: facts vanish, play passes on to fail in the translation.
  Message::DeckInfo two{.deck = 2, .ready = true};
  EXPECT_TRUE(desk_apply_message(d, two, kAll, 0).empty());
  EXPECT_TRUE(desk_apply_message(d, Message::Grid{2, {1, 2}}, kAll, 0).empty());
  EXPECT_EQ(desk_apply_message(d, Message::Play{2, 1}, kAll, 0).size(), 1u);
  // A rate without every desk field passes untouched.
  Message::Rate bare{.deck = 0, .rate = 1.2, .tempoRange = 8};
  EXPECT_EQ(desk_apply_message(d, bare, kAll, 0), (std::vector<Message>{bare}));
  // Nothing is taken over in part: the message's range of 8 must not reach the deck.
  EXPECT_FALSE(d.decks[0].tempo_range);
  // A scrub start while the touched jog was turned 0.3 s.
  d.decks[0].vinyl = true;
  (void)desk_translate_midi(d, 1, event(DeskAction::jogTouch, 1), {});
  (void)desk_translate_midi(d, 2, event(DeskAction::jogTurn, 0.3), {});
  // The turn came before the scrub had a position, so the desk kept it. The start now returns with
  // a move behind it, to 4.0 + 0.3 = 4.3 s.
  auto scrub = desk_apply_message(d, Message::ScrubStart{0, 4.0}, kAll, 0);
  ASSERT_EQ(scrub.size(), 2u);
  EXPECT_DOUBLE_EQ(scrub[1].get<Message::ScrubMove>()->seconds, 4.3);
}
