// Song ranges through the song cache against the service stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace morvink::service {
namespace {

using testing::ApiFixture;
using testing::header_or;

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  s.replace(0, 4, "fLaC");
  return s;
}

ApiAnswer ask_range(ApiFixture& fx, const std::string& path, const std::string& range) {
  return fx.ask("GET", path, {{"range", range}});
}

TEST(SongRange, CompleteSongEdges) {
  ApiFixture fx;
  const std::string song = pattern(50);
  fx.standin.add_song("s50", song);
  struct Case {
    const char* range;
    uint16_t status;
    const char* content_range;
    size_t length;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-49/50", 50},   {"bytes=0-", 206, "bytes 0-49/50", 50},
      {"bytes=10-19", 206, "bytes 10-19/50", 10}, {"bytes=50-", 416, "bytes */50", 0},
      {"bytes=70-80", 416, "bytes */50", 0},      {"bytes=20-10", 416, "bytes */50", 0},
  };
  for (const auto& c : cases) {
    const ApiAnswer a = ask_range(fx, "/api/mp3/s50", c.range);
    SCOPED_TRACE(c.range);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header_or(a, "content-range"), c.content_range);
    EXPECT_EQ(a.bytes().size(), c.length);
    if (c.status == 206) {
      EXPECT_EQ(header_or(a, "content-type"), "audio/flac");  // the first answer from 0 decided
    }
    EXPECT_EQ(header_or(a, "access-control-allow-origin"), "*");
  }
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/s50").size(), 1u);
  EXPECT_FALSE(fx.standin.requests_for("/api/mp3/s50")[0].header("range"));
  EXPECT_FALSE(fx.standin.requests_for("/api/mp3/s50")[0].header("cookie"));
}

TEST(SongRange, ConcurrentRequestsShareOneFill) {
  ApiFixture fx;
  const std::string song = pattern(600000);
  fx.standin.add_song("big", song);
  fx.standin.set_fault("/api/mp3/big", {.burst_bytes = 65536, .burst_gap = std::chrono::milliseconds(20)});
  ApiAnswer a, b;
  std::thread t1([&] { a = ask_range(fx, "/api/mp3/big", "bytes=0-"); });
  std::thread t2([&] { b = ask_range(fx, "/api/mp3/big", "bytes=1000-1999"); });
  t1.join();
  t2.join();
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/big").size(), 1u);
  EXPECT_EQ(a.status, 206);
  EXPECT_GE(a.bytes().size(), kReadinessWindow);
  EXPECT_EQ(a.bytes(), song.substr(0, a.bytes().size()));
  EXPECT_EQ(header_or(a, "content-range"), "bytes 0-" + std::to_string(a.bytes().size() - 1) + "/600000");
  EXPECT_EQ(b.bytes(), song.substr(1000, 1000));
}

TEST(SongRange, FarStartIsFetchedDirectly) {
  ApiFixture fx;
  const std::string song = pattern(5194304);
  fx.standin.add_song("far", song);
  // A slow service: the fill holds far less than the start when it is asked.
  fx.standin.set_fault("/api/mp3/far", {.burst_bytes = 262144, .burst_gap = std::chrono::milliseconds(40)});
  const ApiAnswer a = ask_range(fx, "/api/mp3/far", "bytes=1000000-5194303");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.bytes(), song.substr(1000000, 4194304));
  EXPECT_EQ(header_or(a, "content-range"), "bytes 1000000-5194303/5194304");
  auto got = fx.standin.requests_for("/api/mp3/far");
  // The fill and the direct fetch; a third would be the request forwarded
  // after a failed direct fetch.
  std::string seen;
  for (const auto& r : got)
    seen += " [connection " + std::to_string(r.connection) + ", range " + r.header("range").value_or("none") + "]";
  ASSERT_EQ(got.size(), 2u) << "the service saw" << seen;
  const auto& direct = got[0].header("range") ? got[0] : got[1];
  EXPECT_EQ(direct.header("range"), "bytes=1000000-5194303");
  EXPECT_FALSE(direct.header("cookie"));
}

TEST(SongRange, FailuresAndTimeOut) {
  ApiFixture fx;
  fx.standin.add_song("gone", pattern(100));
  fx.standin.set_fault("/api/mp3/gone", {.status = 404});
  EXPECT_EQ(ask_range(fx, "/api/mp3/gone", "bytes=0-").status, 404);
  EXPECT_TRUE(fx.ctx->songs->keys().empty());  // a failed fill leaves the cache

  fx.standin.add_song("cut", pattern(400000));
  fx.standin.set_fault("/api/mp3/cut", {.cut_after = 1000});
  const ApiAnswer cut = ask_range(fx, "/api/mp3/cut", "bytes=0-");
  EXPECT_EQ(cut.status, 502);
  EXPECT_EQ(cut.bytes(), "audio unavailable");

  // Headers, then silence: the wait limit (0.5 s here) ends the request
  // with 504 before the client's stall limit (1 s here) ends the fill; with
  // a longer wait the stall limit ends the fill, and the request, with 502.
  fx.ctx->times.wait_limit = std::chrono::milliseconds(500);
  fx.standin.add_song("stall", pattern(400000));
  fx.standin.set_fault("/api/mp3/stall", {.stall = true, .cut_after = 10});
  const ApiAnswer stalled = ask_range(fx, "/api/mp3/stall", "bytes=0-");
  EXPECT_EQ(stalled.status, 504);
  EXPECT_EQ(stalled.bytes(), "audio unavailable");
  fx.ctx->times.wait_limit = std::chrono::seconds(10);
  fx.standin.add_song("stall2", pattern(400000));
  fx.standin.set_fault("/api/mp3/stall2", {.stall = true, .cut_after = 10});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ask_range(fx, "/api/mp3/stall2", "bytes=0-").status, 502);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(9));
}

TEST(SongRange, EvictionKeepsCreationOrder) {
  ApiFixture fx;
  for (int i = 0; i < 7; ++i) fx.standin.add_song("k" + std::to_string(i), pattern(20));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ask_range(fx, "/api/mp3/k" + std::to_string(i), "bytes=0-").status, 206);
    if (i == 3) ask_range(fx, "/api/mp3/k0", "bytes=0-");  // a hit does not refresh k0
  }
  const auto keys = fx.ctx->songs->keys();
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys.front(), "/api/mp3/k1");
  ask_range(fx, "/api/mp3/k0", "bytes=0-");
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/k0").size(), 2u);
}

TEST(SongRange, UnheldEvictedFillClosesItsConnection) {
  ApiFixture fx;
  fx.standin.add_song("slow", pattern(2000000));
  fx.standin.set_fault("/api/mp3/slow", {.burst_bytes = 16384, .burst_gap = std::chrono::milliseconds(30)});
  auto entry = fx.ctx->songs->get("/api/mp3/slow");
  for (int i = 0; i < 6; ++i) {
    fx.standin.add_song("e" + std::to_string(i), pattern(10));
    fx.ctx->songs->get("/api/mp3/e" + std::to_string(i));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::weak_ptr<MediaCacheEntry> watch = entry;
  entry.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(watch.expired());  // the fill let go of it before the song ended
}

// At exit, a range still waiting for its bytes and the fill behind it let go
// of the context, so the last reference is the caller's and nothing frees
// the context on a pool thread while the process ends.
TEST(SongRange, StopAtExitLetsGoOfTheContext) {
  ApiFixture fx;
  fx.standin.add_song("slow", pattern(2000000));
  fx.standin.set_fault("/api/mp3/slow", {.burst_bytes = 4096, .burst_gap = std::chrono::milliseconds(50)});
  std::atomic<int> answered{0};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> before_stop = token, after_stop;
  api_scheme_handler(fx.ctx, ApiRequest{"GET", "morvink-api://localhost/api/mp3/slow", {{"range", "bytes=0-"}}, ""},
                     [&answered, token = std::move(token)](ApiAnswer) { ++answered; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the range waits on the timer

  EXPECT_TRUE(stop_local_api(*fx.ctx, std::chrono::seconds(5)));
  EXPECT_TRUE(before_stop.expired());  // dropped unanswered
  EXPECT_EQ(fx.ctx.use_count(), 1);
  EXPECT_TRUE(fx.ctx->songs->keys().empty());

  auto late = std::make_shared<int>(0);
  after_stop = late;
  api_scheme_handler(fx.ctx, ApiRequest{"GET", "morvink-api://localhost/api/mp3/slow", {}, ""},
                     [&answered, late = std::move(late)](ApiAnswer) { ++answered; });
  EXPECT_TRUE(after_stop.expired());
  EXPECT_EQ(answered.load(), 0);
  EXPECT_EQ(fx.ctx->executor->threads(), 0u);
}

TEST(SongRange, AnswersShareTheCachedBytesAndOutliveTheirGrowth) {
  // Unknown length: the store starts small and moves as the song grows.
  MediaCacheEntry entry;
  const std::string song = pattern(5u << 20);
  entry.append(std::string_view(song).substr(0, 1000));
  const SharedBytes early = entry.slice(10, 1000);
  for (size_t at = 1000; at < song.size(); at += 65536) entry.append(std::string_view(song).substr(at, 65536));
  EXPECT_EQ(entry.held(), song.size());
  EXPECT_EQ(early.view, std::string_view(song).substr(10, 990));
  EXPECT_EQ(entry.slice(song.size() - 5, song.size() + 99).view, song.substr(song.size() - 5));
  EXPECT_TRUE(entry.slice(7, 3).view.empty());

  // Through the local API: a range is a view of the cache's bytes, and it
  // stays whole after the cache has let go of the song.
  ApiFixture fx;
  fx.standin.add_song("s", song);
  ApiAnswer a = ask_range(fx, "/api/mp3/s", "bytes=0-");
  ASSERT_EQ(a.status, 206);
  EXPECT_TRUE(a.body.empty());
  fx.ctx->songs->clear();
  EXPECT_EQ(a.bytes(), std::string_view(song).substr(0, a.bytes().size()));
  EXPECT_EQ(header_or(a, "content-length"), std::to_string(a.bytes().size()));
}

}  // namespace
}  // namespace morvink::service
