// One five-minute song through the analysis steps after decoding, each
// timed on the calling thread: seconds and times real time per step, each
// total beside its target, and the peak resident memory. Targets (one core): the model-free steps at
// least 200x real time (libebur128 alone beside them), the model inputs at
// least 100x, the whole job after decoding with the tiny test models of
// scripts/make_test_model.py at least 50x.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "analysis/beats.hpp"
#include "analysis/detect.hpp"
#include "analysis/models_input.hpp"
#include "analysis/record.hpp"
#include "analysis/signal.hpp"
#include "analysis/testing/fixtures.hpp"
#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::analysis;
namespace fs = std::filesystem;
namespace fixtures = morvink::analysis::testing;

namespace {

// Times analysis steps on one synthetic song held in memory and prints how many times faster than
// real time each ran. Setup builds the song, installs the test models and opens the ONNX runtime,
// all outside the timings; if the models or the runtime fail, the program exits with 1. Results
// then pass from step to step through locals of main, so the order of the steps matters. A missed
// goal is only printed and leaves the exit status at 0.
constexpr double kSeconds = 300.0;
constexpr uint32_t kRate = 44100;

double seconds(const std::function<void()>& step) {
  // The steady clock does not jump when the system time is adjusted, so the difference is true
  // elapsed time.
  const auto t0 = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns the seconds as well as printing them, so that main can add the steps up for total.
double run(const char* name, const std::function<void()>& step) {
  const double s = seconds(step);
  std::printf("%-28s %8.3f s  %8.1fx real time\n", name, s, kSeconds / s);
  return s;
}

// A total against its target, both printed.
void total(const char* name, double s, double goal) {
  // 1.5 s for the 300 s song gives 200x, which just meets a goal of 200 because the comparison is
  // >=.
  const double speed = kSeconds / s;
  std::printf("%-28s %8.3f s  %8.1fx real time  (goal >= %.0fx: %s)\n", name, s, speed, goal,
              speed >= goal ? "met" : "NOT met");
}

}  // namespace

int main() {
  audio::DecodedAudio song;
  song.rate = kRate;
  {
    std::vector<float> m = fixtures::click_track(kSeconds, kRate);
    // The fixed seed gives the same noise on every run, which keeps timings comparable.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (float& v : m) v += noise(rng);
    // Reserving both channels at once avoids regrowth, which would briefly hold two buffers and
    // could raise the peak memory printed at the end.
    song.samples.reserve(m.size() * 2);
    for (float v : m) {
      song.samples.push_back(v);
      song.samples.push_back(v);
    }
  }
  morvink::testing::TempDir dir;
  const fs::path models = dir.path() / "models";
  if (!fixtures::install_models(models)) {
    std::fprintf(stderr, "scripts/make_test_model.py failed\n");
    return 1;
  }
  auto runtime = models::onnx_runtime([]() -> Result<fs::path> { return models::build_resource_dir(); });
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().c_str());
    return 1;
  }

  std::printf("five minutes at %u Hz, one thread\n\n-- model-free steps\n", kRate);
  Loudness loud;
  std::pair<int64_t, int64_t> range;
  std::vector<float> low;
  double free_steps = 0;
  // Must run before the energy step, which reads loud.integrated_lufs.
  free_steps += run("loudness + true peak", [&] { loud = measure_loudness(song.samples, song.rate); });
  free_steps += run("audible range", [&] { range = audible_range(song.samples, song.rate, 300000); });
  // 600 takes the place of the beat count that the whole job gets from the tracker; over five
  // minutes it means 120 beats a minute.
  free_steps += run("energy", [&] { (void)energy_feature(song.samples, song.rate, loud.integrated_lufs, 600); });
  free_steps += run("low band", [&] { low = low_band(song.samples, song.rate); });
  std::vector<int64_t> d;
  for (int64_t t = 0; t < 300000; t += 2000) d.push_back(t);
  free_steps += run("hot cues", [&] { (void)place_hot_cues(d, {{10100, 13200}}, low, song.rate, range.second); });
  total("model-free total", free_steps, 200);

  std::printf("\n-- model inputs\n");
  double inputs = 0;
  // Mixed outside the timing, so the soxr line covers resampling alone.
  std::vector<float> mono = mono_mix(song.samples, 2);
  std::vector<float> vocal;
  inputs += run("soxr to 22,050 Hz", [&] { (void)resample_soxr(mono, kRate, 22050); });
  // Keeps its result because the filterbank step below takes it as input.
  inputs += run("windowed sinc to 16 kHz", [&] { vocal = vocal_input(song); });
  inputs += run("windowed sinc to 22,050 Hz", [&] { (void)resample_mono(song, 22050); });
  inputs += run("log-mel filterbank", [&] { (void)log_mel_fbank(vocal); });
  total("model inputs total", inputs, 100);

  std::printf("\n-- the whole job after decoding (tiny models)\n");
  // Loading the two beat model sessions counts towards the job, while the runtime itself is
  // already open.
  const double job = seconds([&] {
    auto mel = (*runtime)->session_from_file(models / std::string(models::kBeatMelModel));
    auto beat = (*runtime)->session_from_file(models / std::string(models::kBeatModel));
    if (!mel || !beat) return;
    BeatTracker tracker(**runtime, std::move(*mel), std::move(*beat));
    const Loudness l = measure_loudness(song.samples, song.rate);
    const auto r = audible_range(song.samples, song.rate, 300000);
    auto beats = tracker.detect(mono_mix(song.samples, 2), song.rate);
    if (!beats) return;
    (void)estimate_bpm(beats->beats);
    (void)energy_feature(song.samples, song.rate, l.integrated_lufs, beats->beats.size());
    auto vocals = detect_vocals(**runtime, models / std::string(models::kVocalModel), vocal_input(song));
    (void)detect_key(*runtime, models / std::string(models::kKeyModel), song);
    // Keeps the downbeats within the audible range before cues are placed.
    const auto dd = downbeats_in_range(beats->downbeats, r.first, r.second);
    (void)place_hot_cues(dd, vocals ? *vocals : std::vector<VocalRegion>{}, low_band(song.samples, song.rate),
                         song.rate, r.second);
  });
  total("all stages", job, 50);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. It is the high-water mark of
  // the whole process, setup included, not of one step.
  std::printf("\npeak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
