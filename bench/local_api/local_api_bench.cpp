// The local API's own cost beside the work it wraps, one run:
//  - handle_api_request for OPTIONS and for a stored-analysis answer,
//    requests/s on 4 threads, beside the bare library query of the same
//    record (goal: at least 0.8 of it for OPTIONS, 0.9 for the stored
//    analysis);
//  - 256 KiB and 4 MiB song ranges from a complete cache entry, bytes/s on
//    one thread, beside pread of the same bytes of a file in the page
//    cache (goal: at least 1.0 of it). A range answer shares the cache's
//    bytes rather than copying them, so the local side is the cost of the
//    request around them; the shell copies them once when it answers.
// The song comes from the service stand-in on loopback once; every timed
// range is answered from memory (the stand-in's request count is checked).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "library/library.hpp"
#include "library/records.hpp"
#include "platform/core/ipc.hpp"
#include "platform/testing/service_standin/standin.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/api.hpp"

using namespace morvink;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 4;
constexpr auto kSpan = std::chrono::milliseconds(1500);

// Calls `one` on `threads` threads for kSpan; the calls per second.
template <typename F>
double per_second(int threads, F one) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        one();
        ++n;
      }
      total += n;
    });
  std::this_thread::sleep_for(kSpan);
  stop = true;
  for (auto& t : pool) t.join();
  return static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count();
}

bool g_all_met = true;

void report(const char* what, double ours, double base, const char* unit, double goal) {
  const double ratio = ours / base;
  const bool met = ratio >= goal;
  g_all_met = g_all_met && met;
  std::printf("%-34s %12.0f %s  beside %12.0f  ratio %.3f  goal >= %.1f: %s\n", what, ours, unit, base, ratio, goal,
              met ? "met" : "NOT met");
}

service::ApiRequest request(std::string method, std::string path, service::ApiHeaders extra = {}) {
  service::ApiHeaders h{{"origin", config::kAppOrigin}};
  for (auto& e : extra) h.push_back(std::move(e));
  return {std::move(method), "morvink-api://localhost" + path, std::move(h), ""};
}

}  // namespace

int main() {
  std::printf("local API benchmark, %u hardware threads\n", std::thread::hardware_concurrency());
  testing::TempDir dir;
  AppPaths paths{dir.path() / "data", dir.path() / "cache"};
  auto lib = library::open_library(paths).value();
  NullEventSink events;
  if (!library::store_analysis(
          *lib, events, "t1",
          json::parse(R"({"features":{"bpm":123.5,"key":"8A","energy":0.7},"beats":[0.5,1.0,1.5]})").value(), 2)) {
    std::fprintf(stderr, "the analysis record was not stored\n");
    return 1;
  }

  testing::ServiceStandin standin;
  std::string song(8u << 20, '\0');
  std::mt19937 rng(7);
  for (auto& c : song) c = static_cast<char>(rng());
  standin.add_song("big", song);
  http::Client client(http::ClientOptions{.redirect = http::never_follow()});
  auto ctx = service::make_api_context(lib, service::ServiceEndpoint{&client, standin.url()});

  // Requests handled in place, answers dropped.
  auto handle = [&ctx](service::ApiRequest r) {
    service::handle_api_request(ctx, std::move(r), [](service::ApiAnswer a) {
      if (a.status >= 400) std::abort();
    });
  };
  auto check = service::handle_api_request_blocking(ctx, request("GET", "/api/playback/analysis?id=t1"));
  if (check.status != 200 || check.body.find("123.5") == std::string::npos) {
    std::fprintf(stderr, "stored analysis not answered: %u %s\n", check.status, check.body.c_str());
    return 1;
  }

  const double bare = per_second(kThreads, [&] {
    if (!library::analysis_json_by_track(*lib, "t1")) std::abort();
  });
  const double options = per_second(kThreads, [&] {
    handle(request("OPTIONS", "/api/v3/search", {{"access-control-request-headers", "authorization"}}));
  });
  const double stored = per_second(kThreads, [&] { handle(request("GET", "/api/playback/analysis?id=t1")); });
  report("OPTIONS (4 threads)", options, bare, "req/s", 0.8);
  report("stored analysis (4 threads)", stored, bare, "req/s", 0.9);

  // Fill the cache entry completely (each step starts within the bytes
  // held, so the one fill serves them all), then time ranges from it.
  std::vector<uint64_t> steps;
  for (uint64_t at = 0; at < song.size(); at += 512u << 10) steps.push_back(at);
  steps.push_back(song.size() - 1);
  for (uint64_t at : steps) {
    auto a = service::handle_api_request_blocking(
        ctx, request("GET", "/api/mp3/big", {{"range", "bytes=" + std::to_string(at) + "-"}}));
    if (a.status != 206) {
      std::fprintf(stderr, "fill: %u %s\n", a.status, a.body.c_str());
      return 1;
    }
  }
  const auto file = dir.path() / "song.bin";
  testing::write_file(file, song);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buf(4u << 20, '\0');
  for (size_t size : {size_t{256} << 10, size_t{4} << 20}) {
    uint64_t next = 0;
    auto start_of = [&] {
      const uint64_t at = next;
      next = (next + size) % (song.size() - size + 1);
      return at;
    };
    const double ranges =
        per_second(1,
                   [&] {
                     const uint64_t at = start_of();
                     auto a = service::handle_api_request_blocking(
                         ctx,
                         request("GET", "/api/mp3/big",
                                 {{"range", "bytes=" + std::to_string(at) + "-" + std::to_string(at + size - 1)}}));
                     if (a.status != 206 || a.bytes().size() != size) std::abort();
                   }) *
        static_cast<double>(size);
    next = 0;
    const double reads =
        per_second(1,
                   [&] {
                     const uint64_t at = start_of();
                     if (::pread(fd, buf.data(), size, static_cast<off_t>(at)) != static_cast<ssize_t>(size))
                       std::abort();
                   }) *
        static_cast<double>(size);
    report(size == (256u << 10) ? "256 KiB ranges (cached)" : "4 MiB ranges (cached)", ranges, reads, "B/s", 1.0);
  }
  ::close(fd);
  const size_t upstream = standin.requests_for("/api/mp3/big").size();
  std::printf("upstream song requests, fill and timed ranges: %zu\n", upstream);
  std::printf("%s\n", g_all_met ? "all goals met" : "some goals NOT met");
  return 0;
}
