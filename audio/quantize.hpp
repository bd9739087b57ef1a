// The 16-bit samples of a deck track: the peak that scales a song, and the
// dithered quantiser that turns its float samples into integers.
//
// Threads: every routine here may be called from any thread, several at
// once. quantize_to_i16 / quantize_into (threads > 1) start threads of their
// own and join them before they return; nothing keeps a thread or a lock
// beyond a call. None fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvink {

// The dither generator: 32-bit xorshift (13 left, 17 right, 5 left), seeded
// anew for every song so that the same file always gives the same integers.
struct DitherState {
  static constexpr uint32_t kSeed = 0x9e3779b9u;
  uint32_t state = kSeed;

  uint32_t next() {
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
  }
  // One draw mapped to [-0.5, 0.5).
  float uniform() { return to_uniform(next()); }
  static float to_uniform(uint32_t draw) { return static_cast<float>(draw) * 0x1p-32f - 0.5f; }
  // The state after `draws` more draws, without making them (the step is
  // linear over GF(2), so a jump is a 32x32 bit-matrix power).
  void skip(uint64_t draws);
};

// The largest magnitude among the finite samples, at least 1.0: material
// that stays within full scale keeps its level, louder floating-point
// material is scaled down to fit.
float deck_peak(std::span<const float> samples);

// Each sample becomes round-half-away-from-zero(x / peak x 32767 + d1 + d2),
// limited to -32768..32767, with d1 and d2 two successive uniform draws
// (triangular dither of +-1 step); a sample that is not finite counts as 0.
// 32-bit float arithmetic throughout. The dither state ends 2 x count draws
// further on, exactly as if the samples had been done one by one: the same
// integers whatever the processor's vector width and however many threads
// share the work.
struct QuantizeWork {
  // The calling thread and up to threads - 1 started for the call; one that
  // cannot be started leaves its share to the others.
  unsigned threads = 1;
  // The widest vector code to use where the processor has it: 512, 256 or
  // 0 for the portable code only (for tests and the benchmark).
  unsigned vector_bits = 512;
};
std::vector<int16_t> quantize_to_i16(std::span<const float> samples, float peak, DitherState& dither,
                                     QuantizeWork work = {});
// The same into `out` (min(samples, out) values).
void quantize_into(std::span<const float> samples, float peak, DitherState& dither, std::span<int16_t> out,
                   QuantizeWork work = {});

// ------------------------------------------------------------ stretches
// For a caller that quantises a song piece by piece as it arrives (deck
// loading, while the song decodes), with the same integers as one pass.
//
// The samples go in stretches of kStretch, each with the generator jumped
// to its own start, so that neighbouring stretches run side by side (one
// vector lane each where the processor has them) and groups of stretches
// can go to different threads, while every sample still gets the draws one
// pass would give it. Samples after the last whole stretch go one by one.
inline constexpr size_t kStretch = 4128;  // not a power of two: neighbours fall in different cache sets
inline constexpr size_t kStretchesPerTask = 32;

// Whole stretches as [from, to).
struct Stretches {
  size_t from = 0, to = 0;
};

// The generator at the start of `count` stretches, the first at `state`;
// answers the state at the start of the stretch after them.
uint32_t stretch_starts(uint32_t state, uint32_t* starts, size_t count);

// A routine for `lanes` neighbouring stretches.
struct QuantizeKernel {
  void (*run)(const float* x, int16_t* o, float peak, const uint32_t* states);
  size_t lanes;
};
// The routines the processor (and `vector_bits`) allows, widest first; the
// last one does a single stretch.
std::vector<QuantizeKernel> quantize_kernels(float peak, unsigned vector_bits);

// `count` whole stretches from x into o, starts[j] the generator at the
// start of stretch j.
void quantize_stretches(const float* x, int16_t* o, float peak, const uint32_t* starts, size_t count,
                        const std::vector<QuantizeKernel>& ks);

// quantize_into but for the whole stretches `done`, which hold their
// integers already.
void quantize_except(std::span<const float> samples, float peak, DitherState& dither, std::span<int16_t> out,
                     Stretches done, QuantizeWork work);

}  // namespace morvink
