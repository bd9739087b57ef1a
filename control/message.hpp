// The Message record: how the interface steers the audio engine.
//
// 27 kinds, each a small record of named fields, read from JSON either as an
// object carrying the tag in its member "type" or as an array holding the
// tag followed by the fields in declared order. Member names are the wire
// names. Reading is strict about values (no coercion: no number for a flag,
// no fraction for an integer, no string for a number) and lenient about
// members (unknown members are skipped whatever their value).
//
// Every float field of a Message that the reader answers is finite: a number
// that becomes an infinity when narrowed to 32 bits (1e39 in a gain, say) is
// refused while reading, so nothing downstream has to check again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/args.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink {

namespace detail {
template <class K, class V>
inline constexpr bool one_of_v = false;
template <class K, class... A>
inline constexpr bool one_of_v<K, std::variant<A...>> = (std::is_same_v<K, A> || ...);
}  // namespace detail

struct Message {
  // Transport.
  struct Attach {
    uint64_t deck = 0;
    uint64_t seq = 0;
    bool operator==(const Attach&) const = default;
  };
  struct Unload {
    uint64_t deck = 0;
    bool operator==(const Unload&) const = default;
  };
  struct Play {
    uint64_t deck = 0;
    uint64_t seq = 0;
    bool operator==(const Play&) const = default;
  };
  struct Pause {
    uint64_t deck = 0;
    uint64_t seq = 0;
    bool operator==(const Pause&) const = default;
  };
  struct Seek {
    uint64_t deck = 0;
    double seconds = 0;
    uint64_t seq = 0;
    bool operator==(const Seek&) const = default;
  };
  // Deck settings. `rate` and `keyLock` are what the engine applies; the
  // other fields of Rate serve the controller desk.
  struct Rate {
    uint64_t deck = 0;
    double rate = 1.0;
    bool keyLock = false;
    std::optional<double> tempoRange;
    std::optional<double> base;
    std::optional<double> nudge;
    std::optional<double> correction;
    std::optional<double> scale;
    std::optional<bool> lock;
    bool operator==(const Rate&) const = default;
  };
  struct DeckInfo {
    uint64_t deck = 0;
    bool ready = false;
    std::string padMode;
    double cue = 0;
    std::vector<std::optional<double>> hotCues;
    bool vinyl = false;
    bool quant = false;
    std::optional<double> bpm;
    double loopSize = 4;
    std::optional<double> loopIn;
    bool operator==(const DeckInfo&) const = default;
  };
  struct Grid {
    uint64_t deck = 0;
    std::vector<double> beats;  // milliseconds from the start of the song
    bool operator==(const Grid&) const = default;
  };
  struct StopTime {
    uint64_t deck = 0;
    double seconds = 0;
    bool operator==(const StopTime&) const = default;
  };
  struct Reverse {
    uint64_t deck = 0;
    bool on = false;
    bool operator==(const Reverse&) const = default;
  };
  struct Pitch {
    uint64_t deck = 0;
    double semitones = 0;
    bool operator==(const Pitch&) const = default;
  };
  struct Loop {
    uint64_t deck = 0;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<double> beats;
    bool operator==(const Loop&) const = default;
  };
  struct ScrubStart {
    uint64_t deck = 0;
    double seconds = 0;
    bool operator==(const ScrubStart&) const = default;
  };
  struct ScrubMove {
    uint64_t deck = 0;
    double seconds = 0;
    bool operator==(const ScrubMove&) const = default;
  };
  struct ScrubEnd {
    uint64_t deck = 0;
    uint64_t seq = 0;
    bool operator==(const ScrubEnd&) const = default;
  };
  // Vocals, drums, bass, other.
  struct StemGains {
    uint64_t deck = 0;
    std::array<float, 4> gains{};
    bool operator==(const StemGains&) const = default;
  };
  struct Mix {
    uint64_t deck = 0;
    float trim = 1;
    float highDb = 0;
    float midDb = 0;
    float lowDb = 0;
    float lowpass = 20000;
    float highpass = 10;
    float channel = 1;
    bool bassHeld = false;
    bool operator==(const Mix&) const = default;
  };
  struct FaderCurve {
    std::string curve;
    bool operator==(const FaderCurve&) const = default;
  };
  struct CueSend {
    uint64_t deck = 0;
    float gain = 0;
    bool operator==(const CueSend&) const = default;
  };
  struct Output {
    uint64_t deck = 0;
    float gain = 0;
    bool operator==(const Output&) const = default;
  };
  struct SetFx {
    uint64_t deck = 0;
    std::optional<std::string> name;  // none switches the effect off
    bool operator==(const SetFx&) const = default;
  };
  struct FxParams {
    uint64_t deck = 0;
    float power = 0;
    float x = 0;
    float beat = 0.5f;  // one beat in seconds
    bool operator==(const FxParams&) const = default;
  };
  struct FxHit {
    uint64_t deck = 0;
    float seconds = 0;
    bool operator==(const FxHit&) const = default;
  };
  struct Volume {
    float value = 1;
    bool operator==(const Volume&) const = default;
  };
  struct Limiter {
    bool on = false;
    bool operator==(const Limiter&) const = default;
  };
  struct HeadsetVolume {
    float value = 1;
    bool operator==(const HeadsetVolume&) const = default;
  };
  struct HeadsetMix {
    float cue = 0;
    float master = 0;
    bool operator==(const HeadsetMix&) const = default;
  };

  // The alternatives stand in tag-table order: kind.index() is the index of
  // the tag in kTags.
  using Kind = std::variant<Attach, Unload, Play, Pause, Seek, Rate, DeckInfo, Grid, StopTime, Reverse, Pitch, Loop,
                            ScrubStart, ScrubMove, ScrubEnd, StemGains, Mix, FaderCurve, CueSend, Output, SetFx,
                            FxParams, FxHit, Volume, Limiter, HeadsetVolume, HeadsetMix>;
  static constexpr size_t kKinds = 27;
  static_assert(std::variant_size_v<Kind> == kKinds);

  // "attach" … "headsetMix", and the kinds' names ("Attach" … "HeadsetMix").
  static const std::array<std::string_view, kKinds> kTags;
  static const std::array<std::string_view, kKinds> kNames;

  Kind kind;

  Message() = default;
  // Message{Message::Play{0, 5}}: one constructor per kind, so no
  // conversion between kinds is ever considered.
  template <class K>
  requires detail::one_of_v<std::remove_cvref_t<K>, Kind> Message(K&& k)
      : kind(std::in_place_type<std::remove_cvref_t<K>>, std::forward<K>(k)) {}  // NOLINT

  size_t index() const { return kind.index(); }
  std::string_view tag() const { return kTags[kind.index()]; }
  // The `deck` field; none for the kinds without one (faderCurve, volume,
  // limiter, headsetVolume, headsetMix).
  std::optional<uint64_t> deck() const;

  template <class K>
  const K* get() const {
    return std::get_if<K>(&kind);
  }
  template <class K>
  K* get() {
    return std::get_if<K>(&kind);
  }

  bool operator==(const Message&) const = default;
};

// Reads one Message from one JSON value. Object members are visited in
// ascending byte order of their keys, one per key (for a repeated key the
// last one written counts), so of several faulty fields the one whose key
// sorts first is reported. Errors are the texts of the reader alone, e.g.
// "missing field `seq`"; the command layer puts the argument in front.
Result<Message> message_from_content(const json::Value& value);

// The `message` argument of one `audio_send` call, with the command layer's
// rejection texts ("invalid args `message` for command `audio_send`: …").
Result<Message> parse_message(const args::Payload& arguments);
Result<Message> parse_message(const json::Value& arguments);

// The arguments of one `audio_send_many` call: `messages`, then `seen`,
// then `during`, the first failure rejecting the whole call, so a batch
// with one unreadable element hands nothing to the engine.
struct SendManyArgs {
  std::vector<Message> messages;
  std::optional<std::vector<uint64_t>> seen;
  std::optional<std::vector<uint64_t>> during;

  // Message i's controller numbers: the largest u64 / 0 where a list is
  // absent or too short.
  uint64_t seen_at(size_t i) const;
  uint64_t during_at(size_t i) const;
};
Result<SendManyArgs> read_send_many_args(const args::Payload& arguments);
Result<SendManyArgs> read_send_many_args(const json::Value& arguments);

// The object form of a Message, members in declared order after "type";
// an optional field that is none is written as null. Reading it back gives
// the same Message.
json::Value message_to_json(const Message& message);

}  // namespace morvink
