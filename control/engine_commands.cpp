/*
 * Turns control-side calls into engine commands and shuts the engine's surroundings down in a
 * fixed order. The sampler functions fill in a command and pass it to push_locked, which queues it
 * under the engine lock. Each state lock taken here is given back before the next one is taken.
 * Report threads are told apart by a shared generation counter.
 */
#include "control/engine_commands.hpp"

#include <algorithm>

#include "audio/io/output.hpp"
#include "audio/io/report.hpp"
#include "platform/core/threads.hpp"

namespace morvink {

using namespace audio;

namespace {
// The guard lives until the return value is computed, so the push itself runs under the engine
// lock. If locking fails, the command is dropped and the lock's error returned.
Status push_locked(AudioState& state, AudioCommand c) {
  auto e = state.engine->lock();
  if (!e) return Err(e.error());
  return push_audio_command(**e, std::move(c));
}
}  // namespace

void clear_deck_pending(AudioState& state, uint64_t deck) {
  if (!is_deck(deck)) return;
  if (auto g = state.loaded_tracks.lock(); g.ok()) g->get()[deck].reset();
  if (auto g = state.loaded_stems.lock(); g.ok()) g->get()[deck].reset();
}

void release_audio(AudioState& state) {
  // A report thread keeps the number it was started with, so one increment makes every running one
  // outdated.
  state.report_generation->fetch_add(1);
  if (auto d = state.desk->lock(); d.ok()) **d = DeskState{};
  // Advanced before the slots are emptied, so that a load finishing in between no longer carries
  // the current number.
  for (auto& g : state.load_generation) g.fetch_add(1);
  clear_deck_pending(state, 0);
  clear_deck_pending(state, 1);
  if (auto e = state.engine->lock(); e.ok()) stop_audio_outputs(**e);
}

Status sampler_play(AudioState& state, uint32_t id, float delay, std::optional<float> period,
                    std::optional<uint64_t> deck, std::optional<SampleCueArg> cue) {
  cmd::SamplerPlay c;
  // Judged at full 64-bit width before the cast, so a large number cannot wrap into a deck index.
  if (deck && is_deck(*deck)) c.route = static_cast<DeckIndex>(*deck);
  if (cue && is_deck(cue->deck)) c.cue = cmd::Cue{static_cast<DeckIndex>(cue->deck), cue->seconds};
  c.period = period;
  c.id = id;
  c.delay = delay;
  return push_locked(state, std::move(c));
}

Status sampler_stop(AudioState& state, uint32_t id) { return push_locked(state, cmd::SamplerStop{id}); }

Status sampler_gain(AudioState& state, uint32_t id, float value) {
  return push_locked(state, cmd::SamplerGain{id, std::clamp(value, 0.0f, 1.0f)});
}

Status sampler_volume(AudioState& state, float value) { return push_locked(state, cmd::SamplerVolume{value}); }

Status audio_subscribe(AudioState& state, ChannelPtr on_report) {
  std::shared_ptr<ReportBlock> block;
  {
    // The lock covers only the copy of the shared pointer; the thread then keeps the block alive
    // itself.
    auto e = state.engine->lock();
    if (!e) return Err(e.error());
    block = (*e)->report;
  }
  // fetch_add answers the old value, hence the + 1: from 6 the counter goes to 7 and `own` is 7.
  const uint64_t own = state.report_generation->fetch_add(1) + 1;
  auto thread =
      NativeThread::start("", 0, [gen = state.report_generation, block, ch = std::move(on_report), own]() mutable {
        meter_thread_main(std::move(gen), std::move(block), std::move(ch), own);
      });
  if (!thread) return Err("cannot start the level report thread: " + thread.error());
  thread->detach();
  return {};
}

}  // namespace morvink
