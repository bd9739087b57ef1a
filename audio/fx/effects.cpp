// The twelve effect kinds and make_effect.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "audio/fx/dsp.hpp"
#include "audio/fx/fx.hpp"
#include "audio/fx/reverb.hpp"

namespace morvink::fx {

using dsp::clean;
using dsp::Glide;
using dsp::sanitize;

namespace {

// Bounds for values derived from the pad (see Effect::set_params).
constexpr float kPowerLimit = 4.0f;  // pad axes are nominally 0 ... 1
// Wider than the pad's range, yet small enough to keep powers of x finite: the reverb's 600 * 25^4
// is about 234 million Hz, which its own limit then cuts to half the rate.
constexpr float kXLimit = 4.0f;
constexpr float kBeatLimit = 60.0f;      // seconds; 1 BPM
constexpr float kLevelLimit = 8.0f;      // wet and dry targets
constexpr double kFeedbackLimit = 0.95;  // keeps every echo loop decaying

// Beat multipliers chosen by x.
float d6(float x) {
  static constexpr float kTable[6] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
  // Truncation picks the entry: x = 0.4 gives 2.4, so entry 2 and 0.75 beat; x = 1 gives 6, held
  // to entry 5. Negative values fail the test below and take entry 0.
  const float t = std::trunc(6.0f * x);
  const int i = t > 0 ? static_cast<int>(std::min(t, 5.0f)) : 0;
  return kTable[i];
}
// Runs the other way from d6, a larger x giving a shorter slice: x = 0 gives 4, held to entry 3, a
// whole beat; x = 0.5 gives entry 2, half a beat; x = 1 an eighth.
float d4(float x) {
  static constexpr float kTable[4] = {0.125f, 0.25f, 0.5f, 1.0f};
  const float t = std::trunc((1.0f - x) * 4.0f);
  const int i = t > 0 ? static_cast<int>(std::min(t, 3.0f)) : 0;
  return kTable[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// Base

Effect::Effect(EffectKind kind, std::string_view name, std::uint32_t rate) : kind_(kind), name_(name), rate_(rate) {
  // One 20 ms time constant serves both levels, and the subclass constructors, which run after
  // this one, take it from wet_.coef for their own glides.
  const float c = Smoothed::coefficient(0.02, rate);
  wet_ = Smoothed{0.0f, 0.0f, c};
  dry_ = Smoothed{1.0f, 1.0f, c};
}

Effect::~Effect() = default;

// A NaN argument falls back to the value already held, so it leaves that parameter as it was.
// apply_params then sees only values within the limits.
void Effect::set_params(float power, float x, float beat) {
  power_ = sanitize(power, power_, -kPowerLimit, kPowerLimit);
  x_ = sanitize(x, x_, -kXLimit, kXLimit);
  beat_ = sanitize(beat, beat_, -kBeatLimit, kBeatLimit);
  apply_params(power_, x_, beat_);
}

void Effect::hit(float seconds) { on_hit(seconds); }

// Only the targets move here. The levels glide there as frames are processed, so the effect has to
// keep running until fade_finished answers true, and a set_params in between sets new targets and
// undoes the fade.
void Effect::fade_out() {
  wet_.target = 0.0f;
  dry_.target = 1.0f;
  on_fade_out();
}

// Looks at the levels reached, not the targets. From a wet level of 1, falling below 0.001 takes
// about 6.9 time constants of 20 ms, or 138 ms of processed frames. A newly made effect answers
// true as well.
bool Effect::fade_finished() const {
  return std::fabs(wet_.current) < 0.001f && std::fabs(dry_.current - 1.0f) < 0.001f;
}

FxFrame Effect::process(float left, float right) {
  const float in[2] = {left, right};
  float wet[2];
  float dry;
  run(in, wet, &dry, 1);
  return FxFrame{wet[0], wet[1], dry};
}

// `in` and `wet` hold interleaved left-right pairs, while `dry` takes one gain per frame and may
// be null. State carries over between calls, so the block size does not matter to the smoothing.
void Effect::process(const float* in, float* wet, float* dry, std::size_t frames) {
  if (frames) run(in, wet, dry, frames);
}

namespace {

// Shared frame loop: smooths wet and dry, cleans the input, runs `step`
// (which may change the dry gain of this frame) and scales the wet frame.
template <class Step>
inline void frame_loop(Smoothed& wet_level, Smoothed& dry_level, const float* in, float* wet, float* dry,
                       std::size_t frames, Step&& step) {
  for (std::size_t i = 0; i < frames; ++i) {
    const float w = wet_level.step();
    // A copy, so what `step` does to it lasts for this frame only and never reaches the smoother.
    float d = dry_level.step();
    const float l = clean(in[2 * i]);
    const float r = clean(in[2 * i + 1]);
    float wl = 0.0f, wr = 0.0f;
    step(l, r, wl, wr, d);
    wet[2 * i] = wl * w;
    wet[2 * i + 1] = wr * w;
    if (dry) dry[i] = d;
  }
}

// Half the sample rate, the upper bound for filter and LFO frequency targets.
double rate_limit(std::uint32_t r) { return 0.5 * static_cast<double>(r); }

// ---------------------------------------------------------------------------
// echo, pingpong: beat-synced delays with feedback

class BeatDelay : public Effect {
 protected:
  // Feedback = fb_scale * power + fb_offset.
  BeatDelay(EffectKind kind, std::string_view name, std::uint32_t r, double fb_scale, double fb_offset)
      : Effect(kind, name, r), fb_scale_(fb_scale), fb_offset_(fb_offset) {
    // The delay glides in frames and starts at a quarter of a second, 12000 frames at 48 kHz; the
    // feedback stays 0 until the first apply_params.
    delay_ = Glide{0.25 * r, 0.25 * r, wet_.coef};
    feedback_ = Glide{0, 0, wet_.coef};
  }
  void apply_params(float power, float x, float beat) override {
    // With a beat of 0.5 s and x = 0.4 the delay is 0.375 s, 18000 frames at 48 kHz. Targets past
    // the 6 seconds the lines hold are cut to their longest delay by DelayLine::read.
    delay_.target = sanitize(static_cast<double>(beat) * d6(x) * rate_, 0.0, 0.0, 7.0 * rate_);
    // At power 1 the echo feeds back 0.75 and the pingpong 0.7. The limit matters once power
    // exceeds its nominal range: for the echo above about 1.36.
    feedback_.target = sanitize(fb_scale_ * power + fb_offset_, 0.0, -kFeedbackLimit, kFeedbackLimit);
    wet_.target = sanitize(power, 0.0f, -kLevelLimit, kLevelLimit);
  }

  Glide delay_, feedback_;
  double fb_scale_, fb_offset_;
};

class Echo final : public BeatDelay {
 public:
  Echo(std::string_view name, std::uint32_t r) : BeatDelay(EffectKind::kEcho, name, r, 0.55, 0.2) {
    line_.init(6.0f, r);
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double d = delay_.step();
      const float fb = static_cast<float>(feedback_.step());
      // The read has to come first: the feedback needs its result, and write advances the
      // position, which would make every delay one frame shorter.
      line_.read(d, wl, wr);
      line_.write(l + fb * wl, r + fb * wr);
    });
  }

  dsp::DelayLine line_;
};

// The first repeat comes on the left, the next on the right, and so on, each
// as a mono sum; the feedback acts once per left-right pair.
class PingPong final : public BeatDelay {
 public:
  PingPong(std::string_view name, std::uint32_t r) : BeatDelay(EffectKind::kPingPong, name, r, 0.45, 0.25) {
    a_.init(6.0f, r);
    b_.init(6.0f, r);
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double d = delay_.step();
      const float fb = static_cast<float>(feedback_.step());
      float al, ar, bl, br;
      // Both lines are read before either is written, so each passes on its old output. With a 0.5
      // s delay a click leaves a_ at 0.5 s and b_ at 1 s, then a_ again at 1.5 s, scaled by the
      // feedback.
      a_.read(d, al, ar);
      b_.read(d, bl, br);
      a_.write(l + fb * bl, r + fb * br);
      b_.write(al, ar);
      // The sum is not halved: a sound equal in both channels comes out at twice its level.
      wl = al + ar;
      wr = bl + br;
    });
  }

  dsp::DelayLine a_, b_;
};

// ---------------------------------------------------------------------------
// reverb

class Reverb final : public Effect {
 public:
  // Takes ownership of the convolution, which must not be null, since `run` uses it unchecked.
  Reverb(std::string_view name, std::uint32_t r, std::unique_ptr<ConvolutionReverb> conv)
      : Effect(EffectKind::kReverb, name, r), conv_(std::move(conv)) {
    tone_ = Glide{350.0, 350.0, wet_.coef};
    // Designed at the glide's starting point, so the filter and designed_ agree with it from the
    // first frame.
    design(350.0);
  }

 private:
  void design(double hz) {
    // For a low-pass the quality is in dB, so 1.0 means a Q of about 1.12. Recording the frequency
    // afterwards is what lets `run` tell how far the glide has moved.
    biquad_coefficients(tone_filter_, kLowPass, rate_, static_cast<float>(hz), 1.0f, 0.0f);
    designed_ = hz;
  }
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double tone = tone_.step();
      // Redesign whenever the glide has left the last design by more than
      // 0.5 Hz; a one-pole glide never lands exactly on its target, so
      // comparing with the target would leave the filter off for good.
      if (std::fabs(tone - designed_) > 0.5) design(tone);
      float ol, orr;
      conv_->process_frame(l, r, ol, orr);
      // The tone filter works on the reverberated signal in place; the input to the convolution
      // stays unfiltered.
      dsp::process_stereo(tone_filter_, ol, orr);
      wl = ol;
      wr = orr;
    });
  }
  void apply_params(float power, float x, float) override {
    // Exponential in x, so equal pad moves give equal pitch steps: 600 Hz at 0, 3000 Hz at 0.5,
    // 15000 Hz at 1.
    tone_.target = sanitize(600.0 * std::pow(25.0, static_cast<double>(x)), 0.0, 0.0, rate_limit(rate_));
    wet_.target = sanitize(1.5f * power, 0.0f, -kLevelLimit, kLevelLimit);
  }

  std::unique_ptr<ConvolutionReverb> conv_;
  Glide tone_;
  double designed_ = 0;
  Biquad tone_filter_;
};

std::unique_ptr<ConvolutionReverb> make_reverb_core(std::uint32_t r) {
  // A 2-second decaying noise burst per channel, decorrelated.
  const std::size_t len = 2 * static_cast<std::size_t>(r);
  std::vector<float> left(len), right(len);
  // The same source runs on from the left channel into the right, which is what makes them differ.
  // The fixed seed gives the same response each time for a given rate.
  dsp::Noise noise{0x2f6e2b1du};
  const double inv = 1.0 / static_cast<double>(len);
  for (std::vector<float>* ch : {&left, &right}) {
    for (std::size_t i = 0; i < len; ++i) {
      // A straight line from 1 toward 0, cubed below: after one second it is 0.5, so the noise is
      // down to 0.125, about -18 dB.
      const double env = 1.0 - static_cast<double>(i) * inv;
      (*ch)[i] = static_cast<float>(env * env * env * noise.draw());
    }
  }
  return std::make_unique<ConvolutionReverb>(left.data(), right.data(), len);
}

// ---------------------------------------------------------------------------
// flanger, vibrato (modulated short delays)

class Flanger final : public Effect {
 public:
  Flanger(std::string_view name, std::uint32_t r) : Effect(EffectKind::kFlanger, name, r) {
    line_.init(0.05f, r);
    lfo_.init(0.25, r, wet_.coef);
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double lfo = lfo_.step();
      // The delay swings between 1 and 7 ms, 48 to 336 frames at 48 kHz, well inside the 50 ms
      // line.
      line_.read((0.003 * lfo + 0.004) * rate_, wl, wr);
      // The fixed feedback of 0.6 sharpens the comb and stays below 1, so it dies away.
      line_.write(l + 0.6f * wl, r + 0.6f * wr);
    });
  }
  void apply_params(float power, float x, float) override {
    // From 0.1 Hz at x = 0 to 3 Hz at x = 1, with about 0.55 Hz in the middle.
    lfo_.rate.target = sanitize(0.1 * std::pow(30.0, static_cast<double>(x)), 0.0, 0.0, rate_limit(rate_));
    wet_.target = sanitize(power, 0.0f, -kLevelLimit, kLevelLimit);
  }

  dsp::DelayLine line_;
  dsp::Lfo lfo_;
};

// Pitch wobble from a delay that moves around 8 ms. Nothing is fed back, and the dry sound gives
// way to the wet, as mixing both would sound like a flanger.
class Vibrato final : public Effect {
 public:
  Vibrato(std::string_view name, std::uint32_t r) : Effect(EffectKind::kVibrato, name, r) {
    line_.init(0.05f, r);
    lfo_.init(5.0, r, wet_.coef);
    depth_ = Glide{0.002, 0.002, wet_.coef};
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double depth = depth_.step();
      const double lfo = lfo_.step();
      line_.read((depth * lfo + 0.008) * rate_, wl, wr);
      line_.write(l, r);
    });
  }
  void apply_params(float power, float x, float) override {
    lfo_.rate.target = sanitize(10.0 * x + 2.0, 0.0, -rate_limit(rate_), rate_limit(rate_));
    // In seconds: power 1 gives 4.5 ms, a delay between 3.5 and 12.5 ms. Power is at most 4 after
    // set_params, so the longest delay is 24.5 ms, and where the swing goes below zero `read`
    // holds it at one frame.
    depth_.target = 0.004 * power + 0.0005;
    // Reaches 1 at power 0.5, from where only the wet sound is left; power 0.25 mixes the two
    // evenly.
    const float mix = std::min(2.0f * power, 1.0f);
    wet_.target = sanitize(mix, 0.0f, -kLevelLimit, kLevelLimit);
    dry_.target = sanitize(1.0f - mix, 1.0f, -kLevelLimit, kLevelLimit);
  }

  dsp::DelayLine line_;
  dsp::Lfo lfo_;
  Glide depth_;
};

// ---------------------------------------------------------------------------
// phaser

class Phaser final : public Effect {
 public:
  Phaser(std::string_view name, std::uint32_t r) : Effect(EffectKind::kPhaser, name, r) {
    lfo_.init(0.4, r, wet_.coef);
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double lfo = lfo_.step();
      // A design costs sines, cosines and powers, so the four filters are renewed every 16 frames
      // only. The counter starts at 0, which designs them before the first sample passes, and its
      // wrap at 2^32 keeps the spacing.
      if (counter_ % 16 == 0) {
        const double s = 500.0 * lfo;
        static constexpr double kBase[4] = {400.0, 800.0, 1600.0, 3200.0};
        for (int i = 0; i < 4; ++i) {
          // The swing of 500 Hz would take the lowest stage to -100 Hz, hence the floor of 10 Hz.
          // For an all-pass the quality is a plain Q.
          biquad_coefficients(stage_[i], kAllPass, rate_, static_cast<float>(std::max(kBase[i] + s, 10.0)), 2.0f, 0.0f);
        }
      }
      ++counter_;
      // The stages run in series on this frame's copies. They only shift phase; the notches appear
      // when the result is added to the dry sound, whose target apply_params leaves alone.
      for (Biquad& st : stage_) dsp::process_stereo(st, l, r);
      wl = l;
      wr = r;
    });
  }
  void apply_params(float power, float x, float) override {
    lfo_.rate.target = sanitize(0.1 * std::pow(40.0, static_cast<double>(x)), 0.0, 0.0, rate_limit(rate_));
    wet_.target = sanitize(power, 0.0f, -kLevelLimit, kLevelLimit);
  }

  Biquad stage_[4];
  dsp::Lfo lfo_;
  std::uint32_t counter_ = 0;
};

// ---------------------------------------------------------------------------
// crush, slicer

class Crush final : public Effect {
 public:
  Crush(std::string_view name, std::uint32_t r) : Effect(EffectKind::kCrush, name, r) {}
  float steps() const { return steps_; }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    const float steps = steps_;
    // Finite, because apply_params keeps the exponent within 24 either way and so steps_ is never
    // 0.
    const float inv = 1.0f / steps;
    frame_loop(wet_, dry_, in, wet, dry, n, [steps, inv](float l, float r, float& wl, float& wr, float&) {
      // Rounds to the nearest level: with 4 steps an input of 0.3 becomes 1.2, then 1, then 0.25.
      wl = std::round(l * steps) * inv;
      wr = std::round(r * steps) * inv;
    });
  }
  void apply_params(float power, float x, float) override {
    // 2^round((1 - x) * 6 + 2): 256 steps at x = 0, 4 at x = 1.
    const float e = sanitize(std::round((1.0f - x) * 6.0f + 2.0f), 4.0f, -24.0f, 24.0f);
    steps_ = std::exp2(e);
    wet_.target = sanitize(0.8f * power, 0.0f, -kLevelLimit, kLevelLimit);
    dry_.target = sanitize(1.0f - power, 1.0f, -kLevelLimit, kLevelLimit);
  }

  float steps_ = 16.0f;
};

// Chops the dry sound by moving its gain and leaves the wet output silent, so the wet level has no
// say here.
class Slicer final : public Effect {
 public:
  Slicer(std::string_view name, std::uint32_t r) : Effect(EffectKind::kSlicer, name, r) {
    lfo_.init(1.0, r, wet_.coef);
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float, float, float& wl, float& wr, float& d) {
      lfo_.step();
      // The dry target sits midway between loud and soft. At power 0.6 it is 0.7 and the depth
      // 0.3, so the gain is 1.0 in the first half of each cycle and 0.4 in the second.
      d += lfo_.phase < 0.5 ? depth_ : -depth_;
      wl = wr = 0.0f;
    });
  }
  void apply_params(float power, float x, float beat) override {
    const double slice = static_cast<double>(beat) * d4(x);
    // One LFO cycle per slice: a 0.5 s beat at x = 0.5 gives slices of 0.25 s, or 4 Hz. A beat of
    // 0 makes the quotient infinite, which lands on the bound.
    lfo_.rate.target = sanitize(1.0 / slice, 0.0, -rate_limit(rate_), rate_limit(rate_));
    depth_ = sanitize(0.5f * power, 0.0f, -kLevelLimit, kLevelLimit);
    dry_.target = sanitize(1.0f - 0.5f * power, 1.0f, -kLevelLimit, kLevelLimit);
  }
  // fade_out moves only the smoothed levels, and fade_finished looks only at them. Without this
  // the chopping would go on around a dry gain of 1.
  void on_fade_out() override { depth_ = 0.0f; }

  dsp::Lfo lfo_;
  float depth_ = 0.0f;
};

// ---------------------------------------------------------------------------
// noise instruments: blast, blower

class Blast final : public Effect {
 public:
  Blast(std::string_view name, std::uint32_t r) : Effect(EffectKind::kBlast, name, r) {
    freq_ = Glide{350.0, 350.0, wet_.coef};
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float, float, float& wl, float& wr, float&) {
      const double f = freq_.step();
      // The first frame designs the filter, and every 32nd after it follows the glide.
      if (counter_ % 32 == 0) biquad_coefficients(band_, kBandPass, rate_, static_cast<float>(f), 1.5f, 0.0f);
      ++counter_;
      // The input is ignored. Mono noise goes through channel 0 of the filter alone and out on
      // both sides.
      wl = wr = band_.process(0, noise_.draw());
    });
  }
  void apply_params(float power, float x, float) override {
    freq_.target = sanitize(300.0 * std::pow(40.0, static_cast<double>(x)), 0.0, 0.0, rate_limit(rate_));
    // Squaring keeps the lower half of the pad quiet: power 0.5 gives 0.0875, a quarter of the
    // 0.35 at full power.
    wet_.target = sanitize(0.35f * power * power, 0.0f, -kLevelLimit, kLevelLimit);
  }

  // Any seed but 0 will do; from 0 the xorshift never leaves 0.
  dsp::Noise noise_{11};
  Biquad band_;
  Glide freq_;
  std::uint32_t counter_ = 0;
};

// Adds low-passed noise whose cutoff rises and falls with the LFO, and lowers the music under it.
class Blower final : public Effect {
 public:
  Blower(std::string_view name, std::uint32_t r) : Effect(EffectKind::kBlower, name, r) {
    lfo_.init(0.5, r, wet_.coef);
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float, float, float& wl, float& wr, float&) {
      const double lfo = lfo_.step();
      if (counter_ % 32 == 0) {
        // The sine moves the cutoff between 300 and 1500 Hz. The quality is in dB here: 8 gives a
        // Q of about 2.5, a clear peak at the cutoff.
        biquad_coefficients(low_, kLowPass, rate_, static_cast<float>(std::max(900.0 + 600.0 * lfo, 30.0)), 8.0f, 0.0f);
      }
      ++counter_;
      wl = wr = low_.process(0, noise_.draw());
    });
  }
  void apply_params(float power, float x, float) override {
    lfo_.rate.target = sanitize(4.0 * x + 0.2, 0.0, -rate_limit(rate_), rate_limit(rate_));
    wet_.target = sanitize(0.4f * power, 0.0f, -kLevelLimit, kLevelLimit);
    // At full power the dry sound is held at 0.3 rather than silenced.
    dry_.target = sanitize(1.0f - 0.7f * power, 1.0f, -kLevelLimit, kLevelLimit);
  }

  dsp::Noise noise_{37};
  Biquad low_;
  dsp::Lfo lfo_;
  std::uint32_t counter_ = 0;
};

// ---------------------------------------------------------------------------
// sweep

class Sweep final : public Effect {
 public:
  Sweep(std::string_view name, std::uint32_t r) : Effect(EffectKind::kSweep, name, r) {
    cutoff_ = Glide{350.0, 350.0, wet_.coef};
  }

 private:
  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float l, float r, float& wl, float& wr, float&) {
      const double f = cutoff_.step();
      // A new filter kind takes effect here, at most 32 frames after apply_params chose it, while
      // the cutoff still glides from its old place.
      if (counter_ % 32 == 0) biquad_coefficients(filter_, filter_kind_, rate_, static_cast<float>(f), 6.0f, 0.0f);
      ++counter_;
      dsp::process_stereo(filter_, l, r);
      wl = l;
      wr = r;
    });
  }
  void apply_params(float power, float x, float) override {
    double hz;
    // The middle of the pad is nearly neutral from both sides. The low-pass opens from 150 Hz at x
    // = 0 to near 19500 Hz just below 0.5; the high-pass climbs from 60 Hz at 0.5 to 6000 Hz at 1.
    if (x < 0.5f) {
      filter_kind_ = kLowPass;
      hz = 150.0 * std::pow(130.0, 2.0 * x);
    } else {
      filter_kind_ = kHighPass;
      hz = 60.0 * std::pow(100.0, 2.0 * (static_cast<double>(x) - 0.5));
    }
    cutoff_.target = sanitize(hz, 0.0, 0.0, rate_limit(rate_));
    wet_.target = sanitize(power, 0.0f, -kLevelLimit, kLevelLimit);
    dry_.target = sanitize(1.0f - power, 1.0f, -kLevelLimit, kLevelLimit);
  }

  Biquad filter_;
  int filter_kind_ = kLowPass;
  Glide cutoff_;
  std::uint32_t counter_ = 0;
};

// ---------------------------------------------------------------------------
// hits ("kick", "clap")

class Hits final : public Effect {
 public:
  Hits(std::string_view name, std::uint32_t r, bool clap)
      : Effect(EffectKind::kHits, name, r), clap_(clap), inv_rate_(1.0 / r) {
    // Shapes the clap noise only, and since its frequency is fixed, this one design lasts.
    biquad_coefficients(band_, kBandPass, r, 1500.0f, 1.0f, 0.0f);
  }

 private:
  // One scheduled sound: it waits `countdown` frames, then plays with `elapsed` as its clock until
  // `run` marks it free.
  struct Slot {
    bool active = false;
    std::int64_t countdown = 0;
    std::uint64_t elapsed = 0;
  };

  void run(const float* in, float* wet, float* dry, std::size_t n) override {
    frame_loop(wet_, dry_, in, wet, dry, n, [this](float, float, float& wl, float& wr, float&) {
      double kick = 0.0;
      float clap = 0.0f;
      for (Slot& s : slots_) {
        if (!s.active) continue;
        if (s.countdown > 0) {
          --s.countdown;
          continue;
        }
        const double t = static_cast<double>(s.elapsed) * inv_rate_;
        ++s.elapsed;
        if (clap_) {
          if (t < 0.2) {
            // Falls by 60 dB in 160 ms, so it is below 0.0002 when the slot is freed at 200 ms.
            clap += static_cast<float>(std::pow(0.001, std::min(t / 0.16, 10.0))) * noise_.draw();
          } else {
            s.active = false;
          }
        } else {
          if (t < 0.25) {
            // 150 Hz falling exponentially to 45 Hz at 120 ms, then 45 Hz,
            // with a continuous phase.
            constexpr double k = -10.033107;
            // The phase, in cycles, is the integral of the frequency. At 120 ms the first branch
            // reaches (0.3 - 1) * 150 / k = 10.465, the constant the second starts from, so there
            // is no click at the join.
            const double phase = t < 0.12 ? (std::exp(k * t) - 1.0) * 150.0 / k : (t - 0.12) * 45.0 + 10.465353;
            kick += std::pow(0.001, std::min(t / 0.22, 10.0)) * std::sin(dsp::kTwoPi * phase);
          } else {
            s.active = false;
          }
        }
      }
      // Runs even with no clap sounding, which lets the filter ring out after its slot is freed.
      // The kick is added afterwards, unfiltered.
      const float c = band_.process(0, clap);
      wl = wr = c + static_cast<float>(kick);
    });
  }
  void apply_params(float power, float x, float beat) override {
    double_ = x > 0.5f;
    // Read when a hit is armed, so a new beat length leaves hits already waiting where they are.
    beat_len_ = beat;
    wet_.target = sanitize(power, 0.0f, -kLevelLimit, kLevelLimit);
  }
  bool arm(double seconds) {
    for (Slot& s : slots_) {
      if (s.active) continue;
      s.active = true;
      // A time that is negative or NaN leaves no wait, and the sound starts with the next
      // processed frame.
      s.countdown = dsp::saturate_i64(seconds * rate_);
      s.elapsed = 0;
      return true;
    }
    return false;  // all eight busy: dropped
  }
  void on_hit(float seconds) override {
    if (!arm(seconds)) return;
    // With 0.1 s and a 0.5 s beat the pair starts at 0.1 and 0.35 s, frames 4800 and 16800 at 48
    // kHz. If the first finds no slot the second is not tried, but the second alone may be
    // dropped.
    if (double_) arm(static_cast<double>(seconds) + 0.5 * static_cast<double>(beat_len_));
  }

  Slot slots_[8];
  bool clap_;
  bool double_ = false;
  float beat_len_ = 0.5f;
  double inv_rate_;
  dsp::Noise noise_{23};
  Biquad band_;
};

}  // namespace

// Names match exactly; an unknown one gives null, as does a rate of 0, which the constructors
// would divide by. Delay lines and the reverb's response are allocated here, ahead of processing.
std::unique_ptr<Effect> make_effect(std::string_view name, std::uint32_t rate) {
  if (rate == 0) return nullptr;
  // The names are stored as views of these literals.
  if (name == "echo") return std::make_unique<Echo>("echo", rate);
  if (name == "pingpong") return std::make_unique<PingPong>("pingpong", rate);
  if (name == "reverb") return std::make_unique<Reverb>("reverb", rate, make_reverb_core(rate));
  if (name == "flanger") return std::make_unique<Flanger>("flanger", rate);
  if (name == "phaser") return std::make_unique<Phaser>("phaser", rate);
  if (name == "vibrato") return std::make_unique<Vibrato>("vibrato", rate);
  if (name == "crush") return std::make_unique<Crush>("crush", rate);
  if (name == "slicer") return std::make_unique<Slicer>("slicer", rate);
  if (name == "blast") return std::make_unique<Blast>("blast", rate);
  // Kick and clap share one class and one kind; the flag picks the sound and the name tells them
  // apart.
  if (name == "kick") return std::make_unique<Hits>("kick", rate, false);
  if (name == "clap") return std::make_unique<Hits>("clap", rate, true);
  if (name == "blower") return std::make_unique<Blower>("blower", rate);
  if (name == "sweep") return std::make_unique<Sweep>("sweep", rate);
  return nullptr;
}

}  // namespace morvink::fx
