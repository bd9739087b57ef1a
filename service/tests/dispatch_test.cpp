// The request's road through handle_api_request: origins, preflight, the
// order of the routes, the range grammar and the cross-origin headers.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace morvink::service {
namespace {

using testing::ApiFixture;
using testing::header_or;

// OPTIONS is answered locally whatever the path, so it shows the origin rule alone. A request
// without an origin gets "*", an accepted origin is echoed, and a refused one gets a bare 403 with
// no cross-origin headers.
TEST(ApiDispatch, OriginsAndCrossOriginHeaders) {
  ApiFixture fx;
  // Origins are matched as whole strings: the same address with a slash at its end is refused, and
  // so is the literal "null" that browsers send for opaque origins.
  struct Case {
    const char* origin;  // nullptr: none
    uint16_t status;
    const char* allow_origin;
  } cases[] = {
      {nullptr, 204, "*"},
      {"http://localhost:1420", 204, "http://localhost:1420"},
      {"morvink://localhost", 204, "morvink://localhost"},
      {"http://localhost:1420/", 403, "<none>"},
      {"https://evil.example", 403, "<none>"},
      {"null", 403, "<none>"},
  };
  for (const auto& c : cases) {
    ApiHeaders h;
    if (c.origin) h.emplace_back("Origin", c.origin);
    const ApiAnswer a = fx.ask("OPTIONS", "/anything", h);
    SCOPED_TRACE(c.origin ? c.origin : "no origin");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header_or(a, "access-control-allow-origin"), c.allow_origin);
    if (c.status == 403) {
      EXPECT_EQ(a.body, "origin not allowed");
      EXPECT_TRUE(a.headers.empty());
    } else {
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(header_or(a, "access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      EXPECT_EQ(header_or(a, "access-control-allow-headers"), "authorization, content-type");
      EXPECT_EQ(header_or(a, "access-control-expose-headers"), "content-length, content-range, accept-ranges");
    }
  }
  // When the preflight names the headers it wants, that list is echoed in place of the default
  // one.
  const ApiAnswer asked = fx.ask("OPTIONS", "/api/v3/user/validate",
                                 {{"access-control-request-headers", "x-morvink-token, authorization"}});
  EXPECT_EQ(header_or(asked, "access-control-allow-headers"), "x-morvink-token, authorization");
  EXPECT_TRUE(fx.standin.requests().empty());  // preflights never reach the service
}

// Each local source is set up beside the service, and the service's request log then tells which
// of them answered.
TEST(ApiDispatch, RoutesInOrder) {
  ApiFixture fx;
  // The keys are stored out of order on purpose, so the sorted body below shows that the answer is
  // written anew and not copied from the store.
  fx.store("local:aa", R"({"features":{"bpm":120},"b":1,"a":2})");
  const auto download = fx.dir.path() / "song.mp3";
  {
    std::FILE* f = std::fopen(download.c_str(), "wb");
    std::fputs("ID3 a downloaded song", f);
    std::fclose(f);
  }
  fx.ctx->downloads.finished_file = [&](std::string_view path) -> std::optional<std::filesystem::path> {
    if (path == "/api/mp3/done") return download;
    return std::nullopt;
  };
  // Differs from the file in text and length (18 bytes against 21), so a body or a content-length
  // gives away its source.
  fx.standin.add_song("done", "the service's copy");

  // Stored analysis for any method, answered here and written sorted.
  for (const char* method : {"GET", "POST"}) {
    // The id is stored as "local:aa"; the query's %3A must be decoded before the lookup.
    const ApiAnswer a = fx.ask(method, "/api/playback/analysis?id=local%3Aaa");
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.body, R"({"tracks":{"local:aa":{"a":2,"b":1,"features":{"bpm":120}}}})");
    EXPECT_EQ(header_or(a, "content-type"), "application/json");
  }
  // Unknown ids go to the service.
  EXPECT_EQ(fx.ask("GET", "/api/playback/analysis?id=svc:1").body, R"({"tracks":{}})");
  // Exactly one: the unknown id was forwarded, and neither of the two stored answers before it
  // was.
  EXPECT_EQ(fx.standin.requests_for("/api/playback/analysis").size(), 1u);

  // A missing picture is answered here and not passed on.
  EXPECT_EQ(fx.ask("GET", "/api/local-art/local%3Anone").body, "no picture");

  // The downloaded file for GET; a HEAD of it goes to the service.
  const ApiAnswer got = fx.ask("GET", "/api/mp3/done");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "ID3 a downloaded song");
  EXPECT_TRUE(fx.standin.requests_for("/api/mp3/done").empty());
  const ApiAnswer head = fx.ask("HEAD", "/api/mp3/done");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header_or(head, "content-length"), "18");  // the service's, for a HEAD
  // The GET before it left no request, so the single one logged must be the HEAD.
  ASSERT_EQ(fx.standin.requests_for("/api/mp3/done").size(), 1u);
  EXPECT_EQ(fx.standin.requests_for("/api/mp3/done")[0].method, "HEAD");

  // "/api" without a slash after it is no API path, nor is a longer word such as "/apix". The 404
  // still carries the cross-origin header, so the page can read it.
  for (const char* path : {"/api", "/", "/apix/y", "/other"}) {
    const ApiAnswer a = fx.ask("GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "not an api path") << path;
    EXPECT_EQ(header_or(a, "access-control-allow-origin"), "*");
  }
}

// The start decides whether a range applies at all; a bad end only leaves it open. So
// "bytes=7-abc" and the list "bytes=7-8,10-12" both mean from 7 to the song's end, while
// "bytes=x-1" and the suffix form "bytes=-500" do not apply.
TEST(ApiDispatch, RangeGrammar) {
  // Twenty nines exceed 64 bits: as an end they count as none, as a start they void the range. The
  // unit is case-sensitive, and a line break voids a value that would otherwise parse.
  struct Case {
    const char* value;
    bool applies;
    uint64_t start;
    std::optional<uint64_t> end;
  } cases[] = {
      {"bytes=0-", true, 0, std::nullopt},
      {"bytes=10-20", true, 10, 20},
      {"bytes=+5-+9", true, 5, 9},
      {"bytes=7-abc", true, 7, std::nullopt},
      {"bytes=7-8,10-12", true, 7, std::nullopt},
      {"bytes=7-99999999999999999999", true, 7, std::nullopt},
      {"Bytes=0-", false},
      {"bytes=-500", false},
      {"bytes=x-1", false},
      {"bytes=5", false},
      {"bytes=99999999999999999999-", false},
      {"bytes=1-2\n", false},
      {"items=0-1", false},
  };
  for (const auto& c : cases) {
    const auto r = parse_song_range(c.value);
    ASSERT_EQ(r.has_value(), c.applies) << c.value;
    // A range that does not apply has no start or end to compare.
    if (!r) continue;
    EXPECT_EQ(r->start, c.start) << c.value;
    EXPECT_EQ(r->end, c.end) << c.value;
  }
}

}  // namespace
}  // namespace morvink::service
