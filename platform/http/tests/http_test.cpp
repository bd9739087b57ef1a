/*
 * Exercises the HTTP client over real connections to a TestServer run by the test itself, and the
 * text and header-line helpers without any network. A typical network test registers handlers that
 * shape a Reply, sends a Request through a Client, drains the Response, and compares the outcome
 * with the expected bytes or with the requests the server recorded. Handlers capture local
 * variables by reference, so those must stay alive while requests are served. Timing tests rely on
 * bounds of one second and check elapsed time generously.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http/header_lines.hpp"
#include "platform/testing/test_server.hpp"

using namespace morvink;
using namespace morvink::http;
using morvink::testing::Framing;
using morvink::testing::RecordedRequest;
using morvink::testing::Reply;
using morvink::testing::TestServer;

namespace {

// Bytes that depend on their position, so that a lost, repeated or swapped chunk shows up in a
// comparison. i * 31 alone would repeat every 256 bytes; i / 251 shifts the sequence by one more
// every 251 bytes. Byte 1 is 31, and byte 251 is (7781 + 1) & 0xff = 102.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return s;
}

// Less than one byte per second during one second means silence. As this is a low-speed bound of
// the request's own, it applies instead of the client's stall_limit.
Timeouts short_stall() {
  Timeouts t;
  t.connect = std::chrono::seconds(5);
  t.low_speed_bytes = 1;
  t.low_speed_time = std::chrono::seconds(1);
  return t;
}

}  // namespace

TEST(HttpText, StatusTextAndQueries) {
  struct {
    int code;
    const char* want;
  } codes[] = {{200, "200 OK"},
               {206, "206 Partial Content"},
               {404, "404 Not Found"},
               {416, "416 Range Not Satisfiable"},
               {503, "503 Service Unavailable"},
               {599, "599 <unknown status code>"},
               {299, "299 <unknown status code>"}};
  // 299 and 599 fall into known status classes but have no registered phrase, so they take the
  // fallback text.
  for (const auto& c : codes) EXPECT_EQ(status_text(c.code), c.want);

  // The accented letter is two bytes in UTF-8, C3 and A9, and each byte is escaped separately.
  EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(with_query("https://x.test/api/app/config", {{"platform", "desktop"}, {"userVersion", "0.3.9"}}),
            "https://x.test/api/app/config?platform=desktop&userVersion=0.3.9");
  // The new parameter has to go in before the fragment; appended after "#frag" it would become
  // part of the fragment and not reach the server.
  EXPECT_EQ(with_query("https://x.test/p?a=1#frag", {{"b", "2 3"}}), "https://x.test/p?a=1&b=2%203#frag");
  EXPECT_EQ(with_query("https://x.test/p", {}), "https://x.test/p");
}

// Lines as libcurl's header callback hands them over, one answer after
// another: an interim answer's headers go, continuations join trimmed.
TEST(HttpText, HeaderLinesMakeStatusAndHeaders) {
  struct Case {
    std::vector<std::string_view> lines;
    int status;
    Headers headers;
  };
  // The third case uses bare "\n" line ends: a continuation joins with one blank, but with none
  // when the value was still empty, and a line of blanks adds nothing. In the fourth, a status
  // line without a code gives 0, and both a line without a colon and a continuation with no header
  // before it are dropped. In the last, the oversized code comes out as 999 and the blank before
  // the colon is not part of the name.
  const Case cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-A:\t a b \r\n", "\r\n"},
       200,
       {{"Content-Type", "text/plain"}, {"X-A", "a b"}}},
      {{"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/2 404\r\n", "Set: x\r\n"}, 404, {{"Set", "x"}}},
      {{"HTTP/1.1 200 OK\n", "X-Fold: one\n", "  two \n", "X-Empty:\n", "\tthree\n", "X-Last: v\n", " \n"},
       200,
       {{"X-Fold", "one two"}, {"X-Empty", "three"}, {"X-Last", "v"}}},
      {{"HTTP/1.1\r\n", "no colon here\r\n", " orphan continuation\r\n"}, 0, {}},
      {{"HTTP/1.0 99999 Odd\r\n", "Key : value\r\n"}, 999, {{"Key", "value"}}},
  };
  for (const auto& c : cases) {
    // Starting at -1 tells a 0 written by the reader from a status it left alone. Both variables
    // carry over from line to line within a case, which is how the second status line can discard
    // the interim headers.
    int status = -1;
    Headers headers;
    for (auto line : c.lines) (void)read_header_line(status, headers, line);
    EXPECT_EQ(status, c.status) << c.lines.front();
    EXPECT_EQ(headers, c.headers) << c.lines.front();
  }
  // The loop above ignores the return value; here it is checked for the three kinds of line, the
  // blank one marking the end of the headers.
  int status = 0;
  Headers headers;
  EXPECT_EQ(read_header_line(status, headers, "HTTP/1.1 204 No Content\r\n"), HeaderLine::kStatus);
  EXPECT_EQ(read_header_line(status, headers, "A: b\r\n"), HeaderLine::kField);
  EXPECT_EQ(read_header_line(status, headers, "\r\n"), HeaderLine::kEnd);
}

TEST(HttpClient, SendsOnlyTheCallersHeaders) {
  TestServer server;
  server.on("/h", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  Client client;
  Request req = Request::get(server.url("/h?x=1"));
  req.headers = {{"Range", "bytes=1000-"}, {"x-custom", "v"}};
  auto res = client.send(req);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(*res->read_all(), "ok");

  auto got = server.requests_for("/h");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].query, "x=1");
  EXPECT_EQ(got[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(got[0].header("x-custom"), "v");
  // A header that was not sent is an empty optional, so one sent with an empty value would fail
  // here too.
  for (const char* absent : {"Cookie", "Expect", "User-Agent", "Authorization", "Content-Type"})
    EXPECT_FALSE(got[0].header(absent).has_value()) << absent;
}

TEST(HttpClient, BodyFramings) {
  const std::string body = pattern(300000);
  // Chunked and close-delimited answers announce no length, so content_length() has to be empty
  // for them rather than zero.
  struct Case {
    Framing framing;
    bool has_length;
  } cases[] = {{Framing::ContentLength, true}, {Framing::Chunked, false}, {Framing::CloseDelimited, false}};
  for (const auto& c : cases) {
    TestServer server;
    server.on("/b", [&](const RecordedRequest&) {
      Reply r;
      r.body = body;
      r.framing = c.framing;
      // 300000 bytes make five bursts, four full ones and a last one of 37856 bytes. Chunks need
      // not match the bursts, so the test asks just for more than one.
      r.burst_bytes = 65536;
      r.burst_gap = std::chrono::milliseconds(5);
      return r;
    });
    Client client;
    auto res = client.send(Request::get(server.url("/b")));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->content_length().has_value(), c.has_length);
    if (c.has_length) { EXPECT_EQ(*res->content_length(), body.size()); }
    std::string got;
    int chunks = 0;
    for (;;) {
      auto chunk = res->next_chunk();
      ASSERT_TRUE(chunk.ok()) << chunk.error();
      // The end of the body is a successful but empty chunk, distinct from an error. The bytes are
      // appended at once because the next call invalidates the view.
      if (chunk->empty()) break;
      got.append(*chunk);
      ++chunks;
    }
    EXPECT_EQ(got, body) << static_cast<int>(c.framing);
    EXPECT_GT(chunks, 1);                     // delivered as it arrived, not all at once at the end
    EXPECT_TRUE(res->next_chunk()->empty());  // the end stays the end
  }
}

// Sends 4000 of 10000 bytes. The headers arrive whole, so send() succeeds and the cut surfaces in
// read_all(), which must not pass the partial body off as complete. Close-delimited framing is
// left out because closing the connection is its normal end, so a cut cannot be told from it.
TEST(HttpClient, BodyEndingEarlyIsAnError) {
  for (Framing framing : {Framing::ContentLength, Framing::Chunked}) {
    TestServer server;
    server.on("/cut", [&](const RecordedRequest&) {
      Reply r;
      r.body = pattern(10000);
      r.framing = framing;
      r.stop_after = 4000;
      return r;
    });
    Client client;
    auto res = client.send(Request::get(server.url("/cut")));
    ASSERT_TRUE(res.ok()) << res.error();
    auto all = res->read_all();
    ASSERT_FALSE(all.ok());
    EXPECT_FALSE(all.error().empty());
  }
}

TEST(HttpClient, StallsEndWithAnErrorInsteadOfAHang) {
  TestServer server;
  server.on("/stall-body", [](const RecordedRequest&) {
    Reply r;
    r.body = pattern(5000);
    r.stop_after = 0;  // headers, then silence
    r.stall = true;
    return r;
  });
  server.on("/stall-headers", [](const RecordedRequest&) {
    Reply r;
    r.stall_before_headers = true;
    return r;
  });
  Client client;
  auto t0 = std::chrono::steady_clock::now();

  // The headers do arrive here, so send() succeeds and the bound strikes while the body is
  // awaited.
  Request a = Request::get(server.url("/stall-body"));
  a.timeouts = short_stall();
  auto res = client.send(a);
  ASSERT_TRUE(res.ok()) << res.error();
  auto body = res->read_all();
  ASSERT_FALSE(body.ok());
  EXPECT_NE(body.error().find("too slow"), std::string::npos) << body.error();

  // No status line comes, so the same bound has to end send() itself. "too slow" is part of
  // libcurl's own error text.
  Request b = Request::get(server.url("/stall-headers"));
  b.timeouts = short_stall();
  auto none = client.send(b);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("too slow"), std::string::npos) << none.error();

  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// The client's stall limit is silence alone: a late answer whose body then
// keeps coming is no stall, and a few bytes do not keep a silent transfer
// alive. (libcurl's low-speed check failed the late answer a second after
// the request whenever the wait for it spanned the turn of a whole second
// of its clock: three runs catch that almost surely.)
TEST(HttpClient, StallLimitCountsOnlySilence) {
  TestServer server;
  const std::string song = pattern(1200000);
  // 1200000 bytes make 19 bursts with 18 gaps of 40 ms, about 720 ms. Together with the 600 ms and
  // 100 ms waits the transfer takes about 1.4 s, longer than the 1 s limit, while its longest
  // silence stays below it.
  server.on("/late", [&song](const RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a busy server
    Reply r;
    r.body = song;
    r.burst_bytes = 65536;
    r.burst_gap = std::chrono::milliseconds(40);
    r.body_delay = std::chrono::milliseconds(100);  // the headers are read alone
    return r;
  });
  server.on("/silent", [](const RecordedRequest&) {
    Reply r;
    r.body = pattern(5000);
    r.stop_after = 10;
    r.stall = true;
    return r;
  });
  // The requests below set no low-speed bound, which is what lets the client's stall_limit apply
  // to them.
  Client client(ClientOptions{.stall_limit = std::chrono::seconds(1)});
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    auto res = client.send(Request::get(server.url("/late")));
    ASSERT_TRUE(res.ok()) << res.error();
    auto body = res->read_all();
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*body, song);
  }

  // The clock starts after the slow runs above, so that their time does not count against the 3 s
  // allowed here.
  const auto t0 = std::chrono::steady_clock::now();
  auto res = client.send(Request::get(server.url("/silent")));
  ASSERT_TRUE(res.ok()) << res.error();
  auto body = res->read_all();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), "no data arrived for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(HttpClient, FailuresWithoutAnAnswer) {
  // Borrows the port of a server that is gone when the block ends, which leaves a port where
  // nothing should be listening.
  uint16_t closed_port;
  {
    TestServer gone;
    closed_port = gone.port();
  }
  Client client;
  struct Case {
    Request req;
    const char* why;
  };
  // The line break inside the value would start a second header line, "Cookie: token=1", if it
  // were sent as it stands.
  Request bad_header = Request::get("http://127.0.0.1:1/");
  bad_header.headers = {{"x-injected", "a\r\nCookie: token=1"}};
  // The blank in the method would add a word to the request line and so change the requested path.
  Request bad_method = Request::get("http://127.0.0.1:1/");
  bad_method.method = "GET /x";
  Case cases[] = {
      {Request::get("http://127.0.0.1:" + std::to_string(closed_port) + "/"), "refused"},
      {Request::get("file:///etc/passwd"), "not http"},
      {Request::get("ftp://127.0.0.1/"), "not http"},
      {Request::get("not a url"), "garbage"},
      {bad_header, "header injection"},
      {bad_method, "bad method"},
  };
  for (const auto& c : cases) {
    auto res = client.send(c.req);
    ASSERT_FALSE(res.ok()) << c.why;
    EXPECT_FALSE(res.error().empty()) << c.why;
  }
}

TEST(HttpClient, StatusesAreAnswersAndLimitsHold) {
  TestServer server;
  server.on("/missing", [](const RecordedRequest&) { return Reply::text(404, "nope"); });
  server.on("/big", [](const RecordedRequest&) { return Reply::text(200, pattern(5000)); });
  Client client;
  auto res = client.send(Request::get(server.url("/missing")));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status(), 404);
  // The name is looked up in lower case, which works whatever case the server used.
  EXPECT_EQ(*res->header("content-type"), "text/plain");
  EXPECT_EQ(*res->read_all(), "nope");

  auto big = client.send(Request::get(server.url("/big")));
  ASSERT_TRUE(big.ok());
  // The body is 5000 bytes, so it passes the limit of 4096, and the message has to name the limit,
  // not the size.
  ReadOptions limit;
  limit.max_bytes = 4096;
  auto body = big->read_all(limit);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), "the answer is larger than 4096 bytes");

  auto again = client.send(Request::get(server.url("/big")));
  uint64_t last_received = 0, last_total = 0;
  ReadOptions progress;
  // Requires the count to rise strictly, so a report without new bytes would fail. The total must
  // be the declared length, 5000.
  progress.on_progress = [&](uint64_t received, uint64_t total) {
    EXPECT_GT(received, last_received);
    last_received = received;
    last_total = total;
  };
  ASSERT_EQ(again->read_all(progress)->size(), 5000u);
  EXPECT_EQ(last_received, 5000u);
  EXPECT_EQ(last_total, 5000u);
}

TEST(HttpClient, MethodsAndBodies) {
  TestServer server;
  // Echoes method and body, so that the answer shows what reached the server.
  server.otherwise([](const RecordedRequest& r) { return Reply::text(200, r.method + ":" + r.body); });
  Client client;
  // An answer to HEAD carries no body, so the expected text is empty although the handler returns
  // "HEAD:".
  struct Case {
    const char* method;
    std::string body;
    std::string answer;
  } cases[] = {{"POST", "{\"a\":1}", "POST:{\"a\":1}"},
               {"PUT", "x", "PUT:x"},
               {"DELETE", "", "DELETE:"},
               {"PATCH", "", "PATCH:"},
               {"HEAD", "", ""}};
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.url = server.url("/m");
    r.body = c.body;
    // The type is set just for requests with a body, so that the bare DELETE below can show that
    // the client adds none.
    if (!c.body.empty()) r.headers = {{"Content-Type", "application/json"}};
    auto res = client.send(r);
    ASSERT_TRUE(res.ok()) << c.method << ": " << res.error();
    EXPECT_EQ(*res->read_all(), c.answer) << c.method;
  }
  // The requests went out one after another, so the indexes match the table: 0 is POST, 2 is
  // DELETE, 4 is HEAD.
  auto got = server.requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(got[2].header("Content-Type").has_value());  // no form type slipped in
  EXPECT_EQ(got[4].method, "HEAD");
}

TEST(HttpClient, RedirectPolicyDecidesEachHop) {
  TestServer server;
  // /r/N redirects to /r/N-1; /r/0 is the target.
  server.otherwise([&](const RecordedRequest& r) {
    // Reports the method and the credentials that arrived at the end of the chain; both can change
    // on the way.
    if (r.path == "/r/0") return Reply::text(200, "target:" + r.method + ":" + r.header("Authorization").value_or(""));
    if (r.path.rfind("/r/", 0) == 0) {
      int n = std::stoi(r.path.substr(3));
      // The query selects the status and is copied into Location, so it holds for the whole chain.
      Reply rep = Reply::text(r.query == "see-other" ? 303 : 302, "moved");
      rep.headers.emplace_back("Location", "/r/" + std::to_string(n - 1) + (r.query.empty() ? "" : "?" + r.query));
      return rep;
    }
    if (r.path == "/other-host") {
      Reply rep = Reply::text(307, "");
      // The same server under another host name, which is enough to make the hop cross hosts.
      rep.headers.emplace_back("Location", "http://localhost:" + std::to_string(server.port()) + "/r/0");
      return rep;
    }
    return Reply::text(404);
  });

  // From /r/4 the target is exactly four hops away. From /r/5 four hops lead to /r/1, whose
  // redirect would be the fifth, so its 302 pointing at /r/0 is returned.
  Client four(ClientOptions{follow_up_to(4)});
  auto ok = four.send(Request::get(server.url("/r/4")));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->status(), 200);
  EXPECT_EQ(ok->url(), server.url("/r/0"));
  auto stopped = four.send(Request::get(server.url("/r/5")));
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->status(), 302);  // the fifth redirect answer itself
  EXPECT_EQ(*stopped->header("Location"), "/r/0");

  Client none(ClientOptions{never_follow()});
  EXPECT_EQ(none.send(Request::get(server.url("/r/1")))->status(), 302);

  // Each entry holds the URLs requested so far with the proposed target appended. The policy
  // writes here by reference, so the vector has to outlive its use by the client.
  std::vector<std::vector<std::string>> chains;
  Client spy(ClientOptions{[&](const std::string& target, const std::vector<std::string>& chain) {
    chains.push_back(chain);
    chains.back().push_back(target);
    return true;
  }});
  Request post;
  post.method = "POST";
  post.url = server.url("/r/1?see-other");
  post.body = "payload";
  auto seen = spy.send(post);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen->read_all(), "target:GET:");  // 303 turns a POST into a GET
  ASSERT_EQ(chains.size(), 1u);
  // Location was a bare path, so this also shows that the policy receives the target already made
  // absolute.
  EXPECT_EQ(chains[0], (std::vector<std::string>{server.url("/r/1?see-other"), server.url("/r/0?see-other")}));

  // The policy agrees to this hop, so it is the client that must drop the header. This adds
  // another entry to chains, which is why their count is checked earlier.
  Request auth = Request::get(server.url("/other-host"));
  auth.headers = {{"Authorization", "Bearer secret"}};
  auto moved = spy.send(auth);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved->read_all(), "target:GET:");  // credentials never follow to another host
}

TEST(HttpClient, ConnectionsAreReused) {
  TestServer server;
  server.otherwise([](const RecordedRequest&) { return Reply::text(200, "x"); });
  Client client;
  for (int i = 0; i < 3; ++i) {
    auto res = client.send(Request::get(server.url("/seq")));
    ASSERT_TRUE(res.ok());
    // Reading the body to its end finishes the transfer and frees its connection for the next
    // round.
    ASSERT_EQ(*res->read_all(), "x");
  }
  EXPECT_EQ(server.connections(), 1u);

  // Two answers open at once need two connections.
  auto a = client.send(Request::get(server.url("/a")));
  // The first answer is still unread and keeps its connection. Requests 0 to 2 came from the loop,
  // so these two are 3 and 4.
  auto b = client.send(Request::get(server.url("/b")));
  ASSERT_TRUE(a.ok() && b.ok());
  // Read in the opposite order of sending, so neither answer may depend on the other being drained
  // first.
  EXPECT_EQ(*b->read_all(), "x");
  EXPECT_EQ(*a->read_all(), "x");
  auto got = server.requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NE(got[3].connection, got[4].connection);
}

TEST(HttpClient, SharedAcrossThreads) {
  TestServer server;
  const std::string body = pattern(200000);
  server.serve("/file", body);
  Client client;
  std::vector<std::thread> threads;
  // Counts transfers that gave the right bytes, 8 threads times 5 rounds making 40; it is atomic
  // because the threads raise it concurrently.
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto res = client.send(Request::get(server.url("/file")));
        if (res.ok() && res->read_all().value() == body) ++good;
      }
    });
  // The threads use the client, server and body by reference, so they must be done before those
  // are destroyed, and before the count is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}
