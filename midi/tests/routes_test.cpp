/*
 * Checks how bindings are compiled into routes, how raw MIDI bytes are then turned into desk
 * events, and how bindings and pad layouts are decoded from JSON. Most tests compile a small set
 * with compile_routes and feed it bytes through look, where an empty result means that the message
 * drives nothing. Compiled routes remember earlier messages for controller pairs, so the order of
 * lookups on one set matters, and cases that must not affect each other compile their own. The
 * decoding tests compare exact error texts.
 */
#include "midi/routes.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvink;
using namespace morvink::midi;

namespace {

// Sets just the three required fields and leaves the rest at their defaults. Tests that need more
// change the returned binding before compiling it.
Binding bind(uint8_t s, uint8_t n, std::string key) {
  Binding b;
  b.s = s;
  b.n = n;
  b.key = std::move(key);
  return b;
}

// Takes the routes by non-const reference because a lookup can update what they remember.
std::optional<RouteEvent> look(InputRoutes& r, std::vector<uint8_t> bytes) { return route_lookup(r, bytes); }

}  // namespace

TEST(Routes, KeyGrammar) {
  struct Case {
    const char* key;
    bool compiles;
    DeskAction action;
    uint8_t deck;
    uint8_t index;
  };
  // The deck is a decimal number, 0 or 1, with an optional plus sign and leading zeros but no
  // spaces. Pad keys count from 1 and indexes from 0, so "pad8:1" gives index 7. Fields left out
  // of a row are zero, and rows that must not compile never have them compared.
  const Case cases[] = {
      {"play:0", true, DeskAction::play, 0},
      {"play:+0", true, DeskAction::play, 0},
      {"play:00", true, DeskAction::play, 0},
      {"play:1", true, DeskAction::play, 1},
      {"play", false},
      {"play:", false},
      {"play:+", false},
      {"play:-1", false},
      {"play:2", false},
      {"play:0:1", false},
      {"Play:0", false},
      {"crossfader", true, DeskAction::crossfader, 0},
      {"crossfader:0", false},
      {"pad8:1", true, DeskAction::pad, 1, 7},
      {"pad9:1", false},
      {"pad0:1", false},
      {"jumpBack:0", true, DeskAction::jump, 0},
      {"play: 0", false},
  };
  for (const Case& c : cases) {
    // A key that does not compile is no error for the set. Its binding is left out, which shows as
    // a lookup without a result.
    InputRoutes r = compile_routes({bind(0x90, 1, c.key)}, 720, std::nullopt);
    auto ev = look(r, {0x90, 1, 127});
    ASSERT_EQ(ev.has_value(), c.compiles) << c.key;
    if (!ev) continue;
    EXPECT_EQ(ev->action, c.action) << c.key;
    EXPECT_EQ(ev->deck, c.deck) << c.key;
    EXPECT_EQ(ev->index, c.index) << c.key;
  }
  // Both keys become the same jump action and differ in the sign of beats.
  InputRoutes r = compile_routes({bind(0x90, 1, "jumpBack:0"), bind(0x90, 2, "jumpForward:1")}, 720, std::nullopt);
  EXPECT_EQ(look(r, {0x90, 1, 1})->beats, -4);
  EXPECT_EQ(look(r, {0x90, 2, 1})->beats, 4);
}

TEST(Routes, NoteOffIsNoteOnZeroAndButtonsIgnoreReleases) {
  InputRoutes r = compile_routes({bind(0x90, 0x3C, "play:0"), bind(0x80, 0x3D, "cue:0"), bind(0x91, 5, "jogTouch:1")},
                                 720, std::nullopt);
  EXPECT_TRUE(look(r, {0x90, 0x3C, 0x7F}));
  // Status 0x80 is looked up as 0x90 with value 0. It finds the "play:0" binding, and the button
  // then ignores it as a release.
  EXPECT_FALSE(look(r, {0x80, 0x3C, 0x40}));  // a release
  EXPECT_FALSE(look(r, {0x90, 0x3C, 0}));
  // Since incoming note-offs are looked up as note-ons, a binding stored under 0x80 can never be
  // met.
  EXPECT_FALSE(look(r, {0x80, 0x3D, 0x7F}));  // note-off bindings never match
  EXPECT_FALSE(look(r, {0x90, 0x3D, 0x7F}));
  // Touch needs its release, or the deck would stay held. The value is on or off, so velocity 1 in
  // the next check gives 1.0 and not 1/127.
  EXPECT_EQ(look(r, {0x81, 5, 0x7F})->value, 0.0);  // touch release passes
  EXPECT_EQ(look(r, {0x91, 5, 1})->value, 1.0);
  EXPECT_FALSE(look(r, {0xF8}));
  EXPECT_FALSE(look(r, {0xE0, 0x3C, 1}));  // pitch bend is no route
  // A two-byte message reads value 0.
  InputRoutes knob = compile_routes({bind(0xB0, 7, "volume:0")}, 720, std::nullopt);
  EXPECT_EQ(look(knob, {0xB0, 7})->value, 0.0);
}

TEST(Routes, FourteenBitPairsAndInversion) {
  Binding b = bind(0xB0, 1, "tempo:0");
  b.l = 33;
  Binding inv = bind(0xB0, 2, "volume:1");
  inv.i = 1;
  InputRoutes r = compile_routes({b, inv}, 720, std::nullopt);
  // Controller 33 supplies the low seven bits for controller 1. With no high part seen yet, the
  // value is (0 * 128 + 5) / 16383.
  EXPECT_DOUBLE_EQ(look(r, {0xB0, 33, 5})->value, 5 / 16383.0);  // before any main message
  // The main controller alone is scaled as a seven-bit value, but its 64 is remembered. The next
  // low message then gives (64 * 128 + 0) / 16383, so these three lookups must stay in this order.
  EXPECT_DOUBLE_EQ(look(r, {0xB0, 1, 64})->value, 64 / 127.0);
  EXPECT_DOUBLE_EQ(look(r, {0xB0, 33, 0})->value, 8192 / 16383.0);
  // The inverted binding turns 127/127 into 1 - 1 = 0.
  EXPECT_DOUBLE_EQ(look(r, {0xB0, 2, 127})->value, 0.0);
  // Two bindings on one pair: the later wins.
  InputRoutes twice = compile_routes({bind(0xB0, 9, "gain:0"), bind(0xB0, 9, "gain:1")}, 720, std::nullopt);
  EXPECT_EQ(look(twice, {0xB0, 9, 1})->deck, 1);
}

TEST(Routes, JogEncodings) {
  struct Case {
    const char* r;  // null: automatic
    uint8_t value;
    int ticks;
  };
  // In "twos", 0x7F is 127 - 128 = -1. In "center", 0x01 is 1 - 64 = -63, and an unknown name is
  // read the same way. Automatic has to tell them apart by value: 0x41 is 65 - 64 = 1, while 0x01
  // and 0x7F read as 1 and -1.
  const Case cases[] = {{"twos", 0x7F, -1},  {"twos", 0x01, 1},    {nullptr, 0x41, 1},    {nullptr, 0x01, 1},
                        {nullptr, 0x7F, -1}, {"center", 0x3F, -1}, {"center", 0x01, -63}, {"other", 0x3F, -1}};
  for (const Case& c : cases) {
    Binding b = bind(0xB0, 0x10, "jogTurn:0");
    if (c.r) b.r = c.r;
    // Compiled anew for each case, so automatic detection starts without any history.
    InputRoutes r = compile_routes({b}, 720, std::nullopt);
    EXPECT_DOUBLE_EQ(look(r, {0xB0, 0x10, c.value})->value, c.ticks * 0.0025) << (c.r ? c.r : "auto") << int(c.value);
  }
  // Zero, negative and NaN tick counts cannot be divided by sensibly, so 720 is used instead.
  for (double ticks : {0.0, -5.0, std::nan("")}) EXPECT_EQ(compile_routes({}, ticks, std::nullopt).jog_ticks, 720.0);
}

TEST(Routes, PadsBypassTheTable) {
  Pads p;
  // The position in this pair is the deck: 0x97 plays deck 0 and 0x99 deck 1.
  p.status = {0x97, 0x99};
  p.cues = 0;
  p.loop = 0x10;
  p.jump = 0x20;
  InputRoutes r = compile_routes({bind(0x97, 0x40, "play:0")}, 720, p);
  auto ev = look(r, {0x97, 0x03, 100});
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->action, DeskAction::pad);
  EXPECT_EQ(ev->index, 3);
  EXPECT_EQ(ev->deck, 0);
  EXPECT_FALSE(look(r, {0x97, 0x03, 0}));
  // Note 0x40 is bound to "play:0", but a pad status is answered by the pad layout alone.
  EXPECT_FALSE(look(r, {0x97, 0x40, 100}));       // no bank matches, table not consulted
  // Offsets from 8 up in a bank are the shifted pads: 0x0B is 11, and 11 - 8 = 3. The next two
  // checks subtract the bank start, 0x12 - 0x10 = 2 and 0x21 - 0x20 = 1.
  EXPECT_EQ(look(r, {0x99, 0x0B, 1})->index, 3);  // shifted pad acts as pad 3
  EXPECT_EQ(look(r, {0x99, 0x12, 1})->action, DeskAction::loopPad);
  auto jump = look(r, {0x99, 0x21, 1});
  EXPECT_EQ(jump->action, DeskAction::jump);
  EXPECT_EQ(jump->beats, -16);
  EXPECT_EQ(jump->deck, 1);
  // With this flag the upper eight notes no longer stand in for the lower ones, so 0x0B gives
  // nothing.
  p.shiftNote = true;
  InputRoutes shifted = compile_routes({}, 720, p);
  EXPECT_FALSE(look(shifted, {0x99, 0x0B, 1}));
  EXPECT_TRUE(look(shifted, {0x99, 0x03, 1}));
}

TEST(Routes, ReaderTexts) {
  struct Case {
    const char* json;
    const char* error;  // "" decodes
  };
  // A binding may be an object or an array in field order. Optional fields may be absent from the
  // object but need a null in the array. Unknown fields are ignored, and of several missing ones
  // the first in field order is named.
  const Case bindings[] = {
      {R"({"s":144,"n":1,"key":"play:0","extra":[1]})", ""},
      {R"([144,1,null,null,null,"play:0"])", ""},
      {R"([144,1,null,null,null])", "invalid length 5, expected struct Binding with 6 elements"},
      {R"([144,1,null,null,null,"play:0",7])", "invalid length 7, expected fewer elements in array"},
      {R"({"key":"play:0"})", "missing field `s`"},
      {R"({"s":1})", "missing field `n`"},
      {R"({"s":1,"n":2})", "missing field `key`"},
      {R"({"s":1,"n":2,"s":3,"key":"x"})", "duplicate field `s`"},
      {R"({"s":256,"n":2,"key":"x"})", "invalid value: integer `256`, expected u8"},
      {R"("x")", "invalid type: string \"x\", expected struct Binding"},
  };
  // Success is mapped to the empty string, the same mark the tables use for input that decodes.
  for (const Case& c : bindings) {
    auto r = decode_binding(json::parse(c.json).value());
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.json;
  }
  const Case pads[] = {
      {R"({"status":[1,2],"cues":0})", ""},
      {R"({"cues":0})", "missing field `status`"},
      {R"({"status":[1],"cues":0})", "invalid length 1, expected an array of length 2"},
      {R"({"status":[1,2,3],"cues":0})", "invalid length 3, expected fewer elements in array"},
      {R"([[1,2]])", "invalid length 1, expected struct Pads with 5 elements"},
      {R"([[1,2],0,null,null,true,1])", "invalid length 6, expected fewer elements in array"},
  };
  for (const Case& c : pads) {
    auto r = decode_pads(json::parse(c.json).value());
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.json;
  }
}
