/*
 * Turns JSON bindings and pad layouts into a hash map keyed by status and first data byte, then
 * answers incoming MIDI messages from it. Decoding fills plain structs through `read_record`.
 * `compile_routes` parses the key texts once, so that `route_lookup` works on integers alone. A
 * message whose status belongs to the pad layout is settled there and does not reach the map.
 * `coarse` is the one thing a look-up changes: the main half of a 14-bit control writes it and the
 * low half reads it.
 */
#include "midi/routes.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "platform/core/args.hpp"
#include "platform/core/records.hpp"

namespace morvink::midi {

namespace {

constexpr RecordOptions kStrict{.members_as_written = true, .fewer_elements = true};

// The lambda keeps a reference to `slot`, so the field must not outlive the struct being filled.
// An empty string means success. On a failed decode the slot keeps its old value.
template <class T, class F>
RecordField field(std::string_view key, bool required, T& slot, F decode) {
  return RecordField{key, required, [&slot, decode](const json::Value& v) -> std::string {
                       auto r = decode(v);
                       if (!r) return r.error();
                       slot = std::move(r).value();
                       return {};
                     }};
}

Result<std::array<uint8_t, 2>> decode_status(const json::Value& v) {
  constexpr const char* kPair = "an array of length 2";
  if (!v.is_array()) return Err("invalid type: " + json::describe(v) + ", expected " + kPair);
  const auto& a = v.as_array();
  std::array<uint8_t, 2> out{};
  for (size_t i = 0; i < 2; ++i) {
    // Elements are checked before any surplus: `[144]` fails here with length 1, while `[144, 256,
    // 0]` reports the 256 and not the third element.
    if (i >= a.size()) return Err("invalid length " + std::to_string(i) + ", expected " + kPair);
    auto b = args::to_u8(a[i]);
    if (!b) return Err(b.error());
    out[i] = *b;
  }
  if (a.size() > 2) return Err(too_many_elements(a.size()));
  return out;
}

struct ActionName {
  std::string_view name;
  DeskAction action;
  // True if the key must end in ":" and a deck, false if it must not.
  bool deck;
};

// Pads are absent because `compile_key` reads their digit itself. Both jump names share one action
// and differ only in the beats set there. `loopPad` has no name: it comes only from a pad layout.
constexpr ActionName kActions[] = {
    {"volume", DeskAction::volume, true},
    {"gain", DeskAction::gain, true},
    {"eqHigh", DeskAction::eqHigh, true},
    {"eqMid", DeskAction::eqMid, true},
    {"eqLow", DeskAction::eqLow, true},
    {"filter", DeskAction::filter, true},
    {"crossfader", DeskAction::crossfader, false},
    {"master", DeskAction::master, false},
    {"headsetVolume", DeskAction::headsetVolume, false},
    {"headsetMix", DeskAction::headsetMix, false},
    {"jogTouch", DeskAction::jogTouch, true},
    {"jogTurn", DeskAction::jogTurn, true},
    {"play", DeskAction::play, true},
    {"cue", DeskAction::cue, true},
    {"tempo", DeskAction::tempo, true},
    {"loop", DeskAction::loop, true},
    {"loopHalf", DeskAction::loopHalf, true},
    {"loopDouble", DeskAction::loopDouble, true},
    {"loopIn", DeskAction::loopIn, true},
    {"loopOut", DeskAction::loopOut, true},
    {"jumpBack", DeskAction::jump, true},
    {"jumpForward", DeskAction::jump, true},
    {"jogBend", DeskAction::jogBend, true},
    {"headsetCue", DeskAction::headsetCue, true},
};

// "0", "+1", "00": an unsigned decimal with an optional "+".
std::optional<unsigned> read_deck(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturates so that a long digit string cannot overflow: "999" goes 9, 99, 10. A value above 1
    // never drops back to 0 or 1, which is all the caller's range check needs.
    value = value > 10 ? 10 : value * 10 + unsigned(c - '0');
  }
  return value;
}

// Splits at the first colon, so "play:0:1" fails because "0:1" is no number. An empty result makes
// `compile_routes` skip the binding.
std::optional<RouteEntry> compile_key(std::string_view key) {
  std::optional<unsigned> deck;
  std::string_view name = key;
  if (const size_t colon = key.find(':'); colon != std::string_view::npos) {
    name = key.substr(0, colon);
    deck = read_deck(key.substr(colon + 1));
    if (!deck || *deck > 1) return std::nullopt;
  }
  RouteEntry e;
  bool wants_deck = true;
  // "pad1" to "pad8" become index 0 to 7. "pad9" falls through to the table and is refused there.
  if (name.size() == 4 && name.starts_with("pad") && name[3] >= '1' && name[3] <= '8') {
    e.action = DeskAction::pad;
    e.index = static_cast<uint8_t>(name[3] - '1');
  } else {
    const ActionName* found = nullptr;
    for (const auto& a : kActions)
      if (a.name == name) found = &a;
    if (!found) return std::nullopt;
    e.action = found->action;
    wants_deck = found->deck;
    if (name == "jumpBack") e.beats = -4;
    if (name == "jumpForward") e.beats = 4;
  }
  // Refuses both mismatches: "volume" without a deck and "crossfader:0" with one.
  if (wants_deck != deck.has_value()) return std::nullopt;
  e.deck = static_cast<uint8_t>(deck.value_or(0));
  return e;
}

uint16_t pair_key(uint8_t status, uint8_t number) { return static_cast<uint16_t>(status << 8 | number); }

// Actions that fire on the press alone. `jogTouch` is left out because its release has to be
// reported too.
bool is_button(DeskAction a) {
  switch (a) {
    case DeskAction::play:
    case DeskAction::cue:
    case DeskAction::pad:
    case DeskAction::loopPad:
    case DeskAction::loop:
    case DeskAction::loopHalf:
    case DeskAction::loopDouble:
    case DeskAction::loopIn:
    case DeskAction::loopOut:
    case DeskAction::jump:
    case DeskAction::headsetCue:
      return true;
    default:
      return false;
  }
}

// A note splits into a bank (high four bits) and a pad (low three). With `cues` at 0x10, note 0x13
// is pad 3. Bit 3 is in neither part, so 0x1B is pad 3 as well unless `shiftNote` drops it.
std::optional<RouteEvent> pad_event(const Pads& pads, uint8_t deck, uint8_t note, uint8_t value) {
  static constexpr int32_t kJumpBeats[8] = {-32, -16, -4, -1, 1, 4, 16, 32};
  if (value == 0) return std::nullopt;
  if (pads.shiftNote && (note & 0x08)) return std::nullopt;
  const auto index = static_cast<uint8_t>(note & 0x07);
  const auto bank = static_cast<uint8_t>(note & 0xF0);
  RouteEvent ev{.deck = deck, .index = index, .value = 1.0};
  // The order decides when banks coincide: jump wins over cues, and cues over loop.
  if (pads.jump && bank == *pads.jump) {
    ev.action = DeskAction::jump;
    ev.beats = kJumpBeats[index];
  } else if (bank == pads.cues) {
    ev.action = DeskAction::pad;
  } else if (pads.loop && bank == *pads.loop) {
    ev.action = DeskAction::loopPad;
  } else {
    return std::nullopt;
  }
  return ev;
}

}  // namespace

Result<Binding> decode_binding(const json::Value& v) {
  Binding b;
  std::string e = read_record(v, "Binding",
                              {field("s", true, b.s, args::to_u8), field("n", true, b.n, args::to_u8),
                               field("l", false, b.l, args::to_u8), field("r", false, b.r, args::to_string),
                               field("i", false, b.i, args::to_u8), field("key", true, b.key, args::to_string)},
                              kStrict);
  if (!e.empty()) return Err(e);
  return b;
}

Result<Pads> decode_pads(const json::Value& v) {
  Pads p;
  std::string e = read_record(v, "Pads",
                              {field("status", true, p.status, decode_status), field("cues", true, p.cues, args::to_u8),
                               field("loop", false, p.loop, args::to_u8), field("jump", false, p.jump, args::to_u8),
                               field("shiftNote", false, p.shiftNote, args::to_bool)},
                              kStrict);
  if (!e.empty()) return Err(e);
  return p;
}

// Later bindings replace earlier ones with the same status and number.
InputRoutes compile_routes(std::vector<Binding> bindings, double jog_ticks, std::optional<Pads> pads) {
  InputRoutes out;
  for (Binding& b : bindings) {
    auto entry = compile_key(b.key);
    if (!entry) continue;
    // An absent or unknown `r` becomes `absolute`, which for jogs means that `route_lookup` picks
    // the encoding per message.
    entry->encoding = b.r == "twos"     ? RelativeEncoding::twos
                      : b.r == "center" ? RelativeEncoding::center
                                        : RelativeEncoding::absolute;
    entry->invert = b.i == 1;
    entry->status = b.s;
    entry->number = b.n;
    entry->paired = b.l.has_value();
    out.routes[pair_key(b.s, b.n)] = *entry;
    if (b.l) {
      // The copy keeps the main control's `number`, so both halves find the same slot in `coarse`.
      RouteEntry low = *entry;
      low.low_part = true;
      out.routes[pair_key(b.s, *b.l)] = low;
    }
  }
  out.pads = std::move(pads);
  out.jog_ticks = jog_ticks > 0 ? jog_ticks : 720.0;  // a NaN compares false
  return out;
}

std::optional<RouteEvent> route_lookup(InputRoutes& routes, std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  uint8_t status = bytes[0];
  const uint8_t number = bytes[1];
  uint8_t value = bytes.size() > 2 ? bytes[2] : 0;
  // A note-off becomes a note-on with value 0 (0x83 to 0x93), so one route serves press and
  // release and the release velocity is ignored.
  if (status >= 0x80 && status <= 0x8F) {
    status = static_cast<uint8_t>(status + 0x10);
    value = 0;
  }
  const bool note_on = status >= 0x90 && status <= 0x9F;
  if (!note_on && !(status >= 0xB0 && status <= 0xBF)) return std::nullopt;

  if (routes.pads) {
    if (status == routes.pads->status[0]) return pad_event(*routes.pads, 0, number, value);
    if (status == routes.pads->status[1]) return pad_event(*routes.pads, 1, number, value);
  }

  const auto found = routes.routes.find(pair_key(status, number));
  if (found == routes.routes.end()) return std::nullopt;
  const RouteEntry& e = found->second;
  RouteEvent ev{.action = e.action, .beats = e.beats, .deck = e.deck, .index = e.index};
  if (is_button(e.action)) {
    if (value == 0) return std::nullopt;
    ev.value = 1.0;
  } else if (e.action == DeskAction::jogTouch) {
    ev.value = value != 0 ? 1.0 : 0.0;
  } else if (e.action == DeskAction::jogTurn || e.action == DeskAction::jogBend) {
    RelativeEncoding enc = e.encoding;
    // Guesses from the value: 65 lies in 44 to 84 and is read around 64 as +1, while 127 lies
    // outside and is read as two's complement, −1.
    if (enc == RelativeEncoding::absolute)
      enc = value >= 44 && value <= 84 ? RelativeEncoding::center : RelativeEncoding::twos;
    const int ticks = enc == RelativeEncoding::center ? int(value) - 64 : value < 64 ? int(value) : int(value) - 128;
    // A full turn is 1.8, so 10 ticks of 720 give 0.025. `compile_routes` keeps the divisor above
    // zero.
    ev.value = ticks / routes.jog_ticks * 1.8;
  } else {
    if (!e.paired) {
      ev.value = value / 127.0;
    } else if (!e.low_part) {
      // The main half is stored and also sent at once with 7-bit precision; the low half then
      // refines it.
      routes.coarse[pair_key(e.status, e.number)] = value;
      ev.value = value / 127.0;
    } else {
      // Until a main value has arrived the high part counts as 0. With 64 stored and a low value
      // of 0, the result is 8192 / 16383, just over a half.
      const auto main = routes.coarse.find(pair_key(e.status, e.number));
      const int high = main == routes.coarse.end() ? 0 : main->second;
      ev.value = (high * 128 + value) / 16383.0;
    }
    if (e.invert) ev.value = 1.0 - ev.value;
  }
  return ev;
}

}  // namespace morvink::midi
