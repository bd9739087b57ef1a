// deck_load of an MP3, from the call to its answer, as a user
// waits for it: the file read, the saved song copy (written anew each time,
// as for a song the deck has not seen), decoding with the waveform and the
// peak following it, the 16-bit track and the install. Beside it, each step
// alone on a five-minute file, and decode_file_to_pcm by itself.
//
// The goal: deck_load takes at most 1.10 x decoding alone, for a five- and a
// ten-minute song, each within full scale and beyond it. Other work on the machine
// moves both times, so the summary measures them in pairs, one right after
// the other (the order alternating) under much the same load, and judges
// the median of the pairs' ratios; beside it, the ratio of the medians and
// that of the fastest of each, and the median ratio of processor time (all
// the process's threads), which the machine's load moves least. `--pairs=N` sets how many pairs a song (11
// unless given; 0: none).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "control/deck_load.hpp"
#include "platform/core/threads.hpp"
#include "platform/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace morvink;

namespace {

fs::path g_dir;
// The song the step benchmarks use: the first of the songs below.
fs::path g_song;
Bytes g_bytes;
audio::DecodedAudio g_decoded;

// Five- and ten-minute songs from the same material: ones that stay within
// full scale (the peak is 1, so the track can be quantised while it
// decodes), and ones mastered louder, whose decoded samples go beyond full
// scale (the peak rises now and then while they decode, and what was
// quantised at a lower peak is done again). The noise has a seed of its
// own, so that every run loads the same songs.
struct Song {
  const char* name;
  int seconds;
  const char* level;  // filters before the encoder
  fs::path path;
};
Song g_songs[] = {
    {"five-minutes.mp3", 300, "volume=3", {}},
    {"five-minutes-loud.mp3", 300, "volume=12,aformat=sample_fmts=fltp", {}},
    {"ten-minutes.mp3", 600, "volume=3", {}},
    {"ten-minutes-loud.mp3", 600, "volume=12,aformat=sample_fmts=fltp", {}},
};

bool make_songs() {
  for (Song& song : g_songs) {
    song.path = g_dir / song.name;
    const std::string d = std::to_string(song.seconds);
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y "
        "-f lavfi -i \"sine=f=220:d=" +
        d + ":r=44100\" -f lavfi -i \"sine=f=331:d=" + d +
        ":r=44100\" "
        "-f lavfi -i \"anoisesrc=c=pink:d=" +
        d +
        ":r=44100:a=0.2:seed=20261218\" "
        "-filter_complex \"[0][1]amerge=inputs=2[t];[t][2]amix=inputs=2," +
        std::string(song.level) + ",apulsator=hz=2\" -c:a libmp3lame -b:a 320k " + song.path.string();
    if (std::system(cmd.c_str()) != 0) return false;
  }
  g_song = g_songs[0].path;
  auto bytes = read_whole_file(g_song);
  if (!bytes) return false;
  g_bytes = std::move(*bytes);
  auto decoded = audio::decode_file_to_pcm(g_bytes);
  if (!decoded) return false;
  g_decoded = std::move(*decoded);
  return true;
}

// A deck to load onto, as the application has it.
struct Loader {
  std::shared_ptr<AudioState> audio_state = new_audio_state(audio::new_audio_engine());
  Runtime runtime{2, 2};
  DeckLoadEnv env;

  Loader() {
    env.paths = AppPaths{g_dir / "data", g_dir / "cache"};
    env.sources.runtime = &runtime;
  }
  // Before each load: the song is new to the deck.
  void forget() { fs::remove_all(env.paths.song_copies()); }
  // "" when the load gave its answer.
  std::string load(const fs::path& song) {
    auto r = deck_load(*audio_state, env, 0, song.string(), nullptr);
    if (!r) return r.error();
    if (r->is_null()) return "overtaken";
    benchmark::DoNotOptimize(r->find("duration"));
    return "";
  }
};

void BM_DeckLoad(benchmark::State& state) {
  Loader loader;
  for (auto _ : state) {
    state.PauseTiming();
    loader.forget();
    state.ResumeTiming();
    if (auto e = loader.load(g_song); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
  }
}

void BM_DecodeForDeck(benchmark::State& state) {
  DeckDecodeTimings sum;
  for (auto _ : state) {
    state.PauseTiming();
    Bytes copy = g_bytes;
    state.ResumeTiming();
    DeckDecodeTimings t;
    auto r = decode_for_deck(std::move(copy), &t);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    sum.decode_s += t.decode_s;
    sum.follow_s += t.follow_s;
    sum.quantize_s += t.quantize_s;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = 1e3 * sum.decode_s / n;
  state.counters["follow_ms"] = 1e3 * sum.follow_s / n;
  state.counters["quantise_ms"] = 1e3 * sum.quantize_s / n;
}

void BM_DecodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Bytes copy = g_bytes;
    state.ResumeTiming();
    auto r = audio::decode_file_to_pcm(std::move(copy));
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->samples.data());
  }
}

void BM_Waveform(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_waveform_bands(g_decoded.samples, g_decoded.rate));
}

// Arguments: threads, the widest vectors (bits). Into an array whose pages
// are in place, at a peak beyond full scale: what is left after decoding a
// louder song (one within full scale is quantised while it decodes).
void BM_Quantise(benchmark::State& state) {
  std::vector<int16_t> q(g_decoded.samples.size());
  const float peak = 1.25f;
  const QuantizeWork work{static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1))};
  for (auto _ : state) {
    DitherState d;
    quantize_into(g_decoded.samples, peak, d, q, work);
    benchmark::DoNotOptimize(q.data());
  }
}

void BM_Peak(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(deck_peak(g_decoded.samples));
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The processor time of the whole process so far (every thread's).
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Deck loads of `song` and decodes of it alone, taken in turns: their
// medians, and each pair as it came.
struct Pairs {
  double load_ms = 0, decode_ms = 0;  // medians
  double ratio = 0;                   // median of load / decode over the pairs
  double fastest_ratio = 0;           // fastest load / fastest decode
  double cpu_ratio = 0;               // median of load / decode in processor time (all threads)
  std::string each;                   // "decode/load ..." in milliseconds
  float peak = 0;                     // the song's
  // decode_for_deck alone, medians: its decoding with the follower beside
  // it, the follower's busy time, and what was left to quantise after
  // decoding (its time and share of the song).
  DeckDecodeTimings split;  // in seconds
};

Result<Pairs> paired(const fs::path& song, int pairs) {
  auto bytes = read_whole_file(song);
  if (!bytes) return Err(bytes.error());
  Loader loader;
  std::vector<double> loads, decodes, load_cpu, decode_cpu;
  std::string failure;
  auto decode = [&] {
    Bytes copy = *bytes;
    const double c0 = cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    auto r = audio::decode_file_to_pcm(std::move(copy));
    decodes.push_back(ms_since(t0));
    decode_cpu.push_back(cpu_ms() - c0);
    if (!r) failure = r.error();
    return r.ok();
  };
  auto load = [&] {
    loader.forget();
    const double c0 = cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    failure = loader.load(song);
    loads.push_back(ms_since(t0));
    load_cpu.push_back(cpu_ms() - c0);
    return failure.empty();
  };
  Pairs out;
  for (int i = 0; i < pairs; ++i) {
    const bool ok = i % 2 ? load() && decode() : decode() && load();
    if (!ok) return Err(failure);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%.0f/%.0f", i ? " " : "", decodes.back(), loads.back());
    out.each += buf;
  }
  out.load_ms = median(loads);
  out.decode_ms = median(decodes);
  std::vector<double> ratios;
  for (size_t i = 0; i < loads.size(); ++i) ratios.push_back(loads[i] / decodes[i]);
  out.ratio = median(ratios);
  ratios.clear();
  for (size_t i = 0; i < loads.size(); ++i) ratios.push_back(load_cpu[i] / decode_cpu[i]);
  out.cpu_ratio = median(ratios);
  out.fastest_ratio = *std::min_element(loads.begin(), loads.end()) / *std::min_element(decodes.begin(), decodes.end());
  std::vector<double> split_decode, split_follow, split_quantise, split_left;
  for (int i = 0; i < std::max(1, pairs / 2); ++i) {
    DeckDecodeTimings t;
    auto r = decode_for_deck(*bytes, &t);
    if (!r) return Err(r.error());
    split_decode.push_back(t.decode_s);
    split_follow.push_back(t.follow_s);
    split_quantise.push_back(t.quantize_s);
    split_left.push_back(t.left);
  }
  out.split = {median(split_decode), median(split_follow), median(split_quantise), median(split_left)};
  auto decoded = audio::decode_file_to_pcm(std::move(*bytes));
  if (!decoded) return Err(decoded.error());
  out.peak = deck_peak(decoded->samples);
  return out;
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      times[r.run_name.function_name] = r.GetAdjustedRealTime();
      for (const auto& [k, c] : r.counters) counters[k] = c.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, counters;
};

}  // namespace

int main(int argc, char** argv) {
  int pairs = 11;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--pairs=", 8) == 0) {
      pairs = std::max(0, std::atoi(argv[i] + 8));
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      --i;
    }
  const morvink::testing::TempDir dir;
  g_dir = dir.path();
  if (!make_songs()) {
    std::fprintf(stderr, "could not make or decode the MP3s\n");
    return 1;
  }
  benchmark::RegisterBenchmark("deck_load", BM_DeckLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("decode_for_deck", BM_DecodeForDeck)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("decode_only", BM_DecodeOnly)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("waveform", BM_Waveform)->Unit(benchmark::kMillisecond)->UseRealTime();
  const auto threads = static_cast<int64_t>(deck_quantize_threads());
  benchmark::RegisterBenchmark("quantise", BM_Quantise)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->ArgsProduct({threads > 1 ? std::vector<int64_t>{1, threads} : std::vector<int64_t>{1}, {0, 256, 512}});
  benchmark::RegisterBenchmark("peak", BM_Peak)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* n) { return reporter.times.count(n) ? reporter.times[n] : 0.0; };
  if (t("deck_load") > 0 && t("decode_only") > 0) {
    std::printf(
        "%s: deck_load %.1f ms = decode %.1f (followed by the waveform, the peak and quantising ahead: "
        "%.1f) + quantise %.1f + the rest; decode only %.1f ms\n",
        g_songs[0].name, t("deck_load"), reporter.counters["decode_ms"], reporter.counters["follow_ms"],
        reporter.counters["quantise_ms"], t("decode_only"));
  }
  int status = 0;
  constexpr double kGoal = 1.10;
  for (const Song& song : g_songs) {
    if (pairs == 0) break;
    auto p = paired(song.path, pairs);
    if (!p) {
      std::fprintf(stderr, "%s: %s\n", song.name, p.error().c_str());
      status = 1;
      continue;
    }
    std::printf(
        "%s (peak %.3f) on %u processors (%u quantising): %d pairs, decode/load ms: %s\n"
        "  medians: deck_load %.1f ms, decode only %.1f ms (ratio %.3f); fastest: ratio %.3f; "
        "processor time of all threads: ratio %.3f\n"
        "  decode_for_deck: decode %.1f ms (the follower beside it busy %.1f ms), then quantise %.1f ms "
        "(%.1f %% of the song)\n"
        "  deck_load / decode only = %.3f (median of the pairs), goal <= %.2f: %s\n",
        song.name, p->peak, available_processors(), deck_quantize_threads(), pairs, p->each.c_str(), p->load_ms,
        p->decode_ms, p->load_ms / p->decode_ms, p->fastest_ratio, p->cpu_ratio, 1e3 * p->split.decode_s,
        1e3 * p->split.follow_s, 1e3 * p->split.quantize_s, 100 * p->split.left, p->ratio, kGoal,
        p->ratio <= kGoal ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return status;
}
