#include "control/send.hpp"

#include <utility>

#include "control/engine_commands.hpp"
#include "midi/desk.hpp"

namespace morvink {

using namespace audio;

namespace {

constexpr const char* kNothingLoaded = "nothing loaded";

// One kind's translation (control/message_kinds.hpp names the forms).
template <class K>
Status push_kind(AudioEngine& engine, const K& k) {
  using namespace message_kind;
  if constexpr (DeskOnlyKind<K>) {
    return {};
  } else if constexpr (BuiltFromFields<K>) {
    return push_audio_command(engine, AudioCommand(k.command()));
  } else if constexpr (TakesPendingSong<K>) {
    if (!is_deck(k.deck) || !engine.pending[k.deck]) return Err(kNothingLoaded);
    // The pending song leaves its slot only when the queue can take the
    // command; a full queue keeps the song waiting for a retry.
    release_retired(engine);
    if (!engine.commands || engine.commands.free_space() == 0) return Err(kCommandQueueFull);
    TrackRef song = std::move(engine.pending[k.deck]);
    engine.pending[k.deck] = nullptr;
    return push_audio_command(engine, AudioCommand(k.command(static_cast<DeckIndex>(k.deck), std::move(song))));
  } else {
    if (!is_deck(k.deck)) return Err(kNoSuchDeck);
    const auto deck = static_cast<DeckIndex>(k.deck);
    if constexpr (BuiltForDeckAtRate<K>)
      return push_audio_command(engine, AudioCommand(k.command(deck, engine.sample_rate)));
    else
      return push_audio_command(engine, AudioCommand(k.command(deck)));
  }
}

}  // namespace

Status push_message(AudioEngine& engine, const Message& m) {
  return std::visit([&](const auto& k) { return push_kind(engine, k); }, m.kind);
}

Status audio_send_many(AudioState& state, const SendManyArgs& batch) {
  // An unload forgets the deck's loaded song and stems before any lock, so
  // it holds even when a lock below turns out poisoned.
  for (const auto& m : batch.messages)
    if (const auto* u = m.get<Message::Unload>()) clear_deck_pending(state, u->deck);

  auto desk = state.desk->lock();
  if (!desk) return Err(desk.error());
  auto engine = state.engine->lock();
  if (!engine) return Err(engine.error());

  std::optional<std::string> first_error;
  for (size_t i = 0; i < batch.messages.size(); ++i) {
    for (const Message& out :
         midi::desk_apply_message(**desk, batch.messages[i], batch.seen_at(i), batch.during_at(i))) {
      Status s = push_message(**engine, out);
      if (!s && !first_error) first_error = s.error();
    }
  }
  if (first_error) return Err(*first_error);
  return {};
}

}  // namespace morvink
