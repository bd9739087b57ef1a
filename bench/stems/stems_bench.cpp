// One five-minute song through stem separation: seconds and times real
// time per stage, and the peak resident memory.
//
// 1. The segment work outside the model (cut, forward transforms, tensors,
//    output reading, inverse transforms, overlap-add) on one core, with a
//    stand-in for the model that only copies its outputs, as the runtime's
//    run does. Target: at most 80 ms a segment (about 100x real time).
// 2. The whole job with the time-branch test model of
//    scripts/make_test_model.py at the real shapes in ONNX Runtime: the
//    conversion to 44.1 kHz, the engine, the four stem files and their way
//    back onto a deck. Target: everything outside the model's run at least
//    50x real time.
// 3. With the real stem model (MORVINK_STEM_MODEL names the file), when it
//    is present: the engine's overhead beside the model's run, target at
//    most 5 %.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "audio/engine.hpp"
#include "platform/testing/temp_dir.hpp"
#include "stems/engine.hpp"
#include "stems/files.hpp"
#include "stems/session.hpp"

using namespace morvink;
using namespace morvink::stems;
namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 300.0;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void line(const char* name, double s) { std::printf("%-34s %8.3f s  %8.1fx real time\n", name, s, kSeconds / s); }

models::OutputTensor copied(const char* name, const std::vector<float>& values) {
  models::OutputTensor t;
  t.name = name;
  t.type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  t.shape = {static_cast<int64_t>(values.size())};
  t.bytes.resize(values.size() * sizeof(float));
  std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
  return t;
}

void engine_lines(const EngineTimings& t, size_t segments) {
  const double outside = t.prepare_s + t.stft_s + t.tensors_s + t.outputs_s + t.istft_s + t.overlap_s;
  line("  normalise", t.prepare_s);
  line("  cut and tensors", t.tensors_s);
  line("  forward transforms", t.stft_s);
  line("  model run (elapsed)", t.model_s);
  line("  output reading", t.outputs_s);
  line("  inverse transforms", t.istft_s);
  line("  overlap-add", t.overlap_s);
  line("  engine outside the model", outside);
  std::printf("  %.1f ms a segment outside the model (%zu segments; processor time of the engine's thread)\n",
              1000.0 * outside / segments, segments);
}

// Processor time of the calling thread: what the work cost, whatever else
// the machine runs beside it.
double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main() {
  const size_t n = static_cast<size_t>(kSeconds * 44100);
  std::vector<float> interleaved(2 * n);
  {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < n; ++i) {
      const float tone =
          0.3f * std::sin(static_cast<float>(2 * M_PI * 440.0 / 44100.0 * static_cast<double>(i % 44100)));
      interleaved[2 * i] = tone + noise(rng);
      interleaved[2 * i + 1] = 0.5f * tone + noise(rng);
    }
  }
  std::printf("stem separation of %.0f s at 44.1 kHz, %u processors\n", kSeconds, std::thread::hardware_concurrency());
  const size_t segments = plan_segments(n).offsets.size();

  // 1. The stand-in model: copies fixed outputs.
  {
    auto input = to_planar_44100(interleaved, 44100);
    const std::vector<float> freq(kFreqValues, 0.001f), time(kTimeValues, 0.25f);
    StemSession copy;
    copy.run = [&](std::span<const float>, std::span<const float>) -> Result<std::vector<models::OutputTensor>> {
      std::vector<models::OutputTensor> out;
      out.push_back(copied("freq", freq));
      out.push_back(copied("time", time));
      return out;
    };
    EngineTimings t;
    const double t0 = now_s(), c0 = thread_cpu_s();
    auto out = run_htdemucs_timed(
        copy, *input, [](float) { return true; }, {}, &t);
    if (!std::holds_alternative<SeparatedSources>(out)) return 1;
    std::printf("\n[1] one core, the model a copy of its outputs\n");
    line("engine", now_s() - t0);
    line("engine, processor time", thread_cpu_s() - c0);
    engine_lines(t, segments);
    std::printf("  (the copy of the outputs counts as the model run)\n");
  }

  // 2. The whole job with the test model in ONNX Runtime.
  morvink::testing::TempDir dir;
  const fs::path model = dir / "stems-time.onnx";
  const std::string make = std::string("/usr/bin/python3 ") + MORVINK_SOURCE_DIR +
                           "/scripts/make_test_model.py stems-time '" + model.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "scripts/make_test_model.py failed\n");
    return 1;
  }
  const models::ResourceDirResolver resources = [] { return Result<fs::path>(models::build_resource_dir()); };
  {
    auto session = stems_processor_session(resources, model);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      return 1;
    }
    std::printf("\n[2] the whole job, the test model in ONNX Runtime (%d intra-op threads)\n", stem_intra_op_threads());
    double t0 = now_s();
    auto input = to_planar_44100(interleaved, 44100);
    const double planar = now_s() - t0;
    line("to 44.1 kHz planar", planar);
    EngineTimings t;
    t0 = now_s();
    auto out = run_htdemucs_timed(
        **session, *input, [](float) { return true; }, {}, &t);
    const double engine = now_s() - t0;
    if (!std::holds_alternative<SeparatedSources>(out)) {
      std::fprintf(stderr, "%s\n", std::get<std::string>(out).c_str());
      return 1;
    }
    line("engine", engine);
    engine_lines(t, segments);
    auto& sources = std::get<SeparatedSources>(out);
    t0 = now_s();
    for (const StemName& s : kStemNames) {
      auto w = write_stem_wav(dir / (std::string(s.name) + ".wav"), sources.sources[s.source][0],
                              sources.sources[s.source][1]);
      if (!w) return 1;
      sources.sources[s.source] = {};
    }
    const double files = now_s() - t0;
    line("four stem files", files);
    auto state = new_audio_state(audio::new_audio_engine());
    t0 = now_s();
    auto loaded = load_stems_into_deck(*state, 0, dir.path(), state->load_generation[0].load());
    const double deck = now_s() - t0;
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 1;
    }
    line("stems onto the deck", deck);
    line("whole job outside the model run", planar + (engine - t.model_s) + files + deck);
    const double engine_cpu = t.prepare_s + t.stft_s + t.tensors_s + t.outputs_s + t.istft_s + t.overlap_s;
    line("  the same, engine as processor time", planar + engine_cpu + files + deck);
  }
  std::printf("peak resident memory: %ld MB\n", peak_mb());

  // 3. The real model, when present.
  if (const char* real = std::getenv("MORVINK_STEM_MODEL"); real && fs::exists(real)) {
    auto session = stems_session(resources, real);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      return 1;
    }
    auto input = to_planar_44100(interleaved, 44100);
    EngineTimings t;
    auto out = run_htdemucs_timed(
        **session, *input, [](float) { return true; }, {}, &t);
    if (!std::holds_alternative<SeparatedSources>(out)) return 1;
    const double outside = t.prepare_s + t.stft_s + t.tensors_s + t.outputs_s + t.istft_s + t.overlap_s;
    std::printf("\n[3] the real model: run %.3f s, engine outside it %.3f s: %.1f %% of the model's time\n", t.model_s,
                outside, 100.0 * outside / t.model_s);
  } else {
    std::printf("\n[3] the real model: absent (set MORVINK_STEM_MODEL to its file)\n");
  }
  return 0;
}
