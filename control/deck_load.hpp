// deck_load: a song named by the interface becomes the 16-bit track that
// waits for its deck's "attach", answered with its duration and waveform.
//
// Each deck has a load generation; every load takes the next number, and a
// newer load, deck_cancel_load or the engine's release moves it on. A load
// whose number is no longer current answers null and leaves no trace: it
// never touches the deck's slots. The generation is compared before each
// chunk of a service song is kept, after decoding, and once more under the
// engine lock right before the track is installed, so a load overtaken at
// any moment cannot replace what a newer load left.
//
// Lock order: the engine lock, then (one at a time, each released before
// the next) the per-deck slot locks of AudioState; those are leaves.
#pragma once

#include <cstdint>
#include <string>

#include "control/audio_state.hpp"
#include "control/deck_track.hpp"
#include "control/sources.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"

namespace morvink {

struct DeckLoadEnv {
  SourceServices sources;  // its runtime also decodes, on the blocking pool
  AppPaths paths;          // where the decks' song copies are kept
};

// The body of the deck_load command, run as a task: {"duration", "peaks"}
// on success, null when the load became obsolete. Progress of a service song
// goes to `on_progress` (may be null); a failed send is ignored.
// Failures: "no such deck", the source's and the decoder's texts,
// "poisoned lock: another task failed inside".
Result<json::Value> deck_load(AudioState& state, const DeckLoadEnv& env, uint64_t deck, std::string source,
                              ChannelPtr on_progress);

}  // namespace morvink
