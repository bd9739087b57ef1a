// The partitioned convolution and the reverb effect around it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/fx/fx.hpp"
#include "audio/fx/reverb.hpp"
#include "audio/fx/tests/fx_test_util.hpp"

namespace morvink::fx {
namespace {

using test::Stereo;

constexpr std::uint32_t kRate = 48000;

TEST(ConvolutionReverb, EqualsDirectConvolutionOneBlockLate) {
  constexpr std::size_t kHead = ConvolutionReverb::kHeadLength, kTail = ConvolutionReverb::kTailBlock;
  struct Case {
    std::size_t len, head_parts, tail_parts;
  };
  const Case cases[] = {
      {1500, 3, 0},                     // head only, the last partition partial
      {kHead, 15, 0},                   // the whole head, no tail
      {kHead + 1, 15, 1},               // one frame in the tail
      {kHead + 2 * kTail + 300, 15, 3}  // tail blocks, the last one partial
  };
  for (const Case& c : cases) {
    const std::size_t len = c.len;
    const Stereo ir = test::noise(len, 7);
    std::vector<float> left(len), right(len);
    double energy = 0;
    for (std::size_t i = 0; i < len; ++i) {
      left[i] = ir[2 * i] * (1.0f - static_cast<float>(i) / static_cast<float>(len));
      right[i] = ir[2 * i + 1];
      energy += left[i] * left[i] + right[i] * right[i];
    }
    const double g = 0.00125 / std::max(std::sqrt(energy / (2.0 * len)), 0.000125);
    ConvolutionReverb conv(left.data(), right.data(), len);
    EXPECT_EQ(conv.partitions(), (len + 511) / 512) << len;
    EXPECT_EQ(conv.head_partitions(), c.head_parts) << len;
    EXPECT_EQ(conv.tail_partitions(), c.tail_parts) << len;

    // Past the whole response, so that every tail block is heard.
    const std::size_t n = len + 2 * kTail + 1000;
    const Stereo in = test::noise(n, 99);
    Stereo out(2 * n);
    for (std::size_t i = 0; i < n; ++i) conv.process_frame(in[2 * i], in[2 * i + 1], out[2 * i], out[2 * i + 1]);
    double worst = 0, scale = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& h = ch ? right : left;
        double want = 0;
        if (i >= ConvolutionReverb::kBlock) {
          const std::size_t t = i - ConvolutionReverb::kBlock;
          for (std::size_t k = 0; k < len && k <= t; ++k) want += h[k] * in[2 * (t - k) + ch];
        }
        want *= g;
        worst = std::max(worst, std::fabs(out[2 * i + ch] - want));
        scale = std::max(scale, std::fabs(want));
      }
    }
    EXPECT_LT(worst, 1e-5 * scale) << len;
  }
}

TEST(ConvolutionReverb, TwoSecondsOfPartitions) {
  for (auto [rate, parts] : {std::pair{48000u, 188u}, {44100u, 173u}, {96000u, 375u}}) {
    std::vector<float> ir(2 * rate, 0.1f);
    ConvolutionReverb conv(ir.data(), ir.data(), ir.size());
    EXPECT_EQ(conv.partitions(), parts) << rate;
  }
}

Stereo reverb_impulse_response(float x, double seconds = 2.6) {
  auto fx = make_effect("reverb", kRate);
  fx->set_params(1, x, 0.5f);
  test::render_wet(*fx, test::silence(kRate / 2));  // tone and wet settle
  return test::render_wet(*fx, test::impulse(static_cast<std::size_t>(seconds * kRate)));
}

TEST(Reverb, StartsOneBlockLateAndDecaysOverTwoSeconds) {
  const Stereo wet = reverb_impulse_response(1.0f);  // tone 15 kHz
  // (Before it only the transforms' rounding noise, 1e-6 of the response.)
  float top = 0;
  for (float v : wet) top = std::max(top, std::fabs(v));
  std::size_t first = 0;
  while (first < wet.size() / 2 && std::fabs(wet[2 * first]) < 1e-6f * top &&
         std::fabs(wet[2 * first + 1]) < 1e-6f * top) {
    ++first;
  }
  EXPECT_EQ(first, 512u);

  // The response follows a (1 - t/2)^3 envelope: about -39 dB from 0.2 s
  // to 1.6 s after its start, and nothing after 2 s.
  auto window = [&](double t) {
    const std::size_t at = 512 + static_cast<std::size_t>(t * kRate);
    return (test::rms(wet, 0, at - 2400, at + 2400) + test::rms(wet, 1, at - 2400, at + 2400)) / 2;
  };
  EXPECT_NEAR(test::db(window(1.6) / window(0.2)), 20 * std::log10(std::pow(0.2 / 0.9, 3)), 3.0);
  EXPECT_LT(window(2.1), 1e-4 * window(0.2));

  // Decorrelated channels.
  double lr = 0, ll = 0, rr = 0;
  for (std::size_t i = 0; i < wet.size() / 2; ++i) {
    lr += wet[2 * i] * wet[2 * i + 1];
    ll += wet[2 * i] * wet[2 * i];
    rr += wet[2 * i + 1] * wet[2 * i + 1];
  }
  EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.1);
}

TEST(Reverb, WetLevelIsOneAndAHalfPower) {
  auto rms_at = [](float power) {
    auto fx = make_effect("reverb", kRate);
    fx->set_params(power, 0.5f, 0.5f);
    const Stereo wet = test::render_wet(*fx, test::noise(kRate));
    return test::rms(wet, 0, kRate / 2, kRate);
  };
  EXPECT_NEAR(rms_at(0.25f) / rms_at(1.0f), 0.25, 0.01);
  auto fx = make_effect("reverb", kRate);
  fx->set_params(1, 0.5f, 0.5f);
  test::render_wet(*fx, test::silence(kRate / 2));
  EXPECT_NEAR(fx->wet_level(), 1.5f, 1e-3f);
}

// The tone filter follows the glide to its target: a pad move from the
// start tone (350 Hz) to 600 Hz is heard, although the glide never moves
// 0.5 Hz in one frame and never lands exactly.
TEST(Reverb, ToneFilterFollowsThePad) {
  struct Case {
    float x;  // tone 600 * 25^x
    double pass_lo, pass_hi, ref_lo, ref_hi;
    double expect_db, tol_db;  // pass band relative to the reference band
  };
  const Case cases[] = {
      {0.0f, 550, 650, 100, 250, 0.5, 1.5},        // corner at 600 Hz: not 8 dB down as at 350 Hz
      {0.0f, 2200, 2600, 100, 250, -22, 3},        // two octaves above it
      {0.5f, 2800, 3200, 300, 1000, 0.5, 1.5},     // 3 kHz
      {1.0f, 10000, 12000, 1000, 3000, 0.0, 1.5},  // 15 kHz
  };
  for (const Case& c : cases) {
    const Stereo wet = reverb_impulse_response(c.x, 2.0);
    const double pass = test::band_power(wet, 0, c.pass_lo, c.pass_hi, kRate, 96);
    const double ref = test::band_power(wet, 0, c.ref_lo, c.ref_hi, kRate, 96);
    EXPECT_NEAR(10 * std::log10(pass / ref), c.expect_db, c.tol_db) << "x " << c.x << " " << c.pass_lo;
  }
}

}  // namespace
}  // namespace morvink::fx
