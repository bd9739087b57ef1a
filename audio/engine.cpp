/*
 * Builds the engine with the ends of its two queues split between it and the mixer, and sends
 * commands through them, each push first freeing what the render thread handed back.
 */
#include "audio/engine.hpp"

#include "platform/core/verify.hpp"

namespace morvink::audio {

AudioEngine new_audio_engine(uint32_t buffer_request) {
  auto commands = make_spsc_ring<AudioCommand>(kCommandQueueCapacity);
  auto retired = make_spsc_ring<RetiredObject>(kRetireQueueCapacity);
  AudioEngine e;
  e.report = std::make_shared<ReportBlock>();
  e.stats = std::make_shared<EngineStats>();
  // The mixer gets the same report block the engine keeps, so the block must exist before this
  // call.
  e.mixer = new_mixer(kStartRate, std::move(commands.consumer), std::move(retired.producer), e.report);
  e.commands = std::move(commands.producer);
  e.retired = std::move(retired.consumer);
  e.buffer_request = buffer_request;
  e.sample_rate = kStartRate;
  return e;
}

size_t release_retired(AudioEngine& engine) {
  size_t n = 0;
  while (engine.retired && engine.retired.try_pop()) ++n;
  return n;
}

Status push_audio_command(AudioEngine& engine, AudioCommand command) {
  // Runs even if the push then fails.
  release_retired(engine);
  // new_audio_engine always makes the queue; only a full one refuses.
  if (!MORVINK_VERIFY(engine.commands) || !engine.commands.try_push(std::move(command))) {
    return Err(kCommandQueueFull);  // `command` and what it carries are released on return
  }
  return {};
}

}  // namespace morvink::audio
