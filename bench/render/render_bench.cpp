// Render cost of one 256-frame block at 48 kHz for three desk loads:
//   (a) two decks playing plain,
//   (b) both with key lock at rate 1.05 and the EQ turned,
//   (c) as (b) plus a reverb on one deck, an echo on the other and four
//       repeating sampler pads.
// Prints the mean, 99th percentile and worst block time as a share of the
// block's real-time budget (256 / 48000 s = 5.33 ms) on one core.
// Goal: (c) under 5 % on average.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <rubberband/rubberband-c.h>

#include "audio/engine.hpp"

using namespace morvink::audio;

namespace {

constexpr uint32_t kRate = 48000;
constexpr double kBudgetMs = 1000.0 * kBlockFrames / kRate;

TrackRef music_like(double seconds, uint32_t rate, double base) {
  // A few partials with a slow swell and a click every half second, so
  // that the stretcher sees both tones and transients.
  auto t = std::make_shared<TrackBuffer>();
  t->rate = rate;
  size_t frames = static_cast<size_t>(seconds * rate);
  t->samples.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    double x = static_cast<double>(i) / rate;
    double v = 0;
    for (int k = 1; k <= 5; ++k) v += std::sin(2 * std::numbers::pi * base * k * x) / (k * 4.0);
    v *= 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.25 * x);
    if (i % (rate / 2) < 64) v += 0.5;
    auto s = static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32000);
    t->samples[2 * i] = s;
    t->samples[2 * i + 1] = static_cast<int16_t>(s * 0.9);
  }
  return t;
}

enum class Load { kPlain, kKeyLockEq, kFull };

struct Result {
  double mean_ms, p99_ms, worst_ms;
};

Result run(Load load) {
  AudioEngine e = new_audio_engine();
  auto send = [&](AudioCommand c) {
    if (!push_audio_command(e, std::move(c)).ok()) std::fprintf(stderr, "queue full\n");
  };
  for (DeckIndex d = 0; d < 2; ++d) {
    send(cmd::Attach{music_like(30, d ? 44100 : 48000, d ? 110 : 146.8), d, 1});
    if (load != Load::kPlain) {
      send(cmd::Rate{d, 1.05, true});
      send(cmd::Mix{d, 1.0f, 3.0f, -4.0f, 2.0f, 14000.0f, 30.0f, 0.8f});
    } else {
      send(cmd::Rate{d, 1.0, true});
    }
    send(cmd::Play{d, 2});
  }
  if (load == Load::kFull) {
    send(cmd::SetFx{0, morvink::fx::make_effect("reverb", kRate)});
    send(cmd::FxParams{0, 0.7f, 0.4f, 0.47f});
    send(cmd::SetFx{1, morvink::fx::make_effect("echo", kRate)});
    send(cmd::FxParams{1, 0.6f, 0.5f, 0.47f});
    for (uint32_t id = 1; id <= 4; ++id) {
      auto pad = std::make_shared<PadSample>();
      pad->rate = 44100;
      pad->samples.resize(2 * 22050);
      for (size_t i = 0; i < pad->samples.size(); ++i) pad->samples[i] = 0.2f * std::sin(0.01f * i * id);
      send(cmd::SamplerLoad{pad, id});
      send(cmd::SamplerPlay{id % 3 == 0 ? std::nullopt : std::optional<DeckIndex>(id % 2), std::nullopt, 0.125f * id,
                            id, 0.0f});
    }
  }

  auto guard = e.mixer->lock();
  Mixer& m = guard->get();
  m.output_latency = 512.0 / kRate;
  std::vector<float> master(2 * kBlockFrames), headset(2 * kBlockFrames);
  for (int i = 0; i < 400; ++i) mixer_render(m, master, headset);  // warm up, key lock engaged

  constexpr int kBlocks = 4000;
  std::vector<double> ms(kBlocks);
  float sink = 0;
  for (int i = 0; i < kBlocks; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    mixer_render(m, master, headset);
    auto t1 = std::chrono::steady_clock::now();
    ms[i] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    sink += master[i % master.size()];
  }
  if (sink == 12345.0f) std::puts("");
  if (load != Load::kPlain && !(m.decks[0].voice.key_lock_active() && m.decks[1].voice.key_lock_active())) {
    std::fprintf(stderr, "key lock did not engage\n");
  }
  double mean = 0;
  for (double v : ms) mean += v;
  mean /= kBlocks;
  std::sort(ms.begin(), ms.end());
  return {mean, ms[kBlocks * 99 / 100], ms.back()};
}

// For comparison: one bare stretcher as a deck configures it (real time,
// high-consistency pitch, time ratio 1 / 1.05), fed and drained in the same
// 128-frame steps, with no engine around it.
double bare_stretcher_ms() {
  RubberBandState h =
      rubberband_new(kRate, 2, RubberBandOptionProcessRealTime | RubberBandOptionPitchHighConsistency, 1.0, 1.0);
  rubberband_set_max_process_size(h, 1024);
  rubberband_set_time_ratio(h, 1.0 / 1.05);
  std::vector<float> a(1024), b(1024), oa(128), ob(128);
  float* in[2] = {a.data(), b.data()};
  float* out[2] = {oa.data(), ob.data()};
  double phase = 0;
  auto step = [&] {
    for (int sub = 0; sub < 2; ++sub) {
      unsigned produced = 0;
      while (produced < 128) {
        while (rubberband_available(h) <= 0) {
          unsigned n = std::clamp(rubberband_get_samples_required(h), 1u, 1024u);
          for (unsigned j = 0; j < n; ++j, phase += 1) a[j] = b[j] = 0.3f * std::sin(0.0576 * phase);
          rubberband_process(h, in, n, 0);
        }
        unsigned want = std::min<unsigned>(rubberband_available(h), 128 - produced);
        produced += rubberband_retrieve(h, out, want);
      }
    }
  };
  for (int i = 0; i < 400; ++i) step();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4000; ++i) step();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 4000;
  rubberband_delete(h);
  return ms;
}

}  // namespace

int main() {
  const struct {
    Load load;
    const char* name;
  } loads[] = {{Load::kPlain, "(a) two decks plain"},
               {Load::kKeyLockEq, "(b) key lock 1.05 + EQ on both"},
               {Load::kFull, "(c) (b) + reverb, echo, 4 pads"}};
  std::printf("render cost of one %zu-frame block at %u Hz (budget %.3f ms)\n", kBlockFrames, kRate, kBudgetMs);
  bool ok = true;
  for (const auto& l : loads) {
    Result r = run(l.load);
    std::printf("%-34s mean %6.3f ms = %5.2f %%   p99 %5.2f %%   worst %5.2f %%\n", l.name, r.mean_ms,
                100 * r.mean_ms / kBudgetMs, 100 * r.p99_ms / kBudgetMs, 100 * r.worst_ms / kBudgetMs);
    if (l.load == Load::kFull) ok = r.mean_ms / kBudgetMs < 0.05;
  }
  double bare = bare_stretcher_ms();
  std::printf("%-34s mean %6.3f ms = %5.2f %%\n", "one bare Rubber Band stretcher", bare, 100 * bare / kBudgetMs);
  std::printf("goal (c) under 5 %% of one core: %s\n", ok ? "met" : "NOT met");
  return 0;
}
