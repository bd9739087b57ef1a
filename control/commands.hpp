// The engine's commands as rows of the command table: the audio status,
// report, message and device commands, deck loading and the sampler.
#pragma once

#include "control/audio_state.hpp"
#include "control/deck_load.hpp"
#include "platform/core/commands.hpp"
#include "platform/core/ipc.hpp"

namespace morvink {

// What the engine's command bodies need of the application, built afresh
// for every call.
struct ControlContext {
  AudioState* audio = nullptr;  // null: "state `state` is not managed ..."
  ChannelLookup channel;
  DeckLoadEnv deck_load;
};

// In table order.
const CommandRows<ControlContext>& control_commands();

}  // namespace morvink
