// The model inputs are part of what a record's numbers depend on: every
// sample of the resampled mono mix and of the filterbank must stay the same
// bit for bit, whatever way they are computed.
#include "analysis/models_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <soxr.h>

#include "analysis/beats.hpp"
#include "analysis/signal.hpp"
#include "platform/core/runtime.hpp"

using namespace morvink;
using namespace morvink::analysis;

namespace {

// A song with no structure a kernel could be lucky on: white noise from a
// fixed generator, a different offset on each channel, and a square wave of
// a sixth of the length so that its edges ring through the low-pass.
audio::DecodedAudio noise_song(uint32_t rate, double seconds) {
  audio::DecodedAudio song;
  song.rate = rate;
  const size_t n = static_cast<size_t>(seconds * rate);
  uint32_t state = 0x2545f491u;
  song.samples.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const float white = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    const float square = (i / (n / 6 + 1)) % 2 ? 0.25f : -0.25f;
    song.samples.push_back(white * 0.5f + square);
    song.samples.push_back(white * 0.25f + square - 0.125f);
  }
  return song;
}

// FNV-1a over the bit patterns, with the count folded in first.
uint64_t bits_hash(std::span<const float> v) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](uint32_t word) {
    for (int b = 0; b < 4; ++b) {
      h ^= (word >> (8 * b)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  };
  mix(static_cast<uint32_t>(v.size()));
  for (float x : v) mix(std::bit_cast<uint32_t>(x));
  return h;
}

}  // namespace

// Every output of the whole-song resampler is the single-sample formula at
// x = i · q, bit for bit: in the middle, where the kernel runs off either end
// of a short song, and for songs shorter than the kernel.
TEST(ResampleMono, EachSampleIsTheSingleSampleFormula) {
  struct Case {
    uint32_t from, to;
    double seconds;
    size_t every;  // outputs compared: every one, or one in so many on long songs
  } cases[] = {
      {44100, 16000, 2.0, 1}, {44100, 22050, 1.0, 1},   {48000, 16000, 1.0, 1},    {48000, 22050, 1.0, 1},
      {22050, 16000, 1.0, 1}, {8000, 16000, 1.0, 1},    {32000, 22050, 1.0, 1},    {44101, 16000, 0.5, 1},
      {16000, 16000, 0.5, 1}, {44100, 16000, 0.001, 1}, {44100, 16000, 400.0, 97}, {48000, 22050, 400.0, 89},
  };
  for (const Case& c : cases) {
    const audio::DecodedAudio song = noise_song(c.from, c.seconds);
    const std::vector<float> m = mono_mix(song.samples, 2);
    const double q = static_cast<double>(c.from) / static_cast<double>(c.to);
    const double fc = static_cast<double>(std::min(c.to, c.from)) * 0.97 * 0.5 / static_cast<double>(c.from);
    const std::vector<float> out = resample_mono(song, c.to);
    ASSERT_EQ(out.size(), static_cast<size_t>(static_cast<double>(m.size()) / q)) << c.from << " to " << c.to;
    size_t wrong = 0, first = out.size();
    for (size_t i = 0; i < out.size(); i += c.every)
      if (std::bit_cast<uint32_t>(out[i]) !=
          std::bit_cast<uint32_t>(resample_sinc(m, static_cast<double>(i) * q, fc))) {
        if (wrong++ == 0) first = i;
      }
    EXPECT_EQ(wrong, 0u) << c.from << " to " << c.to << ": first at " << first;
  }
  EXPECT_TRUE(resample_mono(audio::DecodedAudio{}, 16000).empty());
}

// The vocal model's input is the resampled mix as 16-bit values: every one
// is the single-sample formula, rounded and clamped, whatever the machine's
// kernels (a hash taken once would hold only for one libm and one processor).
TEST(ModelInputs, VocalInputIsTheRoundedFormula) {
  const audio::DecodedAudio song = noise_song(44100, 3.0);
  const std::vector<float> m = mono_mix(song.samples, 2);
  const std::vector<float> vocal = vocal_input(song);
  ASSERT_EQ(vocal.size(), 48000u);
  const double q = 44100.0 / 16000.0, fc = 16000.0 * 0.97 * 0.5 / 44100.0;
  size_t wrong = 0;
  for (size_t i = 0; i < vocal.size(); ++i) {
    const float v = resample_sinc(m, static_cast<double>(i) * q, fc);
    const auto expected =
        static_cast<float>(std::clamp<int64_t>(round_to_i64(static_cast<double>(v * 32768.0f)), -32768, 32767));
    if (std::bit_cast<uint32_t>(vocal[i]) != std::bit_cast<uint32_t>(expected)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

// The beat model's input, fed to the library resampler a piece at a time,
// is what one whole-song call of the same resampler gives, bit for bit.
TEST(ModelInputs, BeatInputIsTheOneShotResampler) {
  struct Case {
    uint32_t from;
    double seconds;
  } cases[] = {{44100, 12.0}, {48000, 7.0}, {44100, 0.01}, {96000, 3.0}, {22050, 1.0}};
  for (const Case& c : cases) {
    const std::vector<float> m = mono_mix(noise_song(c.from, c.seconds).samples, 2);
    std::vector<float> whole(static_cast<size_t>(std::ceil(static_cast<double>(m.size()) * 22050.0 / c.from)) + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    ASSERT_EQ(soxr_oneshot(c.from, 22050, 1, m.data(), m.size(), nullptr, whole.data(), whole.size(), &done, &io,
                           &quality, nullptr),
              nullptr);
    whole.resize(done);
    EXPECT_EQ(bits_hash(resample_soxr(m, c.from, 22050)), bits_hash(whole)) << c.from << " Hz, " << c.seconds << " s";
  }
}

// With the analysis workers installed the resampler splits the song among
// them; the outputs must not depend on which thread made them.
TEST(ResampleMono, WorkersGiveTheSameBits) {
  const audio::DecodedAudio song = noise_song(44100, 90.0);
  const audio::DecodedAudio integer = noise_song(48000, 60.0);
  const uint64_t alone[2] = {bits_hash(resample_mono(song, 16000)), bits_hash(resample_mono(integer, 16000))};
  if (!WorkerPool::global()) { ASSERT_TRUE(WorkerPool::install(3).ok()); }
  ASSERT_GE(WorkerPool::global()->threads(), 1u);
  EXPECT_EQ(bits_hash(resample_mono(song, 16000)), alone[0]);
  EXPECT_EQ(bits_hash(resample_mono(integer, 16000)), alone[1]);
}
