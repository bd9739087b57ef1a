/*
 * Builds the shared audio state, moving the start-up engine into its lock and giving the report
 * counter and desk shared owners.
 */
#include "control/audio_state.hpp"

namespace morvink {

std::shared_ptr<AudioState> new_audio_state(audio::AudioEngine engine) {
  auto state = std::make_shared<AudioState>();
  state->engine = std::make_shared<Guarded<audio::AudioEngine>>(std::in_place, std::move(engine));
  state->report_generation = std::make_shared<std::atomic<uint64_t>>(0);
  state->desk = std::make_shared<Guarded<DeskState>>();
  return state;
}

}  // namespace morvink
