// The MIDI commands as rows of the command table: midi_ports, midi_listen,
// midi_route, midi_send, midi_stop. Bodies run on [main].
#pragma once

#include "midi/midi_state.hpp"
#include "platform/core/commands.hpp"

namespace morvink::midi {

// What the MIDI command bodies need of the application, built afresh for
// every call. A null `midi`, or (for midi_listen) empty audio handles,
// answers "state `…` is not managed …".
struct MidiContext {
  MidiState* midi = nullptr;
  AudioHandles audio;
  ChannelLookup channel;
};

// In table order.
const CommandRows<MidiContext>& midi_commands();

}  // namespace morvink::midi
