// The output device commands and sampler loading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/audio_state.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// Opens the master and headset outputs by the ids of audio_list_outputs
// (an empty text: the default device) and starts the render thread, all
// under the engine lock. Whatever ran before is stopped first, also when
// opening fails. Answers null, or start_audio's text, or
// "poisoned lock: another task failed inside".
Result<json::Value> audio_set_devices(AudioState& state, const std::string& master, const std::string& headset);

// The output devices as a JSON array of {id, name, is_default, channels,
// sample_rate}, in the device layer's order, or its failure text. Takes no
// lock of the audio state.
Result<json::Value> audio_list_outputs();

// Stops the outputs and the render thread, abandons running loads and
// forgets what waits on the decks. Always null.
json::Value audio_release(AudioState& state);

inline constexpr size_t kSamplerPads = 64;
inline constexpr const char* kSamplerFull = "the sampler already holds 64 sounds; this one was not loaded";
inline constexpr const char* kSamplerRateZero = "a sampler sound needs a sample rate above 0";

// Hands a decoded sound (interleaved stereo floats at `rate`) to the
// sampler under pad id `id`; a later load of the same id replaces it.
// Refused before anything reaches the engine: rate 0, a sample that is not
// a finite number, and a 65th distinct id while 64 are held. Other failures:
// "audio command queue full", "poisoned lock: another task failed inside".
// The count of held ids is kept here, so every SamplerLoad of the process
// is pushed through this function.
Result<json::Value> sampler_load(AudioState& state, uint32_t id, uint32_t rate, std::vector<float> samples);

}  // namespace morvink
