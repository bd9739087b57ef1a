// The interface's Message records on their way to the engine: the
// controller desk (midi::desk_apply_message), then the translation of each message into at most one
// engine command.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "control/audio_state.hpp"
#include "control/message.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// One message after the desk, as an engine command pushed under the engine
// lock the caller holds. Kinds that only the desk reads push nothing.
Status push_message(audio::AudioEngine& engine, const Message& message);

// `audio_send_many` (and `audio_send`, a batch of one): every message is
// attempted; the first error of the batch is the answer.
Status audio_send_many(AudioState& state, const SendManyArgs& batch);

}  // namespace morvink
