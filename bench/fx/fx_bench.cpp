// Render cost of each effect and of a full deck strip, in 128-frame
// sub-blocks at 48 kHz as the mixer calls them. The counter `realtime` is
// how many times faster than real time one instance runs; a deck with both
// slots busy needs two effects and one strip per 1/375 s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/fx/fx.hpp"

namespace {

using namespace morvink::fx;

// Times the effects and the deck strip on a second of synthetic stereo sound, one block per
// iteration. A run builds its processor and input before the timed loop, copies each block to a
// scratch buffer, processes it there in place and finally turns the iteration count into a speed.
// The processor lives through the run, so its state carries over from block to block. Building a
// reverb is timed by itself.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kSub = 128;

std::vector<float> music(std::size_t frames) {
  std::vector<float> s(2 * frames);
  // Fixed seed: each call yields the same samples, so runs are comparable.
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top 24 bits of x, scaled to -1 up to just below 1.
    const float n = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    const float t = 0.3f * std::sin(2 * 3.14159265f * 110.0f * static_cast<float>(i) / kRate);
    s[2 * i] = t + 0.1f * n;
    // Noise with its sign flipped, so the two channels differ.
    s[2 * i + 1] = t - 0.1f * n;
  }
  return s;
}

void finish(benchmark::State& state, std::size_t frames_per_iter) {
  const double frames = static_cast<double>(state.iterations()) * static_cast<double>(frames_per_iter);
  // kIsRate divides by the measured time: 375 iterations are 48000 frames, one second of audio.
  state.counters["realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_Effect(benchmark::State& state, const char* name) {
  EffectSlots slots;
  (void)slots.set(make_effect(name, kRate));
  slots.set_params(0.8f, 0.6f, 0.5f);
  // The only hit, ahead of the timing.
  slots.hit(0);
  const std::vector<float> src = music(kRate);  // one second, reused
  std::vector<float> buf = src;
  std::size_t off = 0;
  for (auto _ : state) {
    // 48000 / 128 = 375 whole blocks, so the last starts at 47872 and none is cut short.
    if (off + kSub > kRate) off = 0;
    // Fresh input each time, or the effect would process its own output; the copy is timed too.
    std::copy(src.begin() + 2 * off, src.begin() + 2 * (off + kSub), buf.begin());
    slots.process(buf.data(), kSub);
    benchmark::DoNotOptimize(buf.data());
    off += kSub;
  }
  finish(state, kSub);
}

void BM_Strip(benchmark::State& state) {
  DeckStrip strip(kRate);
  StripMix mix;
  mix.low_db = -6;
  mix.mid_db = 3;
  mix.high_db = -3;
  mix.lowpass = 8000;
  mix.highpass = 80;
  strip.set_mix(mix);
  const std::vector<float> src = music(kRate);
  std::vector<float> buf = src;
  std::size_t off = 0;
  for (auto _ : state) {
    if (off + kSub > kRate) off = 0;
    std::copy(src.begin() + 2 * off, src.begin() + 2 * (off + kSub), buf.begin());
    strip.process_block(buf.data(), kSub);
    benchmark::DoNotOptimize(buf.data());
    off += kSub;
  }
  finish(state, kSub);
}

void BM_MakeReverb(benchmark::State& state) {
  // The result is a temporary, so its destruction counts as well.
  for (auto _ : state) benchmark::DoNotOptimize(make_effect("reverb", kRate));
}

}  // namespace

BENCHMARK(BM_Strip);
BENCHMARK_CAPTURE(BM_Effect, echo, "echo");
BENCHMARK_CAPTURE(BM_Effect, pingpong, "pingpong");
BENCHMARK_CAPTURE(BM_Effect, reverb, "reverb");
BENCHMARK_CAPTURE(BM_Effect, flanger, "flanger");
BENCHMARK_CAPTURE(BM_Effect, phaser, "phaser");
BENCHMARK_CAPTURE(BM_Effect, vibrato, "vibrato");
BENCHMARK_CAPTURE(BM_Effect, crush, "crush");
BENCHMARK_CAPTURE(BM_Effect, slicer, "slicer");
BENCHMARK_CAPTURE(BM_Effect, blast, "blast");
BENCHMARK_CAPTURE(BM_Effect, kick, "kick");
BENCHMARK_CAPTURE(BM_Effect, clap, "clap");
BENCHMARK_CAPTURE(BM_Effect, blower, "blower");
BENCHMARK_CAPTURE(BM_Effect, sweep, "sweep");
BENCHMARK(BM_MakeReverb)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
