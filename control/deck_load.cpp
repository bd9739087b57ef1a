#include "control/deck_load.hpp"

#include <charconv>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "control/engine_commands.hpp"
#include "control/song_copy.hpp"

namespace morvink {

namespace {

// What the blocking job hands back: the decoded track and the saved copy.
struct Decoded {
  DeckTrack track;
  std::optional<std::filesystem::path> copy;
};

Result<Decoded> save_and_decode(const AppPaths& paths, Bytes bytes) {
  Decoded out;
  // The copy is named by the song's bytes; writing it for a song that turns
  // out to be undecodable or overtaken leaves a harmless cache file, while
  // the deck's slot names it only after a successful, current load.
  out.copy = cache_deck_audio(paths, bytes);
  auto track = decode_for_deck(std::move(bytes));
  if (!track) return Err(track.error());
  out.track = std::move(track).value();
  return out;
}

Result<Decoded> decode_job(const DeckLoadEnv& env, Bytes bytes) {
  if (!env.sources.runtime) return save_and_decode(env.paths, std::move(bytes));
  auto job = env.sources.runtime->spawn_blocking(
      [paths = env.paths, b = std::move(bytes)]() mutable { return save_and_decode(paths, std::move(b)); });
  try {
    return job.get();
  } catch (const std::exception& e) { return Err(e.what()); }
}

// A 32-bit float as JSON in its own shortest form (0.05, not the 0.0500000007
// of its widened double).
template <class T, class F>
void with_slot(Guarded<T>& slots, F&& fill) {
  if (auto g = slots.lock(); g.ok()) fill(**g);  // a poisoned slot stays as it was
}

}  // namespace

Result<json::Value> deck_load(AudioState& state, const DeckLoadEnv& env, uint64_t deck, std::string source,
                              ChannelPtr on_progress) {
  if (!is_deck(deck)) return Err(kNoSuchDeck);
  auto& generation = state.load_generation[deck];
  const uint64_t mine = generation.fetch_add(1) + 1;
  auto current = [&] { return generation.load() == mine; };

  SourceWatch watch;
  watch.still_current = current;
  if (on_progress) watch.progress = [&](float fraction) { (void)on_progress->send(json::json_f32(fraction)); };
  auto bytes = resolve_deck_source(env.sources, source, watch);
  if (!bytes) return Err(bytes.error());
  if (!*bytes) return json::Value();  // overtaken while the song arrived

  auto decoded = decode_job(env, std::move(**bytes));
  if (!decoded) return Err(decoded.error());
  if (!current()) return json::Value();

  auto track = std::make_shared<const audio::TrackBuffer>(std::move(decoded->track.track));
  json::Value answer = deck_load_result_json(decoded->track.duration, decoded->track.peaks);
  decoded->track.peaks = {};

  audio::TrackRef unattached;  // released after the lock
  {
    auto engine = state.engine->lock();
    if (!engine) return Err(engine.error());
    // A newer load, a cancel or a release may have come since the check
    // above; under the engine lock nothing it installs can be overwritten.
    if (!current()) return json::Value();
    clear_deck_pending(state, deck);
    with_slot(state.loaded_tracks, [&](auto& slots) { slots[deck] = track; });
    unattached = std::exchange((*engine)->pending[deck], track);
    with_slot(state.song_copies, [&](auto& slots) {
      if (decoded->copy)
        slots[deck] = SongCopy{decoded->copy->string(), decoded->copy->stem().string()};
      else
        slots[deck].reset();
    });
    with_slot(state.sources, [&](auto& slots) { slots[deck] = std::move(source); });
  }
  return answer;
}

}  // namespace morvink
