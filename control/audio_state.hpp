// The managed audio state: the engine behind its lock and what the control
// side keeps beside it for the decks (load generations, the loaded track
// and stems waiting for an attach, the song copies for stem separation,
// the desk).
//
// Lock order on the control side: desk, engine, mixer; the per-deck slots
// below are leaves (never held while taking another lock). [any] thread may
// take any of them; none is ever taken on the render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/buffers.hpp"
#include "audio/engine.hpp"
#include "control/desk_state.hpp"
#include "platform/core/sync.hpp"

namespace morvink {

// What deck loading keeps of the song on a deck for a later stem
// separation (filled by deck loading, read by stem separation).
struct SongCopy {
  std::string path;  // the saved copy of the song's bytes
  std::string key;   // what names the song for its stems folder
};

// The stems that stem separation loaded for a deck.
struct LoadedStems {
  audio::TrackRef mix;
  audio::StemSet stems;
};

// The managed audio state, created once at start-up.
struct AudioState {
  std::shared_ptr<Guarded<audio::AudioEngine>> engine;
  std::shared_ptr<std::atomic<uint64_t>> report_generation;
  std::shared_ptr<Guarded<DeskState>> desk;
  std::array<std::atomic<uint64_t>, audio::kDeckCount> load_generation{};
  Guarded<std::array<std::optional<SongCopy>, audio::kDeckCount>> song_copies;
  Guarded<std::array<std::optional<std::string>, audio::kDeckCount>> sources;
  Guarded<std::array<audio::TrackRef, audio::kDeckCount>> loaded_tracks;
  Guarded<std::array<std::optional<LoadedStems>, audio::kDeckCount>> loaded_stems;
};

// The one deck check of the control side: decks 0 and 1 exist.
inline constexpr const char* kNoSuchDeck = "no such deck";
inline bool is_deck(uint64_t deck) { return deck < audio::kDeckCount; }

// [main] Wraps the start-up engine; every counter zero, every slot empty.
std::shared_ptr<AudioState> new_audio_state(audio::AudioEngine engine);

}  // namespace morvink
