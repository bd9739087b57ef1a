// The engine's commands and the objects the render thread hands back.
//
// Every producer (interface messages, sampler, stems, controller desk)
// builds an `AudioCommand` on the control side and pushes it with
// `push_audio_command` (engine.hpp); the render thread applies the queued
// commands, in order, at the start of its next block. A deck index in a
// command is 0 or 1; producers refuse other numbers before building one.
//
// Threads (docs/realtime.md): commands are built [control] (allocating
// what they carry) and applied [render]; retired objects are let go of
// [render] and released [control].
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "audio/buffers.hpp"
#include "audio/fx/fx.hpp"

namespace morvink::audio {

using DeckIndex = uint8_t;
inline constexpr size_t kDeckCount = 2;  // the desk's two decks

// A boxed effect state, built by fx::make_effect on the control side.
using EffectBox = std::unique_ptr<fx::Effect>;

namespace cmd {

struct Attach {
  TrackRef track;
  DeckIndex deck = 0;
  uint64_t seq = 0;
};
// Swaps in a mix track and its stems, keeping the place in the song. The
// box comes back on the retire queue holding the stems it replaced.
struct UseStems {
  TrackRef track;
  std::unique_ptr<StemSet> stems;
  DeckIndex deck = 0;
};
struct StemGains {
  DeckIndex deck = 0;
  std::array<float, 4> gains{1, 1, 1, 1};  // vocals, drums, bass, other
};
struct UseMix {
  TrackRef track;
  DeckIndex deck = 0;
};
struct Unload {
  DeckIndex deck = 0;
};
// Where a cued start waits: a place in another deck's song.
struct Cue {
  DeckIndex deck = 0;
  double seconds = 0;
};
// Plays the deck; with a cue, from the frame at which the cue's deck
// reaches the cue's place (a mix's incoming song starts on the outgoing
// song's bar, whenever the command arrives before it).
struct Play {
  DeckIndex deck = 0;
  uint64_t seq = 0;
  std::optional<Cue> cue = std::nullopt;
};
struct Pause {
  DeckIndex deck = 0;
  uint64_t seq = 0;
};
struct Seek {
  DeckIndex deck = 0;
  double seconds = 0;
  uint64_t seq = 0;
};
// Relative jump by signed seconds.
struct Jump {
  DeckIndex deck = 0;
  double seconds = 0;
  uint64_t seq = 0;
};
struct Rate {
  DeckIndex deck = 0;
  double rate = 1.0;
  bool key_lock = true;
};
struct StopTime {
  DeckIndex deck = 0;
  double seconds = 0;
};
struct Reverse {
  DeckIndex deck = 0;
  bool on = false;
};
struct Pitch {
  DeckIndex deck = 0;
  double semitones = 0;
};
struct LoopBounds {
  double start = 0;  // seconds
  double end = 0;
};
// Sets the loop, or clears it without bounds.
struct Loop {
  DeckIndex deck = 0;
  std::optional<LoopBounds> bounds;
};
struct ScrubStart {
  DeckIndex deck = 0;
  double seconds = 0;
};
struct ScrubMove {
  DeckIndex deck = 0;
  double seconds = 0;
};
struct ScrubEnd {
  DeckIndex deck = 0;
  uint64_t seq = 0;
};
// New targets of the deck's channel strip (gains linear, EQ in dB,
// corners in Hz).
struct Mix {
  DeckIndex deck = 0;
  float trim = 1.0f;
  float high_db = 0;
  float mid_db = 0;
  float low_db = 0;
  float lowpass = 20000;
  float highpass = 10;
  float channel = 0.7225f;
};
struct CueSend {
  DeckIndex deck = 0;
  float gain = 0;
};
struct Output {
  DeckIndex deck = 0;
  float gain = 1;
};
// New current effect (none clears it); the old one fades out.
struct SetFx {
  DeckIndex deck = 0;
  EffectBox effect;
};
struct FxParams {
  DeckIndex deck = 0;
  float power = 0;
  float x = 0;
  float beat = 0.5f;
};
struct FxHit {
  DeckIndex deck = 0;
  float seconds = 0;
};
struct Volume {
  float value = 0.81f;
};
struct SamplerLoad {
  PadRef samples;
  uint32_t id = 0;
};
struct SamplerPlay {
  std::optional<DeckIndex> route;  // none: the master bus
  std::optional<Cue> cue;
  std::optional<float> period;  // seconds; none plays once
  uint32_t id = 0;
  float delay = 0;  // seconds
};
struct SamplerStop {
  uint32_t id = 0;
};
struct SamplerGain {
  uint32_t id = 0;
  float gain = 1;
};
struct SamplerVolume {
  float value = 0.64f;
};
struct Limiter {
  bool on = true;
};
struct HeadsetVolume {
  float value = 0.64f;
};
struct HeadsetMix {
  float cue = 1;
  float master = 0;
};

}  // namespace cmd

// Every engine command, in declaration order; the render thread applies each
// in audio/mixer.cpp.
using AudioCommand =
    std::variant<cmd::Attach, cmd::UseStems, cmd::StemGains, cmd::UseMix, cmd::Unload, cmd::Play, cmd::Pause, cmd::Seek,
                 cmd::Jump, cmd::Rate, cmd::StopTime, cmd::Reverse, cmd::Pitch, cmd::Loop, cmd::ScrubStart,
                 cmd::ScrubMove, cmd::ScrubEnd, cmd::Mix, cmd::CueSend, cmd::Output, cmd::SetFx, cmd::FxParams,
                 cmd::FxHit, cmd::Volume, cmd::SamplerLoad, cmd::SamplerPlay, cmd::SamplerStop, cmd::SamplerGain,
                 cmd::SamplerVolume, cmd::Limiter, cmd::HeadsetVolume, cmd::HeadsetMix>;
static_assert(std::variant_size_v<AudioCommand> == 32);

// What the render thread lets go of: a track, a box of stems, a pad sound or
// an effect. Dropping it releases the references on the control side.
using RetiredObject = std::variant<TrackRef, std::unique_ptr<StemSet>, PadRef, EffectBox>;

// The render thread empties the queue every 256-frame block; 256 entries
// (56 bytes each) absorb any burst the interface and a controller send in
// one block, many times over, and a stalled render thread fills it soon
// enough that producers see "audio command queue full" instead of a backlog.
inline constexpr size_t kCommandQueueCapacity = 256;
// The control side empties it before every command push and a command lets
// go of one or two objects, so 64 holds what a burst of replacements leaves
// between two pushes; a full queue releases on the render thread.
inline constexpr size_t kRetireQueueCapacity = 64;

}  // namespace morvink::audio
