// Track analysis through the command table, with a real SQLite library and
// the tiny models of scripts/make_test_model.py in the models folder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "analysis/testing/fixtures.hpp"
#include "app/dispatch.hpp"
#include "app/tests/test_desktop.hpp"
#include "library/commands.hpp"
#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::app;
using namespace std::chrono_literals;

namespace {

class Analysis : public ::testing::Test {
 protected:
  Analysis() : runtime(2, 2) {
    app.desktop = &desktop;
    app.runtime = &runtime;
    app.paths.data = dir / "data";
    app.paths.cache = dir / "cache";
    EXPECT_TRUE(test::open_test_library(app, desktop));
    EXPECT_TRUE(analysis::testing::install_models(app.paths.models()));
  }

  // Ends a pause that a test may have left on, for instance after a failed assertion, before the
  // members are torn down.
  ~Analysis() override { app.switches.analysis_paused.store(false); }

  // The first value tells whether the command succeeded; the second is its result, or the error
  // text as a JSON string.
  std::pair<bool, json::Value> call(const std::string& name, const std::string& payload) {
    return test::call_command(app, name, payload);
  }

  // A click track of `seconds` added to the library; its track id.
  std::string add_song(const std::string& name, double seconds) {
    // The click track is written as a real WAV file and dropped into the library, which assigns
    // the id. Tests then name the song to the queue as "local-track:" followed by that id.
    const auto path = dir / name;
    analysis::testing::write_wav(path, analysis::testing::click_track(seconds), 44100);
    auto r = library::library_drop(*app.library->library, {path.string()});
    EXPECT_TRUE(r.ok());
    return r->find("tracks")->as_array().at(0).find("id")->as_string();
  }

  // "status progress" of every analysis event of `id` and each
  // "library-known", in order.
  std::vector<std::string> events_of(const std::string& id) {
    // Events arrive from the worker while the test polls, so the list is read under the desktop's
    // lock and returned as a copy.
    std::lock_guard<std::mutex> l(desktop.mu);
    std::vector<std::string> out;
    for (const auto& [name, payload] : desktop.events) {
      // This event names no song here, so it enters the list of whatever id is asked for, even
      // when another song caused it.
      if (name == "library-known") out.push_back("library-known");
      if (name != "analysis" || payload.find("id")->as_string() != id) continue;
      std::string line = payload.find("status")->as_string() + " " + payload.find("progress")->dump();
      // A failure carries its reason as a message, which gives lines such as "failed 0.0 no way to
      // reach this song".
      if (const json::Value* m = payload.find("message"); m && m->is_string()) line += " " + m->as_string();
      out.push_back(line);
    }
    return out;
  }

  // Waits until `id` has ended ("done" or "failed"); its events.
  std::vector<std::string> finished(const std::string& id) {
    // Looks every 10 ms at the last line alone. After 120 s it records a failure and returns what
    // has arrived, so a stuck worker does not hang the test.
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      auto ev = events_of(id);
      if (!ev.empty() && (ev.back().starts_with("done") || ev.back().starts_with("failed"))) return ev;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no end for " << id;
    return events_of(id);
  }

  // Success gives the text "null", the JSON result, and failure the error text, so one comparison
  // checks both. The id and source are pasted into the JSON unescaped and must contain no quotes
  // or backslashes.
  std::string queue(const std::string& id, const std::string& source) {
    auto r = call("analysis_queue", R"({"items":[{"id":")" + id + R"(","source":")" + source + R"("}]})");
    return r.first ? r.second.dump() : r.second.as_string();
  }

  // app keeps pointers to desktop and runtime. Being declared last, it is destroyed first, while
  // both still exist.
  test::RecordingDesktop desktop;
  morvink::testing::TempDir dir;
  Runtime runtime;
  AppHandle app;
};

// Drops the lines that other songs may have caused, leaving the course of the one song.
std::vector<std::string> only_analysis(std::vector<std::string> ev) {
  std::erase(ev, "library-known");
  return ev;
}

}  // namespace

TEST_F(Analysis, ClickTrackGoesThroughEveryStageIntoTheLibrary) {
  const std::string id = add_song("clicks.wav", 30.0);
  EXPECT_EQ(queue(id, "local-track:" + id), "null");
  // The exact order matters: library-known comes before "done", so a listener that sees the end
  // can already read the stored record, as the next call does.
  EXPECT_EQ(finished(id),
            (std::vector<std::string>{"waiting 0.0", "working 0.02", "working 0.1", "working 0.25", "working 0.85",
                                      "working 0.9", "working 0.95", "library-known", "done 1.0"}));
  auto stored = call("library_analysis", R"({"ids":[")" + id + R"("]})");
  ASSERT_TRUE(stored.first) << stored.second.dump();
  const json::Value* record = stored.second.find(id);
  ASSERT_NE(record, nullptr) << stored.second.dump();
  const std::string text = record->dump();
  // The comparisons on the text check the order of the keys, which a lookup by name would not
  // show.
  EXPECT_TRUE(text.starts_with(R"({"audioEndMs":)")) << text;
  EXPECT_TRUE(text.ends_with("]}")) << text;
  EXPECT_NE(text.find(R"(,"vocalRegions":[)"), std::string::npos);
  EXPECT_TRUE(record->find("features")->dump().starts_with(R"({"analysisVersion":2,"audioHash":")" + id + "\""));
  EXPECT_EQ(*record->find("features")->find("bpm"), json::Value(120.0));
  EXPECT_EQ(*record->find("features")->find("keyPitchClass"), json::Value(0));
  EXPECT_EQ(*record->find("features")->find("keyMode"), json::Value("minor"));
  // At 120 beats a minute the beats lie 60000 / 120 = 500 ms apart. Thirty seconds hold about 60
  // of them; the lower bound of 50 leaves room at the ends. The 15 downbeats are one for every
  // four beats.
  const auto& beats = record->find("beatsMs")->as_array();
  ASSERT_GE(beats.size(), 50u);
  for (size_t i = 1; i < beats.size(); ++i) EXPECT_EQ(beats[i].as_i64() - beats[i - 1].as_i64(), 500) << i;
  EXPECT_EQ(record->find("downbeatsMs")->as_array().size(), 15u);
  EXPECT_EQ(record->find("durationMs")->as_i64(), 30000);
}

// An item may be an object or an [id, source] array. In the last case a good item stands before
// the bad one, and still no event is sent: the arguments are decoded completely before anything is
// queued.
TEST_F(Analysis, BadItemsRejectTheWholeCall) {
  const std::string prefix = "invalid args `items` for command `analysis_queue`: ";
  struct Case {
    const char* items;
    std::string error;
  } cases[] = {
      {R"([["a","b","c"]])", "invalid length 3, expected fewer elements in array"},
      {R"([["a"]])", "invalid length 1, expected struct Item with 2 elements"},
      {R"([{"id":"a","id":"b","source":"c"}])", "duplicate field `id`"},
      {R"([{"id":"a","source":"b"},5])", "invalid type: integer `5`, expected struct Item"},
  };
  for (const Case& c : cases) {
    auto r = call("analysis_queue", std::string(R"({"items":)") + c.items + "}");
    EXPECT_FALSE(r.first) << c.items;
    EXPECT_EQ(r.second, json::Value(prefix + c.error)) << c.items;
  }
  std::lock_guard<std::mutex> l(desktop.mu);
  EXPECT_TRUE(desktop.events.empty());
}

TEST_F(Analysis, FailuresEndTheSongAndTheQueueGoesOn) {
  const std::string good = add_song("good.wav", 12.0);
  auto r = call("analysis_queue", R"({"items":[["gone","local-track:nothing-here"],["file","file:///)" +
                                      (dir / "good.wav").string() + R"("],["nowhere","somewhere/x.mp3"],[")" + good +
                                      R"(","local-track:)" + good + R"("]]})");
  ASSERT_TRUE(r.first) << r.second.dump();
  EXPECT_EQ(finished("gone"), (std::vector<std::string>{"waiting 0.0", "working 0.02",
                                                        "failed 0.0 this song is no longer in your folders"}));
  EXPECT_EQ(finished("file"),
            (std::vector<std::string>{"waiting 0.0", "working 0.02", "failed 0.0 no way to reach this song"}));
  EXPECT_EQ(only_analysis(finished("nowhere")).back(), "failed 0.0 no way to reach this song");
  EXPECT_EQ(only_analysis(finished(good)).back(), "done 1.0");
}

TEST_F(Analysis, RepeatedIdsWaitOnceAndAPauseHoldsTheWorker) {
  const std::string id = add_song("song.wav", 11.0);
  // The pause must come before the queue call, or the worker could start the song before the
  // repeats arrive.
  EXPECT_EQ(call("analysis_pause", R"({"paused":true})").second, json::Value(true));
  const std::string src = "local-track:" + id;
  auto r =
      call("analysis_queue", R"({"items":[[")" + id + R"(",")" + src + R"("],[")" + id + R"(",")" + src + R"("]]})");
  ASSERT_TRUE(r.first);
  EXPECT_EQ(queue(id, src), "null");  // still waiting: dropped
  // Gives a worker that ignored the pause the time to report "working 0.02".
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events_of(id), (std::vector<std::string>{"waiting 0.0"}));
  const auto released = std::chrono::steady_clock::now();
  EXPECT_EQ(call("analysis_pause", R"({"paused":false})").second, json::Value(false));
  while (events_of(id).size() < 2 && std::chrono::steady_clock::now() - released < 2s) std::this_thread::sleep_for(5ms);
  // The worker takes the song up as soon as the pause ends, not at some
  // later poll (a loaded machine may take a few hundred ms to get there).
  EXPECT_LE(std::chrono::steady_clock::now() - released, 1500ms);
  EXPECT_EQ(only_analysis(finished(id)).back(), "done 1.0");
  // One run gives eight lines: one waiting, six working and one done. A repeat that got through
  // would add more.
  EXPECT_EQ(only_analysis(events_of(id)).size(), 8u);  // one analysis
}

TEST_F(Analysis, APauseInTheBeatStageHoldsAt085) {
  const std::string id = add_song("song.wav", 11.0);
  EXPECT_EQ(queue(id, "local-track:" + id), "null");
  // Pause as soon as the beat stage has begun.
  while (events_of(id).size() < 4) std::this_thread::sleep_for(1ms);
  // The fourth line is "working 0.25", so the pause falls inside the beat stage. That stage still
  // runs to its end and reports 0.85; the worker holds there, before 0.9.
  call("analysis_pause", R"({"paused":true})");
  std::this_thread::sleep_for(200ms);
  for (auto until = std::chrono::steady_clock::now() + 30s;
       events_of(id).back() != "working 0.85" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  // Half a second with no further line shows that the worker is held and not merely slow to
  // report.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events_of(id).back(), "working 0.85");
  call("analysis_pause", R"({"paused":false})");
  EXPECT_EQ(only_analysis(finished(id)).back(), "done 1.0");
}

TEST_F(Analysis, ARecordTheLibraryRefusesFailsAndKeepsTheOldOne) {
  const std::string id = add_song("song.wav", 11.0);
  {
    // The lock is released at the end of this block; kept any longer, it would shut the worker out
    // of the database.
    auto g = app.library->library->conn.lock();
    ASSERT_TRUE(g.ok());
    // The old record has to go in before the trigger exists, since the trigger aborts every later
    // insert into this table.
    ASSERT_TRUE((*g)->execute("INSERT INTO analysis VALUES (?1, '{\"old\":1}', 2, 0)", id).ok());
    ASSERT_TRUE((*g)->execute_batch("CREATE TRIGGER keep BEFORE INSERT ON analysis "
                                    "BEGIN SELECT RAISE(ABORT, 'records are frozen'); END;")
                    .ok());
  }
  EXPECT_EQ(queue(id, "local-track:" + id), "null");
  // The text given to RAISE comes through as the song's failure message.
  EXPECT_EQ(only_analysis(finished(id)).back(), "failed 0.0 records are frozen");
  auto stored = call("library_analysis", R"({"ids":[")" + id + R"("]})");
  // The refused write leaves the earlier record as it was.
  EXPECT_EQ(stored.second.find(id)->dump(), R"({"old":1})");
}
