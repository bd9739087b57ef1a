#include "control/deck_load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <thread>

#include "control/engine_commands.hpp"
#include "control/song_copy.hpp"
#include "control/tests/fixtures.hpp"
#include "library/commands.hpp"
#include "platform/testing/test_server.hpp"

using namespace morvink;
using namespace morvink::control_testing;
using namespace std::chrono_literals;
using morvink::testing::Reply;
using morvink::testing::TestServer;

namespace {

class DeckLoad : public ::testing::Test {
 protected:
  DeckLoad() {
    dir = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    env.paths = AppPaths{dir / "data", dir / "cache"};
    env.sources.runtime = &runtime;
    env.sources.service_base = server.url();
    auto lib = library::open_library(env.paths);
    EXPECT_TRUE(lib.ok()) << (lib ? "" : lib.error());
    if (lib) env.sources.library = *lib;
  }

  Result<json::Value> load(uint64_t deck, const std::string& source, ChannelPtr ch = nullptr) {
    return deck_load(*state, env, deck, source, std::move(ch));
  }
  audio::TrackRef pending(size_t deck) { return (*state->engine->lock())->pending[deck]; }
  audio::TrackRef loaded(size_t deck) { return state->loaded_tracks.lock()->get()[deck]; }
  std::optional<SongCopy> copy(size_t deck) { return state->song_copies.lock()->get()[deck]; }
  std::optional<std::string> source_slot(size_t deck) { return state->sources.lock()->get()[deck]; }

  // A service song whose body drips in bursts, so a test can act mid-body.
  void serve_dripping(const std::string& path, const std::string& body) {
    server.on(path, [body](const auto&) {
      Reply r = Reply::text(200, body, "audio/mpeg");
      r.burst_bytes = 1024;  // about a second for the test song
      r.burst_gap = 20ms;
      return r;
    });
  }

  std::shared_ptr<AudioState> state = new_audio_state(audio::new_audio_engine());
  Runtime runtime{2, 2};
  TestServer server;
  fs::path dir;
  DeckLoadEnv env;
};

const json::Array& band(const json::Value& result, const char* name) {
  return result.find("peaks")->find(name)->as_array();
}

}  // namespace

TEST_F(DeckLoad, KnownToneFromAFile) {
  const fs::path wav = tone_wav();
  auto r = load(0, "file://" + wav.string());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->is_object());
  ASSERT_EQ(r->members().size(), 2u);
  EXPECT_EQ(r->members()[0].first, "duration");
  EXPECT_EQ(r->members()[1].first, "peaks");
  EXPECT_DOUBLE_EQ(r->find("duration")->as_double(), 10.0);  // 441000 frames at 44100 Hz
  const auto& low = band(*r, "low");
  ASSERT_EQ(low.size(), 1000u);
  EXPECT_EQ(band(*r, "mid").size(), 1000u);
  EXPECT_EQ(band(*r, "high").size(), 1000u);
  // Half scale at 50 Hz: 300 x 0.5 x the 200 Hz pass gain (0.97).
  for (size_t i = 1; i < low.size(); ++i) {
    ASSERT_NEAR(static_cast<double>(low[i].as_u64()), 145.0, 3.0) << i;
    ASSERT_LT(band(*r, "high")[i].as_u64(), 10u) << i;
  }
  // The waveform comes from the decoded floats, before 16 bits.
  auto bytes = read_whole_file(wav);
  auto decoded = audio::decode_file_to_pcm(*bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(r->find("peaks")->dump(), build_waveform_bands(decoded->samples, decoded->rate).to_json().dump());

  // The track waits for "attach", the deck keeps it and the song's copy.
  auto track = pending(0);
  ASSERT_TRUE(track);
  EXPECT_EQ(loaded(0), track);
  EXPECT_FALSE(pending(1));
  EXPECT_EQ(track->rate, 44100u);
  EXPECT_EQ(track->frames(), 441000u);
  EXPECT_FLOAT_EQ(track->scale, 1.0f / 32768.0f);  // never beyond full scale: peak 1.0
  for (size_t i = 0; i < 4000; i += 17)            // q x scale is the song again
    ASSERT_NEAR(track->samples[i] * track->scale, decoded->samples[i], 2.0 / 32768) << i;
  ASSERT_TRUE(copy(0));
  EXPECT_EQ(fs::path(copy(0)->path), env.paths.song_copies() / song_copy_name(*bytes));
  EXPECT_EQ(read_file(copy(0)->path), read_file(wav));
  EXPECT_EQ(source_slot(0), "file://" + wav.string());

  // The same file always gives the same integers.
  auto again = load(1, wav.string());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(pending(1)->samples, track->samples);
  EXPECT_NE(pending(1), track);
}

TEST_F(DeckLoad, FloatFileLouderThanFullScale) {
  auto r = load(1, loud_float_wav().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_DOUBLE_EQ(r->find("duration")->as_double(), 2.0);
  EXPECT_EQ(band(*r, "low").size(), 200u);
  auto t = pending(1);
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->scale, 2.0f / 32768.0f, 1e-8);
  auto [lo, hi] = std::minmax_element(t->samples.begin(), t->samples.end());
  EXPECT_GE(*hi, 32766);
  EXPECT_LE(*lo, -32766);
}

TEST_F(DeckLoad, FailuresAndWhatTheyLeave) {
  // A deck other than 0 or 1 changes nothing at all.
  EXPECT_EQ(load(2, tone_wav().string()).error(), "no such deck");
  EXPECT_EQ(state->load_generation[0].load() + state->load_generation[1].load(), 0u);

  // A good song on deck 0 first; failures afterwards must not disturb it.
  ASSERT_TRUE(load(0, tone_wav().string()).ok());
  auto good = pending(0);
  auto good_copy = copy(0);
  auto good_source = source_slot(0);
  auto mp3 = song_mp3();
  server.serve("/api/mp3/ok", read_file(mp3));

  write_file(dir / "noise.bin", std::string(4096, '\x5a'));
  auto empty_wav = audio_file("empty.wav", "-f lavfi -i 'aevalsrc=0:s=44100:d=0' -c:a pcm_s16le");
  struct Case {
    std::string source;
    std::string expect_prefix;
  };
  const Case cases[] = {
      {"local-track:local:ffffffffffffffffffff", "this song is no longer in your folders"},
      {"local-track:", "this song is no longer in your folders"},
      {"/api/mp3/missing", "audio 404 Not Found"},
      {(dir / "absent.mp3").string(), "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {(dir / "noise.bin").string(), "unsupported file: "},
      {empty_wav.string(), "no audio decoded"},
  };
  for (const auto& c : cases) {
    auto r = load(0, c.source);
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().substr(0, c.expect_prefix.size()), c.expect_prefix) << c.source << ": " << r.error();
    // The deck still names and holds the song it plays.
    EXPECT_EQ(pending(0), good) << c.source;
    EXPECT_EQ(loaded(0), good) << c.source;
    EXPECT_EQ(copy(0)->path, good_copy->path) << c.source;
    EXPECT_EQ(source_slot(0), good_source) << c.source;
  }

  // A poisoned engine lock is reported and installs nothing.
  state->engine->set_poisoned(true);
  EXPECT_EQ(load(0, "/api/mp3/ok").error(), "poisoned lock: another task failed inside");
  state->engine->set_poisoned(false);
  EXPECT_EQ(pending(0), good);
  EXPECT_EQ(source_slot(0), good_source);
}

TEST_F(DeckLoad, LibraryTrackAndServiceSongWithProgress) {
  auto dropped = library::library_drop(*env.sources.library, {tone_wav().string()});
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  const std::string id = dropped->find("tracks")->as_array().at(0).find("id")->as_string();
  auto r = load(0, "local-track:" + id);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_DOUBLE_EQ(r->find("duration")->as_double(), 10.0);

  // A service song, and its progress on the call's channel.
  const std::string body = read_file(song_mp3());
  server.serve("/api/mp3/42", body);
  auto ch = std::make_shared<RecordingChannel>();
  auto s = load(1, "/api/mp3/42?q=1", ch);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_NEAR(s->find("duration")->as_double(), 3.0, 0.06);
  EXPECT_EQ(server.requests_for("/api/mp3/42").at(0).query, "q=1");
  auto sent = ch->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_LE(sent.size(), 25u);
  for (const auto& v : sent) {
    ASSERT_TRUE(v.is_float()) << v.dump();
    // Written as the 32-bit number it is: the shortest text of that float.
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.as_double())).ptr;
    std::string shortest(buf, end);
    if (shortest.find('.') == std::string::npos) shortest += ".0";
    EXPECT_EQ(v.dump(), shortest);
  }
  EXPECT_GT(sent.front().as_double(), 0.04);
  EXPECT_NEAR(sent.back().as_double(), 1.0, 0.041);
  EXPECT_EQ(source_slot(1), "/api/mp3/42?q=1");
  EXPECT_EQ(read_file(copy(1)->path), body);
}

// A file whose name is not valid UTF-8, from the scan through the listed
// track to the deck: listed with U+FFFD, loaded from its own bytes.
TEST_F(DeckLoad, LibraryTrackWhoseNameIsNotUtf8) {
  const fs::path music = dir / "music";
  fs::create_directories(music);
  fs::copy_file(tone_wav(), music / "bad\xFF\xFEname.wav");
  library::LibraryApp app{env.sources.library, nullptr, env.paths, {}};
  auto added = library::library_add_folder(app, music.string());  // scans on a thread of its own
  ASSERT_TRUE(added.ok()) << added.error();
  json::Value tracks;
  for (int i = 0; i < 1000; ++i) {
    auto listed = library::library_tracks(*env.sources.library, std::nullopt, std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error();
    tracks = *listed;
    if (!tracks.as_array().empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(tracks.as_array().size(), 1u);
  const json::Value& track = tracks.as_array()[0];
  EXPECT_EQ(track.find("path")->as_string(), (music / "bad\xEF\xBF\xBD\xEF\xBF\xBDname.wav").string());
  const std::string id = track.find("id")->as_string();
  auto r = load(0, "local-track:" + id);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_DOUBLE_EQ(r->find("duration")->as_double(), 10.0);
}

TEST_F(DeckLoad, OvertakenLoadsAnswerNullAndLeaveNoTrace) {
  const std::string body = read_file(song_mp3());
  const std::string tone = tone_wav().string();  // made before any load starts
  serve_dripping("/api/mp3/slow", body);

  // The first load drips in; a second load of the same deck overtakes it.
  auto ch = std::make_shared<RecordingChannel>();
  auto first = std::async(std::launch::async, [&] { return load(0, "/api/mp3/slow", ch); });
  for (int i = 0; i < 400 && ch->count() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(ch->count(), 0u);
  auto second = load(0, tone);
  ASSERT_TRUE(second.ok()) << second.error();
  auto overtaken = first.get();
  ASSERT_TRUE(overtaken.ok()) << overtaken.error();
  EXPECT_TRUE(overtaken->is_null());
  auto t = pending(0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rate, 44100u);
  EXPECT_EQ(t->frames(), 441000u);  // the tone, not the song
  EXPECT_EQ(loaded(0), t);
  EXPECT_EQ(source_slot(0), tone);

  // deck_cancel_load while a service song arrives: null at the next chunk
  // and no progress after it.
  auto ch2 = std::make_shared<RecordingChannel>();
  auto cancelled = std::async(std::launch::async, [&] { return load(1, "/api/mp3/slow", ch2); });
  for (int i = 0; i < 400 && ch2->count() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(ch2->count(), 0u);
  state->load_generation[1].fetch_add(1);  // what deck_cancel_load does
  const size_t at_cancel = ch2->count();
  auto c = cancelled.get();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->is_null());
  EXPECT_LE(ch2->count(), at_cancel + 1);  // at most the one report already under way
  EXPECT_FALSE(pending(1));
  EXPECT_FALSE(loaded(1));
  EXPECT_FALSE(copy(1));
  EXPECT_FALSE(source_slot(1));

  // A release during a load: the same.
  auto released = std::async(std::launch::async, [&] { return load(1, "/api/mp3/slow"); });
  std::this_thread::sleep_for(60ms);
  release_audio(*state);
  auto rel = released.get();
  ASSERT_TRUE(rel.ok()) << rel.error();
  EXPECT_TRUE(rel->is_null());
  EXPECT_FALSE(pending(1));
  EXPECT_FALSE(source_slot(1));
}

TEST_F(DeckLoad, ANewSongForgetsTheStemsAndTheUnattachedTrack) {
  ASSERT_TRUE(load(0, tone_wav().string()).ok());
  std::weak_ptr<const audio::TrackBuffer> first = pending(0);
  state->loaded_stems.lock()->get()[0] = LoadedStems{pending(0), {}};
  ASSERT_TRUE(load(0, loud_float_wav().string()).ok());
  EXPECT_FALSE(state->loaded_stems.lock()->get()[0]);
  EXPECT_TRUE(first.expired());  // never attached, so let go of entirely
  EXPECT_EQ(pending(0)->rate, 48000u);
  EXPECT_EQ(source_slot(0), loud_float_wav().string());
}

TEST_F(DeckLoad, ManyLoadsAtOnceLeaveTheLastOneStarted) {
  // Loads of both decks in parallel: each deck ends with exactly one track,
  // that of its newest load, and every other load answers null.
  const std::vector<std::string> songs = {tone_wav().string(), loud_float_wav().string(), khz_wav().string()};
  std::vector<std::future<Result<json::Value>>> running;
  for (int round = 0; round < 6; ++round)
    running.push_back(std::async(std::launch::async, [&, round] { return load(round % 2, songs[round % 3]); }));
  size_t answered = 0;
  for (auto& f : running) {
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.error();
    if (!r->is_null()) ++answered;
  }
  EXPECT_GE(answered, 2u);
  for (size_t deck = 0; deck < 2; ++deck) {
    ASSERT_TRUE(pending(deck));
    EXPECT_EQ(loaded(deck), pending(deck));
    // The slots name the song that waits.
    auto src = source_slot(deck);
    ASSERT_TRUE(src);
    auto bytes = read_whole_file(*src);
    EXPECT_EQ(fs::path(copy(deck)->path).filename(), song_copy_name(*bytes));
    const size_t frames = *src == songs[0] ? 441000 : *src == songs[1] ? 96000 : 192000;
    EXPECT_EQ(pending(deck)->frames(), frames) << *src;
  }
}
