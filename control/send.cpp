#include "control/send.hpp"

#include <type_traits>

#include "control/engine_commands.hpp"

namespace morvink {

using namespace audio;

namespace {

constexpr const char* kNothingLoaded = "nothing loaded";

// The deck-checked commands: build with the deck as a DeckIndex.
template <class C, class F>
Status push_for_deck(AudioEngine& engine, uint64_t deck, F fill) {
  if (!is_deck(deck)) return Err(kNoSuchDeck);
  C c{};
  c.deck = static_cast<DeckIndex>(deck);
  fill(c);
  return push_audio_command(engine, AudioCommand(std::move(c)));
}

}  // namespace

std::vector<Message> desk_apply_message(DeskState&, const Message& message, uint64_t, uint64_t) { return {message}; }

Status push_message(AudioEngine& engine, const Message& m) {
  return std::visit(
      [&](const auto& k) -> Status {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Message::Attach>) {
          if (!is_deck(k.deck) || !engine.pending[k.deck]) return Err(kNothingLoaded);
          // The pending track leaves its slot only when the queue can take
          // the command; a full queue keeps the song waiting for a retry.
          release_retired(engine);
          if (!engine.commands || engine.commands.free_space() == 0) return Err(kCommandQueueFull);
          cmd::Attach a;
          a.track = std::move(engine.pending[k.deck]);
          engine.pending[k.deck] = nullptr;
          a.deck = static_cast<DeckIndex>(k.deck);
          a.seq = k.seq;
          return push_audio_command(engine, AudioCommand(std::move(a)));
        } else if constexpr (std::is_same_v<K, Message::Unload>) {
          return push_for_deck<cmd::Unload>(engine, k.deck, [](auto&) {});
        } else if constexpr (std::is_same_v<K, Message::Play>) {
          return push_for_deck<cmd::Play>(engine, k.deck, [&](auto& c) { c.seq = k.seq; });
        } else if constexpr (std::is_same_v<K, Message::Pause>) {
          return push_for_deck<cmd::Pause>(engine, k.deck, [&](auto& c) { c.seq = k.seq; });
        } else if constexpr (std::is_same_v<K, Message::Seek>) {
          return push_for_deck<cmd::Seek>(engine, k.deck, [&](auto& c) {
            c.seconds = k.seconds;
            c.seq = k.seq;
          });
        } else if constexpr (std::is_same_v<K, Message::Rate>) {
          return push_for_deck<cmd::Rate>(engine, k.deck, [&](auto& c) {
            c.rate = k.rate;
            c.key_lock = k.keyLock;
          });
        } else if constexpr (std::is_same_v<K, Message::StopTime>) {
          return push_for_deck<cmd::StopTime>(engine, k.deck, [&](auto& c) { c.seconds = k.seconds; });
        } else if constexpr (std::is_same_v<K, Message::Reverse>) {
          return push_for_deck<cmd::Reverse>(engine, k.deck, [&](auto& c) { c.on = k.on; });
        } else if constexpr (std::is_same_v<K, Message::Pitch>) {
          return push_for_deck<cmd::Pitch>(engine, k.deck, [&](auto& c) { c.semitones = k.semitones; });
        } else if constexpr (std::is_same_v<K, Message::Loop>) {
          return push_for_deck<cmd::Loop>(engine, k.deck, [&](auto& c) {
            if (k.start && k.end) c.bounds = cmd::LoopBounds{*k.start, *k.end};
          });
        } else if constexpr (std::is_same_v<K, Message::ScrubStart>) {
          return push_for_deck<cmd::ScrubStart>(engine, k.deck, [&](auto& c) { c.seconds = k.seconds; });
        } else if constexpr (std::is_same_v<K, Message::ScrubMove>) {
          return push_for_deck<cmd::ScrubMove>(engine, k.deck, [&](auto& c) { c.seconds = k.seconds; });
        } else if constexpr (std::is_same_v<K, Message::ScrubEnd>) {
          return push_for_deck<cmd::ScrubEnd>(engine, k.deck, [&](auto& c) { c.seq = k.seq; });
        } else if constexpr (std::is_same_v<K, Message::StemGains>) {
          return push_for_deck<cmd::StemGains>(engine, k.deck, [&](auto& c) { c.gains = k.gains; });
        } else if constexpr (std::is_same_v<K, Message::Mix>) {
          return push_for_deck<cmd::Mix>(engine, k.deck, [&](auto& c) {
            c.trim = k.trim;
            c.high_db = k.highDb;
            c.mid_db = k.midDb;
            c.low_db = k.lowDb;
            c.lowpass = k.lowpass;
            c.highpass = k.highpass;
            c.channel = k.channel;
          });
        } else if constexpr (std::is_same_v<K, Message::CueSend>) {
          return push_for_deck<cmd::CueSend>(engine, k.deck, [&](auto& c) { c.gain = k.gain; });
        } else if constexpr (std::is_same_v<K, Message::Output>) {
          return push_for_deck<cmd::Output>(engine, k.deck, [&](auto& c) { c.gain = k.gain; });
        } else if constexpr (std::is_same_v<K, Message::SetFx>) {
          if (!is_deck(k.deck)) return Err(kNoSuchDeck);
          cmd::SetFx c;
          c.deck = static_cast<DeckIndex>(k.deck);
          // Built here, on the control side, for the engine's current rate;
          // an unknown name (or none) switches the effect off.
          if (k.name) c.effect = fx::make_effect(*k.name, engine.sample_rate);
          return push_audio_command(engine, AudioCommand(std::move(c)));
        } else if constexpr (std::is_same_v<K, Message::FxParams>) {
          return push_for_deck<cmd::FxParams>(engine, k.deck, [&](auto& c) {
            c.power = k.power;
            c.x = k.x;
            c.beat = k.beat;
          });
        } else if constexpr (std::is_same_v<K, Message::FxHit>) {
          return push_for_deck<cmd::FxHit>(engine, k.deck, [&](auto& c) { c.seconds = k.seconds; });
        } else if constexpr (std::is_same_v<K, Message::Volume>) {
          return push_audio_command(engine, AudioCommand(cmd::Volume{k.value}));
        } else if constexpr (std::is_same_v<K, Message::Limiter>) {
          return push_audio_command(engine, AudioCommand(cmd::Limiter{k.on}));
        } else if constexpr (std::is_same_v<K, Message::HeadsetVolume>) {
          return push_audio_command(engine, AudioCommand(cmd::HeadsetVolume{k.value}));
        } else if constexpr (std::is_same_v<K, Message::HeadsetMix>) {
          cmd::HeadsetMix c;
          c.cue = k.cue;
          c.master = k.master;
          return push_audio_command(engine, AudioCommand(std::move(c)));
        } else {
          // deckInfo, grid, faderCurve: the desk's alone.
          return {};
        }
      },
      m.kind);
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
    for (const Message& out : desk_apply_message(**desk, batch.messages[i], batch.seen_at(i), batch.during_at(i))) {
      Status s = push_message(**engine, out);
      if (!s && !first_error) first_error = s.error();
    }
  }
  if (first_error) return Err(*first_error);
  return {};
}

}  // namespace morvink
