// The Message record: how the interface steers the audio engine.
//
// The kinds are listed in Message::Kind; each is a small record of named
// fields that also carries its wire description and its translation into an
// engine command (vocabulary and checks: control/message_kinds.hpp). A new
// kind is written here and added to the list; its render-side effect is an
// AudioCommand alternative (audio/commands.hpp) applied in audio/mixer.cpp.
//
// A Message is read from JSON either as an object carrying the tag in its
// member "type" or as an array holding the tag followed by the fields in
// declared order. Member names are the wire names. Reading is strict about
// values (no coercion: no number for a flag, no fraction for an integer, no
// string for a number) and lenient about members (unknown members are
// skipped whatever their value).
//
// Every float field of a Message that the reader answers is finite: a number
// that becomes an infinity when narrowed to 32 bits (1e39 in a gain, say) is
// refused while reading, so nothing downstream has to check again.
//
// Plain values and functions without state: usable on any thread.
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

#include "control/message_kinds.hpp"
#include "platform/core/args.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// Message stands in the namespace of its vocabulary, so the kinds below name
// `wire`, `req`, `DeskOnly`, ... unqualified; elsewhere it is morvink::Message.
namespace message_kind {

struct Message {
  // Transport.
  struct Attach {
    uint64_t deck = 0;
    uint64_t seq = 0;
    static constexpr auto kWire = wire("attach", "Attach", req("deck", &Attach::deck), req("seq", &Attach::seq, Seq));
    audio::cmd::Attach command(audio::DeckIndex at, audio::TrackRef song) const {
      return {.track = std::move(song), .deck = at, .seq = seq};
    }
    bool operator==(const Attach&) const = default;
  };
  struct Unload {
    uint64_t deck = 0;
    static constexpr auto kWire = wire("unload", "Unload", req("deck", &Unload::deck));
    audio::cmd::Unload command(audio::DeckIndex at) const { return {.deck = at}; }
    bool operator==(const Unload&) const = default;
  };
  // With `cueDeck` and `cueSeconds` the deck starts on the frame at which
  // that other deck reaches that place in its song (a cue deck other than
  // 0 or 1, or the deck itself, plays at once).
  struct Play {
    uint64_t deck = 0;
    uint64_t seq = 0;
    std::optional<uint64_t> cue_deck;
    std::optional<double> cue_seconds;
    static constexpr auto kWire =
        wire("play", "Play", req("deck", &Play::deck), req("seq", &Play::seq, Seq),
             left_off("cueDeck", &Play::cue_deck), left_off("cueSeconds", &Play::cue_seconds));
    audio::cmd::Play command(audio::DeckIndex at) const {
      audio::cmd::Play c{.deck = at, .seq = seq, .cue = std::nullopt};
      if (cue_deck && cue_seconds && *cue_deck < audio::kDeckCount && *cue_deck != at)
        c.cue = audio::cmd::Cue{static_cast<audio::DeckIndex>(*cue_deck), *cue_seconds};
      return c;
    }
    bool operator==(const Play&) const = default;
  };
  struct Pause {
    uint64_t deck = 0;
    uint64_t seq = 0;
    static constexpr auto kWire = wire("pause", "Pause", req("deck", &Pause::deck), req("seq", &Pause::seq, Seq));
    audio::cmd::Pause command(audio::DeckIndex at) const { return {.deck = at, .seq = seq}; }
    bool operator==(const Pause&) const = default;
  };
  struct Seek {
    uint64_t deck = 0;
    double seconds = 0;
    uint64_t seq = 0;
    static constexpr auto kWire =
        wire("seek", "Seek", req("deck", &Seek::deck), req("seconds", &Seek::seconds), req("seq", &Seek::seq, Seq));
    audio::cmd::Seek command(audio::DeckIndex at) const { return {.deck = at, .seconds = seconds, .seq = seq}; }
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
    static constexpr auto kWire =
        wire("rate", "Rate", req("deck", &Rate::deck), req("rate", &Rate::rate), req("keyLock", &Rate::keyLock),
             left_off("tempoRange", &Rate::tempoRange), left_off("base", &Rate::base), left_off("nudge", &Rate::nudge),
             left_off("correction", &Rate::correction), left_off("scale", &Rate::scale), left_off("lock", &Rate::lock));
    audio::cmd::Rate command(audio::DeckIndex at) const { return {.deck = at, .rate = rate, .key_lock = keyLock}; }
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
    static constexpr auto kWire =
        wire("deckInfo", "DeckInfo", req("deck", &DeckInfo::deck), req("ready", &DeckInfo::ready),
             req("padMode", &DeckInfo::padMode), req("cue", &DeckInfo::cue), req("hotCues", &DeckInfo::hotCues),
             req("vinyl", &DeckInfo::vinyl), req("quant", &DeckInfo::quant), left_off("bpm", &DeckInfo::bpm),
             req("loopSize", &DeckInfo::loopSize), left_off("loopIn", &DeckInfo::loopIn));
    static constexpr DeskOnly command{};
    bool operator==(const DeckInfo&) const = default;
  };
  struct Grid {
    uint64_t deck = 0;
    std::vector<double> beats;  // milliseconds from the start of the song
    static constexpr auto kWire = wire("grid", "Grid", req("deck", &Grid::deck), req("beats", &Grid::beats));
    static constexpr DeskOnly command{};
    bool operator==(const Grid&) const = default;
  };
  struct StopTime {
    uint64_t deck = 0;
    double seconds = 0;
    static constexpr auto kWire =
        wire("stopTime", "StopTime", req("deck", &StopTime::deck), req("seconds", &StopTime::seconds));
    audio::cmd::StopTime command(audio::DeckIndex at) const { return {.deck = at, .seconds = seconds}; }
    bool operator==(const StopTime&) const = default;
  };
  struct Reverse {
    uint64_t deck = 0;
    bool on = false;
    static constexpr auto kWire = wire("reverse", "Reverse", req("deck", &Reverse::deck), req("on", &Reverse::on));
    audio::cmd::Reverse command(audio::DeckIndex at) const { return {.deck = at, .on = on}; }
    bool operator==(const Reverse&) const = default;
  };
  struct Pitch {
    uint64_t deck = 0;
    double semitones = 0;
    static constexpr auto kWire =
        wire("pitch", "Pitch", req("deck", &Pitch::deck), req("semitones", &Pitch::semitones));
    audio::cmd::Pitch command(audio::DeckIndex at) const { return {.deck = at, .semitones = semitones}; }
    bool operator==(const Pitch&) const = default;
  };
  // Bounds in seconds; without both the loop is cleared. `beats` serves the
  // controller desk.
  struct Loop {
    uint64_t deck = 0;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<double> beats;
    static constexpr auto kWire = wire("loop", "Loop", req("deck", &Loop::deck), opt("start", &Loop::start),
                                       opt("end", &Loop::end), left_off("beats", &Loop::beats));
    audio::cmd::Loop command(audio::DeckIndex at) const {
      std::optional<audio::cmd::LoopBounds> bounds;
      if (start && end) bounds = audio::cmd::LoopBounds{*start, *end};
      return {.deck = at, .bounds = bounds};
    }
    bool operator==(const Loop&) const = default;
  };
  struct ScrubStart {
    uint64_t deck = 0;
    double seconds = 0;
    static constexpr auto kWire =
        wire("scrubStart", "ScrubStart", req("deck", &ScrubStart::deck), req("seconds", &ScrubStart::seconds));
    audio::cmd::ScrubStart command(audio::DeckIndex at) const { return {.deck = at, .seconds = seconds}; }
    bool operator==(const ScrubStart&) const = default;
  };
  struct ScrubMove {
    uint64_t deck = 0;
    double seconds = 0;
    static constexpr auto kWire =
        wire("scrubMove", "ScrubMove", req("deck", &ScrubMove::deck), req("seconds", &ScrubMove::seconds));
    audio::cmd::ScrubMove command(audio::DeckIndex at) const { return {.deck = at, .seconds = seconds}; }
    bool operator==(const ScrubMove&) const = default;
  };
  struct ScrubEnd {
    uint64_t deck = 0;
    uint64_t seq = 0;
    static constexpr auto kWire =
        wire("scrubEnd", "ScrubEnd", req("deck", &ScrubEnd::deck), req("seq", &ScrubEnd::seq, Seq));
    audio::cmd::ScrubEnd command(audio::DeckIndex at) const { return {.deck = at, .seq = seq}; }
    bool operator==(const ScrubEnd&) const = default;
  };
  // Vocals, drums, bass, other.
  struct StemGains {
    uint64_t deck = 0;
    std::array<float, 4> gains{};
    static constexpr auto kWire =
        wire("stemGains", "StemGains", req("deck", &StemGains::deck), req("gains", &StemGains::gains));
    audio::cmd::StemGains command(audio::DeckIndex at) const { return {.deck = at, .gains = gains}; }
    bool operator==(const StemGains&) const = default;
  };
  // The channel strip; `bassHeld` serves the controller desk.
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
    static constexpr auto kWire =
        wire("mix", "Mix", req("deck", &Mix::deck), req("trim", &Mix::trim), req("highDb", &Mix::highDb),
             req("midDb", &Mix::midDb), req("lowDb", &Mix::lowDb), req("lowpass", &Mix::lowpass),
             req("highpass", &Mix::highpass), req("channel", &Mix::channel), left_off("bassHeld", &Mix::bassHeld));
    audio::cmd::Mix command(audio::DeckIndex at) const {
      return {.deck = at,
              .trim = trim,
              .high_db = highDb,
              .mid_db = midDb,
              .low_db = lowDb,
              .lowpass = lowpass,
              .highpass = highpass,
              .channel = channel};
    }
    bool operator==(const Mix&) const = default;
  };
  struct FaderCurve {
    std::string curve;
    static constexpr auto kWire = wire("faderCurve", "FaderCurve", req("curve", &FaderCurve::curve));
    static constexpr DeskOnly command{};
    bool operator==(const FaderCurve&) const = default;
  };
  struct CueSend {
    uint64_t deck = 0;
    float gain = 0;
    static constexpr auto kWire = wire("cueSend", "CueSend", req("deck", &CueSend::deck), req("gain", &CueSend::gain));
    audio::cmd::CueSend command(audio::DeckIndex at) const { return {.deck = at, .gain = gain}; }
    bool operator==(const CueSend&) const = default;
  };
  struct Output {
    uint64_t deck = 0;
    float gain = 0;
    static constexpr auto kWire = wire("output", "Output", req("deck", &Output::deck), req("gain", &Output::gain));
    audio::cmd::Output command(audio::DeckIndex at) const { return {.deck = at, .gain = gain}; }
    bool operator==(const Output&) const = default;
  };
  struct SetFx {
    uint64_t deck = 0;
    std::optional<std::string> name;  // none switches the effect off
    static constexpr auto kWire = wire("setFx", "SetFx", req("deck", &SetFx::deck), opt("name", &SetFx::name));
    // Built here, on the control side, for the engine's current rate; an
    // unknown name (or none) switches the effect off.
    audio::cmd::SetFx command(audio::DeckIndex at, uint32_t rate) const {
      return {.deck = at, .effect = name ? fx::make_effect(*name, rate) : nullptr};
    }
    bool operator==(const SetFx&) const = default;
  };
  struct FxParams {
    uint64_t deck = 0;
    float power = 0;
    float x = 0;
    float beat = 0.5f;  // one beat in seconds
    static constexpr auto kWire =
        wire("fxParams", "FxParams", req("deck", &FxParams::deck), req("power", &FxParams::power),
             req("x", &FxParams::x), req("beat", &FxParams::beat));
    audio::cmd::FxParams command(audio::DeckIndex at) const {
      return {.deck = at, .power = power, .x = x, .beat = beat};
    }
    bool operator==(const FxParams&) const = default;
  };
  struct FxHit {
    uint64_t deck = 0;
    float seconds = 0;
    static constexpr auto kWire = wire("fxHit", "FxHit", req("deck", &FxHit::deck), req("seconds", &FxHit::seconds));
    audio::cmd::FxHit command(audio::DeckIndex at) const { return {.deck = at, .seconds = seconds}; }
    bool operator==(const FxHit&) const = default;
  };
  // The master and headphone buses.
  struct Volume {
    float value = 1;
    static constexpr auto kWire = wire("volume", "Volume", req("value", &Volume::value));
    audio::cmd::Volume command() const { return {.value = value}; }
    bool operator==(const Volume&) const = default;
  };
  struct Limiter {
    bool on = false;
    static constexpr auto kWire = wire("limiter", "Limiter", req("on", &Limiter::on));
    audio::cmd::Limiter command() const { return {.on = on}; }
    bool operator==(const Limiter&) const = default;
  };
  struct HeadsetVolume {
    float value = 1;
    static constexpr auto kWire = wire("headsetVolume", "HeadsetVolume", req("value", &HeadsetVolume::value));
    audio::cmd::HeadsetVolume command() const { return {.value = value}; }
    bool operator==(const HeadsetVolume&) const = default;
  };
  struct HeadsetMix {
    float cue = 0;
    float master = 0;
    static constexpr auto kWire =
        wire("headsetMix", "HeadsetMix", req("cue", &HeadsetMix::cue), req("master", &HeadsetMix::master));
    audio::cmd::HeadsetMix command() const { return {.cue = cue, .master = master}; }
    bool operator==(const HeadsetMix&) const = default;
  };

  // The list of kinds. Its order is the order of kTags and kNames:
  // kind.index() is the index of the kind's tag in kTags.
  using Kind = std::variant<Attach, Unload, Play, Pause, Seek, Rate, DeckInfo, Grid, StopTime, Reverse, Pitch, Loop,
                            ScrubStart, ScrubMove, ScrubEnd, StemGains, Mix, FaderCurve, CueSend, Output, SetFx,
                            FxParams, FxHit, Volume, Limiter, HeadsetVolume, HeadsetMix>;
  static constexpr size_t kKinds = std::variant_size_v<Kind>;
  static_assert(std::variant_size_v<Kind> == kKinds);

  // The kinds' wire tags ("attach" …) and record names ("Attach" …), in
  // list order.
  static const std::array<std::string_view, kKinds> kTags;
  static const std::array<std::string_view, kKinds> kNames;

  Kind kind;

  Message() = default;
  // Message{Message::Play{0, 5}}: one constructor per kind, so no
  // conversion between kinds is ever considered.
  template <class K>
  requires one_of_v<std::remove_cvref_t<K>, Kind> Message(K&& k)
      : kind(std::in_place_type<std::remove_cvref_t<K>>, std::forward<K>(k)) {}  // NOLINT

  size_t index() const { return kind.index(); }
  std::string_view tag() const { return kTags[kind.index()]; }
  // The `deck` field; none for the kinds without one.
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

inline constexpr std::array<std::string_view, Message::kKinds> Message::kTags = KindList<Message::Kind>::tags;
inline constexpr std::array<std::string_view, Message::kKinds> Message::kNames = KindList<Message::Kind>::names;

// What the list must hold to compile.
static_assert(all_distinct(Message::kTags), "two kinds share a wire tag");
static_assert(all_distinct(Message::kNames), "two kinds share a record name");
static_assert(KindList<Message::Kind>::well_named, "a kind has an empty, repeated or \"type\" field name");
static_assert(KindList<Message::Kind>::translated,
              "a kind has no translation into an engine command (nor DeskOnly), or more than one, or one that "
              "takes a deck without a `deck` field");

}  // namespace message_kind

using message_kind::Message;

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
