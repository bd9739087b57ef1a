// The loopback media address, asked over real sockets by the platform's HTTP
// client, with the service stand-in behind the song cache.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "service/media_server.hpp"

namespace morvink::service {
namespace {

using testing::ApiFixture;

// Makes bytes that depend on their position, so a slice taken at a wrong offset is likely to
// differ. The i / 251 term shifts the letter cycle: at i = 251 the sum is 1757 + 1, which gives
// 'q' where the plain cycle would give 'p'. The first four bytes are the mark that makes the song
// audio/flac; an n below 4 would still give four bytes.
std::string song_bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  s.replace(0, 4, "fLaC");
  return s;
}

// The media server runs on the same context as the base fixture, so a test can change ctx or look
// into its song cache while requests arrive over the socket. The base is built first, which lets
// the server start from ctx in its initializer.
struct MediaFixture : ApiFixture {
  std::unique_ptr<MediaServer> server = MediaServer::start(ctx).value();
  // Redirects are not followed, so a test sees the status the server itself sent. The stall limit
  // turns a silent server into an error after 5 seconds instead of a hung test.
  http::Client page{http::ClientOptions{.redirect = http::never_follow(), .stall_limit = std::chrono::seconds(5)}};

  // Runs before the members and the base are destroyed, so the server has stopped while the
  // context still exists. One test has already called stop() by then, so a second call must do no
  // harm.
  ~MediaFixture() { server->stop(); }

  // base() already ends in a slash after the secret, so paths are given without a leading one, as
  // in "api/mp3/s".
  Result<http::Response> get(const std::string& path, http::Headers headers = {}, std::string method = "GET") {
    http::Request r;
    r.method = std::move(method);
    r.url = server->base() + path;
    r.headers = std::move(headers);
    return page.send(std::move(r));
  }
  static std::string header(const http::Response& r, std::string_view name) {
    const std::string* v = r.header(name);
    return v ? *v : "<none>";
  }
};

TEST(MediaServer, OnlyTheSecretPathAndTheAllowedOriginsAreServed) {
  MediaFixture fx;
  fx.standin.add_song("s", song_bytes(1000));
  const std::string base = fx.server->base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
  const std::string secret = base.substr(base.find('/', 7) + 1, 64);
  ASSERT_EQ(base, base.substr(0, base.find('/', 7) + 1) + secret + "/");

  std::string wrong = secret;
  // Changes one character whatever it was, so the wrong secret has the right length and differs in
  // a single place.
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  // Drops the secret and the last slash but keeps the slash after the port, so the URLs below can
  // be joined directly.
  const std::string root = base.substr(0, base.size() - secret.size() - 1);
  // No secret, a wrong secret, and the right secret running straight into "api": the slash after
  // the secret is part of what must match.
  for (const std::string& url : {root + "api/mp3/s", root + wrong + "/api/mp3/s", root + secret + "api/mp3/s"}) {
    auto r = fx.page.send(http::Request::get(url));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status(), 404) << url;
    EXPECT_EQ(MediaFixture::header(*r, "access-control-allow-origin"), "<none>");
  }
  // The refusals came before the song cache, so the service was not asked for the song.
  EXPECT_TRUE(fx.standin.requests_for("/api/mp3/s").empty());

  auto foreign = fx.get("api/mp3/s", {{"Origin", "http://example.com"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status(), 403);
  EXPECT_EQ(foreign->read_all().value(), "origin not allowed");
  EXPECT_EQ(MediaFixture::header(*foreign, "access-control-allow-origin"), "<none>");

  auto own = fx.get("api/mp3/s", {{"Origin", "morvink://localhost"}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status(), 200);
  // An allowed origin is named back exactly, not answered with "*".
  EXPECT_EQ(MediaFixture::header(*own, "access-control-allow-origin"), "morvink://localhost");
  EXPECT_EQ(own->read_all().value(), song_bytes(1000));
}

// A song from its first bytes, before the service has sent it all; ranges
// to the end, closed ranges, and a start past the end.
TEST(MediaServer, SongsStreamFromTheCacheAsTheyArrive) {
  MediaFixture fx;
  const std::string song = song_bytes(3u << 20);
  fx.standin.add_song("slow", song);
  // The song is 48 bursts of 65536 bytes, 20 ms apart, so it takes about a second to arrive. That
  // leaves time to see the first chunk while the fill is still running.
  fx.standin.set_fault("/api/mp3/slow", {.burst_bytes = 65536, .burst_gap = std::chrono::milliseconds(20)});
  auto whole = fx.get("api/mp3/slow");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status(), 200);
  EXPECT_EQ(whole->content_length(), song.size());
  EXPECT_EQ(MediaFixture::header(*whole, "content-type"), "audio/flac");
  EXPECT_EQ(MediaFixture::header(*whole, "accept-ranges"), "bytes");
  EXPECT_EQ(MediaFixture::header(*whole, "content-range"), "<none>");
  auto first = whole->next_chunk();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->empty());
  EXPECT_FALSE(fx.ctx->songs->get("/api/mp3/slow")->complete.load());  // it plays long before the song is in
  // next_chunk has taken these bytes out of the stream and read_all returns the rest, so the two
  // are joined in this order to give the song.
  std::string got(*first);
  got += whole->read_all().value();
  EXPECT_EQ(got, song);
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/slow").size(), 1u);  // one fill serves it all

  // The song is 3145728 bytes long, so its last position is 3145727. An end of 9999999 is clamped
  // to that, leaving 3145727 - 3145720 + 1 = 8 bytes. A start of 3145728 is already past the end
  // and gives 416 with an empty body. "bytes=0-" covers the whole song but is still a 206.
  struct Case {
    const char* range;
    int status;
    std::string content_range;
    size_t from, length;
  } cases[] = {
      {"bytes=1000-", 206, "bytes 1000-3145727/3145728", 1000, song.size() - 1000},
      {"bytes=0-", 206, "bytes 0-3145727/3145728", 0, song.size()},
      {"bytes=10-19", 206, "bytes 10-19/3145728", 10, 10},
      {"bytes=3145720-9999999", 206, "bytes 3145720-3145727/3145728", 3145720, 8},
      {"bytes=3145728-", 416, "bytes */3145728", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = fx.get("api/mp3/slow", {{"Range", c.range}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status(), c.status);
    EXPECT_EQ(MediaFixture::header(*r, "content-range"), c.content_range);
    EXPECT_EQ(r->read_all().value(), song.substr(c.from, c.length));
  }
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/slow").size(), 1u);
}

// A seek far past what the fill holds is served straight from the service
// from that point on, to the song's end.
TEST(MediaServer, AFarStartComesStraightFromTheService) {
  MediaFixture fx;
  const std::string song = song_bytes(6u << 20);
  fx.standin.add_song("far", song);
  // At 32768 bytes every 50 ms the fill needs 96 bursts, nearly 5 seconds, to reach the 3 MiB
  // start asked for below, and twice that to finish.
  fx.standin.set_fault("/api/mp3/far", {.burst_bytes = 32768, .burst_gap = std::chrono::milliseconds(50)});
  auto head = fx.get("api/mp3/far", {{"Range", "bytes=0-99"}});  // the fill starts, and the length is known
  ASSERT_TRUE(head);
  ASSERT_EQ(head->read_all().value(), song.substr(0, 100));
  fx.standin.clear_fault("/api/mp3/far");  // the direct answer comes at full speed, the fill stays slow
  const size_t from = 3u << 20;
  auto r = fx.get("api/mp3/far", {{"Range", "bytes=" + std::to_string(from) + "-"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status(), 206);
  EXPECT_EQ(
      MediaFixture::header(*r, "content-range"),
      "bytes " + std::to_string(from) + "-" + std::to_string(song.size() - 1) + "/" + std::to_string(song.size()));
  EXPECT_EQ(r->read_all().value(), song.substr(from));
  // The log also holds the request of the fill, so the direct one is recognised by its range,
  // passed on open-ended as the page asked for it. No logged request may carry a cookie.
  bool direct = false;
  for (const auto& q : fx.standin.requests_for("/api/mp3/far")) {
    EXPECT_FALSE(q.header("cookie"));
    direct = direct || q.header("range") == "bytes=" + std::to_string(from) + "-";
  }
  EXPECT_TRUE(direct);
  // The fill is still under way after the tail has been read in full, so that tail cannot have
  // come from the cache.
  EXPECT_FALSE(fx.ctx->songs->get("/api/mp3/far")->complete.load());
  fx.ctx->songs->clear();  // the slow fill stops at its next chunk
}

// A finished download streams from its file; every other request gets the
// scheme's own answer.
TEST(MediaServer, DownloadsStreamFromDiskAndOtherPathsGoTheSchemesWay) {
  MediaFixture fx;
  const std::string song = song_bytes(700000);
  const auto file = fx.dir.path() / "done.mp3";
  std::ofstream(file, std::ios::binary) << song;
  // Stands in for the download list: one path maps to the file, and nullopt sends the others on to
  // the usual handling. It is asked with the leading slash and without the secret.
  fx.ctx->downloads.finished_file = [&](std::string_view path) -> std::optional<std::filesystem::path> {
    if (path == "/api/mp3/done") return file;
    return std::nullopt;
  };
  auto whole = fx.get("api/mp3/done");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status(), 200);
  // The file is named done.mp3, but its first bytes decide the type.
  EXPECT_EQ(MediaFixture::header(*whole, "content-type"), "audio/flac");
  EXPECT_EQ(whole->read_all().value(), song);
  auto part = fx.get("api/mp3/done", {{"Range", "bytes=600000-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status(), 206);
  EXPECT_EQ(MediaFixture::header(*part, "content-range"), "bytes 600000-699999/700000");
  EXPECT_EQ(part->read_all().value(), song.substr(600000));
  EXPECT_TRUE(fx.standin.requests_for("/api/mp3/done").empty());

  auto art = fx.get("api/local-art/nothing");
  ASSERT_TRUE(art);
  EXPECT_EQ(art->status(), 404);
  EXPECT_EQ(art->read_all().value(), "no picture");
  // This answer is the scheme's own, and its "*" is passed through for a request without an
  // Origin.
  EXPECT_EQ(MediaFixture::header(*art, "access-control-allow-origin"), "*");
  fx.standin.add_song("h", song_bytes(50));
  auto head = fx.get("api/mp3/h", {}, "HEAD");  // not a stream: forwarded, as on the scheme
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status(), 200);
  // Asserted, not just expected, because the next line indexes the first entry.
  ASSERT_EQ(fx.standin.requests_for("/api/mp3/h").size(), 1u);
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/h")[0].method, "HEAD");
  // The secret is right here and the path is not under api/. The body tells this 404 apart from
  // others.
  auto outside = fx.get("elsewhere");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status(), 404);
  EXPECT_EQ(outside->read_all().value(), "not an api path");
}

// stop() ends a stream that waits for bytes, and the connections close.
TEST(MediaServer, StopEndsTheStreams) {
  MediaFixture fx;
  fx.standin.add_song("stall", song_bytes(400000));
  // The service sends at most 1000 of the 400000 bytes and then falls silent, so the stream is
  // left waiting.
  fx.standin.set_fault("/api/mp3/stall", {.stall = true, .cut_after = 1000});
  auto r = fx.get("api/mp3/stall");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(fx.server->connections(), 1u);
  // stop() has to come from another thread because read_all blocks this one. The 200 ms give
  // read_all time to be waiting when it comes.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fx.server->stop();
  });
  const auto before = std::chrono::steady_clock::now();
  auto body = r->read_all();
  // Joined before the checks, since destroying a thread that is still joinable ends the process.
  stopper.join();
  EXPECT_FALSE(body);  // ended short of its length
  // The bound of 3 seconds is below the page's stall limit of 5, so the client's own timeout
  // cannot pass for the effect of stop().
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  // The count may fall a little after the client sees the end, so it is polled up to a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (fx.server->connections() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fx.server->connections(), 0u);
  EXPECT_FALSE(fx.get("api/mp3/stall"));  // nothing listens any more
}

}  // namespace
}  // namespace morvink::service
