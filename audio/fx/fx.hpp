// Deck effects and filters.
//
// Everything here is plain C++ with no dependency on the engine's types:
//
//  * `Biquad` and `biquad_coefficients`: the two-pole filter section and its
//    design (kinds 0-6), shared by the deck strip and the effects.
//  * `Effect` and `make_effect`: one effect instance, built on the control
//    side for the engine rate (all memory, FFT plans included, allocated
//    there), then moved to the render thread, which only calls the
//    non-allocating, lock-free members.
//  * `EffectSlots`: a deck's current and fading effect and how their outputs
//    combine with the dry signal.
//  * `DeckStrip`: trim, three-band EQ, low-pass and high-pass filters and the
//    two effect slots of one deck, over stereo interleaved float sub-blocks.
//
// Threading: an `Effect`, `EffectSlots` or `DeckStrip` is used by one thread
// at a time. Members marked "render" never allocate, free or lock. Members
// that hand an effect back (`EffectSlots::set`, `take_finished`, ...) return
// it as a `std::unique_ptr` so the render side can pass it to the retire
// queue instead of destroying it.
//
// Use from the mixer, per deck (strip built for the rate the deck is built
// for, `set_rate` on a device-rate change):
//   SetFx:    retire(strip.effects().set(std::move(box)));   // box may be null
//   FxParams: strip.effects().set_params(power, x, beat);
//   FxHit:    strip.effects().hit(seconds);
//   Mix:      strip.set_mix({trim, highDb, midDb, lowDb, lowpass, highpass});
//   each sub-block of L <= 128 frames: strip.process_block(work, L), or
//     strip.begin_block(L) and strip.process_frame(l, r) per frame; then
//     the sampler bus and the faders; after the sub-block:
//     if (auto done = strip.effects().take_finished()) retire(std::move(done));
//
// Robustness: every setter sanitises its arguments (NaN keeps the previous
// value, infinities and absurd magnitudes are clamped), and filter and delay
// states are guarded, so non-finite numbers never reach smoothers, filters or
// outputs. Filter outputs and recirculating states below 1e-20 are flushed to
// zero so decaying tails never become denormal.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morvink::fx {

// ---------------------------------------------------------------------------
// Filter section

// The `kind` argument of `biquad_coefficients`.
enum FilterKind : int {
  kLowShelf = 0,
  kHighShelf = 1,
  kPeak = 2,
  kLowPass = 3,
  kHighPass = 4,
  kBandPass = 5,  // 0 dB at the centre
  kAllPass = 6,
};

// Direct form I two-pole section, two channels. Starts as the identity.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // already divided by a0
  double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};

  // One sample of channel `ch` (0 or 1). Render-safe. Outputs below 1e-20 in
  // magnitude are stored and returned as 0; a non-finite result clears the
  // channel's history and returns 0.
  float process(int ch, float x);
  // Clears the history of both channels; keeps the coefficients.
  void clear();
};

// Writes b0, b1, b2, a1, a2 of `section` for `kind` (0-6) at sample rate
// `rate`; the section's past inputs and outputs are kept. `freq` in Hz is
// clamped to 0 ... rate/2; below 2e-5 * rate and above 0.49 * rate the
// section takes the limit of its response there (a constant gain, e.g. a
// low-pass at Nyquist passes everything), because the literal design puts a
// double pole on the unit circle. `quality`: Q for kinds 2, 5,
// 6 (at least 0.0001); resonance in dB for kinds 3 and 4 (Q = 10^(q/20));
// unused by the shelves (slope 1). `gain_db`: kinds 0, 1 and 2. An unknown
// kind leaves the section unchanged. Render-safe.
void biquad_coefficients(Biquad& section, int kind, std::uint32_t rate, float freq, float quality, float gain_db);

// ---------------------------------------------------------------------------
// Smoothing

// One-pole glide toward a target: current += (target - current) * coef.
struct Smoothed {
  float current = 0;
  float target = 0;
  float coef = 1;

  // Coefficient of a glide with time constant `seconds` at `rate`:
  // 1 - exp(-1 / (seconds * rate)).
  static float coefficient(double seconds, std::uint32_t rate);

  // Lands on the target once within 1e-20 of it, so a glide toward zero
  // never lingers in denormal numbers.
  float step() {
    current += (target - current) * coef;
    if (std::fabs(target - current) < 1e-20f) current = target;
    return current;
  }
  // n frames at once: current += (1 - (1 - coef)^n) * (target - current).
  float step(std::size_t frames);
  // True when a step would leave `current` as it is (on the target, or as
  // near it as float steps get): then every later step gives `current`
  // too, until the target or the coefficient changes.
  bool resting() const {
    Smoothed next = *this;
    return std::bit_cast<std::uint32_t>(next.step()) == std::bit_cast<std::uint32_t>(current);
  }
};

// ---------------------------------------------------------------------------
// Effects

// The twelve kinds; "kick" and "clap" share `kHits`.
enum class EffectKind : std::uint8_t {
  kEcho,
  kPingPong,
  kReverb,
  kFlanger,
  kPhaser,
  kVibrato,
  kCrush,
  kSlicer,
  kBlast,
  kHits,
  kBlower,
  kSweep,
};

// What one effect gives for one input frame.
struct FxFrame {
  float left = 0;   // wet left, already scaled by the wet level
  float right = 0;  // wet right
  float dry = 1;    // the gain the deck applies to its dry signal
};

class Effect {
 public:
  virtual ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  EffectKind kind() const { return kind_; }
  // The name it was made from ("echo", ..., "kick", "clap", ...).
  std::string_view name() const { return name_; }
  std::uint32_t rate() const { return rate_; }

  // Render. Maps the pad's two axes (`power`, `x`, nominally 0 ... 1) and the
  // beat length in seconds onto this effect's parameter targets.
  void set_params(float power, float x, float beat);
  // Render. Schedules a drum hit `seconds` from now (kick/clap effects only;
  // ignored by every other kind; dropped when all eight hit slots are busy).
  void hit(float seconds);
  // Render. Starts the fade-out of an effect that stopped being current:
  // wet target 0, dry target 1.
  void fade_out();
  // True once a faded-out effect is silent and transparent
  // (|wet| < 0.001 and |dry - 1| < 0.001).
  bool fade_finished() const;
  float wet_level() const { return wet_.current; }
  float dry_level() const { return dry_.current; }

  // Render. One frame.
  FxFrame process(float left, float right);
  // Render. `frames` stereo frames: `in` and `wet` interleaved (2 * frames
  // floats; `wet` may alias `in`), `dry` one gain per frame (may be null).
  void process(const float* in, float* wet, float* dry, std::size_t frames);

 protected:
  Effect(EffectKind kind, std::string_view name, std::uint32_t rate);
  // Kind-specific work over `frames` frames, same layout as process().
  virtual void run(const float* in, float* wet, float* dry, std::size_t frames) = 0;
  virtual void apply_params(float power, float x, float beat) = 0;
  virtual void on_hit(float seconds) {}
  virtual void on_fade_out() {}

  EffectKind kind_;
  std::string_view name_;
  std::uint32_t rate_;
  Smoothed wet_;
  Smoothed dry_;
  // Last accepted parameters (a NaN argument keeps the previous one).
  float power_ = 0, x_ = 0, beat_ = 0.5f;
};

// Builds the effect named `name` ("echo", "pingpong", "reverb", "flanger",
// "phaser", "vibrato", "crush", "slicer", "blast", "kick", "clap", "blower",
// "sweep"; exact, case-sensitive) for sample rate `rate`. Any other name
// (including the deck-side effects such as "roll" or "brake") gives nullptr.
// Control side only: allocates everything the effect will ever need. A new
// effect is silent (wet 0) and transparent (dry 1) until `set_params`.
std::unique_ptr<Effect> make_effect(std::string_view name, std::uint32_t rate);

// A deck's two effect slots.
class EffectSlots {
 public:
  EffectSlots() = default;
  EffectSlots(const EffectSlots&) = delete;
  EffectSlots& operator=(const EffectSlots&) = delete;

  // Render. `next` (may be null) becomes current; the old current effect
  // moves to the fading slot and fades out. Returns the effect that was
  // fading before, for the caller to retire (null when there was none).
  [[nodiscard]] std::unique_ptr<Effect> set(std::unique_ptr<Effect> next);
  // Render. Forwarded to the current effect; nothing without one.
  void set_params(float power, float x, float beat);
  void hit(float seconds);

  // Render. In place over `frames` interleaved stereo frames:
  // x := x * dry + wet(current) + wet(fading), where dry is the current
  // effect's dry gain, the fading effect's without a current one, 1 with none.
  void process(float* lr, std::size_t frames);
  void process_frame(float& left, float& right);

  // Render; call after each sub-block. Hands back the fading effect once its
  // fade has ended (null otherwise).
  [[nodiscard]] std::unique_ptr<Effect> take_finished();
  [[nodiscard]] std::unique_ptr<Effect> take_current() { return std::move(current_); }
  [[nodiscard]] std::unique_ptr<Effect> take_fading() { return std::move(fading_); }

  Effect* current() const { return current_.get(); }
  Effect* fading() const { return fading_.get(); }

 private:
  std::unique_ptr<Effect> current_;
  std::unique_ptr<Effect> fading_;
  float wet_a_[256];
  float wet_b_[256];
  float dry_[128];
};

// ---------------------------------------------------------------------------
// Deck channel strip: trim -> low shelf 220 Hz -> peak 1000 Hz Q 0.7 ->
// high shelf 4000 Hz -> low-pass -> high-pass -> effects.

struct StripMix {
  float trim = 1.0f;      // linear
  float high_db = 0;      // high shelf gain
  float mid_db = 0;       // mid peak gain
  float low_db = 0;       // low shelf gain
  float lowpass = 20000;  // low-pass corner, Hz
  float highpass = 10;    // high-pass corner, Hz
};

class DeckStrip {
 public:
  // `rate`: the rate the deck is built for; it fixes the 12 ms smoothing
  // coefficients for good and is the initial design rate.
  explicit DeckStrip(std::uint32_t rate = 48000);
  DeckStrip(const DeckStrip&) = delete;
  DeckStrip& operator=(const DeckStrip&) = delete;

  // Rate at which the five sections are designed (the engine rate). The
  // smoothing coefficients are not recomputed.
  void set_rate(std::uint32_t rate) { rate_ = rate; }
  std::uint32_t rate() const { return rate_; }

  // Render. New targets (the `Mix` command). Sanitised: NaN keeps the old
  // target, gains are clamped to -120 ... +48 dB, trim to -1000 ... 1000,
  // corners to 0 ... rate/2.
  void set_mix(const StripMix& mix);
  StripMix targets() const;
  StripMix current() const;

  // Render. Once per sub-block of `frames` frames, before its frames: steps
  // the EQ and filter smoothers by `frames` and redesigns the five sections.
  void begin_block(std::size_t frames);
  // Render. One frame: trim, the five sections, then the effects.
  void process_frame(float& left, float& right);
  // Render. begin_block(frames), then every frame of `lr` (interleaved
  // stereo, 2 * frames floats) in place. Any length; internally split at 128.
  void process_block(float* lr, std::size_t frames);

  EffectSlots& effects() { return fx_; }
  const EffectSlots& effects() const { return fx_; }

  // Clears the filter histories (not the coefficients or smoothers).
  void clear_filters();

 private:
  // What a section was last designed from; a design from the same values
  // would give the same coefficients and is skipped.
  struct Design {
    std::uint32_t rate = 0;  // 0: not designed yet
    float freq = 0, quality = 0, gain_db = 0;
  };
  enum Section { kLowShelfSection, kMidSection, kHighShelfSection, kLowPassSection, kHighPassSection, kSections };

  void design(Section section, int kind, float freq, float quality, float gain_db);
  // Trim and the five sections over `frames` interleaved frames, in place.
  void filter_run(float* lr, std::size_t frames);

  std::uint32_t rate_;
  Smoothed trim_, high_db_, mid_db_, low_db_, lowpass_, highpass_;
  Biquad sections_[kSections];
  Design designs_[kSections];
  EffectSlots fx_;
};

}  // namespace morvink::fx
