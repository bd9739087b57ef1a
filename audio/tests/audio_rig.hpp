// Offline rendering for the engine tests: a real engine (queues, mixer,
// decks, stretchers) driven without a device or a thread, and the
// measurements a listener would make of what it renders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "audio/engine.hpp"

namespace morvink::audio::test {

// A stereo track of `seconds` at `rate` from a per-frame generator
// g(frame index, rate) -> sample, written to both channels (scale 1/32768).
template <class G>
TrackRef make_track(uint32_t rate, double seconds, G g) {
  auto t = std::make_shared<TrackBuffer>();
  t->rate = rate;
  t->scale = 1.0f / 32768.0f;
  size_t frames = static_cast<size_t>(seconds * rate);
  t->samples.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    double v = std::clamp(g(i, rate), -1.0, 32767.0 / 32768.0);
    auto s = static_cast<int16_t>(std::lround(v * 32768.0));
    t->samples[2 * i] = s;
    t->samples[2 * i + 1] = s;
  }
  return t;
}

inline TrackRef tone_track(double freq, uint32_t rate, double seconds, double amp = 0.5) {
  return make_track(rate, seconds, [=](size_t i, uint32_t r) {
    return amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / r);
  });
}

// One channel (0 left, 1 right) of interleaved stereo samples.
inline std::vector<float> channel(std::span<const float> lr, int ch = 0) {
  std::vector<float> out(lr.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = lr[2 * i + ch];
  return out;
}

// Amplitude of the component at `freq` (Goertzel over a Hann window,
// normalised so that a sine of amplitude A answers about A).
inline double tone_level(std::span<const float> x, double freq, double rate) {
  if (x.empty()) return 0;
  double w = 2.0 * std::numbers::pi * freq / rate;
  double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, wsum = 0;
  size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    double win = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    wsum += win;
    double s = x[i] * win + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / wsum;
}

// The strongest frequency between lo and hi (0.5 Hz grid, then a parabola
// through the best three).
inline double dominant_frequency(std::span<const float> x, double rate, double lo, double hi) {
  double best = lo, best_level = -1;
  double step = 0.5;
  for (double f = lo; f <= hi; f += step) {
    double l = tone_level(x, f, rate);
    if (l > best_level) {
      best_level = l;
      best = f;
    }
  }
  double a = tone_level(x, best - step, rate), b = best_level, c = tone_level(x, best + step, rate);
  double denom = a - 2 * b + c;
  return denom != 0 ? best + 0.5 * step * (a - c) / denom : best;
}

// The median of `measure` over consecutive windows of `size` samples.
// Robust to the stretcher's occasional phase resets on a steady tone,
// which smear one long-window measurement but leave most windows clean.
template <class M>
double median_over_windows(std::span<const float> x, size_t size, M measure) {
  std::vector<double> v;
  for (size_t at = 0; at + size <= x.size(); at += size) v.push_back(measure(x.subspan(at, size)));
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

inline double rms(std::span<const float> x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

inline float peak(std::span<const float> x) {
  float p = 0;
  for (float v : x) p = std::max(p, std::abs(v));
  return p;
}

inline double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// The engine of the application, rendered by hand.
struct Rig {
  AudioEngine engine;

  explicit Rig(uint32_t rate = 48000) : engine(new_audio_engine()) {
    if (rate != 48000) {
      auto m = engine.mixer->lock();
      set_mixer_rate(m->get(), rate);
      engine.sample_rate = rate;
    }
  }

  void send(AudioCommand c) {
    Status s = push_audio_command(engine, std::move(c));
    ASSERT_TRUE(s.ok()) << s.error();
  }

  // Unity gains everywhere and no limiter, so levels read as the source.
  void unity() {
    for (DeckIndex d = 0; d < 2; ++d) send(cmd::Mix{d, 1, 0, 0, 0, 20000, 10, 1});
    send(cmd::Volume{1});
    send(cmd::Limiter{false});
    // Let the 10-12 ms glides settle.
    render(4800);
  }

  template <class F>
  decltype(auto) with_mixer(F f) {
    auto m = engine.mixer->lock();
    EXPECT_TRUE(m.ok());
    return f(m->get());
  }

  Voice& voice(DeckIndex d) {
    return with_mixer([&](Mixer& m) -> Voice& { return m.decks[d].voice; });
  }

  // Renders `frames` in 256-frame blocks; answers the master pair (and the
  // headset pair into `headset` when given).
  std::vector<float> render(size_t frames, std::vector<float>* headset = nullptr) {
    std::vector<float> out(2 * frames);
    if (headset) headset->assign(2 * frames, 0.0f);
    auto m = engine.mixer->lock();
    EXPECT_TRUE(m.ok());
    for (size_t off = 0; off < frames; off += kBlockFrames) {
      size_t n = std::min(kBlockFrames, frames - off);
      std::span<float> master(out.data() + 2 * off, 2 * n);
      std::span<float> hs;
      if (headset) hs = std::span<float>(headset->data() + 2 * off, 2 * n);
      mixer_render(m->get(), master, hs);
    }
    return out;
  }
};

}  // namespace morvink::audio::test
