// A deck's effect slots and channel strip.
#include <algorithm>

#include "audio/fx/dsp.hpp"
#include "audio/fx/fx.hpp"

namespace morvink::fx {

using dsp::clean;
using dsp::sanitize;

// ---------------------------------------------------------------------------
// EffectSlots

std::unique_ptr<Effect> EffectSlots::set(std::unique_ptr<Effect> next) {
  // Ownership shifts by one place and the effect pushed out goes back to the caller, so nothing is
  // destroyed here. With A fading and B current, set(C) returns A even if its fade has not
  // finished, starts B's fade and makes C current. A null `next` just fades out what was playing.
  std::unique_ptr<Effect> retired = std::move(fading_);
  fading_ = std::move(current_);
  if (fading_) fading_->fade_out();
  current_ = std::move(next);
  return retired;
}

void EffectSlots::set_params(float power, float x, float beat) {
  if (current_) current_->set_params(power, x, beat);
}

void EffectSlots::hit(float seconds) {
  if (current_) current_->hit(seconds);
}

void EffectSlots::process(float* lr, std::size_t frames) {
  // With both slots empty the samples pass through untouched, without even the clean() below.
  if (!current_ && !fading_) return;
  // dry_ holds one gain per frame, while lr and the wet buffers hold two samples per frame, so the
  // wet buffers need room for 2 * kChunk values.
  constexpr std::size_t kChunk = sizeof(dry_) / sizeof(dry_[0]);
  while (frames) {
    const std::size_t n = std::min(frames, kChunk);
    // Cleaned in place before either effect runs, so both read the same input; lr is not
    // overwritten until the mix below.
    for (std::size_t i = 0; i < 2 * n; ++i) lr[i] = clean(lr[i]);
    if (current_) {
      current_->process(lr, wet_a_, dry_, n);
    } else {
      std::fill(wet_a_, wet_a_ + 2 * n, 0.0f);
    }
    if (fading_) {
      // One effect decides the dry gain: the current one if there is one, otherwise the fading
      // one. The null pointer keeps the fading effect from replacing gains already written. The
      // early return guarantees that at least one of the two fills dry_.
      fading_->process(lr, wet_b_, current_ ? nullptr : dry_, n);
    } else {
      std::fill(wet_b_, wet_b_ + 2 * n, 0.0f);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float d = dry_[i];
      lr[2 * i] = lr[2 * i] * d + wet_a_[2 * i] + wet_b_[2 * i];
      lr[2 * i + 1] = lr[2 * i + 1] * d + wet_a_[2 * i + 1] + wet_b_[2 * i + 1];
    }
    lr += 2 * n;
    frames -= n;
  }
}

// The one-frame form of process(): same cleaning, same choice of the dry gain, same sum of both
// wet signals.
void EffectSlots::process_frame(float& left, float& right) {
  if (!current_ && !fading_) return;
  left = clean(left);
  right = clean(right);
  float dry = 1.0f, l = 0.0f, r = 0.0f;
  if (current_) {
    const FxFrame f = current_->process(left, right);
    dry = f.dry;
    l += f.left;
    r += f.right;
  }
  if (fading_) {
    const FxFrame f = fading_->process(left, right);
    if (!current_) dry = f.dry;
    l += f.left;
    r += f.right;
  }
  left = left * dry + l;
  right = right * dry + r;
}

// Hands over the faded effect once it is done. The move leaves fading_ null, so a second call
// returns null and process() stops running that effect.
std::unique_ptr<Effect> EffectSlots::take_finished() {
  if (fading_ && fading_->fade_finished()) return std::move(fading_);
  return nullptr;
}

// ---------------------------------------------------------------------------
// DeckStrip

namespace {
// -120 dB is a factor of one millionth and 48 dB about 251. The trim range is symmetric, so a
// negative trim, which inverts the polarity, is accepted.
constexpr float kMinDb = -120.0f;
constexpr float kMaxDb = 48.0f;
constexpr float kMaxTrim = 1000.0f;
}  // namespace

// Current and target start equal, so a new strip does not glide. The coefficient depends on the
// rate and is shared by all six values.
DeckStrip::DeckStrip(std::uint32_t rate) : rate_(rate) {
  const float c = Smoothed::coefficient(0.012, rate);
  trim_ = Smoothed{1.0f, 1.0f, c};
  high_db_ = Smoothed{0.0f, 0.0f, c};
  mid_db_ = Smoothed{0.0f, 0.0f, c};
  low_db_ = Smoothed{0.0f, 0.0f, c};
  lowpass_ = Smoothed{20000.0f, 20000.0f, c};
  highpass_ = Smoothed{10.0f, 10.0f, c};
}

// Moves the targets only. The audible values follow later: begin_block() steps the two cutoffs and
// the three gains, filter_run() steps the trim. At 48000 Hz the cutoffs are limited to 24000.
void DeckStrip::set_mix(const StripMix& m) {
  const float nyquist = 0.5f * static_cast<float>(rate_);
  trim_.target = sanitize(m.trim, trim_.target, -kMaxTrim, kMaxTrim);
  high_db_.target = sanitize(m.high_db, high_db_.target, kMinDb, kMaxDb);
  mid_db_.target = sanitize(m.mid_db, mid_db_.target, kMinDb, kMaxDb);
  low_db_.target = sanitize(m.low_db, low_db_.target, kMinDb, kMaxDb);
  lowpass_.target = sanitize(m.lowpass, lowpass_.target, 0.0f, nyquist);
  highpass_.target = sanitize(m.highpass, highpass_.target, 0.0f, nyquist);
}

StripMix DeckStrip::targets() const {
  return StripMix{trim_.target, high_db_.target, mid_db_.target, low_db_.target, lowpass_.target, highpass_.target};
}

// Values in mid-glide, which differ from targets() until the glide has settled.
StripMix DeckStrip::current() const {
  return StripMix{trim_.current,   high_db_.current, mid_db_.current,
                  low_db_.current, lowpass_.current, highpass_.current};
}

// Computing coefficients is skipped when all four inputs equal those of the last design, so a
// settled strip costs five comparisons per sub-block. The comparison is exact: the smallest
// movement of a glide causes a new design.
void DeckStrip::design(Section section, int kind, float freq, float quality, float gain_db) {
  Design& last = designs_[section];
  if (last.rate == rate_ && last.freq == freq && last.quality == quality && last.gain_db == gain_db) return;
  biquad_coefficients(sections_[section], kind, rate_, freq, quality, gain_db);
  last = Design{rate_, freq, quality, gain_db};
}

// Advances the glides by `frames` at once, then designs from the new values; designing first would
// leave the filters one sub-block behind. The trim is missing on purpose: filter_run() steps it
// per frame, and stepping it here as well would make it glide too fast.
void DeckStrip::begin_block(std::size_t frames) {
  high_db_.step(frames);
  mid_db_.step(frames);
  low_db_.step(frames);
  lowpass_.step(frames);
  highpass_.step(frames);
  design(kLowShelfSection, kLowShelf, 220.0f, 1.0f, low_db_.current);
  design(kMidSection, kPeak, 1000.0f, 0.7f, mid_db_.current);
  design(kHighShelfSection, kHighShelf, 4000.0f, 1.0f, high_db_.current);
  // For the two pass filters the quality is a resonance in dB, so 1.0f is a 1 dB peak at the
  // corner, and the gain argument is 0.
  design(kLowPassSection, kLowPass, lowpass_.current, 1.0f, 0.0f);
  design(kHighPassSection, kHighPass, highpass_.current, 1.0f, 0.0f);
}

// The sections run as a wavefront: in step i section k works on frame
// i - k, taking what section k - 1 gave in the step before, so that the
// five recurrences proceed side by side instead of each frame waiting for
// the last. Per sample the operations are those of five Biquad::process
// calls in a row. Built for AVX2 too (three-operand instructions, no
// register copies); the same operations either way (no fused multiply-add),
// so the same results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void DeckStrip::filter_run(float* lr, std::size_t frames) {
  // With five sections kLast is 4: frame i enters in step i and leaves in step i + 4. Working in
  // place is sound because a step writes frame i - 4 and reads frame i, so no input is overwritten
  // before it is read.
  constexpr std::size_t kLast = kSections - 1;
  dsp::StereoSection s[kSections] = {dsp::StereoSection(sections_[0]), dsp::StereoSection(sections_[1]),
                                     dsp::StereoSection(sections_[2]), dsp::StereoSection(sections_[3]),
                                     dsp::StereoSection(sections_[4])};
  // Needs no initial value: section k first runs in step k, and section k - 1 wrote carry[k - 1]
  // in the step before.
  dsp::Pair carry[kLast];  // carry[k]: section k's output in the step before, as a float
  // Must be called once per frame and in order, because each call advances the trim glide.
  auto input = [&](std::size_t i) {
    const float t = trim_.step();
    return dsp::Pair{clean(lr[2 * i]) * t, clean(lr[2 * i + 1]) * t};
  };
  auto output = [&](std::size_t i, dsp::Pair y) {
    lr[2 * i] = static_cast<float>(y[0]);
    lr[2 * i + 1] = static_cast<float>(y[1]);
  };
  // One step with only the sections that have a frame in it (the first and
  // last kLast steps).
  auto edge_step = [&](std::size_t i) {
    if (i >= kLast && i - kLast < frames) output(i - kLast, s[kLast].step(carry[kLast - 1]));
    // Sections run from last to first, so that section k takes carry[k - 1] before section k - 1
    // replaces it. In ascending order a frame would rush through several sections in one step.
    for (std::size_t k = kLast; k-- > 0;) {
      // Skips sections the first frame has not reached and those the last frame has left. Testing
      // i < k first keeps the unsigned i - k from wrapping.
      if (i < k || i - k >= frames) continue;
      carry[k] = dsp::pair_through_float(s[k].step(k ? carry[k - 1] : input(i)));
    }
  };
  std::size_t i = 0;
  // For 128 frames there are 4 steps here, 124 full ones and 4 to drain. For a single frame it is
  // 1, 0 and 4, with one section working in each step.
  for (; i < std::min(kLast, frames); ++i) edge_step(i);
  // From here i >= 4 and i < frames, so all five sections have a frame and the tests of edge_step
  // can go. The descending order matters here too.
  for (; i < frames; ++i) {
    output(i - kLast, s[4].step(carry[3]));
    carry[3] = dsp::pair_through_float(s[3].step(carry[2]));
    carry[2] = dsp::pair_through_float(s[2].step(carry[1]));
    carry[1] = dsp::pair_through_float(s[1].step(carry[0]));
    carry[0] = dsp::pair_through_float(s[0].step(input(i)));
  }
  // Section 0 has run out of frames, so input() is not called and the trim advances by exactly
  // `frames`.
  for (; i < frames + kLast; ++i) edge_step(i);
  // The run worked on local state; without this the next call would resume from old history.
  for (int k = 0; k < kSections; ++k) s[k].store(sections_[k]);
}

// Does not call begin_block(), so the equaliser and cutoffs stay put unless the caller runs it;
// the trim still glides. The effects come after the filters.
void DeckStrip::process_frame(float& left, float& right) {
  float lr[2] = {left, right};
  filter_run(lr, 1);
  left = lr[0];
  right = lr[1];
  fx_.process_frame(left, right);
}

void DeckStrip::process_block(float* lr, std::size_t frames) {
  // Filter coefficients stay fixed within a sub-block, so this bounds how coarse their glide is.
  // 300 frames run as 128, 128 and 44, and begin_block() gets the real count, so the glide keeps
  // its speed in the short last piece.
  constexpr std::size_t kSub = 128;
  while (frames) {
    const std::size_t n = std::min(frames, kSub);
    begin_block(n);
    filter_run(lr, n);
    fx_.process(lr, n);
    lr += 2 * n;
    frames -= n;
  }
}

// Drops the signal history only. designs_ still records the last designs, so settled filters are
// not designed again: this relies on clear() leaving the coefficients alone.
void DeckStrip::clear_filters() {
  for (Biquad& s : sections_) s.clear();
}

}  // namespace morvink::fx
