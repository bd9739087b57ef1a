// The downloads queue with thousands of songs: one `downloads_add` call of N
// songs (one of them with a title of M MiB), each then failing at once at
// the service stand-in on loopback, so the queue changes N times in a row.
// Prints the add call's time, the time until the queue is idle and its last
// list is on disk and in the last event, the number of whole-list events and
// queue file writes, the items those events carried in all, and the peak
// resident memory.
//
//   morvink_bench_downloads_queue [N=10000] [M=0]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common.hpp"
#include "platform/testing/file_renames.hpp"
#include "platform/testing/service_standin/standin.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/downloads/queue.hpp"

namespace fs = std::filesystem;
using namespace morvink;
using namespace std::chrono;

namespace {

struct CountingSink final : EventSink {
  std::mutex m;
  uint64_t events = 0;
  uint64_t items = 0;
  void emit(std::string_view, const json::Value& payload) override {
    std::lock_guard<std::mutex> g(m);
    ++events;
    items += payload.as_array().size();
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double ms_since(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const size_t title_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;

  testing::ServiceStandin standin;  // knows no song: every download fails at once
  testing::TempDir dir;
  http::Client client;
  CountingSink sink;
  auto d = bench_queue(dir.path(), client, sink, standin.url());
  auto folder = service::downloads_dir(d->host.paths);
  if (!folder) return 1;
  testing::FileRenames writes(*folder, "queue.json");

  std::vector<service::NewItem> items;
  for (size_t i = 0; i < n; ++i) {
    const std::string id = "b" + std::to_string(i);
    items.push_back({id, "Song " + id, "bench", "/api/mp3/" + id, json::Value::object()});
  }
  if (title_mib > 0 && !items.empty()) items[0].title.assign(title_mib << 20, 't');
  const long idle = status_kib("VmRSS:");

  const auto t0 = steady_clock::now();
  service::downloads_add(d, items);
  const double add_ms = ms_since(t0);
  // Idle, then the last list on disk and no event left to come.
  for (;;) {
    bool busy = false;
    {
      std::lock_guard<std::mutex> g(d->mutex);
      busy = !d->running.empty();
      for (const auto& item : d->items) busy = busy || service::is_active(item.status);
    }
    if (!busy) break;
    std::this_thread::sleep_for(1ms);
  }
  const std::string final_text = service::downloads_list(*d).dump();
  while (slurp(*folder / "queue.json") != final_text) std::this_thread::sleep_for(1ms);
  const double drain_ms = ms_since(t0);
  std::this_thread::sleep_for(500ms);  // any event still due arrives
  const long peak = status_kib("VmHWM:");
  std::lock_guard<std::mutex> g(sink.m);

  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("songs: %zu (one title of %zu MiB)\n", n, title_mib);
  std::printf("downloads_add call: %.1f ms\n", add_ms);
  std::printf("until idle and written: %.0f ms\n", drain_ms);
  std::printf("whole-list events: %llu, items carried: %llu\n", static_cast<unsigned long long>(sink.events),
              static_cast<unsigned long long>(sink.items));
  std::printf("queue file writes: %zu\n", writes.take());
  std::printf("peak memory above idle: %.1f MiB\n", (peak - idle) / 1024.0);
  return 0;
}
