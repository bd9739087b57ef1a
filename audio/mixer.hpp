// The mixer: two decks, the sampler, the master section with its limiter
// and the headset mix. The render thread owns it between blocks through a
// non-blocking try-lock; the control side takes the same lock only to
// build, re-rate or reset it while the render thread is stopped or renders
// silence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/commands.hpp"
#include "audio/fx/fx.hpp"
#include "audio/report.hpp"
#include "audio/retire.hpp"
#include "audio/sampler.hpp"
#include "audio/voice.hpp"
#include "platform/core/sync.hpp"

namespace morvink::audio {

inline constexpr size_t kBlockFrames = 256;

// One deck: its voice, the sub-block it rendered, its channel strip (trim,
// EQ, filters, effects) and the smoothed fader, crossfader and cue send.
// A start waiting for another deck to reach a place in its song
// (cmd::Play with a cue).
struct CuedStart {
  bool waiting = false;
  DeckIndex cue_deck = 0;
  double cue_seconds = 0;
  int64_t timeout = 0;  // frames it still waits while the cue deck stands
  uint64_t seq = 0;
};

struct Deck {
  explicit Deck(uint32_t rate);

  Voice voice;
  CuedStart start;
  std::array<float, 2 * kSubBlockFrames> work{};
  fx::DeckStrip strip;
  fx::Smoothed channel;  // channel fader, 0.7225, 12 ms
  fx::Smoothed output;   // crossfader gain, 1.0, 8 ms
  fx::Smoothed cue;      // cue send, 0.0, 12 ms
};

struct MasterLimiter {
  float threshold_db = -1.5f;
  float ratio = 20.0f;
  float attack = 0;  // per-frame coefficients
  float release = 0;
  float envelope = 0;  // gain reduction, dB
  float threshold_linear = 1.0f;

  void set_rate(uint32_t rate);
  // The gain for one frame whose larger magnitude is `peak`.
  float gain_for(float peak);
};

class Mixer {
 public:
  Mixer(uint32_t rate, CommandConsumer commands, RetireProducer retire, std::shared_ptr<ReportBlock> report);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  std::array<Deck, kDeckCount> decks;
  Sampler sampler;
  CommandConsumer commands;
  RetireProducer retire;
  std::shared_ptr<ReportBlock> report;
  // Seconds between rendering the next block's first frame and hearing it
  // (the render thread sets it before every block); 0 until outputs start.
  double output_latency = 0;
  uint32_t sample_rate;
  fx::Smoothed master_volume;  // 0.81, 10 ms
  MasterLimiter limiter;
  fx::Smoothed headset_volume;      // 0.64, 10 ms
  fx::Smoothed headset_cue_mix;     // 1.0, 10 ms
  fx::Smoothed headset_master_mix;  // 0.0, 10 ms
  bool limiter_on = true;

  // Scratch for one sub-block.
  SamplerBuses buses;
  std::array<float, 2 * kSubBlockFrames> master_sum{};
  std::array<float, 2 * kSubBlockFrames> cue_sum{};
};

using SharedMixer = std::shared_ptr<Guarded<Mixer>>;

// A mixer for `rate` behind its lock, holding the command consumer, the
// retire producer and the report block.
SharedMixer new_mixer(uint32_t rate, CommandConsumer commands, RetireProducer retire,
                      std::shared_ptr<ReportBlock> report);

// Control side, render thread stopped: a new device rate. Rebuilds both
// voices (new stretchers) keeping track and playing state, re-rates the
// limiter and empties both effect slots. Nothing when the rate is unchanged.
void set_mixer_rate(Mixer& m, uint32_t rate);
// Control side, after the render thread ended: applies what is still
// queued, then stops both decks, drops their tracks, stems and effects and
// frees every trigger. Pads, gains, volumes, settings and positions stay.
void reset_mixer(Mixer& m);
// Applies every queued command in order; answers how many.
size_t apply_audio_commands(Mixer& m);
void apply_audio_command(Mixer& m, AudioCommand& c);
// Renders master.size() / 2 frames: applies the queued commands, mixes in
// sub-blocks of 128 frames and publishes the report. `headset` is empty
// (left untouched) or at least as long as `master`.
void mixer_render(Mixer& m, std::span<float> master, std::span<float> headset);
// Deck 0's key-lock stretcher latency in frames.
uint32_t key_lock_latency_frames(const Mixer& m);

}  // namespace morvink::audio
