// The interface's Message records on their way to the engine: the
// controller desk, then the translation of each message into at most one
// engine command.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "control/audio_state.hpp"
#include "control/message.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// The controller desk's view of one interface message: the messages that
// go on to the engine. Until controllers are mapped the desk keeps nothing
// and lets every message through unchanged.
std::vector<Message> desk_apply_message(DeskState& desk, const Message& message, uint64_t seen, uint64_t during);

// One message after the desk, as an engine command pushed under the engine
// lock the caller holds. Kinds that only the desk reads push nothing.
Status push_message(audio::AudioEngine& engine, const Message& message);

// `audio_send_many` (and `audio_send`, a batch of one): every message is
// attempted; the first error of the batch is the answer.
Status audio_send_many(AudioState& state, const SendManyArgs& batch);

}  // namespace morvink
