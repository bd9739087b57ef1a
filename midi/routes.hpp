// Controller routes: what `midi_route` sends for one MIDI input (bindings,
// jog resolution, an optional pad layout), compiled into the input's route
// set, and the look-up of each incoming message in it.
//
// Threads: compile_routes and the decoders are plain functions ([any]).
// route_lookup runs on the port layer's delivery thread with the route set's
// lock held (it writes `coarse`); `midi_route` holds that lock only to swap
// the whole content. Nothing here takes another lock.
//
// Reader texts (the record names "struct Binding", "struct Binding with 6
// elements", "struct Pads", "struct Pads with 5 elements"): "missing field
// `s`" (first of s, n, key; of status, cues), "duplicate field `s`",
// "invalid length N, expected fewer elements in array", "invalid length 1,
// expected an array of length 2", "invalid value: integer `256`, expected
// u8", "invalid type: …".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::midi {

// One binding; fields in declared order.
struct Binding {
  uint8_t s = 0;                 // status byte, channel included
  uint8_t n = 0;                 // note or controller number
  std::optional<uint8_t> l;      // controller number of the low 7 bits
  std::optional<std::string> r;  // "twos", "center", anything else: automatic
  std::optional<uint8_t> i;      // 1 inverts a continuous control
  std::string key;               // action, ":" and the deck for deck actions
};

struct Pads {
  std::array<uint8_t, 2> status{};  // pad notes' status of deck 0, deck 1
  uint8_t cues = 0;                 // banks: the note with its low four bits cleared
  std::optional<uint8_t> loop;
  std::optional<uint8_t> jump;
  bool shiftNote = false;  // true ignores pad notes with bit 3 set
};

Result<Binding> decode_binding(const json::Value& v);
Result<Pads> decode_pads(const json::Value& v);

enum class DeskAction : uint8_t {
  volume,
  gain,
  eqHigh,
  eqMid,
  eqLow,
  filter,
  crossfader,
  master,
  headsetVolume,
  headsetMix,
  jogTouch,
  jogTurn,
  play,
  cue,
  tempo,
  pad,
  loopPad,
  loop,
  loopHalf,
  loopDouble,
  loopIn,
  loopOut,
  jump,
  jogBend,
  headsetCue,
};

enum class RelativeEncoding : uint8_t { absolute, center, twos };

struct RouteEntry {
  DeskAction action = DeskAction::volume;
  int32_t beats = 0;  // jump length (jump only)
  uint8_t deck = 0;
  uint8_t index = 0;  // pad index (pad, loopPad)
  uint8_t status = 0;
  uint8_t number = 0;  // the main control's, also on the low-bits entry
  bool low_part = false;
  bool paired = false;
  bool invert = false;
  RelativeEncoding encoding = RelativeEncoding::absolute;
};

struct InputRoutes {
  std::optional<Pads> pads;
  std::unordered_map<uint16_t, RouteEntry> routes;  // (status << 8 | data 1)
  std::unordered_map<uint16_t, uint8_t> coarse;     // last main value of a 14-bit control
  double jog_ticks = 0;                             // ticks per full turn
};

struct RouteEvent {
  DeskAction action = DeskAction::volume;
  int32_t beats = 0;
  uint8_t deck = 0;
  uint8_t index = 0;
  double value = 0;
};

// A complete new route set; bindings that do not compile are skipped.
// `jog_ticks` ≤ 0 or NaN gives 720.
InputRoutes compile_routes(std::vector<Binding> bindings, double jog_ticks, std::optional<Pads> pads);

// The event of one message, or none. Allocates only when `coarse` records a
// control for the first time.
std::optional<RouteEvent> route_lookup(InputRoutes& routes, std::span<const uint8_t> bytes);

}  // namespace morvink::midi
