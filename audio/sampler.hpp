// Sampler pads and scheduled triggers: one-shots, sounds that start after a
// delay, sounds that repeat with a fixed period, and sounds that start when
// a deck reaches a place in its song. A trigger plays into deck 0's or
// deck 1's channel (after that deck's effects) or into the master bus.
//
// Fixed tables only (64 pads, 64 gains, 16 triggers); render thread only,
// under the mixer lock. Replaced pad sounds go to the retire queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/commands.hpp"
#include "audio/fx/fx.hpp"
#include "audio/retire.hpp"

namespace morvink::audio {

inline constexpr size_t kPadCount = 64;
inline constexpr size_t kGainCount = 64;
inline constexpr size_t kTriggerCount = 16;

struct PadSlot {
  uint32_t id = 0;
  PadRef samples;
};

struct GainEntry {
  uint32_t id = 0;  // 0 marks a free entry
  float gain = 1.0f;
};

enum class TriggerKind : uint8_t { kFree, kTimed, kWaiting };

struct TriggerSlot {
  TriggerKind kind = TriggerKind::kFree;
  DeckIndex cue_deck = 0;
  double cue_position = 0;  // seconds in the cue deck's song
  int64_t cue_timeout = 0;  // frames it may still wait for its cue
  uint32_t pad_index = 0;
  int64_t countdown = 0;     // frames until the sound starts
  double play_position = 0;  // frames into the pad's samples
  uint64_t period = 0;       // frames; 0 plays once
  uint64_t frames_into_period = 0;
  int route = -1;  // deck 0 or 1, or -1 for the master bus
  uint32_t pad_id = 0;
  float gain = 1.0f;
};

// Where a deck is, for the cue check: its velocity and its position in
// seconds of track time.
struct DeckMotion {
  double velocity = 0;
  double seconds = 0;
};

// Frames until a deck moving as `d` reaches `seconds` of its song at
// `rate` (negative once passed); HUGE_VAL while it stands or runs back.
double frames_until(const DeckMotion& d, double seconds, uint32_t rate);
// The first whole frame at or past `until` frames from now, 0 once passed.
int64_t first_frame_at(double until);

// The three stereo buses of one sub-block (interleaved, up to 128 frames).
struct SamplerBuses {
  std::array<std::array<float, 256>, 2> deck{};
  std::array<float, 256> master{};
};

class Sampler {
 public:
  // The volume's 10 ms coefficient is computed for `build_rate` once.
  explicit Sampler(uint32_t build_rate);

  // Commands.
  void load(cmd::SamplerLoad& c, RetireProducer& retire);
  void play(const cmd::SamplerPlay& c, uint32_t rate, double output_latency);
  void stop(uint32_t id);
  void set_gain(uint32_t id, float gain);
  void set_volume(float value);

  // Before each sub-block of `frames`: turns cue triggers whose deck
  // reaches the cue within the sub-block into timed ones, and drops those
  // that wait too long or were passed.
  void check_cues(const std::array<DeckMotion, 2>& decks, size_t frames, uint32_t rate);
  // Renders `frames` frames of the three buses (cleared first).
  void render(size_t frames, uint32_t rate, SamplerBuses& out);
  // Every trigger becomes free (the outputs stopped). Pads and gains stay.
  void free_triggers();

  const std::array<PadSlot, kPadCount>& pads() const { return pads_; }
  const std::array<TriggerSlot, kTriggerCount>& triggers() const { return triggers_; }
  float gain_for(uint32_t id) const;
  const fx::Smoothed& volume() const { return volume_; }

 private:
  std::array<PadSlot, kPadCount> pads_{};
  std::array<GainEntry, kGainCount> gains_{};
  std::array<TriggerSlot, kTriggerCount> triggers_{};
  fx::Smoothed volume_;
};

}  // namespace morvink::audio
