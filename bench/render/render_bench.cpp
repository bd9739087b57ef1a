// Render cost of one 256-frame block at 48 kHz for three desk loads:
//   (a) two decks playing plain,
//   (b) both with key lock at rate 1.05 and the EQ turned,
//   (c) as (b) plus a reverb on one deck, an echo on the other and four
//       repeating sampler pads.
// Prints the mean, 99th percentile and worst block time as a share of the
// block's real-time budget (256 / 48000 s = 5.33 ms) on one core.
//
// For (c) it also runs two bare key-lock stretchers (the decks' own class,
// built, set and fed as the decks build, set and feed theirs, with no
// engine around them), in rounds that alternate with the engine's so that
// both see the same machine load. The engine's own share is the block cost
// less those two stretchers: the median over the rounds of (engine block
// mean - stretcher pair mean).
//
// Goals: the engine's own share of (c) at most 1.5 % of one core; the p99
// of (c) at most 2.5 x its mean; (c) under 5 % of one core on average.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "audio/engine.hpp"

using namespace morvink::audio;

namespace {

constexpr uint32_t kRate = 48000;
constexpr double kBudgetMs = 1000.0 * kBlockFrames / kRate;
constexpr double kKeyLockRate = 1.05;
constexpr int kWarmBlocks = 400;
constexpr int kRounds = 10;
constexpr int kRoundBlocks = 400;

using Clock = std::chrono::steady_clock;

double pct(double ms) { return 100.0 * ms / kBudgetMs; }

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

// The tracks of both decks, shared by the desk and the bare stretchers.
struct Tracks {
  TrackRef deck[2] = {music_like(30, 48000, 146.8), music_like(30, 44100, 110)};
};

enum class Load { kPlain, kKeyLockEq, kFull };

struct Stats {
  double mean = 0, p99 = 0, worst = 0;  // ms
};

Stats stats_of(std::vector<double> ms) {
  Stats s;
  for (double v : ms) s.mean += v;
  s.mean /= static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  s.p99 = ms[ms.size() * 99 / 100];
  s.worst = ms.back();
  return s;
}

double mean_of(const double* ms, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += ms[i];
  return sum / static_cast<double>(n);
}

// One engine with a desk load, its mixer held for rendering by hand.
class Desk {
 public:
  Desk(Load load, const Tracks& tracks) : e_(new_audio_engine()) {
    for (DeckIndex d = 0; d < 2; ++d) {
      send(cmd::Attach{tracks.deck[d], d, 1});
      if (load != Load::kPlain) {
        send(cmd::Rate{d, kKeyLockRate, true});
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
    auto guard = e_.mixer->lock();
    guard->get().output_latency = 512.0 / kRate;
  }

  // Renders `n` blocks, storing each one's time in `ms`.
  void render(double* ms, int n) {
    auto guard = e_.mixer->lock();
    Mixer& m = guard->get();
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      mixer_render(m, master_, headset_);
      auto t1 = Clock::now();
      if (ms) ms[i] = std::chrono::duration<double, std::milli>(t1 - t0).count();
      sink_ += master_[static_cast<size_t>(i) % master_.size()];
    }
  }

  bool key_lock_on_both() {
    auto guard = e_.mixer->lock();
    const Mixer& m = guard->get();
    return m.decks[0].voice.key_lock_active() && m.decks[1].voice.key_lock_active();
  }
  float sink() const { return sink_; }

 private:
  void send(AudioCommand c) {
    if (!push_audio_command(e_, std::move(c)).ok()) std::fprintf(stderr, "queue full\n");
  }

  AudioEngine e_;
  std::vector<float> master_ = std::vector<float>(2 * kBlockFrames);
  std::vector<float> headset_ = std::vector<float>(2 * kBlockFrames);
  float sink_ = 0;
};

// A deck's key-lock stretcher with no engine around it: the same class,
// built and pre-warmed the same way, set for `track` at kKeyLockRate and
// asked for output in the same sub-blocks, fed from the track by the same
// source reader (the only engine work it keeps: a run of sample
// conversions per request).
class BareStretcher {
 public:
  explicit BareStretcher(const TrackRef& track) : track_(track), key_lock_(kRate) {
    view_.track = track_.get();
    view_.limit = static_cast<double>(track_->frames());
    speed_ratio_ = static_cast<double>(track_->rate) / kRate;
    key_lock_.restart(0.0, kKeyLockRate, speed_ratio_, 0.0);
  }

  // One sub-block of kSubBlockFrames.
  void sub_block() {
    out_.fill(0.0f);
    key_lock_.set_ratios(kKeyLockRate, speed_ratio_, 0.0);
    key_lock_.render(out_.data(), kSubBlockFrames, view_, std::nullopt);
    sink_ += out_[0];
  }
  float sink() const { return sink_; }

 private:
  TrackRef track_;
  KeyLock key_lock_;
  SourceView view_;
  double speed_ratio_ = 1.0;
  std::array<float, 2 * kSubBlockFrames> out_{};
  float sink_ = 0;
};

// Both decks' stretchers, one block (two sub-blocks each) at a time.
struct BarePair {
  explicit BarePair(const Tracks& tracks) : deck{BareStretcher(tracks.deck[0]), BareStretcher(tracks.deck[1])} {}

  void render(double* ms, int n) {
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      for (size_t sub = 0; sub < kBlockFrames / kSubBlockFrames; ++sub) {
        for (auto& s : deck) s.sub_block();
      }
      auto t1 = Clock::now();
      if (ms) ms[i] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
  }

  BareStretcher deck[2];
};

void print(const char* name, const Stats& s) {
  std::printf("%-36s mean %6.3f ms = %5.2f %%   p99 %5.2f %%   worst %6.2f %%\n", name, s.mean, pct(s.mean), pct(s.p99),
              pct(s.worst));
}

}  // namespace

int main() {
  Tracks tracks;
  std::printf("render cost of one %zu-frame block at %u Hz (budget %.3f ms)\n", kBlockFrames, kRate, kBudgetMs);
  float sink = 0;

  const struct {
    Load load;
    const char* name;
  } plain_loads[] = {{Load::kPlain, "(a) two decks plain"}, {Load::kKeyLockEq, "(b) key lock 1.05 + EQ on both"}};
  for (const auto& l : plain_loads) {
    Desk desk(l.load, tracks);
    desk.render(nullptr, kWarmBlocks);  // key lock engaged
    std::vector<double> ms(kRounds * kRoundBlocks);
    desk.render(ms.data(), static_cast<int>(ms.size()));
    if (l.load != Load::kPlain && !desk.key_lock_on_both()) std::fprintf(stderr, "key lock did not engage\n");
    print(l.name, stats_of(ms));
    sink += desk.sink();
  }

  // (c) and the two bare stretchers, round by round.
  Desk desk(Load::kFull, tracks);
  BarePair bare(tracks);
  desk.render(nullptr, kWarmBlocks);
  bare.render(nullptr, kWarmBlocks);
  std::vector<double> desk_ms(kRounds * kRoundBlocks), bare_ms(kRounds * kRoundBlocks);
  std::vector<double> own_ms(kRounds);
  for (int r = 0; r < kRounds; ++r) {
    double* d = desk_ms.data() + r * kRoundBlocks;
    double* b = bare_ms.data() + r * kRoundBlocks;
    desk.render(d, kRoundBlocks);
    bare.render(b, kRoundBlocks);
    own_ms[r] = mean_of(d, kRoundBlocks) - mean_of(b, kRoundBlocks);
  }
  if (!desk.key_lock_on_both()) std::fprintf(stderr, "key lock did not engage\n");
  sink += desk.sink() + bare.deck[0].sink() + bare.deck[1].sink();
  Stats full = stats_of(desk_ms), pair = stats_of(bare_ms);
  std::nth_element(own_ms.begin(), own_ms.begin() + kRounds / 2, own_ms.end());
  double own = own_ms[kRounds / 2];
  double spread = full.p99 / full.mean;

  print("(c) (b) + reverb, echo, 4 pads", full);
  print("two bare stretchers as in (c)", pair);
  std::printf("(c) engine's own share              %6.3f ms = %5.2f %% of one core (median of %d rounds)\n", own,
              pct(own), kRounds);
  std::printf("(c) p99 / mean                      %5.2f   (bare stretchers: %.2f)\n", spread, pair.p99 / pair.mean);
  if (sink == 12345.0f) std::puts("");

  bool own_ok = pct(own) <= 1.5, spread_ok = spread <= 2.5, mean_ok = pct(full.mean) < 5.0;
  std::printf("goal engine's own share of (c) <= 1.5 %% of one core: %s\n", own_ok ? "met" : "NOT met");
  std::printf("goal p99 of (c) <= 2.5 x its mean: %s\n", spread_ok ? "met" : "NOT met");
  std::printf("goal (c) under 5 %% of one core: %s\n", mean_ok ? "met" : "NOT met");
  return 0;
}
