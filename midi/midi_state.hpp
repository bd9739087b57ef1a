// The managed MIDI state: listened inputs, open outputs and one controller
// desk per input, each map behind a lock of its own.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/core/sync.hpp"

namespace morvink::midi {

struct ListenedInput {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> close;  // closes the input connection
};

struct OpenOutput {
  std::function<void()> close;
};

// The controller mapping state of one input; filled in by the desk.
struct Desk;

struct MidiState {
  Guarded<std::map<std::string, ListenedInput>> inputs;
  Guarded<std::map<std::string, OpenOutput>> outputs;
  Guarded<std::map<std::string, std::shared_ptr<Desk>>> desks;
};

// Page-load reset: stops and closes every listened input and forgets every
// desk; open outputs stay open. A poisoned lock leaves its map unchanged.
void close_midi(MidiState& state);

}  // namespace morvink::midi
