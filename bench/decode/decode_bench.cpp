// Whole-file decoding of a five-minute MP3 and FLAC, next to the ffmpeg
// command decoding the same file to 32-bit float (`ffmpeg -i FILE -f f32le -`,
// its output read and thrown away). The summary prints each file's ratio:
// our time divided by the command's; the goal is at most 1.0.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/decode/decode.hpp"
#include "platform/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;
std::map<std::string, std::vector<uint8_t>> g_files;

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Five minutes of music-like material: two detuned tones, pink noise and a
// beat, so that the encoders do real work.
bool make_file(const std::string& name, const std::string& codec) {
  fs::path out = g_dir / name;
  std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i \"sine=f=220:d=300:r=44100\" -f lavfi -i \"sine=f=331:d=300:r=44100\" "
      "-f lavfi -i \"anoisesrc=c=pink:d=300:r=44100:a=0.2\" "
      "-filter_complex \"[0][1]amerge=inputs=2[t];[t][2]amix=inputs=2,volume=3,"
      "apulsator=hz=2\" " +
      codec + " " + out.string();
  if (std::system(cmd.c_str()) != 0) return false;
  g_files[name] = read_all(out);
  return true;
}

void BM_Decode(benchmark::State& state, std::string name) {
  const auto& bytes = g_files.at(name);
  size_t frames = 0;
  for (auto _ : state) {
    // The call takes its bytes over; the copy is the caller's, not timed.
    state.PauseTiming();
    std::vector<uint8_t> copy = bytes;
    state.ResumeTiming();
    auto r = morvink::audio::decode_file_to_pcm(std::move(copy));
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    frames = r->frames();
    benchmark::DoNotOptimize(r->samples.data());
  }
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_FfmpegCommand(benchmark::State& state, std::string name) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i " + (g_dir / name).string() + " -f f32le -";
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("popen failed");
      return;
    }
    while (fread(buf.data(), 1, buf.size(), p) > 0) {}
    if (pclose(p) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

// Keeps each run's real time per iteration so the summary can divide them.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  const morvink::testing::TempDir dir;
  g_dir = dir.path();
  const std::pair<std::string, std::string> files[] = {
      {"five-minutes.mp3", "-c:a libmp3lame -b:a 320k"},
      {"five-minutes.flac", "-c:a flac"},
  };
  for (const auto& [name, codec] : files) {
    if (!make_file(name, codec)) {
      std::fprintf(stderr, "could not make %s with the ffmpeg command\n", name.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(("decode/" + name).c_str(), BM_Decode, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ffmpeg_command/" + name).c_str(), BM_FfmpegCommand, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, codec] : files) {
    auto ours = reporter.times.find("decode/" + name + "/real_time");
    auto theirs = reporter.times.find("ffmpeg_command/" + name + "/real_time");
    if (ours == reporter.times.end() || theirs == reporter.times.end() || theirs->second <= 0) continue;
    std::printf("ratio %s: %.3f (decode %.1f ms, ffmpeg command %.1f ms)\n", name.c_str(),
                ours->second / theirs->second, ours->second, theirs->second);
  }
  benchmark::Shutdown();
  return 0;
}
