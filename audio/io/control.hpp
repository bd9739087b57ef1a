// Control-side bodies of the engine commands that need no Message: the
// release of the whole engine, forgetting a deck's loaded track, and the
// sampler commands.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/engine.hpp"
#include "platform/core/result.hpp"

namespace morvink::audio {

// Forgets the deck's loaded track and loaded stems (deck 0 or 1; other
// numbers change nothing). A poisoned lock leaves its slot; never fails.
void clear_deck_pending(AudioState& state, uint64_t deck);

// Puts the engine back to idle: ends the report threads, resets the desk,
// advances both load generations, forgets the loaded tracks and stops the
// outputs. Never fails; a poisoned lock skips its step.
void release_audio(AudioState& state);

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

}  // namespace morvink::audio
