/*
 * Checks how a source address becomes song bytes: a finished download is asked for first, then the
 * address is taken as a service path, a library track, a file URL or a plain path. Env supplies a
 * local server, a fresh folder and an opened library, and the tests compare the bytes or the exact
 * error text. The deck variant adds progress reports and a way to abandon a load. The last test
 * covers the cached song copies, which are named by a hash of their content.
 */
#include "control/sources.hpp"

#include <gtest/gtest.h>

#include "control/song_copy.hpp"
#include "control/tests/fixtures.hpp"
#include "library/commands.hpp"
#include "platform/testing/test_server.hpp"

using namespace morvink;
using namespace morvink::control_testing;
using morvink::testing::Reply;
using morvink::testing::TestServer;

namespace {

// Folds a result into one text. The "ok " in front keeps a body from passing for an error message.
std::string text_of(const Result<Bytes>& r) { return r ? "ok " + std::string(r->begin(), r->end()) : r.error(); }

struct Env {
  TestServer server;
  fs::path dir = fresh_dir("sources");
  std::shared_ptr<library::Library> lib;
  SourceServices services;

  // If the library does not open, the failure is recorded and both pointers stay null. One service
  // route is registered here, so other service addresses answer 404 until a test adds them.
  Env() {
    AppPaths paths{dir / "data", dir / "cache"};
    auto opened = library::open_library(paths);
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
    if (opened) lib = *opened;
    services.library = lib;
    services.service_base = server.url();
    write_file(dir / "a.mp3", "file a");
    write_file(dir / "download.mp3", "downloaded");
    server.on("/api/mp3/7", [](const auto&) { return Reply::text(200, "service song", "audio/mpeg"); });
  }
  // The id under which the library knows `path`.
  std::string track_id(const fs::path& path) {
    // Dropping the file makes the library take it in. The id is read from the first entry of
    // "tracks" in the JSON answer.
    auto dropped = library::library_drop(*lib, {path.string()});
    EXPECT_TRUE(dropped.ok()) << (dropped ? "" : dropped.error());
    return dropped->find("tracks")->as_array().at(0).find("id")->as_string();
  }
};

}  // namespace

TEST(Sources, KindsInOrderWithTheirTexts) {
  Env env;
  const std::string a = (env.dir / "a.mp3").string();
  const std::string id = env.track_id(env.dir / "a.mp3");
  const std::string enoent = "No such file or directory (os error 2)";
  struct Case {
    std::string source;
    std::string expect;
  };
  // A service address needs the full "/api/" prefix, so "/api" and "/ap" are looked up as files.
  // An unknown track id and a missing one give the same text.
  const Case cases[] = {
      {"/api/mp3/7", "ok service song"},
      {"/api/mp3/7?quality=high", "ok service song"},  // the query goes along
      {"/api/missing", "audio 404 Not Found"},
      {"local-track:" + id, "ok file a"},
      {"local-track:local:00000000000000000000", kSongNotInFolders},
      {"local-track:", kSongNotInFolders},
      {"file://" + a, "ok file a"},
      {"FILE://" + a, enoent},  // prefixes are case-sensitive: a plain path
      {a, "ok file a"},
      {"/api", enoent},
      {"/ap", enoent},
      {"", enoent},
      {env.dir.string(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(resolve_source(env.services, c.source)), c.expect) << c.source;
  // Both addresses reach one route, because the query is kept apart from the path. Only the second
  // request carries one.
  auto seen = env.server.requests_for("/api/mp3/7");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].query, "quality=high");
  for (const auto& r : seen) {  // no token, cookie or platform header of ours
    EXPECT_FALSE(r.header("cookie"));
    EXPECT_FALSE(r.header("platform"));
    EXPECT_FALSE(r.header("x-morvink-token"));
  }
  // 599 has no standard reason phrase, so the text ends in a placeholder.
  env.server.on("/api/odd", [](const auto&) { return Reply::text(599, "x"); });
  EXPECT_EQ(text_of(resolve_source(env.services, "/api/odd")), "audio 599 <unknown status code>");
  // Without a library every track id is unknown.
  SourceServices bare = env.services;
  // Changed on a copy. The id was found a moment ago, so only the absent library can explain the
  // failure.
  bare.library = nullptr;
  EXPECT_EQ(text_of(resolve_source(bare, "local-track:" + id)), kSongNotInFolders);
}

TEST(Sources, FinishedDownloadWinsOverEveryOtherKind) {
  Env env;
  std::vector<std::string> asked;
  // Records each question, to show that the hook gets the address unchanged, query included, and
  // once per resolve.
  env.services.finished_download = [&](std::string_view s) -> std::optional<fs::path> {
    asked.emplace_back(s);
    if (s.starts_with("/api/mp3/7")) return env.dir / "download.mp3";
    return std::nullopt;
  };
  EXPECT_EQ(text_of(resolve_source(env.services, "/api/mp3/7?x=1")), "ok downloaded");
  EXPECT_EQ(env.server.count("/api/mp3/7"), 0u);
  // An empty answer from the hook falls through to the service, which has no route for 8.
  EXPECT_EQ(text_of(resolve_source(env.services, "/api/mp3/8")), "audio 404 Not Found");
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/mp3/7?x=1", "/api/mp3/8"}));
  // A download whose file went away is read like any other file.
  env.services.finished_download = [&](std::string_view) { return std::optional<fs::path>(env.dir / "gone"); };
  // The server could still answer this address, but a download that was named is final: there is
  // no second try at the service.
  EXPECT_EQ(text_of(resolve_source(env.services, "/api/mp3/7")), "No such file or directory (os error 2)");
}

TEST(Sources, ServiceBodiesAreBoundedAndFollowed) {
  Env env;
  // Large enough to arrive in several pieces, so progress can be reported more than once.
  const std::string body(200000, 'x');
  env.server.on("/api/big", [&](const auto&) { return Reply::text(200, body); });
  env.server.on("/api/chunked", [&](const auto&) {
    Reply r = Reply::text(200, body);
    r.framing = morvink::testing::Framing::Chunked;
    return r;
  });
  env.server.on("/api/lying", [](const auto&) {
    Reply r = Reply::text(200, "tiny");
    // Declares one byte over the limit but sends four, so the refusal must come from the declared
    // length and not from counting the body.
    r.headers.emplace_back("Content-Length", std::to_string(kMaxSongBytes + 1));
    r.stop_after = 4;
    return r;
  });
  env.server.on("/api/cut", [&](const auto&) {
    Reply r = Reply::text(200, body);
    r.stop_after = 1000;
    return r;
  });

  std::vector<float> progress;
  // The first member asks whether the load is still wanted, and null means it is never abandoned.
  // The second receives the progress as a fraction.
  SourceWatch watch{nullptr, [&](float f) { progress.push_back(f); }};
  auto big = resolve_deck_source(env.services, "/api/big", watch);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ((*big)->size(), body.size());
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front(), 0.04f);
  // Steps above 0.04 fit fewer than 25 times between 0 and 1, however the body is split. A last
  // rest of up to 0.04 may go unreported, so the final value is only held to be above 0.95.
  EXPECT_LE(progress.size(), 25u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i] - progress[i - 1], 0.04f);
  EXPECT_GT(progress.back(), 0.95f);

  progress.clear();
  auto chunked = resolve_deck_source(env.services, "/api/chunked", watch);
  ASSERT_TRUE(chunked.ok()) << chunked.error();
  EXPECT_EQ((*chunked)->size(), body.size());
  EXPECT_TRUE(progress.empty());  // no declared length, no progress

  EXPECT_EQ(text_of(resolve_source(env.services, "/api/lying")),
            "the answer is larger than " + std::to_string(kMaxSongBytes) + " bytes");
  auto cut = resolve_source(env.services, "/api/cut");
  ASSERT_FALSE(cut.ok());
  EXPECT_FALSE(cut.error().empty());

  // Abandoned at the first chunk that arrives after the deck moved on.
  env.server.on("/api/drip", [&](const auto&) {
    Reply r = Reply::text(200, body);
    // 200000 bytes in bursts of 16384 take 13 bursts, so the load is still under way when the
    // second question comes.
    r.burst_bytes = 16384;
    r.burst_gap = std::chrono::milliseconds(5);
    return r;
  });
  int asked = 0;
  // Answers true once and false from the second call on. The count of 2 at the end shows that
  // nothing is asked after the first false.
  SourceWatch stale{[&] { return ++asked < 2; }, nullptr};
  auto dropped = resolve_deck_source(env.services, "/api/drip", stale);
  // Giving up is not an error: the result is ok but holds no bytes.
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_FALSE(dropped->has_value());
  EXPECT_EQ(asked, 2);
}

TEST(SongCopy, NamedByTheSongsBytesAndWrittenOnce) {
  // SipHash-1-3, keys 0, over (length, prefix length, prefix).
  std::vector<uint8_t> patterned(70000);
  // 70000 bytes reach past the first 65536, which leaves a tail that the name does not depend on.
  for (size_t i = 0; i < patterned.size(); ++i) patterned[i] = static_cast<uint8_t>((i * 7) % 251);
  const std::string abc = "abc";
  EXPECT_EQ(song_copy_name({}), "76be999e3e25b2a0.audio");
  EXPECT_EQ(song_copy_name({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}), "1fb931da326f564f.audio");
  EXPECT_EQ(song_copy_name(patterned), "0c51887006fad1bf.audio");
  // Only the first 64 KiB and the length count.
  auto tail_changed = patterned;
  // The last byte has index 69999, outside the hashed prefix, so the name stays. One more byte
  // changes the length and with it the name.
  tail_changed.back() ^= 1;
  EXPECT_EQ(song_copy_name(tail_changed), song_copy_name(patterned));
  auto longer = patterned;
  longer.push_back(0);
  EXPECT_NE(song_copy_name(longer), song_copy_name(patterned));

  fs::path dir = fresh_dir("copies");
  AppPaths paths{dir / "data", dir / "cache"};
  auto first = cache_deck_audio(paths, patterned);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, paths.song_copies() / "0c51887006fad1bf.audio");
  EXPECT_EQ(read_file(*first).size(), patterned.size());
  auto when = fs::last_write_time(*first);
  // The bytes differ in the tail but the name is equal, so the existing file is answered as it
  // stands. The unchanged write time and the single directory entry confirm it.
  EXPECT_EQ(cache_deck_audio(paths, tail_changed), first);  // already there: not written again
  EXPECT_EQ(fs::last_write_time(*first), when);
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.song_copies()), fs::directory_iterator()), 1);

  EXPECT_FALSE(cache_deck_audio(AppPaths{}, patterned));
  // A plain file stands where the cache folder should be, so no folder can be made under it. The
  // failure comes back as an empty result.
  write_file(dir / "blocker", "a file where the folder should be");
  EXPECT_FALSE(cache_deck_audio(AppPaths{dir / "data", dir / "blocker"}, patterned));
}
