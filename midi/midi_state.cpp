#include "midi/midi_state.hpp"

namespace morvink::midi {

void close_midi(MidiState& state) {
  if (auto inputs = state.inputs.lock()) {
    for (auto& [id, input] : **inputs) {
      input.stop->store(true);
      if (input.close) input.close();
    }
    (*inputs)->clear();
  }
  if (auto desks = state.desks.lock()) (*desks)->clear();
}

}  // namespace morvink::midi
