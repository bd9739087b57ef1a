#include "audio/quantize.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "audio/prefault.hpp"
#include "platform/core/threads.hpp"

namespace morvink {

namespace {

inline uint32_t xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The xorshift step as a bit matrix: column j is the step applied to bit j.
struct BitMatrix {
  std::array<uint32_t, 32> col{};

  uint32_t apply(uint32_t v) const {
    uint32_t r = 0;
    for (int j = 0; j < 32; ++j)
      if ((v >> j) & 1u) r ^= col[j];
    return r;
  }
  // This matrix after `first`.
  BitMatrix after(const BitMatrix& first) const {
    BitMatrix m;
    for (int j = 0; j < 32; ++j) m.col[j] = apply(first.col[j]);
    return m;
  }
};

BitMatrix step_power(uint64_t e) {
  BitMatrix base, result;
  for (int j = 0; j < 32; ++j) {
    base.col[j] = xorshift(1u << j);
    result.col[j] = 1u << j;
  }
  for (; e; e >>= 1) {
    if (e & 1) result = base.after(result);
    base = base.after(base);
  }
  return result;
}

// The value as it is, but out of the compiler's sight: a product passed
// through here cannot be fused with the sum that follows into a multiply-add
// (which would round once where the quantiser rounds twice), whatever the
// target's instructions and the contraction flags.
inline float unfused(float v) {
#if defined(__x86_64__)
  asm("" : "+x"(v));
#endif
  return v;
}

// round-half-away-from-zero(x / peak x 32767 + d1 + d2) in 16 bits. The sum
// stays well inside the int range, so truncation and the fraction left
// over (exact below 2^24) round it without a library call.
inline int16_t quantize_one(float x, float peak, uint32_t d1, uint32_t d2) {
  const float v = std::isfinite(x) ? x : 0.0f;
  const float y = unfused(v / peak * 32767.0f) + DitherState::to_uniform(d1) + DitherState::to_uniform(d2);
  int r = static_cast<int>(y);
  const float f = y - static_cast<float>(r);
  r += (f >= 0.5f) - (f <= -0.5f);
  return static_cast<int16_t>(std::clamp(r, -32768, 32767));
}

// A fixed jump of the generator by byte tables: four look-ups a jump.
struct Jump {
  std::array<std::array<uint32_t, 256>, 4> table;

  explicit Jump(const BitMatrix& m) {
    for (uint32_t b = 0; b < 4; ++b)
      for (uint32_t v = 0; v < 256; ++v) table[b][v] = m.apply(v << (8 * b));
  }
  uint32_t operator()(uint32_t s) const {
    return table[0][s & 0xffu] ^ table[1][(s >> 8) & 0xffu] ^ table[2][(s >> 16) & 0xffu] ^ table[3][s >> 24];
  }
};

// 2 x kStretch draws: from one stretch's start to the next one's.
const Jump& stretch_jump() {
  static const Jump jump(step_power(2 * kStretch));
  return jump;
}

}  // namespace

uint32_t stretch_starts(uint32_t state, uint32_t* starts, size_t count) {
  const Jump& jump = stretch_jump();
  for (size_t j = 0; j < count; ++j) {
    starts[j] = state;
    state = jump(state);
  }
  return state;
}

namespace {

// kLanes neighbouring stretches, lane l from states[l]: x and o point at
// the first one's start.
template <size_t kLanes>
void quantize_stretches_portable(const float* x, int16_t* o, float peak, const uint32_t* states) {
  std::array<uint32_t, kLanes> lane;
  std::copy(states, states + kLanes, lane.begin());
  for (size_t k = 0; k < kStretch; ++k) {
    for (size_t l = 0; l < kLanes; ++l) {
      const uint32_t d1 = xorshift(lane[l]);
      const uint32_t d2 = xorshift(d1);
      lane[l] = d2;
      const size_t i = l * kStretch + k;
      o[i] = quantize_one(x[i], peak, d1, d2);
    }
  }
}

#if defined(__x86_64__)
#define MORVINK_X86_VECTORS 1

// The same with one vector lane per stretch, exactly the portable
// arithmetic: IEEE single operations in the same order, the draw converted
// with one rounding (the scaling by 2^-32 is exact, so a fused scaling
// changes nothing), no product fused into its sum, truncation and the
// fraction test for the rounding, the limits by saturating narrowing.

__attribute__((target("avx2"), always_inline)) inline __m256 unfused(__m256 v) {
  asm("" : "+x"(v));
  return v;
}

__attribute__((target("avx2"))) inline __m256i xorshift8(__m256i x) {
  x = _mm256_xor_si256(x, _mm256_slli_epi32(x, 13));
  x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 17));
  return _mm256_xor_si256(x, _mm256_slli_epi32(x, 5));
}

// Unsigned to float in two exact halves and one rounding sum.
__attribute__((target("avx2"))) inline __m256 uniform8(__m256i draw) {
  const __m256 hi = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(draw, 16)), _mm256_set1_ps(65536.0f));
  const __m256 lo = _mm256_cvtepi32_ps(_mm256_and_si256(draw, _mm256_set1_epi32(0xffff)));
  return _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(hi, lo), _mm256_set1_ps(0x1p-32f)), _mm256_set1_ps(0.5f));
}

// r[j] lane i becomes r[i] lane j.
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256 r[8]) {
  __m256 t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
  }
}

template <bool kUnitPeak>
__attribute__((target("avx2"))) void quantize_stretches_avx2(const float* x, int16_t* o, float peak,
                                                             const uint32_t* states) {
  static_assert(kStretch % 8 == 0);
  __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states));
  const __m256 vpeak = _mm256_set1_ps(peak);
  const __m256 full = _mm256_set1_ps(32767.0f);
  const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 minus_half = _mm256_set1_ps(-0.5f);
  for (size_t k = 0; k < kStretch; k += 8) {
    // Eight steps of every stretch; after the transposes lane j of d1[l] is
    // the first draw of sample k + j of stretch l.
    __m256 d1[8], d2[8];
    for (int j = 0; j < 8; ++j) {
      s = xorshift8(s);
      d1[j] = uniform8(s);
      s = xorshift8(s);
      d2[j] = uniform8(s);
    }
    transpose8(d1);
    transpose8(d2);
    for (size_t l = 0; l < 8; ++l) {
      const size_t i = l * kStretch + k;
      __m256 v = _mm256_loadu_ps(x + i);
      v = _mm256_and_ps(v, _mm256_cmp_ps(_mm256_and_ps(v, magnitude), largest, _CMP_LE_OQ));  // not finite: 0
      if constexpr (!kUnitPeak) v = _mm256_div_ps(v, vpeak);                                  // x / 1 is x
      const __m256 y = _mm256_add_ps(_mm256_add_ps(unfused(_mm256_mul_ps(v, full)), d1[l]), d2[l]);
      __m256i r = _mm256_cvttps_epi32(y);
      const __m256 f = _mm256_sub_ps(y, _mm256_cvtepi32_ps(r));
      r = _mm256_sub_epi32(r, _mm256_castps_si256(_mm256_cmp_ps(f, half, _CMP_GE_OQ)));  // true is -1
      r = _mm256_add_epi32(r, _mm256_castps_si256(_mm256_cmp_ps(f, minus_half, _CMP_LE_OQ)));
      const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), packed);
    }
  }
}

// The largest finite magnitude of x[0, n), at least 1 (n a multiple of 32).
__attribute__((target("avx2"))) float running_peak_avx2(const float* x, size_t n) {
  const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m[4];
  for (auto& v : m) v = _mm256_set1_ps(1.0f);
  for (size_t i = 0; i < n; i += 32)
    for (int j = 0; j < 4; ++j) {
      const __m256 a = _mm256_and_ps(_mm256_loadu_ps(x + i + 8 * j), magnitude);
      // Not finite (NaN compares false): 0, which never wins.
      m[j] = _mm256_max_ps(m[j], _mm256_and_ps(a, _mm256_cmp_ps(a, largest, _CMP_LE_OQ)));
    }
  const __m256 v = _mm256_max_ps(_mm256_max_ps(m[0], m[1]), _mm256_max_ps(m[2], m[3]));
  float lanes[8];
  _mm256_storeu_ps(lanes, v);
  return *std::max_element(lanes, lanes + 8);
}

// GCC 12 takes the "undefined" inputs of its own AVX-512 intrinsics for
// uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"

__attribute__((target("avx512f"), always_inline)) inline __m512 unfused(__m512 v) {
  asm("" : "+v"(v));
  return v;
}

__attribute__((target("avx512f"))) inline __m512i xorshift16(__m512i x) {
  x = _mm512_xor_si512(x, _mm512_slli_epi32(x, 13));
  x = _mm512_xor_si512(x, _mm512_srli_epi32(x, 17));
  return _mm512_xor_si512(x, _mm512_slli_epi32(x, 5));
}

__attribute__((target("avx512f"))) inline __m512 uniform16(__m512i draw) {
  return _mm512_sub_ps(_mm512_mul_ps(_mm512_cvtepu32_ps(draw), _mm512_set1_ps(0x1p-32f)), _mm512_set1_ps(0.5f));
}

// r[j] lane i becomes r[i] lane j: pairs, quads, then 128-bit quarters.
__attribute__((target("avx512f"), always_inline)) inline void transpose16(__m512 r[16]) {
  __m512 t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    u[i] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  // Quarter q of u[4 g + m] holds rows 4 g .. 4 g + 3 of column 4 q + m.
  for (int m = 0; m < 4; ++m) {
    const __m512 a = _mm512_shuffle_f32x4(u[m], u[4 + m], 0x44);       // quarters 0, 1 of groups 0, 1
    const __m512 b = _mm512_shuffle_f32x4(u[m], u[4 + m], 0xee);       // quarters 2, 3 of groups 0, 1
    const __m512 c = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0x44);  // quarters 0, 1 of groups 2, 3
    const __m512 d = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0xee);  // quarters 2, 3 of groups 2, 3
    r[m] = _mm512_shuffle_f32x4(a, c, 0x88);
    r[4 + m] = _mm512_shuffle_f32x4(a, c, 0xdd);
    r[8 + m] = _mm512_shuffle_f32x4(b, d, 0x88);
    r[12 + m] = _mm512_shuffle_f32x4(b, d, 0xdd);
  }
}

template <bool kUnitPeak>
__attribute__((target("avx512f"))) void quantize_stretches_avx512(const float* x, int16_t* o, float peak,
                                                                  const uint32_t* states) {
  static_assert(kStretch % 16 == 0);
  __m512i s = _mm512_loadu_si512(states);
  const __m512 vpeak = _mm512_set1_ps(peak);
  const __m512 full = _mm512_set1_ps(32767.0f);
  const __m512 largest = _mm512_set1_ps(std::numeric_limits<float>::max());
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 minus_half = _mm512_set1_ps(-0.5f);
  const __m512i one = _mm512_set1_epi32(1);
  for (size_t k = 0; k < kStretch; k += 16) {
    __m512 d1[16], d2[16];
    for (int j = 0; j < 16; ++j) {
      s = xorshift16(s);
      d1[j] = uniform16(s);
      s = xorshift16(s);
      d2[j] = uniform16(s);
    }
    transpose16(d1);
    transpose16(d2);
    for (size_t l = 0; l < 16; ++l) {
      const size_t i = l * kStretch + k;
      __m512 v = _mm512_loadu_ps(x + i);
      v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(_mm512_abs_ps(v), largest, _CMP_LE_OQ), v);  // not finite: 0
      if constexpr (!kUnitPeak) v = _mm512_div_ps(v, vpeak);
      const __m512 y = _mm512_add_ps(_mm512_add_ps(unfused(_mm512_mul_ps(v, full)), d1[l]), d2[l]);
      __m512i r = _mm512_cvttps_epi32(y);
      const __m512 f = _mm512_sub_ps(y, _mm512_cvtepi32_ps(r));
      r = _mm512_mask_add_epi32(r, _mm512_cmp_ps_mask(f, half, _CMP_GE_OQ), r, one);
      r = _mm512_mask_sub_epi32(r, _mm512_cmp_ps_mask(f, minus_half, _CMP_LE_OQ), r, one);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm512_cvtsepi32_epi16(r));
    }
  }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

std::vector<QuantizeKernel> quantize_kernels(float peak, unsigned vector_bits) {
  std::vector<QuantizeKernel> k;
  const bool unit = peak == 1.0f;  // x / 1 is x: the division can go
#ifdef MORVINK_X86_VECTORS
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx512 && vector_bits >= 512)
    k.push_back({unit ? quantize_stretches_avx512<true> : quantize_stretches_avx512<false>, 16});
  if (avx2 && vector_bits >= 256)
    k.push_back({unit ? quantize_stretches_avx2<true> : quantize_stretches_avx2<false>, 8});
#else
  (void)unit;
#endif
  k.push_back({quantize_stretches_portable<8>, 8});
  k.push_back({quantize_stretches_portable<1>, 1});
  return k;
}

void quantize_stretches(const float* x, int16_t* o, float peak, const uint32_t* starts, size_t count,
                        const std::vector<QuantizeKernel>& ks) {
  size_t j = 0;
  for (const QuantizeKernel& k : ks)
    for (; count - j >= k.lanes; j += k.lanes) k.run(x + j * kStretch, o + j * kStretch, peak, starts + j);
}

namespace {

// Runs body(0) .. body(count - 1), the calling thread and up to `threads` - 1
// more each taking the next index in turn. A thread that cannot be started
// leaves its share to the others.
void share_out(size_t count, unsigned threads, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
  };
  std::vector<NativeThread> helpers;
  for (unsigned t = 1; t < threads && t < count; ++t) {
    auto h = NativeThread::start("morvink-quantise", 256u << 10, work);
    if (!h) break;
    helpers.push_back(std::move(h).value());
  }
  work();
  for (auto& h : helpers) h.join();
}

}  // namespace

void quantize_except(std::span<const float> samples, float peak, DitherState& dither, std::span<int16_t> out,
                     Stretches done, QuantizeWork work) {
  const size_t n = std::min(samples.size(), out.size());
  const size_t stretches = n / kStretch;
  std::vector<uint32_t> starts(stretches);
  DitherState at{stretch_starts(dither.state, starts.data(), stretches)};

  // The tasks: runs of up to kStretchesPerTask stretches before and after.
  done.to = std::min(done.to, stretches);
  done.from = std::min(done.from, done.to);
  std::vector<Stretches> tasks;
  for (const Stretches part : {Stretches{0, done.from}, Stretches{done.to, stretches}})
    for (size_t j = part.from; j < part.to; j += kStretchesPerTask)
      tasks.push_back({j, std::min(part.to, j + kStretchesPerTask)});

  const auto ks = quantize_kernels(peak, work.vector_bits);
  const float* x = samples.data();
  int16_t* o = out.data();
  share_out(tasks.size(), work.threads, [&](size_t t) {
    const Stretches task = tasks[t];
    quantize_stretches(x + task.from * kStretch, o + task.from * kStretch, peak, &starts[task.from],
                       task.to - task.from, ks);
  });

  for (size_t i = stretches * kStretch; i < n; ++i) {
    const uint32_t d1 = at.next();
    const uint32_t d2 = at.next();
    o[i] = quantize_one(x[i], peak, d1, d2);
  }
  dither = at;
}

void DitherState::skip(uint64_t draws) { state = step_power(draws).apply(state); }

float deck_peak(std::span<const float> samples) {
  // The largest magnitude is the same in any order, so the vector code
  // keeps running maxima side by side.
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float* x = samples.data();
  const size_t n = samples.size();
  size_t i = 0;
  float peak = 1.0f;
#ifdef MORVINK_X86_VECTORS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    i = n - n % 32;
    peak = running_peak_avx2(x, i);
  }
#endif
  for (; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak && a <= kLargest) peak = a;
  }
  return peak;
}

void quantize_into(std::span<const float> samples, float peak, DitherState& dither, std::span<int16_t> out,
                   QuantizeWork work) {
  quantize_except(samples, peak, dither, out, {}, work);
}

std::vector<int16_t> quantize_to_i16(std::span<const float> samples, float peak, DitherState& dither,
                                     QuantizeWork work) {
  const size_t n = samples.size();
  std::vector<int16_t> out;
  out.reserve(n);
  prefault(out.data(), n * sizeof(int16_t));
  out.resize(n);
  quantize_into(samples, peak, dither, out, work);
  return out;
}

}  // namespace morvink
