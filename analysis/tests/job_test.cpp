// The analysis queue and job with their own environment: a service on
// loopback, models served for download, broken models and no runtime.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "analysis/beats.hpp"
#include "analysis/commands.hpp"
#include "analysis/detect.hpp"
#include "analysis/job.hpp"
#include "analysis/queue.hpp"
#include "analysis/testing/fixtures.hpp"
#include "library/commands.hpp"
#include "library/records.hpp"
#include "models/download.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_server.hpp"

using namespace morvink;
using namespace morvink::analysis;
using namespace std::chrono_literals;
namespace fixtures = morvink::analysis::testing;
namespace fs = std::filesystem;

namespace {

// Keeps copies of the `analysis` events in order of arrival and drops other kinds. The queue's
// worker emits while the test thread reads, so both sides take the mutex.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard<std::mutex> l(mu);
    if (event == "analysis") events.push_back(payload);
  }
  // Returns copies, so the caller can go through them while further events arrive. An event
  // without an id would be dereferenced as null here.
  std::vector<json::Value> of(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<json::Value> out;
    for (const auto& e : events)
      if (e.find("id")->as_string() == id) out.push_back(e);
    return out;
  }
  std::mutex mu;
  std::vector<json::Value> events;
};

// Gives each test a library, a data directory and an event sink of its own under a temporary
// directory. A test adds songs, queues them with `env` and then waits for their last event.
class Job : public ::testing::Test {
 protected:
  Job() {
    paths.data = dir / "data";
    paths.cache = dir / "cache";
    auto lib = library::open_library(paths);
    EXPECT_TRUE(lib.ok());
    env.events = sink;
    env.sources.library = *lib;
    // The path is captured by value, so the callback does not depend on the fixture's `paths`.
    env.data_dir = [d = paths.data]() -> Result<fs::path> { return d; };
  }

  // The id comes from the library's answer to the drop, and tests build their `local-track:`
  // source from it.
  std::string add_song(const std::string& name, double seconds) {
    const auto path = dir / name;
    fixtures::write_wav(path, fixtures::click_track(seconds), 44100);
    auto r = library::library_drop(*env.sources.library, {path.string()});
    EXPECT_TRUE(r.ok());
    return r->find("tracks")->as_array().at(0).find("id")->as_string();
  }

  // The events of `id` once it has ended.
  std::vector<json::Value> finished(const std::string& id) {
    // Polls every 10 ms for up to two minutes until the newest event of the song is `done` or
    // `failed`. An earlier event does not count, so the returned list is the song's whole course.
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      auto ev = sink->of(id);
      if (!ev.empty()) {
        const std::string s = ev.back().find("status")->as_string();
        if (s == "done" || s == "failed") return ev;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no end for " << id;
    return sink->of(id);
  }

  // Without a message text the whole event is returned, so a song that unexpectedly succeeds fails
  // the comparison with its event in the output.
  std::string failure(const std::string& id) {
    auto ev = finished(id);
    const json::Value* m = ev.back().find("message");
    return m && m->is_string() ? m->as_string() : ev.back().dump();
  }

  // Declared first and so destroyed last, after `env` and the library handle it holds.
  morvink::testing::TempDir dir;
  AppPaths paths;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AnalysisEnv env;
};

}  // namespace

TEST_F(Job, ServiceSourcesAreFetchedByTheirPath) {
  morvink::testing::TestServer server;
  server.on("/api/mp3/12",
            [](const morvink::testing::RecordedRequest&) { return morvink::testing::Reply::text(404, "no"); });
  env.sources.service_base = server.url("");
  // The host in the source is not contacted: its path is kept and joined to `service_base`, which
  // is the local server.
  ASSERT_TRUE(analysis_queue(env, {{"svc", "https://h.example/api/mp3/12"}}).ok());
  EXPECT_EQ(failure("svc"), "audio 404 Not Found");
  // One request shows that a 404 is not tried again.
  EXPECT_EQ(server.requests_for("/api/mp3/12").size(), 1u);
  EXPECT_EQ(lookup_path("https://h.example/api/mp3/7?x=1"), "/api/mp3/7?x=1");
  // With no slash after the host there is no path to keep, and what remains is the text after the
  // scheme.
  EXPECT_EQ(lookup_path("https://h.example"), "h.example");
  EXPECT_EQ(lookup_path("/api/mp3/7"), "/api/mp3/7");
}

// This test and the next need a process of their own, as ctest gives every
// test: the runtime's outcome and the beat tracker are kept per process.
TEST_F(Job, WithoutTheRuntimeEverySongFailsAlike) {
  // With the model files in place nothing has to be downloaded, so the failure can come from the
  // missing runtime library alone.
  ASSERT_TRUE(fixtures::install_models(paths.models()));
  env.resource_dir = [d = dir.path() / "no-resources"]() -> Result<fs::path> { return d; };
  const std::string a = add_song("a.wav", 3.0), b = add_song("b.wav", 3.0);
  ASSERT_TRUE(analysis_queue(env, {{a, "local-track:" + a}, {b, "local-track:" + b}}).ok());
  const std::string text = failure(a);
  EXPECT_NE(text.find("libonnxruntime.so.1"), std::string::npos) << text;
  EXPECT_EQ(failure(b), text);
  EXPECT_EQ(finished(b).size(), 5u);  // waiting, 0.02, 0.1, 0.25, failed
}

TEST_F(Job, TheBeatModelsDownloadOncePerProcess) {
  const fs::path models = paths.models();
  ASSERT_TRUE(fixtures::install_models(models));
  morvink::testing::TestServer server;
  std::vector<models::ModelFile> rows;
  for (std::string_view name : {models::kBeatMelModel, models::kBeatModel}) {
    std::ifstream f(models / std::string(name), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    server.serve("/models/" + std::string(name), bytes);
    // Each row carries the hash of the bytes just generated, since these test models have contents
    // of their own.
    rows.push_back({std::string(name), server.url("/models/" + std::string(name)), models::sha256_hex(bytes)});
    fs::remove(models / std::string(name));
  }
  // Names other than the two beat models fall through to the built-in table; their files are still
  // installed. The returned pointers stay valid because `rows` does not grow after this.
  env.model_row = [&rows](std::string_view name) -> const models::ModelFile* {
    for (const auto& r : rows)
      if (r.name == name) return &r;
    return models::find_model(name);
  };
  // The progress values of the song's beat model download events, taken once the song has ended.
  auto downloads = [&](const std::string& id) {
    std::vector<float> p;
    for (const auto& e : finished(id))
      if (e.find("message")->is_string() && e.find("message")->as_string() == "downloading the beat model")
        p.push_back(static_cast<float>(e.find("progress")->as_double()));
    return p;
  };
  const std::string a = add_song("a.wav", 3.0), b = add_song("b.wav", 3.0);
  ASSERT_TRUE(analysis_queue(env, {{a, "local-track:" + a}}).ok());
  const auto first = downloads(a);
  EXPECT_EQ(finished(a).back().find("status")->as_string(), "done");
  ASSERT_GE(first.size(), 2u);
  // The download reports inside the beat stage's share of the whole analysis, 0.25 to 0.35.
  for (float p : first) {
    EXPECT_GE(p, 0.25f);
    EXPECT_LE(p, 0.35f);
  }
  // With the files gone again, the second song can finish only if the tracker loaded for the first
  // is still in memory. A tracker built per song would have to download, and both the empty list
  // and the request count would show it.
  fs::remove(models / std::string(models::kBeatMelModel));
  fs::remove(models / std::string(models::kBeatModel));
  ASSERT_TRUE(analysis_queue(env, {{b, "local-track:" + b}}).ok());
  EXPECT_TRUE(downloads(b).empty());
  EXPECT_EQ(finished(b).back().find("status")->as_string(), "done");
  EXPECT_EQ(server.requests_for("/models/" + std::string(models::kBeatModel)).size(), 1u);
}

// Runs the detectors directly on models with a wrong shape, a missing output or an empty one, and
// on unusable input. Each must end in its own error text. The trackers are built here rather than
// through beat_stage, whose slot would keep the first one.
TEST(BrokenModels, TheirTextsEndTheStage) {
  morvink::testing::TempDir dir;
  auto runtime = models::onnx_runtime([]() -> Result<fs::path> { return models::build_resource_dir(); });
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  auto session = [&](const std::string& kind) {
    const fs::path file = dir.path() / (kind + ".onnx");
    EXPECT_TRUE(fixtures::make_model(kind, file)) << kind;
    auto s = (*runtime)->session_from_file(file);
    EXPECT_TRUE(s.ok()) << s.error();
    return std::move(*s);
  };
  const std::vector<float> mono(22050, 0.1f);
  struct Case {
    const char* mel;
    std::vector<float> song;
    uint32_t rate;
    std::string error;
  } cases[] = {
      {"mel-shape", mono, 22050, "Expected mel shape [1, T, 128], got [1, 10, 64]"},
      {"vocal", mono, 22050, "Model missing 'mel_spectrogram' output"},
      {"mel", {}, 22050, "cannot compute a mel spectrogram of empty input"},
      {"mel", mono, 0, "invalid sample rate: 0 Hz"},
  };
  for (const Case& c : cases) {
    // The beat model is a good one in every case; the fault lies in the mel model or in the input.
    BeatTracker tracker(**runtime, session(c.mel), session("beat"));
    auto r = tracker.detect(c.song, c.rate);
    ASSERT_FALSE(r.ok()) << c.mel;
    EXPECT_EQ(r.error(), c.error);
  }

  const fs::path vocal_none = dir.path() / "vocal-none.onnx", key_empty = dir.path() / "key-empty.onnx";
  ASSERT_TRUE(fixtures::make_model("vocal-none", vocal_none));
  ASSERT_TRUE(fixtures::make_model("key-empty", key_empty));
  auto vocals = detect_vocals(**runtime, vocal_none, std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(vocals.ok());
  EXPECT_EQ(vocals.error(), "no probabilities from the vocal model");
  audio::DecodedAudio song;
  song.rate = 22050;
  // Exactly 10 s and not silent, so the key detector goes on to run the model instead of returning
  // no key.
  song.samples.assign(2 * 220500, 0.25f);
  auto key = detect_key(*runtime, key_empty, song);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "empty key output");
  // The same file serves as a key model without a usable output, which has a different text from
  // an output that is there but empty.
  auto no_key = detect_key(*runtime, vocal_none, song);
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error(), "no output from the key model");
}

// A refused worker thread leaves its items queued and the next call starts
// a worker for them. The refusal comes from an address-space limit too
// small for a thread stack, in a child process.
TEST_F(Job, ARefusedThreadKeepsTheItemsForTheNextCall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  // The address-space limit applies to a whole process, so a child takes it and the test process
  // stays unaffected. Test assertions made in the child do not reach the parent; the exit code
  // carries the result.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    size_t vm_kb = 0;
    std::ifstream status("/proc/self/status");
    // VmSize is given in kB. The number is read after the seven characters of the label, and stoul
    // skips the blanks before it and stops at the unit.
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) vm_kb = std::stoul(line.substr(7));
    rlimit tight = old;
    // Leaves 1 MiB above the present size, too little for a usual thread stack. Only the soft
    // limit is lowered, so the old value can be restored without privileges.
    tight.rlim_cur = (vm_kb + 1024) * 1024;
    setrlimit(RLIMIT_AS, &tight);
    Status refused = analysis_queue(env, {{"held", "somewhere/x.mp3"}});
    setrlimit(RLIMIT_AS, &old);
    if (refused.ok() || refused.error() != "failed to spawn thread") _exit(2);
    // An empty list adds nothing, so the end of `held` awaited next can come only from the item
    // the refused call left behind.
    if (!analysis_queue(env, {}).ok()) _exit(3);
    // _exit skips the exit handlers and static destructors that belong to the parent. Code 2 means
    // the thread was not refused as expected, 3 that the second call failed, 4 that the item ended
    // with another text.
    _exit(failure("held") == "no way to reach this song" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Job, ASilentSongStillGetsAFullRecord) {
  ASSERT_TRUE(fixtures::install_models(paths.models()));
  const auto path = dir / "silence.wav";
  // 441000 samples at 44100 Hz are 10 s, hence the duration of 10000. Nothing is audible, so the
  // audible range falls back to the whole song, 0 to 10000.
  fixtures::write_wav(path, std::vector<float>(441000, 0.0f), 44100);
  auto dropped = library::library_drop(*env.sources.library, {path.string()});
  ASSERT_TRUE(dropped.ok());
  const std::string id = dropped->find("tracks")->as_array().at(0).find("id")->as_string();
  ASSERT_TRUE(analysis_queue(env, {{id, "local-track:" + id}}).ok());
  EXPECT_EQ(finished(id).back().find("status")->as_string(), "done");
  auto record = library::analysis_json_by_track(*env.sources.library, id);
  ASSERT_TRUE(record);
  // Compares the full text, which also fixes the order of the keys and that missing measures are
  // written as null instead of being left out.
  EXPECT_EQ(record->dump(),
            R"({"audioEndMs":10000,"audioStartMs":0,"beatsMs":[],"downbeatsMs":[],"durationMs":10000,)"
            R"("features":{"analysisVersion":2,"audioHash":")" +
                id +
                R"(","bpm":null,"energy":0.15,"integratedLufs":null,"keyMode":null,"keyPitchClass":null,)"
                R"("sourceGeneration":0,"truePeakDbtp":null},"hotCues":[],"tempoRegions":null,)"
                R"("transitionWindows":null,"vocalRegions":[]})");
}

// A call without a value reads the flag and emits nothing; a call with one emits even when the
// flag already holds it. So two calls with true give two events, and the reads before and after
// add none.
TEST(AnalysisPause, EmitsEveryGivenValue) {
  struct PausedSink final : EventSink {
    std::vector<std::pair<std::string, json::Value>> events;
    void emit(std::string_view e, const json::Value& p) override { events.emplace_back(std::string(e), p); }
  };
  auto events = std::make_shared<PausedSink>();
  std::atomic<bool> paused{false};
  AnalysisEnv env;
  env.events = events;
  // The state lives in the test's own atomic, which must outlive the calls made through `env`.
  env.paused = &paused;
  EXPECT_EQ(analysis_pause(env, std::nullopt), json::Value(false));
  EXPECT_TRUE(events->events.empty());
  EXPECT_EQ(analysis_pause(env, true), json::Value(true));
  EXPECT_EQ(analysis_pause(env, true), json::Value(true));
  ASSERT_EQ(events->events.size(), 2u);
  EXPECT_EQ(events->events[0].first, "analysis-paused");
  EXPECT_EQ(events->events[0].second, json::Value(true));
  EXPECT_EQ(analysis_pause(env, std::nullopt), json::Value(true));
  EXPECT_EQ(events->events.size(), 2u);
}
