// One five-minute song through stem separation: seconds and times real
// time per stage, and the peak resident memory.
//
// 1. The segment work outside the model (cut, forward transforms, tensors,
//    output reading, inverse transforms, overlap-add) on one core, with a
//    stand-in for the model that only copies its outputs, as the runtime's
//    run does. Target: at most 80 ms a segment (about 100x real time).
// 2. The job's steps one by one with the time-branch test model of
//    scripts/make_test_model.py at the real shapes in ONNX Runtime: the
//    conversion to 44.1 kHz, the engine, the four stem files with the
//    deck's buffers, and their way onto a deck (and, apart, a reuse's read
//    of the files back).
// 3. The job as the application runs it (stems_separate on a deck whose
//    song is a five-minute MP3, the test model in the models folder, at the
//    job's own lowest priority): every "stems" event's time, the longest
//    gap between two events (target: at most 5 s), the stretch before the
//    first "working" and after the last, and the whole job outside the
//    model's runs. Target: at least 60x real time.
// 4. With the real stem model (MORVINK_STEM_MODEL names the file), when it
//    is present: the engine's overhead beside the model's run, target at
//    most 5 %.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "audio/engine.hpp"
#include "control/song_copy.hpp"
#include "control/sources.hpp"
#include "platform/core/ipc.hpp"
#include "platform/testing/temp_dir.hpp"
#include "stems/engine.hpp"
#include "stems/files.hpp"
#include "stems/job.hpp"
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

// The "stems" events of a job with the moment each arrived.
class Events : public EventSink {
 public:
  struct Event {
    std::string status;
    float progress;
    double at;
  };
  void emit(std::string_view name, const json::Value& payload) override {
    if (name != "stems") return;
    std::lock_guard<std::mutex> l(mu_);
    const json::Value* p = payload.find("progress");
    list_.push_back(
        {payload.find("status")->as_string(), p && p->is_number() ? static_cast<float>(p->as_double()) : 0, now_s()});
    cv_.notify_all();
  }
  // Waits for "ready" or "failed"; false after `limit` seconds.
  bool wait_end(double limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::duration<double>(limit), [&] {
      return !list_.empty() && (list_.back().status == "ready" || list_.back().status == "failed");
    });
  }
  std::vector<Event> list() {
    std::lock_guard<std::mutex> l(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> list_;
};

// The whole job through stems_separate, as the application runs it.
bool job_run(const fs::path& root, const fs::path& model, const std::vector<float>& interleaved,
             const std::atomic<uint64_t>& model_ns) {
  // The deck's song: the tones as a 192-kbit MP3 (a WAV when ffmpeg has no MP3 encoder).
  const fs::path wav = root / "song.wav", mp3 = root / "song.mp3";
  {
    std::FILE* f = std::fopen(wav.c_str(), "wb");
    if (!f) return false;
    const auto header = stem_wav_header(interleaved.size() / 2);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f);
    std::fclose(f);
  }
  const std::string encode = "ffmpeg -nostdin -loglevel error -y -i '" + wav.string() +
                             "' -c:a libmp3lame -b:a 192k '" + mp3.string() + "' 2>/dev/null";
  const fs::path song = std::system(encode.c_str()) == 0 ? mp3 : wav;

  AppPaths paths;
  paths.data = root / "data";
  paths.cache = root / "cache";
  fs::create_directories(paths.models());
  fs::copy_file(model, paths.models() / std::string(models::kStemModel), fs::copy_options::overwrite_existing);
  auto bytes = read_whole_file(song);
  if (!bytes) return false;
  auto copy = cache_deck_audio(paths, *bytes);
  if (!copy) return false;

  static std::atomic<uint64_t> generation[2];
  static std::atomic<bool> paused[2];
  auto events = std::make_shared<Events>();
  StemsEnv env;
  env.events = events;
  env.audio = new_audio_state(audio::new_audio_engine());
  env.generation = generation;
  env.paused = paused;
  env.paths = paths;
  env.resource_dir = [] { return Result<fs::path>(models::build_resource_dir()); };
  env.audio->song_copies.lock()->get()[0] = SongCopy{copy->string(), copy->stem().string()};

  std::printf("\n[3] the job as the application runs it, on a %s of %.1f MB\n", song == mp3 ? "192-kbit MP3" : "WAV",
              static_cast<double>(bytes->size()) / 1e6);
  const uint64_t model_before = model_ns.load();
  const double t0 = now_s();
  auto started = stems_separate(env, 0, std::string("bench"), true);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return false;
  }
  if (!events->wait_end(600)) {
    std::fprintf(stderr, "the job did not end within 10 minutes\n");
    return false;
  }
  const auto list = events->list();
  if (list.back().status != "ready") {
    std::fprintf(stderr, "the job ended \"%s\"\n", list.back().status.c_str());
    return false;
  }
  const double whole = list.back().at - t0;
  const double model_s = static_cast<double>(model_ns.load() - model_before) / 1e9;
  double longest = list.front().at - t0, before_working = 0, after_working = 0;
  std::string longest_at = "the start → " + list.front().status;
  size_t first_working = list.size(), last_working = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].status != "working") continue;
    if (first_working == list.size()) first_working = i;
    last_working = i;
  }
  for (size_t i = 1; i < list.size(); ++i) {
    const double gap = list[i].at - list[i - 1].at;
    if (gap > longest) {
      longest = gap;
      char where[160];
      std::snprintf(where, sizeof where, "%s %.0f %% → %s %.0f %%", list[i - 1].status.c_str(),
                    100.0 * list[i - 1].progress, list[i].status.c_str(), 100.0 * list[i].progress);
      longest_at = where;
    }
  }
  if (first_working < list.size()) {
    // from the event before the first "working", and from the last "working" to the end
    before_working = list[first_working].at - (first_working ? list[first_working - 1].at : t0);
    after_working = list.back().at - list[last_working].at;
  }
  std::printf("  %zu events in %.2f s; the longest gap %.2f s (%s); target at most 5 s\n", list.size(), whole, longest,
              longest_at.c_str());
  std::printf(
      "  from the event before the first \"working\" to it: %.2f s; from the last \"working\" to \"ready\": %.2f s\n",
      before_working, after_working);
  line("whole job", whole);
  line("whole job outside the model run", whole - model_s);
  std::printf("  (the model's runs in the job: %.2f s); target at least 60x real time\n", model_s);
  return true;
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
  std::atomic<uint64_t> model_ns{0};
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
    // The job below finds this session in its cell: its runs are timed from here on.
    (*session)->run = [run = (*session)->run, &model_ns](std::span<const float> mix,
                                                         std::span<const float> spectrogram) {
      const auto start = std::chrono::steady_clock::now();
      auto out = run(mix, spectrogram);
      model_ns.fetch_add(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()));
      return out;
    };
    auto& sources = std::get<SeparatedSources>(out);
    t0 = now_s();
    auto stems = write_stem_files(dir.path(), sources);
    const double files = now_s() - t0;
    if (!stems) {
      std::fprintf(stderr, "%s\n", stems.error().c_str());
      return 1;
    }
    line("four stem files and deck buffers", files);
    auto state = new_audio_state(audio::new_audio_engine());
    t0 = now_s();
    auto loaded = put_stems_on_deck(*state, 0, std::move(*stems), state->load_generation[0].load());
    const double deck = now_s() - t0;
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 1;
    }
    line("stems onto the deck", deck);
    t0 = now_s();
    auto again = load_stems_into_deck(*state, 1, dir.path(), state->load_generation[1].load());
    if (!again) {
      std::fprintf(stderr, "%s\n", again.error().c_str());
      return 1;
    }
    line("  (stems read back onto a deck, as a reuse)", now_s() - t0);
    line("the steps outside the model run", planar + (engine - t.model_s) + files + deck);
    const double engine_cpu = t.prepare_s + t.stft_s + t.tensors_s + t.outputs_s + t.istft_s + t.overlap_s;
    line("  the same, engine as processor time", planar + engine_cpu + files + deck);
  }
  std::printf("peak resident memory: %ld MB\n", peak_mb());

  if (!job_run(dir.path(), model, interleaved, model_ns)) return 1;

  // 4. The real model, when present.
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
    std::printf("\n[4] the real model: run %.3f s, engine outside it %.3f s: %.1f %% of the model's time\n", t.model_s,
                outside, 100.0 * outside / t.model_s);
  } else {
    std::printf("\n[4] the real model: absent (set MORVINK_STEM_MODEL to its file)\n");
  }
  return 0;
}
