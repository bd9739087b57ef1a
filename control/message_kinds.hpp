// How one Message kind describes itself: the vocabulary of the kind list in
// control/message.hpp (Message::Kind), and the checks the list must pass to
// compile.
//
// A kind is a struct of named fields that carries, next to its fields:
//   * `kWire`, built by `wire(tag, name, fields...)`: its wire tag ("seek"),
//     its record name as the reader's texts give it ("Message::Seek") and its
//     fields in declared order, each with its wire name and how it may be
//     absent (`req`, `opt`, `left_off`);
//   * `command`: how it becomes one engine command, an alternative of
//     audio::AudioCommand, in one of these forms (control/send.cpp supplies
//     the arguments):
//       command()                      from the fields alone;
//       command(DeckIndex)             for its `deck`, refused first when it
//                                      names no deck ("no such deck");
//       command(DeckIndex, uint32_t)   for its deck at the engine's sample rate;
//       command(DeckIndex, TrackRef)   for its deck, taking the deck's pending
//                                      song ("nothing loaded" without one);
//     or `static constexpr DeskOnly command{}` for a kind that only the
//     controller desk reads.
//
// Header only, no state: usable on any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio/commands.hpp"

namespace morvink::message_kind {

template <class K, class V>
inline constexpr bool one_of_v = false;
template <class K, class... A>
inline constexpr bool one_of_v<K, std::variant<A...>> = (std::is_same_v<K, A> || ...);

// ------------------------------------------------------------ fields

// How a field may be absent: Required fields must be given (in the array
// form too); Optional ones take null or absence as none but need their
// element in the array form; LeftOff ones may also be missing from the end
// of an array and then take their default.
enum class Req { Required, Optional, LeftOff };
// Unsigned fields are named after their class in texts: a deck is a
// "usize", a sequence number a "u64".
enum class Uint { Deck, Seq };
inline constexpr Uint Seq = Uint::Seq;

template <class S, class T>
struct Field {
  std::string_view key;  // the wire name
  T S::*member;
  Req req = Req::Required;
  Uint cls = Uint::Deck;  // only for unsigned fields
};
template <class S, class T>
constexpr Field<S, T> req(std::string_view key, T S::*m, Uint cls = Uint::Deck) {
  return {key, m, Req::Required, cls};
}
template <class S, class T>
constexpr Field<S, T> opt(std::string_view key, T S::*m) {
  return {key, m, Req::Optional};
}
template <class S, class T>
constexpr Field<S, T> left_off(std::string_view key, T S::*m) {
  return {key, m, Req::LeftOff};
}

template <class... F>
struct Wire {
  std::string_view tag;
  std::string_view name;
  std::tuple<F...> fields;
};
template <class... F>
constexpr Wire<F...> wire(std::string_view tag, std::string_view name, F... fields) {
  return {tag, name, {fields...}};
}

// ------------------------------------------------------------ translation

struct DeskOnly {};

template <class C>
concept EngineCommand = one_of_v<C, audio::AudioCommand>;

template <class K>
concept DeskOnlyKind = std::same_as<decltype(K::command), const DeskOnly>;
template <class K>
concept BuiltFromFields = requires(const K& k) {
  { k.command() } -> EngineCommand;
};
template <class K>
concept BuiltForDeck = requires(const K& k, audio::DeckIndex deck) {
  { k.command(deck) } -> EngineCommand;
};
template <class K>
concept BuiltForDeckAtRate = requires(const K& k, audio::DeckIndex deck, uint32_t rate) {
  { k.command(deck, rate) } -> EngineCommand;
};
template <class K>
concept TakesPendingSong = requires(const K& k, audio::DeckIndex deck, audio::TrackRef song) {
  { k.command(deck, std::move(song)) } -> EngineCommand;
};
template <class K>
concept HasDeck = requires(const K& k) {
  { k.deck } -> std::convertible_to<uint64_t>;
};

// Exactly one translation form, and a `deck` field where the form takes one.
template <class K>
inline constexpr bool kTranslated = int(DeskOnlyKind<K>) + int(BuiltFromFields<K>) + int(BuiltForDeck<K>) +
                                            int(BuiltForDeckAtRate<K>) + int(TakesPendingSong<K>) ==
                                        1 &&
                                    (DeskOnlyKind<K> || BuiltFromFields<K> || HasDeck<K>);

// ------------------------------------------------------------ list checks

template <size_t N>
constexpr bool all_distinct(const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (names[i] == names[j]) return false;
  return true;
}

// A kind's wire names are distinct, none empty and none "type", the member
// that carries the tag in the object form.
template <class K>
constexpr bool fields_well_named() {
  return std::apply(
      [](const auto&... f) {
        const std::array<std::string_view, sizeof...(f)> keys{f.key...};
        for (std::string_view k : keys)
          if (k.empty() || k == "type") return false;
        return all_distinct(keys);
      },
      K::kWire.fields);
}

// What a list of kinds (a std::variant of them) gives and must hold.
template <class V>
struct KindList;
template <class... K>
struct KindList<std::variant<K...>> {
  static constexpr std::array<std::string_view, sizeof...(K)> tags{K::kWire.tag...};
  static constexpr std::array<std::string_view, sizeof...(K)> names{K::kWire.name...};
  static constexpr bool well_named = (fields_well_named<K>() && ...);
  static constexpr bool translated = (kTranslated<K> && ...);
};

}  // namespace morvink::message_kind
