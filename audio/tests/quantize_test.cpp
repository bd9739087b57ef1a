// The dithered 16-bit quantiser: its error, its sameness with one pass on
// every code path, and its integers pinned.
#include "audio/quantize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "audio/tests/signals.hpp"

using namespace morvink;
using namespace morvink::audio_testing;

TEST(Quantize, DitheredSixteenBits) {
  // A slow ramp over full scale: the error against x * 32767 is triangular
  // dither plus rounding, mean 0, variance 1/6 + 1/12, never beyond 1.5 steps.
  const size_t n = 400000;
  std::vector<float> ramp(n);
  for (size_t i = 0; i < n; ++i) ramp[i] = -1.0f + 2.0f * static_cast<float>(i) / (n - 1);
  DitherState d;
  auto q = quantize_to_i16(ramp, 1.0f, d);
  double sum = 0, sq = 0;
  for (size_t i = 0; i < n; ++i) {
    double e = q[i] - static_cast<double>(ramp[i]) * 32767.0;
    ASSERT_LE(std::fabs(e), 1.5) << i;
    sum += e;
    sq += e * e;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sq / n, 0.25, 0.01);

  // Deterministic: every song starts from the same seed.
  DitherState d2;
  EXPECT_EQ(quantize_to_i16(ramp, 1.0f, d2), q);

  // Full scale, louder material, and values that are not numbers.
  std::vector<float> odd = {
      1.0f, -1.0f, 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f};
  EXPECT_EQ(deck_peak(odd), 2.0f);
  EXPECT_EQ(deck_peak(std::vector<float>{0.25f, -0.5f}), 1.0f);
  EXPECT_EQ(deck_peak(std::vector<float>{std::numeric_limits<float>::infinity()}), 1.0f);
  DitherState d3;
  auto qo = quantize_to_i16(odd, 2.0f, d3);
  EXPECT_GE(qo[0], 16382);
  EXPECT_LE(qo[0], 16385);
  EXPECT_GE(qo[2], 32766);  // 2.0 at peak 2.0: the top of the range
  EXPECT_LE(qo[3], -32766);
  EXPECT_LE(std::abs(qo[4]), 1);  // NaN: dither around zero
  EXPECT_LE(std::abs(qo[5]), 1);
  DitherState d4;
  auto unit = quantize_to_i16(std::vector<float>(1000, 1.0f), 1.0f, d4);
  for (int16_t v : unit) EXPECT_TRUE(v == 32767 || v == 32766) << v;  // never beyond the range
}

// The lane-split quantiser gives exactly what the one-pass formula gives,
// whatever the count, and leaves the generator where one pass would.
TEST(Quantize, SameIntegersAsOnePass) {
  auto reference = [](const std::vector<float>& x, float peak, DitherState& d) {
    std::vector<int16_t> out;
    for (float s : x) {
      const float v = std::isfinite(s) ? s : 0.0f;
      const float d1 = d.uniform();
      const float d2 = d.uniform();
      const float y = std::round(v / peak * 32767.0f + d1 + d2);
      out.push_back(static_cast<int16_t>(std::clamp(y, -32768.0f, 32767.0f)));
    }
    return out;
  };
  uint32_t noise = 1;
  for (size_t n : {0, 1, 7, 8, 9, 1000, 8 * 4096 + 5, 300001}) {
    std::vector<float> x(n);
    for (auto& v : x) {  // values near the rounding edges as well as loud ones
      noise = noise * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<int32_t>(noise)) * 0x1p-30f;
    }
    if (n > 10) x[5] = std::numeric_limits<float>::quiet_NaN();
    const float peak = deck_peak(x);
    DitherState a, b;
    EXPECT_EQ(quantize_to_i16(x, peak, a), reference(x, peak, b)) << n;
    EXPECT_EQ(a.state, b.state) << n;
  }
  for (uint64_t k : {0ull, 1ull, 2ull, 31ull, 1000ull, 123457ull}) {
    DitherState stepped, jumped;
    for (uint64_t i = 0; i < k; ++i) stepped.next();
    jumped.skip(k);
    EXPECT_EQ(jumped.state, stepped.state) << k;
  }
}

// Today's integers, pinned: any change to the quantiser, the peak or the
// dither sequence changes one of these digests.
TEST(Quantize, PinnedOutput) {
  struct Case {
    size_t n;
    float gain;
    uint64_t digest;
    float peak;
    uint32_t state;
  };
  const Case cases[] = {
      {2 * 132301 + 1, 1.0f, 0x236d2918f0c55d08ull, 0x1.cc3102p+0f, 0x3302e7adu},  // clips: peak 1.8
      {2 * 88200 + 7, 0.55f, 0x2839e987645ff49aull, 0x1p+0f, 0xcc0d20a9u},         // within full scale
      {0, 1.0f, 0xcbf29ce484222325ull, 0x1p+0f, 0x9e3779b9u},
      {1, 1.0f, 0x082fa207b4e96644ull, 0x1p+0f, 0xe02e553eu},
      {15, 1.0f, 0x185fac7621e6bc51ull, 0x1.613c48p+0f, 0xfb6a9a74u},
      {17, 0.5f, 0xf5dac87ce245f005ull, 0x1p+0f, 0xe8a46341u},
      {8 * 4099, 1.0f, 0x6358974b6c5e67cdull, 0x1.c9db64p+0f, 0x92c1fd61u},
  };
  // Every code path: the widest vectors, narrower ones, the portable code,
  // one thread or several.
  const QuantizeWork works[] = {{1, 512}, {3, 512}, {1, 256}, {2, 256}, {1, 0}, {4, 0}};
  for (const auto& c : cases) {
    auto x = pinned_material(c.n, c.gain);
    const float peak = deck_peak(x);
    EXPECT_EQ(peak, c.peak) << c.n;
    for (const auto& w : works) {
      DitherState d;
      auto q = quantize_to_i16(x, peak, d, w);
      EXPECT_EQ(digest(q), c.digest) << c.n << " " << w.threads << " " << w.vector_bits;
      EXPECT_EQ(d.state, c.state) << c.n;  // the generator ends 2 x n draws on
    }
  }
}
