// deck_load of a five-minute MP3, from the call to its answer, as a user
// waits for it: the file read, the saved song copy (written anew each time,
// as for a song the deck has not seen), decoding, the waveform, the 16-bit
// track and the install. Beside it, each step alone on the same file, and
// decode_file_to_pcm by itself. The summary prints the split and what
// deck_load costs beyond decoding.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "control/deck_load.hpp"

namespace fs = std::filesystem;
using namespace morvink;

namespace {

fs::path g_dir;
fs::path g_song;
Bytes g_bytes;
audio::DecodedAudio g_decoded;

bool make_song() {
  g_song = g_dir / "five-minutes.mp3";
  std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i \"sine=f=220:d=300:r=44100\" -f lavfi -i \"sine=f=331:d=300:r=44100\" "
      "-f lavfi -i \"anoisesrc=c=pink:d=300:r=44100:a=0.2\" "
      "-filter_complex \"[0][1]amerge=inputs=2[t];[t][2]amix=inputs=2,volume=3,apulsator=hz=2\" "
      "-c:a libmp3lame -b:a 320k " +
      g_song.string();
  if (std::system(cmd.c_str()) != 0) return false;
  auto bytes = read_whole_file(g_song);
  if (!bytes) return false;
  g_bytes = std::move(*bytes);
  auto decoded = audio::decode_file_to_pcm(g_bytes);
  if (!decoded) return false;
  g_decoded = std::move(*decoded);
  return true;
}

void BM_DeckLoad(benchmark::State& state) {
  auto audio_state = audio::new_audio_state(audio::new_audio_engine());
  Runtime runtime(2, 2);
  DeckLoadEnv env;
  env.paths = AppPaths{g_dir / "data", g_dir / "cache"};
  env.sources.runtime = &runtime;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(env.paths.song_copies());
    state.ResumeTiming();
    auto r = deck_load(*audio_state, env, 0, g_song.string(), nullptr);
    if (!r || r->is_null()) {
      state.SkipWithError(r ? "overtaken" : r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->find("duration"));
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

void BM_Quantise(benchmark::State& state) {
  for (auto _ : state) {
    DitherState d;
    auto q = quantize_to_i16(g_decoded.samples, deck_peak(g_decoded.samples), d);
    benchmark::DoNotOptimize(q.data());
  }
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
  char tmpl[] = "/tmp/morvink-bench-deck-load-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  if (!make_song()) {
    std::fprintf(stderr, "could not make or decode the five-minute MP3\n");
    fs::remove_all(g_dir);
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
  benchmark::RegisterBenchmark("quantise", BM_Quantise)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* n) { return reporter.times.count(n) ? reporter.times[n] : 0.0; };
  if (t("deck_load") > 0 && t("decode_only") > 0) {
    std::printf(
        "deck_load %.1f ms = decode %.1f (beside it: %.1f) + quantise %.1f + the rest; decode only %.1f ms; "
        "deck_load / decode only = %.2f\n",
        t("deck_load"), reporter.counters["decode_ms"], reporter.counters["follow_ms"],
        reporter.counters["quantise_ms"], t("decode_only"), t("deck_load") / t("decode_only"));
  }
  benchmark::Shutdown();
  fs::remove_all(g_dir);
  return 0;
}
