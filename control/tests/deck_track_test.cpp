#include "control/deck_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "audio/tests/signals.hpp"
#include "control/tests/fixtures.hpp"

using namespace morvink;
using namespace morvink::control_testing;
using namespace morvink::audio_testing;

namespace {

// FNV-1a over 16-bit values (little end first) or bytes: a fingerprint that
// changes with any single output value.
uint64_t digest(std::span<const int16_t> v) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int16_t x : v)
    for (int b = 0; b < 2; ++b) h = (h ^ ((static_cast<uint16_t>(x) >> (8 * b)) & 0xffu)) * 0x100000001b3ull;
  return h;
}
uint64_t digest(const WaveformBands& w) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const auto* band : {&w.low, &w.mid, &w.high})
    for (uint8_t x : *band) h = (h ^ x) * 0x100000001b3ull;
  return h;
}

}  // namespace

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

TEST(Quantize, DeckTrackFromDecodedAudio) {
  audio::DecodedAudio decoded;
  decoded.rate = 44100;
  decoded.samples = stereo(44100, 10.0, sine(100, 2.0), sine(100, 2.0));  // a float file peaking at 2.0
  auto t = make_deck_track(decoded);
  EXPECT_DOUBLE_EQ(t.duration, 10.0);
  EXPECT_EQ(t.peaks.low.size(), 1000u);
  EXPECT_EQ(t.track.rate, 44100u);
  EXPECT_FLOAT_EQ(t.track.scale, deck_peak(decoded.samples) / 32768.0f);
  EXPECT_NEAR(t.track.scale, 2.0f / 32768.0f, 1e-8);
  ASSERT_EQ(t.track.samples.size(), decoded.samples.size());
  int16_t top = *std::max_element(t.track.samples.begin(), t.track.samples.end());
  EXPECT_GE(top, 32766);
  // Played back as q x scale the song keeps its level.
  for (size_t i = 0; i < 2000; i += 37)
    EXPECT_NEAR(t.track.samples[i] * t.track.scale, decoded.samples[i], 2.5 * t.track.scale) << i;
  EXPECT_EQ(deck_load_result_json(1.5, WaveformBands{{1}, {2}, {3}}).dump(),
            R"({"duration":1.5,"peaks":{"low":[1],"mid":[2],"high":[3]}})");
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

// Today's deck track and waveform, pinned, at the rates that matter: the
// common ones, one whose bucket is not a whole number of milliseconds and
// one below 200 Hz (one frame a bucket).
TEST(Waveform, PinnedOutput) {
  struct Case {
    uint32_t rate;
    size_t n;
    uint64_t samples;
    float scale;
    uint64_t bands;
  };
  const Case cases[] = {
      {44100, 2 * 132301 + 1, 0x236d2918f0c55d08ull, 0x1.cc3102p-15f, 0x42ef48007cd7c4eeull},
      {48000, 2 * 96000, 0x408bd87b309c0a37ull, 0x1.cc6892p-15f, 0xde1708a706bde0ebull},
      {22050, 2 * 33333, 0x34fd2a1666498416ull, 0x1.cb4d98p-15f, 0x9ea9c625975f20d5ull},
      {150, 2 * 1001 + 1, 0x37e75008a574fc01ull, 0x1.c9c1c8p-15f, 0x25f6e3f4106d11f0ull},
  };
  for (const auto& c : cases) {
    audio::DecodedAudio decoded;
    decoded.rate = c.rate;
    decoded.samples = pinned_material(c.n, 1.0f);
    auto w = build_waveform_bands(decoded.samples, c.rate);
    auto t = make_deck_track(std::move(decoded));
    EXPECT_EQ(digest(t.track.samples), c.samples) << c.rate;
    EXPECT_EQ(t.track.scale, c.scale) << c.rate;
    EXPECT_EQ(digest(t.peaks), c.bands) << c.rate;
    EXPECT_EQ(w, t.peaks) << c.rate;
  }
}

// decode_for_deck builds the waveform and finds the peak while the song
// decodes, and quantises ahead while it stays within full scale; whatever
// the song, its track is exactly the one made after decoding.
TEST(DecodeForDeck, SameTrackAsAfterDecoding) {
  const fs::path two_rates = scratch() / "two-rates.mp3";
  {  // one stream whose rate changes halfway: drawn at the rate it plays at
    std::ofstream out(two_rates, std::ios::binary);
    for (const auto& part : {audio_file("at44.mp3", "-f lavfi -i 'sine=f=440:d=2:r=44100' -ac 2 -c:a libmp3lame"),
                             audio_file("at48.mp3", "-f lavfi -i 'sine=f=440:d=2:r=48000' -ac 2 -c:a libmp3lame")})
      out << read_file(part);
  }
  struct Case {
    fs::path file;
    uint32_t rate;
    float peak;
  };
  const Case cases[] = {
      {audio_file("within.wav",
                  "-f lavfi -i 'aevalsrc=0.9*sin(2*PI*220*t)|0.7*sin(2*PI*330*t):s=44100:d=6' -c:a pcm_s16le"),
       44100, 1.0f},
      // Beyond full scale only in its last half second: what was quantised
      // ahead at peak 1 is done again.
      {audio_file("late-peak.wav",
                  "-f lavfi -i 'aevalsrc=if(lt(t\\,5.5)\\,0.5\\,1.5)*sin(2*PI*100*t)|0.5*sin(2*PI*100*t):s=48000:d=6' "
                  "-c:a pcm_f32le"),
       48000, 1.5f},
      {loud_float_wav(), 48000, 2.0f},
      // Beyond full scale from its third second on: what was quantised
      // ahead before stands no more, what came after does.
      {audio_file("rises.mp3",
                  "-f lavfi -i 'aevalsrc=if(lt(t\\,3)\\,0.3\\,1.4)*sin(2*PI*100*t)|0.3*sin(2*PI*150*t):s=44100:d=10' "
                  "-af aformat=sample_fmts=fltp -c:a libmp3lame -b:a 256k"),
       44100, 1.4f},
      // No length in the header: the samples move while they are followed.
      {audio_file("piped.flac", "-f lavfi -i 'sine=f=440:d=5:r=44100' -ac 2 -f flac pipe:1 >"), 44100, 1.0f},
      {two_rates, 48000, 1.0f},
  };
  for (const auto& c : cases) {
    const auto bytes = read_file(c.file);
    auto followed = decode_for_deck(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    auto decoded = audio::decode_file_to_pcm(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(followed.ok()) << c.file << ": " << followed.error();
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error();
    EXPECT_EQ(decoded->rate, c.rate) << c.file;
    const DeckTrack after = make_deck_track(std::move(decoded).value());
    EXPECT_NEAR(after.track.scale * 32768.0f, c.peak, c.peak * 0.05f) << c.file;
    EXPECT_EQ(followed->track.samples, after.track.samples) << c.file;
    EXPECT_EQ(followed->track.scale, after.track.scale) << c.file;
    EXPECT_EQ(followed->track.rate, after.track.rate) << c.file;
    EXPECT_EQ(followed->peaks, after.peaks) << c.file;
    EXPECT_EQ(followed->duration, after.duration) << c.file;
  }
  EXPECT_EQ(decode_for_deck({}).error(), "unsupported file: Invalid data found when processing input");
}
