// Forwarding to the service and merging the stored features.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "service/forward.hpp"

namespace morvink::service {
namespace {

using testing::ApiFixture;
using testing::header_or;

TEST(Forwarding, RequestHeaders) {
  ApiFixture fx;
  struct Case {
    const char* token;  // nullptr: no x-morvink-token
    const char* cookie;
  } cases[] = {{"t1", "token=t1"}, {"", "token="}, {"bad\xff", nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    // Without this, requests from earlier passes would still be listed and the check for exactly
    // one request would fail from the second pass on.
    fx.standin.server().clear_requests();
    ApiHeaders h = {{"cookie", "page=1"},
                    {"origin", "http://localhost:1420"},
                    {"referer", "morvink://x"},
                    {"host", "localhost"},
                    {"platform", "web"},
                    {"accept-encoding", "gzip"},
                    {"connection", "keep-alive"},
                    {"te", "trailers"},
                    {"content-length", "99"},
                    {"authorization", "Bearer a"},
                    {"x-twice", "1"},
                    {"x-twice", "2"}};
    if (c.token) h.emplace_back("x-morvink-token", c.token);
    const ApiAnswer a = fx.ask("POST", "/api/v3/user/validate?q=1", h, "{}");
    SCOPED_TRACE(c.token ? c.token : "no token");
    EXPECT_EQ(a.status, c.cookie ? 200 : 401);
    auto got = fx.standin.requests_for("/api/v3/user/validate");
    ASSERT_EQ(got.size(), 1u);
    const auto& r = got[0];
    EXPECT_EQ(r.target, "/api/v3/user/validate?q=1");
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.header("platform"), "desktop");
    EXPECT_EQ(r.header("cookie"), c.cookie ? std::optional<std::string>(c.cookie) : std::nullopt);
    EXPECT_EQ(r.header("authorization"), "Bearer a");
    for (const char* gone : {"origin", "referer", "accept-encoding", "te", "x-morvink-token"})
      EXPECT_FALSE(r.header(gone)) << gone;
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(fx.standin.server().port()));
    // The claimed length of 99 is replaced by that of the body actually sent, the two bytes "{}".
    EXPECT_EQ(r.header("content-length"), "2");
    int twice = 0;
    // Counts over the raw header list, since a lookup by name gives a single value and could not
    // show that both repeats were passed on.
    for (const auto& [name, value] : r.headers) twice += name == "x-twice";
    EXPECT_EQ(twice, 2);
  }
}

TEST(Forwarding, AnswerHeaders) {
  ApiFixture fx;
  fx.standin.add_file("/api/x", "plain body", "text/plain");
  fx.standin.set_fault("/api/x", {.headers = {{"Set-Cookie", "a=1"},
                                              {"Location", "/y"},
                                              {"Content-Encoding", "gzip"},
                                              {"Cache-Control", "max-age=5"},
                                              {"ETag", "\"e\""}}});
  const ApiAnswer a = fx.ask("GET", "/api/x");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "plain body");
  EXPECT_EQ(header_or(a, "cache-control"), "max-age=5");
  // The length matches "plain body", which is ten bytes.
  EXPECT_EQ(header_or(a, "content-length"), "10");
  for (const char* gone : {"set-cookie", "location", "content-encoding", "etag"})
    EXPECT_EQ(header_or(a, gone), "<none>") << gone;
  // A body without a length arrives whole; a cut one answers 502.
  fx.standin.set_fault("/api/x", {.no_length = true});
  EXPECT_EQ(fx.ask("GET", "/api/x").body, "plain body");
  fx.standin.set_fault("/api/x", {.cut_after = 3});
  EXPECT_EQ(fx.ask("GET", "/api/x").status, 502);
  // Even the cut answer, refused with a 502, writes no log line; compare ServiceDown, where an
  // unreachable service writes one.
  EXPECT_TRUE(fx.logged.empty());
}

// An answer goes on only when its body is as long as its content-length and
// content-range say; one that contradicts them would reach the page as a
// broken answer (a 206 without its bytes), so it is refused with a 502.
TEST(Forwarding, AnswersWhoseBodyContradictsTheirHeadersAre502) {
  ApiFixture fx;
  fx.standin.add_file("/api/file", "0123456789");
  using Fault = morvink::testing::Fault;
  // The range 0-9 promises ten bytes, but the body has none. In the next fault the range itself
  // cannot be read, so no body could agree with it.
  fx.standin.set_fault("/api/empty-part",
                       {.status = 206, .raw_body = "", .headers = {{"Content-Range", "bytes 0-9/100"}}});
  fx.standin.set_fault("/api/odd-range",
                       {.status = 206, .raw_body = "abc", .headers = {{"Content-Range", "bytes 2-x/100"}}});
  // Chunked, so the client reads the body that comes, not the length claimed.
  fx.standin.set_fault(
      "/api/long-claim",
      Fault{.status = 200, .raw_body = "plain body", .chunked = true, .headers = {{"Content-Length", "99"}}});
  struct Case {
    const char* method;
    const char* path;
    const char* range;  // request header, or nullptr
    int status;
    std::string body;
    const char* length;  // relayed content-length
    const char* content_range;
  } cases[] = {
      {"GET", "/api/empty-part", nullptr, 502,
       "malformed service answer: content-range bytes 0-9/100 with a body of 0 bytes", "<none>", "<none>"},
      {"GET", "/api/odd-range", nullptr, 502,
       "malformed service answer: content-range bytes 2-x/100 with a body of 3 bytes", "<none>", "<none>"},
      {"GET", "/api/long-claim", nullptr, 502, "malformed service answer: content-length 99 with a body of 10 bytes",
       "<none>", "<none>"},
      // Answers that agree with their headers go on as they are.
      {"GET", "/api/file", "bytes=2-5", 206, "2345", "4", "bytes 2-5/10"},
      {"GET", "/api/file", nullptr, 200, "0123456789", "10", "<none>"},
      {"HEAD", "/api/file", nullptr, 200, "", "10", "<none>"},
      {"GET", "/api/file", "bytes=20-", 416, "", "0", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + (c.range ? c.range : ""));
    ApiHeaders h;
    if (c.range) h.emplace_back("range", c.range);
    const ApiAnswer a = fx.ask(c.method, c.path, h);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(header_or(a, "content-length"), c.length);
    EXPECT_EQ(header_or(a, "content-range"), c.content_range);
  }
  EXPECT_TRUE(fx.logged.empty());
}

TEST(Forwarding, MergesStoredFeatures) {
  ApiFixture fx;
  fx.store("t1", R"({"features":{"bpm":99.5,"key":"8A"}})");
  // The service sends its own bpm of 128 for t3, so this stored 70 must not appear: stored
  // features fill a null or missing audioFeatures and never replace a value.
  fx.store("t3", R"({"features":{"bpm":70}})");
  // Also holds an id that is a number, which is left alone, and an object without trackName, which
  // is still filled because other objects in the same body are tracks.
  const std::string service_body = R"([{"trackName":"a","id":"t1","z":1,"audioFeatures":null},)"
                                   R"({"trackName":"b","id":"t3","audioFeatures":{"bpm":128}},)"
                                   R"({"trackName":"c","id":7},{"id":"t1","other":true}])";
  struct Case {
    const char* type;
    uint16_t status;
    std::string body;
    // When false, the body must come back byte for byte. That holds for an error status, a content
    // type in capitals, text after the JSON, a body without a track and an id with nothing stored.
    bool merged;
  } cases[] = {
      {"application/json; charset=utf-8", 200, service_body, true},
      {"application/json", 404, service_body, false},
      {"APPLICATION/JSON", 200, service_body, false},
      {"application/json", 200, service_body + " x", false},
      {"application/json", 200, R"({"id":"t1"})", false},  // no track object
      {"application/json", 200, R"([{"trackName":"q","id":"none"}])", false},
  };
  for (const auto& c : cases) {
    ApiAnswer in;
    in.status = c.status;
    in.set_header("content-type", c.type);
    in.set_header("content-length", std::to_string(c.body.size()));
    in.body = c.body;
    const ApiAnswer out = merge_local_features(*fx.ctx, in);
    SCOPED_TRACE(c.body);
    if (!c.merged) {
      EXPECT_EQ(out.body, c.body);
      EXPECT_EQ(header_or(out, "content-length"), std::to_string(c.body.size()));
      continue;
    }
    // A merged body is written anew, so its keys come out sorted: audioFeatures now stands before
    // id and trackName.
    EXPECT_EQ(out.body,
              R"([{"audioFeatures":{"bpm":99.5,"key":"8A"},"id":"t1","trackName":"a","z":1},)"
              R"({"audioFeatures":{"bpm":128},"id":"t3","trackName":"b"},)"
              R"({"id":7,"trackName":"c"},{"audioFeatures":{"bpm":99.5,"key":"8A"},"id":"t1","other":true}])");
    // The old length no longer fits the longer body, so the header is dropped rather than passed
    // on wrong.
    EXPECT_EQ(header_or(out, "content-length"), "<none>");
  }
  ApiAnswer big;
  big.set_header("content-type", "application/json");
  // Blanks are valid JSON, so this body still parses and names a track with stored features; the
  // padding alone takes it past the limit.
  big.body = "[" + std::string(kMergeLimit, ' ') + R"({"trackName":"a","id":"t1"}])";
  EXPECT_EQ(merge_local_features(*fx.ctx, big).body, big.body);
}

TEST(Forwarding, SearchThroughTheStandinGainsFeatures) {
  ApiFixture fx;
  fx.standin.add_track({"t1", "One", "A"});
  fx.standin.add_track({"t2", "Two", "B"});
  // Only t2 has a record, so t1 has to keep its null in both lists.
  fx.store("t2", R"({"features":{"bpm":101}})");
  const ApiAnswer a = fx.ask("GET", "/api/v3/search?q=x");
  // Both the search's results and its track list gain the stored features.
  EXPECT_EQ(
      a.body,
      R"({"results":[{"artists":[{"name":"A"}],"audioFeatures":null,"id":"t1","kind":"track","name":"One",)"
      R"("playUrl":"/api/mp3/t1"},{"artists":[{"name":"B"}],"audioFeatures":{"bpm":101},"id":"t2","kind":"track",)"
      R"("name":"Two","playUrl":"/api/mp3/t2"}],)"
      R"("tracks":[{"artist":"A","audioFeatures":null,"id":"t1","trackName":"One"},)"
      R"({"artist":"B","audioFeatures":{"bpm":101},"id":"t2","trackName":"Two"}]})");
}

TEST(Forwarding, ServiceDown) {
  ApiFixture fx;
  // Set after the fixture is built, so the library and the context work as usual and only the
  // connection fails; the test relies on nothing listening on port 1.
  fx.ctx->service.base = "http://127.0.0.1:1";
  const ApiAnswer a = fx.ask("GET", "/api/v3/search?token=secret", {{"origin", "morvink://localhost"}});
  EXPECT_EQ(a.status, 502);
  EXPECT_FALSE(a.body.empty());
  // The error answer needs this header too, or a page of that origin could not read it.
  EXPECT_EQ(header_or(a, "access-control-allow-origin"), "morvink://localhost");
  // Stops the test here if no line was logged, as reading the first element of an empty vector is
  // undefined.
  ASSERT_EQ(fx.logged.size(), 1u);
  // The line names the path without its query, so the token given there stays out of the log. The
  // reason after it is the same text as the answer's body.
  EXPECT_EQ(fx.logged[0], "[proxy] /api/v3/search: " + a.body);
}

}  // namespace
}  // namespace morvink::service
