/*
 * Exercises download_model against a local test server and a temporary data folder, and the
 * progress reporters without any network. The fixture ties the parts together: row() describes a
 * model whose address is the server and whose digest is that of a chosen text, fetch() runs the
 * call, and the tests then compare the answer, the requests the server recorded and the files left
 * on disk. Handing row() a text other than the one served is how a digest failure is provoked. A
 * model file already in place ends the call early, so tests that download twice must remove it
 * first.
 */
#include "models/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/core/text.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_server.hpp"

using namespace morvink;
using namespace morvink::models;
using morvink::testing::Framing;
using morvink::testing::read_file;
using morvink::testing::RecordedRequest;
using morvink::testing::Reply;
using morvink::testing::TempDir;
using morvink::testing::TestServer;
using morvink::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the model table builds from kModelsPath and kKeyModel, spelled out here.
constexpr const char* kPath = "/desktop/models/skey-v1.onnx";

// Repeatable bytes from a 32-bit linear congruential generator that wraps on overflow. The top
// byte is used because the low bits of such a generator repeat after short cycles. With seed 7 the
// first state is 7 × 1664525 + 1013904223 = 1025555898, whose top byte is 61. Varied content
// matters to the resume tests, since a piece written at the wrong offset changes the digest.
std::string content_of(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Collects what a reporter receives. The lock is there because a report may arrive on another
// thread than the one that made the reporter. The tests read `got` without it only after the
// download call has returned or its thread was joined.
struct Reports {
  std::mutex m;
  std::vector<std::pair<float, uint64_t>> got;
  ProgressReporter reporter() {
    // Captures `this`, so the Reports object must stay in place until the download has ended.
    return [this](float f, uint64_t total) {
      std::lock_guard<std::mutex> g(m);
      got.emplace_back(f, total);
    };
  }
};

class Download : public ::testing::Test {
 protected:
  // Shorter waits than the defaults of 2 s, 30 s and 30 s keep failing downloads quick. `attempts`
  // keeps its default of 8, which the request counts below rely on.
  void SetUp() override {
    settings.retry_wait = 20ms;
    settings.stall_time = 1s;
    settings.connect_timeout = 2s;
  }

  DataDirResolver data() const {
    fs::path p = tmp.path();
    // The path is captured by value, so the resolver does not refer back to the fixture.
    return [p]() -> Result<fs::path> { return p; };
  }
  fs::path models() const { return tmp.path() / "models"; }
  fs::path final_path() const { return models() / "skey-v1.onnx"; }
  fs::path part_path() const { return models() / "skey-v1.part"; }
  // A row of the key model's name whose address and digest are ours.
  ModelFile row(const std::string& accepted) const {
    // `accepted` is the content whose digest will pass, not necessarily what the server sends.
    return ModelFile{"skey-v1.onnx", server.url(kPath), sha256_hex(accepted)};
  }
  void leave_partial(const std::string& bytes) {
    fs::create_directories(models());
    write_file(part_path(), bytes);
  }
  Result<fs::path> fetch(const ModelFile& m, Reports* reports = nullptr) {
    // Without a Reports object an empty reporter is passed, so these calls also cover a download
    // nobody listens to.
    return download_model(data(), m, reports ? reports->reporter() : ProgressReporter(), settings);
  }

  TempDir tmp;
  TestServer server;
  DownloadSettings settings;
};

}  // namespace

TEST_F(Download, PresentFileIsAnsweredWithoutTheNetwork) {
  fs::create_directories(models());
  write_file(final_path(), "");  // even empty: a present file is not checked again
  write_file(models() / "stray.bin", "x");
  Reports reports;
  // The digest of "anything" does not match the empty file, so success here shows that no digest
  // was compared.
  auto got = fetch(row("anything"), &reports);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, final_path());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(reports.got.empty());
  EXPECT_FALSE(fs::exists(models() / "stray.bin"));  // pruned all the same
}

TEST_F(Download, FreshDownloadIsVerifiedRenamedAndReported) {
  const std::string body = content_of(200000);
  server.on(kPath, [&](const RecordedRequest& r) {
    Reply rep = Reply::ranged(body, r);
    // Small bursts spread the body over many writes: 8192 of 200000 bytes is about 0.04 of the
    // whole, enough growth for reports along the way.
    rep.burst_bytes = 8192;
    rep.burst_gap = 1ms;
    return rep;
  });
  Reports reports;
  auto got = fetch(row(body), &reports);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, final_path());
  EXPECT_EQ(read_file(final_path()), body);
  EXPECT_FALSE(fs::exists(part_path()));

  auto reqs = server.requests_for(kPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].header("Range").has_value());

  ASSERT_FALSE(reports.got.empty());
  // Each report needs more than 0.01 of growth, so no more than 100 fit between 0 and 1.
  EXPECT_LE(reports.got.size(), 100u);
  float last = 0.0f;
  for (auto [f, total] : reports.got) {
    EXPECT_EQ(total, body.size());
    EXPECT_GT(f - last, 0.01f);  // only after growing by more than 0.01
    EXPECT_LE(f, 1.0f);
    last = f;
  }
  // The second call answers from the folder.
  ASSERT_TRUE(fetch(row(body)).ok());
  EXPECT_EQ(server.count(kPath), 1u);
}

TEST_F(Download, ResumesFromThePartialFile) {
  const std::string body = content_of(10000);
  server.serve(kPath, body);
  leave_partial(body.substr(0, 1000));
  Reports reports;
  auto got = fetch(row(body), &reports);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_file(final_path()), body);

  auto reqs = server.requests_for(kPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Range"), "bytes=1000-");
  ASSERT_FALSE(reports.got.empty());
  EXPECT_GE(reports.got.front().first, 0.1f);  // the resumed part counts
  // The total is the whole file's size, not the 9000 bytes still to come.
  EXPECT_EQ(reports.got.front().second, 10000u);
}

TEST_F(Download, AnAnswer200RewritesThePartialFile) {
  const std::string body = content_of(10000);
  // Ignores the Range header and sends the whole body with status 200. The 1000 old bytes must
  // then be dropped: appending would give 11000 bytes and a wrong digest.
  server.on(kPath, [&](const RecordedRequest&) { return Reply::text(200, body, "application/octet-stream"); });
  leave_partial(std::string(1000, 'z'));  // not even a prefix of the file
  auto got = fetch(row(body));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_file(final_path()), body);
  EXPECT_EQ(server.requests_for(kPath).at(0).header("Range"), "bytes=1000-");
}

TEST_F(Download, NotFoundEightTimes) {
  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "with a partial file left from earlier" : "without a partial file");
    // Both rounds share one server, so the recorded requests are cleared to let each round count
    // its own eight.
    server.clear_requests();
    server.on(kPath, [](const RecordedRequest&) { return Reply::text(404, "no such file"); });
    if (leftover) leave_partial("left from earlier");
    auto t0 = std::chrono::steady_clock::now();
    auto got = fetch(row("the real file"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "model download failed: model download 404 Not Found");
    EXPECT_EQ(server.count(kPath), 8u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // no waits after an answer
    // In the second round this also shows that the leftover partial file does not survive the
    // failed call.
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_FALSE(fs::exists(final_path()));
  }
}

TEST_F(Download, CompletePartialFileIsAcceptedThrough416) {
  const std::string body = content_of(5000);
  server.serve(kPath, body);
  // The partial file already holds every byte, but the downloader cannot know that and asks for
  // the rest.
  leave_partial(body);
  auto got = fetch(row(body));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_file(final_path()), body);
  auto reqs = server.requests_for(kPath);
  // Bytes 0 to 4999 exist, so a range starting at 5000 cannot be satisfied. All eight attempts are
  // spent on that answer, each with the same range because the file does not change, and the
  // digest check then accepts the file.
  ASSERT_EQ(reqs.size(), 8u);
  for (const auto& r : reqs) EXPECT_EQ(r.header("Range"), "bytes=5000-");
}

TEST_F(Download, WrongDigestRemovesThePartialFile) {
  const std::string body = content_of(3000);
  server.serve(kPath, body);
  // The transfer itself succeeds, which is why the expected text is the check's own and lacks the
  // "model download failed: " prefix.
  auto got = fetch(row("what the table expects"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the downloaded model failed its check");
  EXPECT_FALSE(fs::exists(part_path()));
  EXPECT_FALSE(fs::exists(final_path()));

  // The next call starts from zero.
  server.clear_requests();
  // Now the row carries the digest of what is served. A request without a Range header confirms
  // that the rejected bytes are gone.
  ASSERT_TRUE(fetch(row(body)).ok());
  ASSERT_EQ(server.count(kPath), 1u);
  EXPECT_FALSE(server.requests_for(kPath)[0].header("Range").has_value());
}

TEST_F(Download, WrongDigestAfterAnErrorNamesTheError) {
  const std::string body = content_of(8000);
  int calls = 0;
  server.on(kPath, [&](const RecordedRequest& r) {
    Reply rep = Reply::ranged(body, r);
    // Only the first answer is cut, after 3000 of 8000 bytes. The second request fetches the
    // remaining 5000 and completes the file.
    if (++calls == 1) rep.stop_after = 3000;  // the connection drops half way
    return rep;
  });
  auto got = fetch(row("not this file"));
  ASSERT_FALSE(got.ok());
  const std::string prefix = "model download failed: ";
  // The digest is wrong here too, yet the earlier transfer error is what gets reported. Only the
  // prefix and a non-empty remainder are compared, since the rest is the HTTP client's wording.
  ASSERT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
  EXPECT_GT(got.error().size(), prefix.size());
  auto reqs = server.requests_for(kPath);
  // Two requests out of eight allowed: a completed transfer ends the attempts even when its digest
  // is then refused.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Range"), "bytes=3000-");  // resumed after the drop
  EXPECT_FALSE(fs::exists(part_path()));
}

TEST_F(Download, StalledServerEndsInsteadOfHanging) {
  const std::string body = content_of(6000);
  // Stalls once after the headers, then serves the rest.
  int calls = 0;
  server.on(kPath, [&](const RecordedRequest& r) {
    Reply rep = Reply::ranged(body, r);
    if (++calls == 1) {
      // Headers arrive but no body byte follows, so the 1 s stall limit has to end the attempt.
      rep.stop_after = 0;
      rep.stall = true;
    }
    return rep;
  });
  auto t0 = std::chrono::steady_clock::now();
  auto got = fetch(row(body));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_file(final_path()), body);
  EXPECT_EQ(server.count(kPath), 2u);

  // A server that never answers at all: every attempt ends, then the call.
  server.on(kPath, [](const RecordedRequest&) {
    Reply rep;
    rep.stall_before_headers = true;
    return rep;
  });
  // Left in place, the file from the first half would be answered without asking the server.
  fs::remove(final_path());
  settings.attempts = 2;
  auto stalled = fetch(row(body));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().rfind("model download failed: ", 0), 0u) << stalled.error();
  // These are libcurl's words for its low-speed limit, so the stall limit ended the attempt and
  // not the connect timeout.
  EXPECT_NE(stalled.error().find("too slow"), std::string::npos) << stalled.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
}

TEST_F(Download, UnreachableServiceWaitsBetweenAttempts) {
  uint16_t port;
  {
    // The server lives only in this block. Its port is kept after it has gone, so connecting there
    // should be refused.
    TestServer gone;
    port = gone.port();
  }
  ModelFile m{"skey-v1.onnx", "http://127.0.0.1:" + std::to_string(port) + kPath, sha256_hex("x")};
  settings.retry_wait = 50ms;
  auto t0 = std::chrono::steady_clock::now();
  auto got = fetch(m);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("model download failed: ", 0), 0u);
  EXPECT_GT(got.error().size(), std::string("model download failed: ").size());  // the client's text
  // Eight waits make 400 ms. Leaving out the one after the last attempt would allow 350 ms, so the
  // bound covers that wait as well.
  EXPECT_GE(took, 8 * 50ms);  // a wait after each of the eight attempts
}

TEST_F(Download, ARequestWithoutAnAnswerWaitsBeforeTheNextAttempt) {
  // the connection is taken, then closed without a word: every attempt ends, after a wait
  server.on(kPath, [](const RecordedRequest&) {
    Reply rep;
    rep.stall_before_headers = true;
    rep.stall_for = 1ms;
    return rep;
  });
  settings.retry_wait = 50ms;
  settings.attempts = 4;
  auto t0 = std::chrono::steady_clock::now();
  auto got = fetch(row("x"));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("model download failed: ", 0), 0u);
  EXPECT_GT(got.error().size(), std::string("model download failed: ").size());  // the client's text
  // Each attempt did reach the server, unlike in the test above, and having no answer still leads
  // to the wait: 4 × 50 ms = 200 ms at least.
  EXPECT_EQ(server.count(kPath), 4u);
  EXPECT_GE(took, 4 * 50ms);  // a wait after each of the attempts
}

// The page tells "offline" from other failures by the client's words that
// follow the prefix, so they must reach the answer.
TEST_F(Download, AnUnreachableServiceNamesWhy) {
  uint16_t closed;
  {
    TestServer gone;
    closed = gone.port();
  }
  // The top-level domain .invalid is reserved and never resolves, which gives a name failure
  // without depending on a real host.
  struct Case {
    const char* what;
    std::string url;
    const char* says;  // lower case
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed) + kPath, "connect"},
      {"name that does not resolve", std::string("http://morvink-models.invalid") + kPath, "resolve"},
  };
  settings.attempts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = fetch(ModelFile{"skey-v1.onnx", c.url, sha256_hex("x")});
    ASSERT_FALSE(got.ok());
    // Lowered before the search so that the capitals in the client's wording do not matter.
    const std::string lower = ascii_lower(got.error());
    EXPECT_EQ(lower.rfind("model download failed: ", 0), 0u) << got.error();
    EXPECT_NE(lower.find(c.says), std::string::npos) << got.error();
    EXPECT_FALSE(fs::exists(final_path()));
  }
}

TEST_F(Download, NoLengthMeansNoReportsAndCompleteAtTheEnd) {
  const std::string body = content_of(50000);
  // Neither framing announces a length: one body ends when the connection closes, the other with a
  // last chunk. The total is then unknown and the fraction stays 0, so it never grows enough for a
  // report.
  for (Framing framing : {Framing::CloseDelimited, Framing::Chunked}) {
    // Needed for the second round, which would otherwise find the first round's file and never
    // reach the server.
    fs::remove(final_path());
    server.on(kPath, [&](const RecordedRequest&) {
      Reply rep = Reply::text(200, body, "");
      rep.framing = framing;
      rep.burst_bytes = 4096;
      return rep;
    });
    Reports reports;
    auto got = fetch(row(body), &reports);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(read_file(final_path()), body);
    EXPECT_TRUE(reports.got.empty());
  }
}

TEST_F(Download, PartialFileThatCannotBeOpenedEndsTheCall) {
  const std::string body = content_of(1000);
  server.on(kPath, [&](const RecordedRequest&) { return Reply::text(200, body); });
  // Pruning leaves it alone, and opening a folder for writing fails with EISDIR.
  fs::create_directories(part_path());  // a folder in the partial file's place
  auto got = fetch(row(body));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), std::generic_category().message(EISDIR));
  // The single request shows that the partial file is opened only after an answer has come, and
  // that a local file error is not retried.
  EXPECT_EQ(server.count(kPath), 1u);  // no further attempt
}

TEST_F(Download, OneDownloadPerModelAtATime) {
  const std::string body = content_of(400000);
  std::atomic<int> gets{0};
  server.on(kPath, [&](const RecordedRequest& r) {
    ++gets;
    Reply rep = Reply::ranged(body, r);
    // 400000 bytes in bursts of 16384 make 25 bursts. With 5 ms between them the transfer lasts
    // about 120 ms, time for the second caller to join while it runs.
    rep.burst_bytes = 16384;
    rep.burst_gap = 5ms;
    return rep;
  });
  Reports a, b;
  Result<fs::path> ra = Err(""), rb = Err("");
  std::thread ta([&] { ra = fetch(row(body), &a); });
  // The second caller arrives while the first is downloading.
  while (server.count(kPath) == 0) std::this_thread::sleep_for(1ms);
  std::thread tb([&] { rb = fetch(row(body), &b); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ(*ra, *rb);
  // One request for two callers shows that the second waited for the first one's answer.
  EXPECT_EQ(gets.load(), 1);
  EXPECT_EQ(read_file(final_path()), body);
  EXPECT_FALSE(a.got.empty());
  EXPECT_FALSE(b.got.empty());  // the waiting job sees the progress too
}

TEST(DownloadReporters, StagesAndSizes) {
  struct Case {
    AnalysisDownloadStage stage;
    float low, high;
  } cases[] = {{kBeatDownload, 0.25f, 0.35f}, {kVocalDownload, 0.90f, 0.95f}, {kKeyDownload, 0.95f, 0.99f}};
  for (const auto& c : cases) {
    std::vector<std::pair<float, std::string>> sent;
    auto report = analysis_download_reporter(c.stage, [&](float p, const std::string& m) { sent.emplace_back(p, m); });
    report(0.0f, 100);
    // For the beat stage this gives 0.25 + 0.10 × 0.5 = 0.30, the middle of 0.25 and 0.35. The
    // comparisons below allow for rounding, as the sums are made in 32-bit floats.
    report(0.5f, 100);
    report(1.0f, 100);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FLOAT_EQ(sent[0].first, c.low);
    EXPECT_FLOAT_EQ(sent[1].first, (c.low + c.high) / 2);
    EXPECT_FLOAT_EQ(sent[2].first, c.high);
    for (const auto& s : sent) EXPECT_EQ(s.second, c.stage.message);
  }
  EXPECT_EQ(kBeatDownload.message, "downloading the beat model");
  EXPECT_EQ(kVocalDownload.message, "downloading the vocal model");
  EXPECT_EQ(kKeyDownload.message, "downloading the key model");

  std::vector<std::pair<float, std::string>> stems;
  auto report = stems_download_reporter([&](float p, const std::string& m) { stems.emplace_back(p, m); });
  // One byte short of 85 MB, so the expected "84 MB" shows rounding down. The fraction is passed
  // on unchanged, without a base or span.
  report(0.25f, 84'999'999);
  ASSERT_EQ(stems.size(), 1u);
  EXPECT_EQ(stems[0].first, 0.25f);
  EXPECT_EQ(stems[0].second, "84 MB");
  EXPECT_EQ(megabytes_text(0), "0 MB");
  EXPECT_EQ(megabytes_text(999'999), "0 MB");
  EXPECT_EQ(megabytes_text(1'000'000), "1 MB");
}
