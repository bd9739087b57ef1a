// Control-side bodies of the engine commands that need no Message: the
// release of the whole engine, forgetting a deck's loaded track, the level
// report subscription and the sampler commands. All run on the control
// side ([control]: the main thread or a task), never on the render thread.
#pragma once

#include <cstdint>
#include <optional>

#include "control/audio_state.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// Forgets the deck's loaded track and loaded stems (deck 0 or 1; other
// numbers change nothing). A poisoned lock leaves its slot; never fails.
void clear_deck_pending(AudioState& state, uint64_t deck);

// Puts the engine back to idle: ends the report threads, resets the desk,
// advances both load generations, forgets the loaded tracks and stops the
// outputs. Never fails; a poisoned lock skips its step.
void release_audio(AudioState& state);

// audio_subscribe: starts a report thread for `on_report` that retires the
// older one through the report generation. Fails with the poisoned-lock
// text (no thread, generation unchanged) or when no thread can be made.
Status audio_subscribe(AudioState& state, ChannelPtr on_report);

// sampler_play: a route deck or cue deck other than 0 or 1 means none.
struct SampleCueArg {
  uint64_t deck = 0;
  double seconds = 0;
};
Status sampler_play(AudioState& state, uint32_t id, float delay, std::optional<float> period,
                    std::optional<uint64_t> deck, std::optional<SampleCueArg> cue);
Status sampler_stop(AudioState& state, uint32_t id);
// The gain is limited to 0 .. 1.
Status sampler_gain(AudioState& state, uint32_t id, float value);
Status sampler_volume(AudioState& state, float value);

}  // namespace morvink
