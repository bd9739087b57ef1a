// The desk: the native half's own picture of the two decks and the mixer,
// so that a controller drives the engine straight from the MIDI delivery
// thread (desk_translate_midi) while every interface Message keeps the
// picture current and is kept from undoing or repeating what the controller
// did (desk_apply_message).
//
// One Desk exists per application, in AudioState behind a lock of its own
// (Guarded<Desk>, shared with every listened MIDI input). Lock order: the
// desk's lock before the engine's, by every holder of both (the MIDI input
// callback per event, audio_send_many per batch); a route set's lock is
// released before the desk's is taken. The engine's release puts the desk
// back into its initial state (a default-constructed Desk).
//
// Stamps are the process-wide MIDI sequence numbers (from 1; 0 is never) of
// the message that last changed a control. A message of the interface comes
// with `seen`, the highest number it had received when it was composed; a
// stamp above `seen` marks the desk's value as newer than the message's.
//
// Both functions take the locked desk and never fail. desk_translate_midi
// runs on the delivery thread: constant work per event (a binary search of
// the grid aside), no allocation once a deck's echo list has held two rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/commands.hpp"
#include "control/message.hpp"
#include "midi/routes.hpp"

namespace morvink::midi {

struct DeskLoop {
  enum class Kind : uint8_t { none, points, beats };
  Kind kind = Kind::none;
  double beats = 0;  // `beats` loops only
  double start = 0;  // seconds
  double end = 0;
  bool active() const { return kind != Kind::none; }
  bool operator==(const DeskLoop&) const = default;
};

struct EchoRow {
  enum class Kind : uint8_t { play, pause, seek };
  Kind kind = Kind::play;
  double seconds = 0;  // seek only
  bool operator==(const EchoRow&) const = default;
};

enum class PadMode : uint8_t { other, cues, loop };
enum class FaderCurve : uint8_t { smooth, linear, cut };

struct DeskDeck {
  std::optional<double> bpm;
  std::optional<double> loop_in;
  std::array<std::optional<double>, 8> hot_cues{};
  std::optional<double> tempo_range;  // percent; none disables tempo and nudge
  DeskLoop loop;
  std::vector<double> grid;  // beat times in ms, ascending
  std::vector<EchoRow> echoes;
  double loop_size = 0;  // beats
  uint64_t loop_stamp = 0;
  uint64_t cue_send_stamp = 0;
  double cue = 0;
  uint64_t transport_seq = 0;
  uint64_t transport_stamp = 0;
  double rate = 0;
  double nudge = 0;
  double correction = 0;
  double scale = 0;
  uint64_t tempo_stamp = 0;
  uint64_t nudge_stamp = 0;
  bool ready = false;
  bool vinyl = false;
  bool quant = false;
  bool cue_send = false;
  bool playing = false;
  bool key_lock = false;
  PadMode pad_mode = PadMode::other;
};

// A deck's channel strip as the engine's mix command carries it, with the
// engine's initial values (trim 1, EQ 0 dB, corners 20000 and 10 Hz,
// channel 0.7225); its `deck` is set when the command is made.
using DeskMix = audio::cmd::Mix;

struct JogState {
  double base = 0;   // the scrub position the interface last set
  double accum = 0;  // seconds turned while touched
  uint64_t stamp = 0;
  bool touched = false;
  bool scrubbing = false;
};

// Indexes into Desk::mix_stamps[deck].
enum MixGroup : size_t { kTrimGroup, kHighGroup, kMidGroup, kLowGroup, kFilterGroup, kChannelGroup, kMixGroups };

struct Desk {
  std::array<DeskDeck, 2> decks;
  std::array<JogState, 2> jog{};
  std::array<DeskMix, 2> mix{};
  std::array<std::array<uint64_t, kMixGroups>, 2> mix_stamps{};
  uint64_t crossfader_stamp = 0;
  uint64_t master_stamp = 0;
  uint64_t headset_volume_stamp = 0;
  uint64_t headset_mix_stamp = 0;
  std::array<bool, 2> bass_held{};
  FaderCurve fader_curve = FaderCurve::smooth;
};

// What the translation reads besides the desk: both decks' play positions
// (seconds, from the engine's deck report) and the input's jog ticks.
struct DeskContext {
  std::array<double, 2> position{};
  double jog_ticks = 720;
};

// At most two engine commands, in push order; no allocation.
class DeskCommands {
 public:
  void push(audio::AudioCommand c) { items_[size_++] = std::move(c); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  audio::AudioCommand* begin() { return items_.data(); }
  audio::AudioCommand* end() { return items_.data() + size_; }
  const audio::AudioCommand& operator[](size_t i) const { return items_[i]; }

 private:
  std::array<audio::AudioCommand, 2> items_;
  size_t size_ = 0;
};

// Applies one controller event (sequence number `seq`) to the desk and
// answers the engine commands it makes. An action that does not apply (deck
// not ready, no loop, no hot cue, no tempo range) makes none and changes
// nothing.
DeskCommands desk_translate_midi(Desk& desk, uint64_t seq, const RouteEvent& event, const DeskContext& context);

// Follows one interface message; answers the messages that go on to the
// engine in its place: none, itself, itself rewritten, a replacement, or
// itself followed by one more. `seen` is the largest u64 and `during` 0
// when the interface gave none.
std::vector<Message> desk_apply_message(Desk& desk, Message message, uint64_t seen, uint64_t during);

}  // namespace morvink::midi
