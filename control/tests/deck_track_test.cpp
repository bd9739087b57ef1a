#include "control/deck_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "control/tests/fixtures.hpp"

using namespace morvink;
using namespace morvink::control_testing;

namespace {

// Interleaved stereo of `seconds` at `rate`, left = f(t), right = g(t).
template <class L, class R>
std::vector<float> stereo(uint32_t rate, double seconds, L left, R right) {
  size_t frames = static_cast<size_t>(std::llround(seconds * rate));
  std::vector<float> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    s[2 * i] = static_cast<float>(left(t));
    s[2 * i + 1] = static_cast<float>(right(t));
  }
  return s;
}
auto sine(double hz, double amp = 1.0) {
  return [=](double t) { return amp * std::sin(2 * std::numbers::pi * hz * t); };
}
auto square(double hz) {
  return [=](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0; };
}
auto silent = [](double) { return 0.0; };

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

// `n` samples made from integers only (the same floats on every machine):
// a sawtooth under noise in six stretches (quiet; digital silence; loud
// enough to clip, up to about 1.8 x gain; half-step values at peak 1;
// full-scale noise; a decaying mix), with values that are not numbers,
// infinities, signed zeros and subnormals scattered through.
std::vector<float> pinned_material(size_t n, float gain) {
  std::vector<float> x(n);
  uint32_t s = 12345;
  const size_t stretch = n / 6 + 1;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(s)) * 0x1p-31f;
    const float saw = static_cast<float>(static_cast<int>((i / 2) % 441) - 220) / 220.0f;
    float v = 0;
    switch (i / stretch) {
      case 0:
        v = 0.3f * saw + 0.001f * noise;
        break;
      case 1:
        v = 0;
        break;
      case 2:
        v = 1.6f * saw + 0.2f * noise;
        break;
      case 3:
        v = (static_cast<float>(static_cast<int>(s >> 17) - 16384) + 0.5f) / 32767.0f;
        break;
      case 4:
        v = noise;
        break;
      default:
        v = (0.5f * saw + 0.5f * noise) * static_cast<float>(n - i) / static_cast<float>(n);
        break;
    }
    x[i] = v * gain;
  }
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            1e-40f,
                            -1.0f * gain,
                            gain,
                            1.0f,
                            -1.0f};
  for (size_t k = 0; k < std::size(specials) && n > 0; ++k)
    for (size_t i = (k * 7919) % n; i < n; i += n / 5 + 1) x[i] = specials[k];
  return x;
}

uint8_t max_of(const std::vector<uint8_t>& v, size_t from = 0) {
  uint8_t m = 0;
  for (size_t i = from; i < v.size(); ++i) m = std::max(m, v[i]);
  return m;
}

}  // namespace

TEST(Waveform, BucketsPerSecond) {
  struct Case {
    uint32_t rate;
    double seconds;
    size_t values;
  };
  const Case cases[] = {
      {44100, 0.5, 50},  {44100, 0.999, 99}, {48000, 10.0, 1000}, {22050, 1.0, 100},  // 220 frames a bucket
      {44100, 0.009, 0}, {150, 1.0, 150},    {100, 0.05, 5},
  };
  for (const auto& c : cases) {
    auto w = build_waveform_bands(stereo(c.rate, c.seconds, sine(50), sine(50)), c.rate);
    EXPECT_EQ(w.low.size(), c.values) << c.rate << " " << c.seconds;
    EXPECT_EQ(w.mid.size(), c.values);
    EXPECT_EQ(w.high.size(), c.values);
  }
  EXPECT_EQ(waveform_bucket_frames(22050), 220u);
  EXPECT_EQ(waveform_bucket_frames(199), 1u);
  EXPECT_EQ(waveform_bucket_frames(0), 1u);
  EXPECT_EQ(build_waveform_bands({}, 44100).to_json().dump(), R"({"low":[],"mid":[],"high":[]})");
  std::vector<float> three_frames(6, 0.5f);
  EXPECT_EQ(build_waveform_bands(three_frames, 44100).to_json().dump(), R"({"low":[],"mid":[],"high":[]})");
}

TEST(Waveform, BandsOnKnownSignals) {
  const uint32_t r = 44100;
  // Skip the first 10 ms, where the filters settle.
  auto low_tone = build_waveform_bands(stereo(r, 1.0, sine(50), sine(50)), r);
  EXPECT_EQ(max_of(low_tone.low, 1), 255);
  EXPECT_LT(max_of(low_tone.high, 1), 10);
  for (size_t i = 1; i < low_tone.low.size(); ++i) EXPECT_EQ(low_tone.low[i], 255) << i;

  auto high_tone = build_waveform_bands(stereo(r, 1.0, sine(10000), sine(10000)), r);
  EXPECT_EQ(max_of(high_tone.high, 1), 255);
  EXPECT_LT(max_of(high_tone.low, 1), 10);

  auto sq = build_waveform_bands(stereo(r, 1.0, square(50), square(50)), r);
  for (size_t i = 1; i < sq.low.size(); ++i) {
    EXPECT_EQ(sq.low[i], 255) << i;
    EXPECT_EQ(sq.mid[i], 255) << i;
    EXPECT_EQ(sq.high[i], 255) << i;
  }

  auto quiet = build_waveform_bands(stereo(r, 1.0, silent, silent), r);
  EXPECT_EQ(max_of(quiet.low) + max_of(quiet.mid) + max_of(quiet.high), 0);
  auto inverted = build_waveform_bands(stereo(r, 1.0, sine(440), [](double t) { return -sine(440)(t); }), r);
  EXPECT_EQ(max_of(inverted.low) + max_of(inverted.mid) + max_of(inverted.high), 0);

  // A quiet 50 Hz tone at -20 dB: 300 x 0.1 x the 200 Hz pass gain (about 0.97).
  auto soft = build_waveform_bands(stereo(r, 1.0, sine(50, 0.1), sine(50, 0.1)), r);
  EXPECT_NEAR(soft.low[50], 29, 1);
}

TEST(Waveform, FilterStateCarriesAcrossBuckets) {
  const uint32_t r = 48000;
  // 0.5 s of full-scale DC, then silence: the low band decays rather than
  // dropping to zero at the first silent bucket.
  auto s = stereo(
      r, 1.0, [](double t) { return t < 0.5 ? 1.0 : 0.0; }, [](double t) { return t < 0.5 ? 1.0 : 0.0; });
  auto w = build_waveform_bands(s, r);
  ASSERT_EQ(w.low.size(), 100u);
  EXPECT_EQ(w.low[49], 255);
  EXPECT_EQ(w.low[50], 255);   // silent input: its peak is the decay's start
  EXPECT_GT(w.high[50], 200);  // the step down
  EXPECT_EQ(w.low[60], 0);
  // One NaN or infinity leaves the rest of the song drawn.
  auto bad = stereo(r, 1.0, sine(50), sine(50));
  bad[2000] = std::numeric_limits<float>::quiet_NaN();
  bad[4001] = std::numeric_limits<float>::infinity();
  auto wb = build_waveform_bands(bad, r);
  EXPECT_EQ(wb.low[90], 255);
  EXPECT_EQ(wb.mid[90], build_waveform_bands(stereo(r, 1.0, sine(50), sine(50)), r).mid[90]);
}

// Pieces split anywhere, even inside a frame, draw what one pass draws.
TEST(Waveform, PiecesGiveTheSameBands) {
  const auto x = pinned_material(2 * 44100 * 2 + 3, 1.0f);
  const auto whole = build_waveform_bands(x, 44100);
  ASSERT_EQ(whole.low.size(), 200u);
  for (size_t piece : {1, 2, 3, 881, 882, 883, 4096, 44100}) {
    WaveformBuilder b(44100);
    for (size_t at = 0; at < x.size(); at += piece)
      b.add(std::span<const float>(x).subspan(at, std::min(piece, x.size() - at)));
    EXPECT_EQ(std::move(b).bands(), whole) << piece;
  }
}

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
