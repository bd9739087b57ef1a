// Stem separation through the command table: a real SQLite library, real
// song files, the stem test models of scripts/make_test_model.py in the
// models folder and a deviceless engine whose command queue the tests read.
// The stem sessions are process-wide, made once: CTest runs every test in a
// process of its own, so each test picks its model.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "analysis/testing/fixtures.hpp"
#include "app/dispatch.hpp"
#include "app/tests/test_desktop.hpp"
#include "audio/decode/decode.hpp"
#include "control/sources.hpp"
#include "library/records.hpp"
#include "platform/testing/temp_dir.hpp"
#include "stems/job.hpp"
#include "stems/session.hpp"

using namespace morvink;
using namespace morvink::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Commands answer at once while the separation runs in the background, so a test follows a job
// from outside: through the stems events the desktop records, the files and library record it
// leaves, and the commands it queues for the mixer. The usual order is install() a model, load() a
// song, call stems_separate, then wait with finished() or wait_for().
class Stems : public ::testing::Test {
 protected:
  Stems() : runtime(2, 2) {
    app.desktop = &desktop;
    app.runtime = &runtime;
    app.paths.data = dir / "data";
    app.paths.cache = dir / "cache";
    EXPECT_TRUE(test::open_test_library(app, desktop));
    app.audio = new_audio_state(audio::new_audio_engine());
  }
  // The body runs before the members are destroyed. Clearing the pause and raising the generation
  // are the two effects of a cancel, so a job that a test left waiting is let go and told to stop.
  ~Stems() override {
    for (auto& p : app.switches.stem_job_paused) p.store(false);
    for (auto& g : app.switches.stem_job_generation) g.fetch_add(1);
  }

  // An ASSERT in a helper leaves just the helper, so after a failure here the test itself goes on.
  void install(const std::string& kind) {
    fs::create_directories(app.paths.models());
    ASSERT_TRUE(analysis::testing::make_model(kind, model_path()));
  }
  fs::path model_path() const { return app.paths.models() / std::string(models::kStemModel); }

  std::pair<bool, json::Value> call(const std::string& name, const std::string& payload) {
    return test::call_command(app, name, payload);
  }
  // The answer as text: its dump, or the failure text.
  std::string answer(const std::string& name, const std::string& payload) {
    auto r = call(name, payload);
    // A failed command carries its text as a JSON string. It is returned without quotes, whereas a
    // successful string answer would keep them through dump().
    return r.first ? r.second.dump() : r.second.as_string();
  }

  // Two tones at 44.1 kHz, `seconds` long, in the test folder.
  fs::path song(const std::string& name, double seconds) {
    // One value per frame: 10 seconds make 441000 samples.
    std::vector<float> m(static_cast<size_t>(seconds * 44100));
    for (size_t i = 0; i < m.size(); ++i)
      m[i] = 0.3f * std::sin(2 * M_PI * 440.0 * i / 44100) + 0.2f * std::sin(2 * M_PI * 97.0 * i / 44100);
    const fs::path p = dir / name;
    analysis::testing::write_wav(p, m, 44100);
    return p;
  }
  void load(uint64_t deck, const fs::path& file) {
    // The path goes into the JSON text unescaped, so song names must hold no quotes or
    // backslashes.
    auto r = call("deck_load", R"({"deck":)" + std::to_string(deck) + R"(,"source":"file://)" + file.string() +
                                   R"(","onProgress":"__CHANNEL__:1"})");
    ASSERT_TRUE(r.first) << r.second.dump();
  }

  // finished() counts endings over the whole record, so a test that runs a second job for the same
  // track clears the first job's events beforehand.
  void clear_events() {
    std::lock_guard<std::mutex> l(desktop.mu);
    desktop.events.clear();
  }
  // Copies the events under the lock, because a running job may add more while the test reads
  // them.
  std::vector<json::Value> events() {
    std::lock_guard<std::mutex> l(desktop.mu);
    std::vector<json::Value> out;
    for (const auto& [name, payload] : desktop.events)
      if (name == "stems") out.push_back(payload);
    return out;
  }
  // "status progress" (and the message) of each stems event of `track`.
  std::vector<std::string> lines(const std::string& track = "t1") {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (!e.find("track")->is_string() || e.find("track")->as_string() != track) continue;
      // Progress goes through dump(), so zero reads "0.0" and the expected texts depend on how
      // JSON prints floats.
      std::string line = e.find("status")->as_string() + " " + e.find("progress")->dump();
      if (e.find("message")->is_string()) line += " " + e.find("message")->as_string();
      out.push_back(line);
    }
    return out;
  }
  // lines() with each run of repeats (the once-a-second beat) as one line.
  std::vector<std::string> steps(const std::string& track = "t1") {
    // Compares neighbours only, so a status that comes back after another one is still listed a
    // second time.
    std::vector<std::string> out;
    for (auto& l : lines(track))
      if (out.empty() || out.back() != l) out.push_back(std::move(l));
    return out;
  }
  // Polls every millisecond and returns false on a timeout, which leaves the caller to choose
  // between ASSERT and EXPECT. The last call to done() catches a condition that came true during
  // the final sleep.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  // The events of `track` once its job sent "ready" or "failed".
  std::vector<std::string> finished(const std::string& track = "t1", size_t endings = 1) {
    auto ended = [&] {
      size_t n = 0;
      for (const auto& l : lines(track)) n += l.starts_with("ready") || l.starts_with("failed");
      return n >= endings;
    };
    // A timeout is reported but does not stop the test, since a function that returns a value
    // cannot use ASSERT.
    EXPECT_TRUE(wait_for(ended)) << "no end for " << track;
    return lines(track);
  }
  bool has(const std::string& track, const std::string& prefix) {
    for (const auto& l : lines(track))
      if (l.starts_with(prefix)) return true;
    return false;
  }

  // The commands queued for the (absent) render thread, by kind.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    auto e = app.audio->engine->lock();
    auto m = (*e)->mixer->lock();
    while (auto c = (*m)->commands.try_pop()) {
      if (std::holds_alternative<audio::cmd::UseStems>(*c))
        out.push_back("stems");
      else if (std::holds_alternative<audio::cmd::UseMix>(*c))
        out.push_back("mix");
      else
        out.push_back("other");
    }
    return out;
  }

  // Follows the song now on deck 0, so it needs a loaded song and its answer changes with the next
  // load. A test that swaps songs must take the path first.
  fs::path stem_dir() {
    auto copy = app.audio->song_copies.lock()->get()[0];
    return app.paths.stems() / (copy->key + ".htdemucs");
  }

  // A stem file's frames as planar floats.
  static std::array<std::vector<float>, 2> read_stem(const fs::path& file) {
    auto bytes = read_whole_file(file);
    EXPECT_TRUE(bytes.ok()) << file;
    std::array<std::vector<float>, 2> ch;
    const size_t frames = (bytes->size() - 44) / 8;
    for (auto& c : ch) c.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      std::memcpy(&ch[0][i], bytes->data() + 44 + 8 * i, 4);
      std::memcpy(&ch[1][i], bytes->data() + 48 + 8 * i, 4);
    }
    return ch;
  }

  // The largest difference between the song and the sum of its four stems.
  double sum_error(const fs::path& song_file, const fs::path& stems) {
    auto decoded = audio::decode_file_to_pcm(*read_whole_file(song_file));
    EXPECT_TRUE(decoded.ok());
    std::array<std::array<std::vector<float>, 2>, 4> s;
    const char* names[] = {"vocals", "drums", "bass", "other"};
    for (int k = 0; k < 4; ++k) s[k] = read_stem(stems / (std::string(names[k]) + ".wav"));
    double worst = 0;
    // Only the vocals' length is compared. The loop below indexes all four stems by the song's
    // frame count and so relies on them being equally long.
    EXPECT_EQ(s[0][0].size(), decoded->frames());
    for (size_t i = 0; i < decoded->frames(); ++i)
      for (size_t c = 0; c < 2; ++c) {
        const float sum = s[0][c][i] + s[1][c][i] + s[2][c][i] + s[3][c][i];
        // The decoded song is interleaved stereo, so channel c of frame i sits at 2 * i + c, while
        // the stems are planar.
        worst = std::max(worst, std::fabs(double(sum) - decoded->samples[2 * i + c]));
      }
    return worst;
  }

  // Members are destroyed in reverse order, so the runtime goes before the folder its jobs write
  // in and the desktop they report to.
  test::RecordingDesktop desktop;
  morvink::testing::TempDir dir;
  Runtime runtime;
  AppHandle app;
};

}  // namespace

// Follows one song through its whole life: separated, recorded in the library, put on the deck,
// switched on and off, forgotten, reused from disk and at last separated anew.
TEST_F(Stems, SeparationWritesRecordsLoadsAndIsReused) {
  install("stems-time");
  const fs::path file = song("song.wav", 10.0);
  load(0, file);
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  // Used here only to wait. Ten seconds make two segments, so the second starts at 0.5. From there
  // progress climbs by twelfths, 0.5 + 1/12 = 0.5833333 up to 0.9166666, and 1.0 comes with
  // "ready" alone.
  finished();
  // "preparing" until the first segment, "working" before each of the two,
  // then on as each of the four files is written, short of 1; each may come
  // again (once a second) while its step lasts.
  EXPECT_EQ(steps(), (std::vector<std::string>{"preparing 0.0", "working 0.0", "working 0.5", "working 0.5833333",
                                               "working 0.6666667", "working 0.75", "working 0.8333334",
                                               "working 0.9166666", "ready 1.0"}));
  const json::Value last = events().back();
  std::vector<std::string> fields;
  for (const auto& [key, value] : last.members()) fields.push_back(key);
  // The names are compared as an ordered list, so moving a field of the event fails the test as
  // much as removing one.
  EXPECT_EQ(fields, (std::vector<std::string>{"deck", "track", "model", "status", "progress", "seconds", "song_seconds",
                                              "message", "device"}));
  EXPECT_EQ(*last.find("model"), json::Value("htdemucs"));
  EXPECT_EQ(*last.find("song_seconds"), json::Value(10.0));
  EXPECT_TRUE(last.find("message")->is_null());
  EXPECT_EQ(*last.find("device"), json::Value("processor"));

  const fs::path stems = stem_dir();
  // 441000 frames of 8 bytes plus the 44-byte header make 3528044 bytes.
  for (const char* name : {"vocals", "drums", "bass", "other"})
    EXPECT_EQ(fs::file_size(stems / (std::string(name) + ".wav")), 3528044u) << name;
  EXPECT_EQ(library::stems_dir_by_track(*app.library->library, "t1"), stems);
  // Covers everything since the fixture was built, so it also shows that loading the song queued
  // no command of its own.
  EXPECT_EQ(drain(), (std::vector<std::string>{"stems"}));
  EXPECT_LT(sum_error(file, stems), 1e-5);
  // Vocals alone: 0.4 of the song.
  auto vocals = read_stem(stems / "vocals.wav");
  EXPECT_NEAR(vocals[0][22050], 0.4 * (0.3 * std::sin(2 * M_PI * 440 * 0.5) + 0.2 * std::sin(2 * M_PI * 97 * 0.5)),
              1e-4);

  // The stems on and off, then forgotten.
  EXPECT_EQ(answer("stems_use", R"({"deck":0,"on":true})"), "null");
  EXPECT_EQ(answer("stems_use", R"({"deck":0,"on":false,"forget":true})"), "null");
  EXPECT_EQ(drain(), (std::vector<std::string>{"stems", "mix"}));
  // Forgetting took the stems off the deck, so switching on fails. Switching off has nothing to
  // undo: it succeeds and queues nothing. The files stay on disk, which the reuse below needs.
  EXPECT_EQ(answer("stems_use", R"({"deck":0,"on":true})"), "this song has no stems loaded");
  EXPECT_EQ(answer("stems_use", R"({"deck":0,"on":false})"), "null");
  EXPECT_TRUE(drain().empty());

  // Reuse: the four files go straight onto the deck, no session is made.
  const size_t sessions = stems::stem_sessions_created();
  clear_events();
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  // The message "cached" is what tells a reuse from a fresh separation, and no preparing or
  // working line comes before it.
  EXPECT_EQ(finished(), (std::vector<std::string>{"ready 1.0 cached"}));
  EXPECT_TRUE(events().back().find("song_seconds")->is_null());
  EXPECT_EQ(stems::stem_sessions_created(), sessions);
  EXPECT_EQ(drain(), (std::vector<std::string>{"stems"}));

  // On the processor the song is separated again.
  clear_events();
  // Asking for the processor passes over the saved files and makes a session of its own, even
  // though the first job already reported "processor" as its device.
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1","processor":true})"), "null");
  const auto ev = finished();
  EXPECT_EQ(ev.back(), "ready 1.0");
  EXPECT_EQ(stems::stem_sessions_created(), sessions + 1);
}

TEST_F(Stems, TheFrequencyBranchGivesTheSongBack) {
  install("stems-freq");
  const fs::path file = song("short.wav", 5.0);
  load(0, file);
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  EXPECT_EQ(finished().back(), "ready 1.0");
  // The bound is ten times wider than the 1e-5 used for the stems-time model.
  EXPECT_LT(sum_error(file, stem_dir()), 1e-4);
}

TEST_F(Stems, PauseHoldsAndCancelEndsSilently) {
  install("stems-time");
  // Forty seconds give the job many segments, so it is still under way when the pause, the release
  // and the second pause arrive.
  load(0, song("long.wav", 40.0));
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  ASSERT_TRUE(wait_for([&] { return has("t1", "working"); }));
  call("stems_pause", R"({"deck":0,"paused":true})");
  ASSERT_TRUE(wait_for([&] { return has("t1", "paused"); }));
  // Gives a job that failed to stop the time to send more lines. The pause must be announced once
  // and stay the last word.
  std::this_thread::sleep_for(300ms);
  auto held = lines();
  EXPECT_EQ(std::count_if(held.begin(), held.end(), [](auto& l) { return l.starts_with("paused"); }), 1);
  EXPECT_TRUE(held.back().starts_with("paused")) << held.back();

  const auto released = std::chrono::steady_clock::now();
  call("stems_pause", R"({"deck":0,"paused":false})");
  ASSERT_TRUE(wait_for([&] { return lines().size() > held.size(); }));
  // The held job has to notice the release quickly: its next event is due within 150 ms, far
  // sooner than the once-a-second beat.
  EXPECT_LE(std::chrono::steady_clock::now() - released, 150ms);
  EXPECT_TRUE(lines()[held.size()].starts_with("working")) << lines()[held.size()];

  call("stems_pause", R"({"deck":0,"paused":true})");
  ASSERT_TRUE(wait_for([&] { return lines().back().starts_with("paused"); }));
  const size_t before = lines().size();
  call("stems_cancel", R"({"deck":0})");
  // The cancel also lifts the pause, so the job wakes up. Half a second, over three times the
  // limit checked above, leaves it room to send a line it should not.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(lines().size(), before);
  // The song is still on the deck, so stem_dir() names the folder this job would have filled.
  EXPECT_FALSE(fs::exists(stem_dir()));
  EXPECT_TRUE(drain().empty());
}

TEST_F(Stems, ASecondSeparationStopsTheFirstSilently) {
  install("stems-time");
  load(0, song("long.wav", 40.0));
  call("stems_pause", R"({"deck":0,"paused":true})");
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"first"})"), "null");
  // Starting a separation lifts the deck's pause, as the second job shows by finishing without a
  // release. The pause set before the start is gone by now and has to be set again.
  call("stems_pause", R"({"deck":0,"paused":true})");
  ASSERT_TRUE(wait_for([&] { return has("first", "paused"); }));
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"second"})"), "null");
  EXPECT_EQ(finished("second").back(), "ready 1.0");
  auto first = lines("first");
  // The replaced job sends neither "ready" nor "failed", so its last line stays the pause it was
  // held in.
  EXPECT_TRUE(first.back().starts_with("paused")) << first.back();
  // A single command: only the second job put stems on the deck.
  EXPECT_EQ(drain(), (std::vector<std::string>{"stems"}));
}

TEST_F(Stems, AnotherSongOnTheDeckKeepsTheFilesButGetsNoStems) {
  install("stems-time");
  load(0, song("long.wav", 20.0));
  call("stems_pause", R"({"deck":0,"paused":true})");
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  call("stems_pause", R"({"deck":0,"paused":true})");
  ASSERT_TRUE(wait_for([&] { return has("t1", "paused"); }));
  // Taken before the next load, after which stem_dir() would name the other song's folder.
  const fs::path first_dir = stem_dir();
  load(0, song("other.wav", 3.0));
  call("stems_pause", R"({"deck":0,"paused":false})");
  // No "ready" will come for this job, so the library record is the sign that it has finished its
  // files.
  ASSERT_TRUE(wait_for([&] { return library::stems_dir_by_track(*app.library->library, "t1").has_value(); }));
  // Leaves time for a late "ready" or a late command to the mixer, which the checks below would
  // then catch.
  std::this_thread::sleep_for(300ms);
  // The files belong to the song and not to the deck, so they are kept although the deck has moved
  // on.
  EXPECT_TRUE(fs::exists(first_dir / "other.wav"));
  EXPECT_FALSE(has("t1", "ready"));
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(app.audio->loaded_stems.lock()->get()[0].has_value());
}

TEST_F(Stems, ACancelDuringTheLastSegmentSendsNoReady) {
  install("stems-time");
  load(0, song("short.wav", 5.0));
  // The one segment's model run waits on the session's lock held here.
  auto session = stems::stems_session([] { return models::build_resource_dir(); }, model_path());
  ASSERT_TRUE(session.ok()) << session.error();
  // Sessions are shared by the whole process, so the job gets this same one and cannot run the
  // model until the lock is released.
  std::unique_lock<std::mutex> held((*session)->lock);
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  // This line is sent before the segment runs, so the cancel below lands after the segment was
  // announced and before it has a result.
  ASSERT_TRUE(wait_for([&] { return has("t1", "working 0.0"); }));
  call("stems_cancel", R"({"deck":0})");
  held.unlock();
  // Work that had come this far is still written and recorded, so the test can wait for the
  // record.
  ASSERT_TRUE(wait_for([&] { return library::stems_dir_by_track(*app.library->library, "t1").has_value(); }));
  std::this_thread::sleep_for(300ms);
  // After the cancel even the progress lines for writing the files are left out.
  EXPECT_EQ(steps(), (std::vector<std::string>{"preparing 0.0", "working 0.0"}));
  EXPECT_TRUE(fs::exists(stem_dir() / "vocals.wav"));
  EXPECT_TRUE(drain().empty());
}

TEST_F(Stems, CommandErrors) {
  // Deck 0 has a song and deck 1 has none, so "no song on this deck" and "no such deck" are told
  // apart. No model is installed: the stems_separate cases must be refused before a job starts.
  load(0, song("song.wav", 1.0));
  struct Case {
    const char* command;
    const char* payload;
    const char* answer;
  } cases[] = {
      {"stems_separate", R"({"deck":2,"model":"htdemucs"})", "no such deck"},
      {"stems_separate", R"({"deck":1,"model":"htdemucs"})", "no song on this deck"},
      {"stems_separate", R"({"deck":0})",
       "invalid args `model` for command `stems_separate`: command stems_separate missing required key model"},
      {"stems_use", R"({"deck":2,"on":true})", "no such deck"},
      {"stems_use", R"({"deck":0,"on":true})", "this song has no stems loaded"},
      {"stems_use", R"({"deck":0,"on":false,"forget":true})", "null"},
      {"stems_export", R"({"track":"t9","dest":"/tmp","parts":["vocals"],"title":"x"})",
       "these stems are no longer saved"},
      {"stems_cancel", R"({"deck":7})", "null"},
      {"stems_pause", R"({"deck":7,"paused":true})", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, c.payload), c.answer) << c.command << " " << c.payload;
  // Neither the refused calls nor the ones answered with "null" may queue a command or send an
  // event.
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(Stems, ShortOutputsFailOnBothSessions) {
  install("stems-short");
  load(0, song("song.wav", 2.0));
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  // The output holds a quarter of what is needed: 4 * 2752512 = 11010048. The job tries again on
  // the processor when its first session fails, so the same text appears twice, joined by "; on
  // the processor: ".
  const std::string e = "the model output `freq` holds 2752512 values, fewer than the 11010048 it needs";
  EXPECT_EQ(finished().back(), "failed 0.0 " + e + "; on the processor: " + e);
}

TEST_F(Stems, AModelThatFailsWhenRunFailsOnBothSessions) {
  install("stems-broken");
  load(0, song("song.wav", 2.0));
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  const std::string end = finished().back();
  ASSERT_TRUE(end.starts_with("failed 0.0 ")) << end;
  // "failed 0.0 " is 11 characters long, and the joining text searched for next is 20, hence the
  // offsets.
  const std::string text = end.substr(11);
  const size_t join = text.find("; on the processor: ");
  ASSERT_NE(join, std::string::npos) << text;
  EXPECT_FALSE(text.substr(0, join).empty());
  // The wording comes from the failing run, so the two halves are compared with each other and not
  // with a fixed text.
  EXPECT_EQ(text.substr(0, join), text.substr(join + 20));
}

TEST_F(Stems, WithoutTheRuntimeTheTextComesOnce) {
  install("stems-time");
  load(0, song("song.wav", 2.0));
  // Filled by hand because the command offers no way to name another resource folder. The audio
  // state, switches and paths are still the fixture's, so the helpers above keep working.
  stems::StemsEnv env;
  // Points at the desktop without owning it: the empty first argument means nothing is deleted
  // when the last copy goes. The desktop must therefore outlive the job.
  env.events = std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &desktop);
  env.audio = app.audio;
  env.generation = app.switches.stem_job_generation;
  env.paused = app.switches.stem_job_paused;
  env.paths = app.paths;
  env.resource_dir = [this]() -> Result<fs::path> { return dir / "no-runtime"; };
  ASSERT_TRUE(stems::stems_separate(env, 0, std::string("t1"), false).ok());
  const std::string end = finished().back();
  EXPECT_TRUE(end.starts_with("failed 0.0 ONNX Runtime could not be loaded: ")) << end;
  // A library that cannot be loaded stops both attempts for the same reason, so the reason is
  // given once, without the second half seen in the two tests above.
  EXPECT_EQ(end.find("; on the processor: "), std::string::npos) << end;
}

TEST_F(Stems, AGoneSongFileIsFetchedAgainFromItsSource) {
  install("stems-time");
  load(0, song("song.wav", 3.0));
  const fs::path copy = app.audio->song_copies.lock()->get()[0]->path;
  // Removes the deck's own copy, while the file the song was loaded from stays in the test folder
  // and can be fetched again to the same path.
  fs::remove(copy);
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t1"})"), "null");
  EXPECT_EQ(finished().back(), "ready 1.0");
  EXPECT_TRUE(fs::exists(copy));

  // Without a source the job cannot go on.
  fs::remove(copy);
  app.audio->sources.lock()->get()[0].reset();
  clear_events();
  // The first job left finished stems for this song. Asking for the processor keeps them from
  // being reused, so the job really needs the missing file.
  EXPECT_EQ(answer("stems_separate", R"({"deck":0,"model":"htdemucs","track":"t2","processor":true})"), "null");
  EXPECT_EQ(finished("t2").back(), "failed 0.0 the song's file is gone: load it again");
}

TEST_F(Stems, TwoWarmUpsMakeOneSession) {
  EXPECT_EQ(answer("stems_warm", "{}"), "null");  // no model file: nothing
  // A short wait, so that a session made in the background by mistake would show up in the count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stems::stem_sessions_created(), 0u);
  install("stems-time");
  EXPECT_EQ(answer("stems_warm", "{}"), "null");
  // Sent straight after the first, so it can arrive while that session is still being made.
  EXPECT_EQ(answer("stems_warm", "{}"), "null");
  ASSERT_TRUE(wait_for([] { return stems::stem_sessions_created() == 1; }));
  // The count reached 1 above; this wait gives a second session the chance to appear.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(stems::stem_sessions_created(), 1u);
  EXPECT_EQ(stems::stems_device(), "processor");
  EXPECT_TRUE(events().empty());
}

TEST_F(Stems, ExportCopiesUnderReadableNamesAndNeverReplaces) {
  const fs::path stems = app.paths.stems() / "0123456789abcdef.htdemucs";
  fs::create_directories(stems);
  // Each file holds its own name as text, so the content of a copy tells which stem it came from.
  // There is no bass file, which the export with a missing source uses later.
  for (const char* name : {"vocals", "drums", "other"}) std::ofstream(stems / (std::string(name) + ".wav")) << name;
  library::store_stems_dir(*app.library->library, desktop, "t1", stems);
  const fs::path dest = dir / "out";
  fs::create_directories(dest);
  // Five part names give three files. The second vocal copy gets a 2 because the first already has
  // the name, and the characters a file name should not hold are gone from the title: "a/b:c?"
  // becomes "a b c".
  auto r = call("stems_export", R"({"track":"t1","dest":")" + dest.string() +
                                    R"(","parts":["vocals","vocals","Vocals","melody","other"],"title":"a/b:c?"})");
  ASSERT_TRUE(r.first) << r.second.dump();
  EXPECT_EQ(r.second,
            json::Value::array({(dest / "a b c (Vocal).wav").string(), (dest / "a b c (Vocal) 2.wav").string(),
                                (dest / "a b c (Melody).wav").string()}));
  // The stem called "other" is exported under the label Melody, as the content of the copy shows.
  EXPECT_EQ(*read_whole_file(dest / "a b c (Melody).wav"), (Bytes{'o', 't', 'h', 'e', 'r'}));
  {
    std::lock_guard<std::mutex> l(desktop.mu);
    EXPECT_TRUE(desktop.notifications.empty());  // the answer is the list; nothing is shown
  }

  // No copy is a hidden file: the dots a title begins with go, with the
  // white space after them.
  const struct {
    const char* title;
    const char* name;
  } dotted[] = {{"..", " (Drums).wav"}, {". .secret", "secret (Drums).wav"}, {"a.b.", "a.b. (Drums).wav"}};
  // ". .secret" loses a dot, the space and the next dot, which leaves "secret". ".." leaves
  // nothing, so that name starts with the space before the label. In "a.b." the dots are not at
  // the start and stay.
  for (const auto& c : dotted)
    EXPECT_EQ(answer("stems_export", R"({"track":"t1","dest":")" + dest.string() + R"(","parts":["drums"],"title":")" +
                                         c.title + R"("})"),
              json::Value::array({(dest / c.name).string()}).dump())
        << c.title;

  // A missing source stops the export; what was copied before stays.
  EXPECT_EQ(answer("stems_export",
                   R"({"track":"t1","dest":")" + dest.string() + R"(","parts":["drums","bass"],"title":"a/b:c?"})"),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(dest / "a b c (Drums).wav"));
  // A destination that does not exist is not created: the export fails with the same system text
  // as a missing source.
  EXPECT_EQ(answer("stems_export",
                   R"({"track":"t1","dest":")" + (dir / "nowhere").string() + R"(","parts":["vocals"],"title":"x"})"),
            "No such file or directory (os error 2)");
  // The library still has its record for the track, but with the folder gone the answer is the
  // same as for a track that was never saved.
  fs::remove_all(stems);
  EXPECT_EQ(
      answer("stems_export", R"({"track":"t1","dest":")" + dest.string() + R"(","parts":["vocals"],"title":"x"})"),
      "these stems are no longer saved");
}
