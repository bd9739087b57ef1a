/*
 * Mixes triggered pad sounds into two deck buses and a master bus, one short sub-block at a time.
 * A play command claims a free trigger slot, either counting down in frames or waiting for a deck
 * to reach a cue. For each sub-block check_cues has to run before render, because it turns a cue
 * falling inside that sub-block into a countdown that render then uses up. Triggers refer to pads
 * by index and carry their own copy of the gain, so loading a sound or setting a gain also affects
 * triggers already running.
 */
#include "audio/sampler.hpp"

#include <algorithm>
#include <cmath>

#include "audio/sanitize.hpp"

namespace morvink::audio {

namespace {
constexpr double kMinPeriod = 0.05;      // seconds
constexpr double kMaxSchedule = 3600.0;  // seconds; longer delays and periods are clamped
constexpr double kPeriodFade = 0.003;    // seconds faded out at the end of each period
constexpr double kCueLate = 0.05;        // seconds a cue may have passed and still fire
constexpr double kCueMinSpeed = 0.01;
constexpr double kFrameSlack = 1e-6;  // frames of rounding noise in a cue's distance

// NaN is caught first because std::clamp would pass it through to an integer cast. Infinity
// becomes 3600 seconds, and a negative delay becomes 0.
double schedule_seconds(double s, double nan_value, double lo) {
  if (std::isnan(s)) return nan_value;
  return std::clamp(s, lo, kMaxSchedule);
}
}  // namespace

// Current and target start equal, so there is no ramp at the beginning.
Sampler::Sampler(uint32_t build_rate) {
  volume_.current = volume_.target = 0.64f;
  volume_.coef = fx::Smoothed::coefficient(0.01, build_rate ? build_rate : 48000);
}

void Sampler::load(cmd::SamplerLoad& c, RetireProducer& retire) {
  // A sound without a rate would never advance: a one-shot that never ends.
  if (!c.samples || c.samples->rate == 0) {
    retire_object(retire, std::move(c.samples));
    return;
  }
  // The whole table is searched for the same id before an empty pad is considered, so an id never
  // occupies two pads.
  PadSlot* slot = nullptr;
  for (auto& p : pads_) {
    if (p.samples && p.id == c.id) {
      slot = &p;
      break;
    }
  }
  if (!slot) {
    for (auto& p : pads_) {
      if (!p.samples) {
        slot = &p;
        break;
      }
    }
  }
  if (!slot) {
    retire_object(retire, std::move(c.samples));  // every pad holds another sound
    return;
  }
  // Retiring the old sound before the assignment keeps the assignment from dropping its last
  // reference here. A trigger already playing this pad keeps its position and goes on at that
  // place in the new sound.
  retire_object(retire, std::move(slot->samples));
  slot->id = c.id;
  slot->samples = std::move(c.samples);
}

float Sampler::gain_for(uint32_t id) const {
  for (const auto& g : gains_) {
    if (g.id == id) return g.gain;
  }
  return 1.0f;
}

void Sampler::play(const cmd::SamplerPlay& c, uint32_t rate, double output_latency) {
  int pad = -1;
  for (size_t i = 0; i < kPadCount; ++i) {
    if (pads_[i].samples && pads_[i].id == c.id) {
      pad = static_cast<int>(i);
      break;
    }
  }
  if (pad < 0) return;
  TriggerSlot* slot = nullptr;
  for (auto& t : triggers_) {
    if (t.kind == TriggerKind::kFree) {
      slot = &t;
      break;
    }
  }
  // With all 16 triggers busy the new one is dropped; a running sound is never cut off for it.
  if (!slot) return;

  double r = static_cast<double>(rate);
  // Starting from a fresh slot clears the play position and period count left by the previous use.
  TriggerSlot t;
  // A cue naming a deck out of range is ignored, and the sound is scheduled by its delay instead.
  bool cued = c.cue && c.cue->deck < kDeckCount;
  t.kind = cued ? TriggerKind::kWaiting : TriggerKind::kTimed;
  if (cued) {
    t.cue_deck = c.cue->deck;
    t.cue_position = c.cue->seconds;
  }
  // One second's worth of frames.
  t.cue_timeout = static_cast<int64_t>(rate);
  t.pad_index = static_cast<uint32_t>(pad);
  t.pad_id = c.id;
  t.gain = gain_for(c.id);
  t.route = c.route && *c.route < kDeckCount ? static_cast<int>(*c.route) : -1;
  if (c.period) t.period = static_cast<uint64_t>(std::floor(r * schedule_seconds(*c.period, kMinPeriod, kMinPeriod)));
  double delay = schedule_seconds(c.delay, 0.0, 0.0);
  int64_t countdown = static_cast<int64_t>(std::floor(r * delay));
  // A delay is meant to end when the sound is heard, so the output latency comes off it: at 48
  // kHz, 0.5 s with 20 ms latency gives 24000 - 960 = 23040 frames. A delay shorter than the
  // latency starts at once. For a cued trigger check_cues later overwrites this countdown.
  if (delay > 0) {
    double latency = std::isfinite(output_latency) ? std::clamp(output_latency, 0.0, kMaxSchedule) : 0.0;
    countdown -= static_cast<int64_t>(std::floor(r * latency));
  }
  t.countdown = std::max<int64_t>(countdown, 0);
  *slot = t;
}

void Sampler::stop(uint32_t id) {
  for (auto& t : triggers_) {
    if (t.kind == TriggerKind::kFree) continue;
    const PadSlot& p = pads_[t.pad_index];
    // Matching through the pad works because a filled pad never changes its id. Triggers still
    // counting down or waiting are dropped too.
    if (p.samples && p.id == id) t.kind = TriggerKind::kFree;
  }
}

void Sampler::set_gain(uint32_t id, float gain) {
  GainEntry* entry = nullptr;
  for (auto& g : gains_) {
    if (g.id == id) {
      entry = &g;
      break;
    }
  }
  if (!entry) {
    for (auto& g : gains_) {
      if (g.id == 0) {
        entry = &g;
        break;
      }
    }
  }
  float value = sane_gain(gain, entry ? entry->gain : 1.0f);
  // With the gain table full the value still reaches running triggers below, but later plays of
  // this id start at 1.0.
  if (entry) *entry = {id, value};
  for (auto& t : triggers_) {
    if (t.kind != TriggerKind::kFree && t.pad_id == id) t.gain = value;
  }
}

void Sampler::set_volume(float value) { volume_.target = sane_gain(value, volume_.target); }

double frames_until(const DeckMotion& d, double seconds, uint32_t rate) {
  // At 48 kHz and velocity 1, a cue 2 ms ahead is 96 frames away; at velocity 0.5 it is 192. The
  // speed limit also rules out dividing by zero.
  return d.velocity > kCueMinSpeed ? (seconds - d.seconds) / d.velocity * static_cast<double>(rate) : HUGE_VAL;
}

int64_t first_frame_at(double until) {
  // Truncating would start one frame early whenever the division lands a
  // hair under a whole frame.
  return static_cast<int64_t>(std::ceil(std::max(until - kFrameSlack, 0.0)));
}

void Sampler::check_cues(const std::array<DeckMotion, 2>& decks, size_t frames, uint32_t rate) {
  double len = static_cast<double>(frames);
  double r = static_cast<double>(rate);
  for (auto& t : triggers_) {
    if (t.kind != TriggerKind::kWaiting) continue;
    double until = frames_until(decks[t.cue_deck], t.cue_position, rate);
    if (until < len) {
      // The limit is in output time, 2400 frames at 48 kHz, so a deck at double speed may be 0.1 s
      // of song past the cue.
      if (until < -kCueLate * r) {
        t.kind = TriggerKind::kFree;
      } else {
        // Rounding up can reach the sub-block's end: 127.5 of 128 frames gives 128, and the sound
        // starts on the next sub-block's first frame.
        t.countdown = first_frame_at(until);
        t.kind = TriggerKind::kTimed;
      }
    } else {
      // At 48 kHz with 128-frame sub-blocks, a cue that is never reached expires on the 375th
      // check.
      bool expired = t.cue_timeout <= static_cast<int64_t>(frames);
      t.cue_timeout -= static_cast<int64_t>(frames);
      if (expired) t.kind = TriggerKind::kFree;
    }
  }
}

void Sampler::render(size_t frames, uint32_t rate, SamplerBuses& out) {
  // The buses and the volume table hold 128 frames.
  frames = std::min<size_t>(frames, 128);
  std::fill_n(out.deck[0].begin(), 2 * frames, 0.0f);
  std::fill_n(out.deck[1].begin(), 2 * frames, 0.0f);
  std::fill_n(out.master.begin(), 2 * frames, 0.0f);
  bool any = std::any_of(triggers_.begin(), triggers_.end(),
                         [](const TriggerSlot& t) { return t.kind == TriggerKind::kTimed; });
  if (!any) {
    // The volume keeps moving through silence, so a later sound does not start with an old ramp.
    volume_.step(frames);
    return;
  }
  std::array<float, 128> volume;
  // Stepped once per frame up front; stepping inside the trigger loop would advance it once for
  // each trigger.
  for (size_t f = 0; f < frames; ++f) volume[f] = volume_.step();
  double r = static_cast<double>(rate);
  double fade_frames = kPeriodFade * r;
  // Trigger by trigger: every bus frame still sums its triggers in table
  // order.
  for (auto& t : triggers_) {
    if (t.kind != TriggerKind::kTimed) continue;
    const PadSlot& pad = pads_[t.pad_index];
    const PadSample* sound = pad.samples.get();
    float* bus = t.route < 0 ? out.master.data() : out.deck[static_cast<size_t>(t.route)].data();
    for (size_t f = 0; f < frames; ++f) {
      if (t.countdown > 0) {
        int64_t wait = std::min<int64_t>(t.countdown, static_cast<int64_t>(frames - f));
        t.countdown -= wait;
        // One less than the wait, because the loop adds the last frame. A countdown of 40 starts
        // the sound at frame 40; 300 leaves 172 for the next sub-block.
        f += static_cast<size_t>(wait) - 1;
        continue;
      }
      if (!sound || sound->rate == 0) {
        t.kind = TriggerKind::kFree;
        break;
      }
      const std::vector<float>& s = sound->samples;
      // A 44100 Hz sound at 48000 Hz moves 0.91875 sample frames per output frame; the truncated
      // position picks the sample, without interpolation.
      const double advance = static_cast<double>(sound->rate) / r;
      for (; f < frames; ++f) {
        if (t.period != 0) {
          // The restart is tested before counting, so a period lasts exactly `period` frames.
          if (t.frames_into_period >= t.period) {
            t.play_position = 0;
            t.frames_into_period = 0;
          }
          t.frames_into_period += 1;
        }
        // The position only grows from 0: truncation is its floor.
        size_t i = static_cast<size_t>(t.play_position);
        // Both channels must exist, so an odd last float is never played. Past the end a one-shot
        // frees its trigger, while a repeating sound stays silent until its next period.
        if (2 * i + 1 < s.size()) {
          float g = volume[f];
          if (t.period != 0) {
            double left = static_cast<double>(t.period - t.frames_into_period);
            // At 48 kHz the fade covers 144 frames: 72 left gives half gain, and the last frame of
            // the period has 0 left and is silent.
            if (left < fade_frames) g *= static_cast<float>(left / fade_frames);  // 1 from there on
          }
          g *= t.gain;
          bus[2 * f] += g * s[2 * i];
          bus[2 * f + 1] += g * s[2 * i + 1];
          t.play_position += advance;
        } else if (t.period == 0) {
          t.kind = TriggerKind::kFree;
          break;
        }
      }
      break;
    }
  }
}

void Sampler::free_triggers() {
  // Resetting the kind is enough, since play overwrites the whole slot.
  for (auto& t : triggers_) t.kind = TriggerKind::kFree;
}

}  // namespace morvink::audio
