// The downloads worker's throughput and memory against curl, on loopback.
//
// The stand-in runs in a child process (its copies of the song stay out of
// this process's memory). One 256 MiB song goes through the queue (events to
// a recording sink, the taskbar and notification to nothing) and through
// `curl -o`; then three at once beside three concurrent curls. Peak memory
// is the resident high-water mark above the idle resident size.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common.hpp"
#include "platform/testing/service_standin/standin.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/downloads/queue.hpp"

namespace fs = std::filesystem;
using namespace morvink;
using namespace std::chrono;

namespace {

constexpr size_t kSongBytes = size_t{256} << 20;

struct CountingSink final : EventSink {
  std::atomic<uint64_t> events{0};
  void emit(std::string_view, const json::Value&) override { ++events; }
};

double seconds_since(steady_clock::time_point t) { return duration<double>(steady_clock::now() - t).count(); }

double through_queue(const service::DownloadsPtr& d, int n, int round) {
  std::vector<service::NewItem> items;
  for (int i = 0; i < n; ++i) {
    const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
    items.push_back({id, id, "bench", "/api/mp3/big?copy=" + id, json::Value()});
  }
  const auto t0 = steady_clock::now();
  service::downloads_add(d, items);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(d->mutex);
      bool busy = !d->running.empty();
      for (const auto& item : d->items) busy = busy || service::is_active(item.status);
      if (!busy) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  const double s = seconds_since(t0);
  std::lock_guard<std::mutex> g(d->mutex);
  for (const auto& item : d->items)
    if (item.status != service::DownloadStatus::Completed)
      std::fprintf(stderr, "%s: %s\n", item.id.c_str(), item.error.value_or("?").c_str());
  return s;
}

double through_curl(const std::string& url, const fs::path& dir, int n) {
  std::string cmd = "sh -c '";
  for (int i = 0; i < n; ++i) cmd += "curl -s -o " + (dir / ("curl" + std::to_string(i))).string() + " " + url + " & ";
  cmd += "wait'";
  const auto t0 = steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  return seconds_since(t0);
}

}  // namespace

int main() {
  int to_parent[2];
  if (pipe(to_parent) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(to_parent[0]);
    testing::ServiceStandin standin;
    std::string song(kSongBytes, '\0');
    for (size_t i = 0; i < song.size(); ++i) song[i] = static_cast<char>((i * 2654435761u) >> 13);
    standin.add_song("big", std::move(song));
    const std::string url = standin.url();
    if (write(to_parent[1], url.data(), url.size()) < 0) _exit(1);
    close(to_parent[1]);
    pause();  // until the parent ends us
    _exit(0);
  }
  close(to_parent[1]);
  char buf[128];
  const ssize_t got = read(to_parent[0], buf, sizeof buf);
  if (got <= 0) return 1;
  const std::string base(buf, static_cast<size_t>(got));
  const std::string url = base + "/api/mp3/big";

  testing::TempDir dir;
  http::Client client;
  CountingSink sink;
  auto d = bench_queue(dir.path(), client, sink, base);
  (void)service::downloads_dir(d->host.paths);
  service::pump_downloads(d);  // the queue file exists: what stays is the transfer's cost
  const long idle = status_kib("VmRSS:");

  const double mib = static_cast<double>(kSongBytes) / (1 << 20);
  const double q1 = through_queue(d, 1, 1);
  const double c1 = through_curl(url, dir.path(), 1);
  const double q3 = through_queue(d, 3, 3);
  const double c3 = through_curl(url, dir.path(), 3);
  const long peak = status_kib("VmHWM:");

  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("one song:    worker %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= 0.9)\n", mib / q1, mib / c1,
              c1 / q1);
  std::printf("three songs: worker %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= 0.9)\n", 3 * mib / q3,
              3 * mib / c3, c3 / q3);
  std::printf("events: %llu\n", static_cast<unsigned long long>(sink.events.load()));
  std::printf("peak memory above idle: %.1f MiB (target <= 8)\n", (peak - idle) / 1024.0);

  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
