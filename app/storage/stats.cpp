/*
 * Reports processor load, memory in use and the size of the application's folders. Load and memory
 * are read on each call, while the folder total, which needs a full walk, is reused until it
 * reaches kDiskTotalLifetime. The locked state links the calls: load is measured between the last
 * stored counters and the new ones, so its time span depends on how often it is asked for.
 */
#include "app/storage/stats.hpp"

#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "app/storage/folder_walk.hpp"

namespace morvink::storage {

json::Value to_json(const AppStats& s) {
  // JSON has no NaN, so an unreadable load becomes null.
  json::Value cpu = std::isfinite(s.cpu) ? json::Value(s.cpu) : json::Value(nullptr);
  return json::Value::object({{"cpu", cpu}, {"memory", s.memory}, {"memory_total", s.memory_total}, {"disk", s.disk}});
}

std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& proc) {
  std::ifstream in(proc / "stat");
  std::string line;
  // The space after "cpu" matters: it picks the line for all processors and not "cpu0".
  if (!std::getline(in, line) || line.rfind("cpu ", 0) != 0) return std::nullopt;
  std::istringstream fields(line.substr(4));
  // user nice system idle iowait irq softirq steal (guest time is already
  // inside user and nice).
  uint64_t v[8] = {};
  int n = 0;
  while (n < 8 && fields >> v[n]) ++n;
  // Idle is the fourth field, so fewer make the line useless; later ones that are absent stay 0.
  if (n < 4) return std::nullopt;
  CpuTimes t;
  // Waiting for I/O counts as idle: "10 0 5 80 5" gives idle 85 and busy 15.
  t.idle = v[3] + v[4];
  t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  return t;
}

std::optional<MemoryFigures> read_memory(const std::filesystem::path& proc) {
  std::ifstream in(proc / "meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  std::optional<uint64_t> total, available, free, buffers, cached;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> key >> kib)) continue;
    if (key == "MemTotal:")
      total = kib;
    else if (key == "MemAvailable:")
      available = kib;
    else if (key == "MemFree:")
      free = kib;
    else if (key == "Buffers:")
      buffers = kib;
    else if (key == "Cached:")
      cached = kib;
  }
  if (!total) return std::nullopt;
  // Kernels before 3.14 have no MemAvailable.
  if (!available) available = free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  MemoryFigures m;
  m.total = *total * 1024;
  // The cap keeps available at or below total, so the subtraction in app_stats cannot wrap below
  // zero.
  m.available = std::min(*available, *total) * 1024;
  return m;
}

Stats::Stats(std::filesystem::path proc, Clock clock) : proc_(std::move(proc)), clock_(std::move(clock)) {}

Result<AppStats> Stats::app_stats(const std::optional<AppPaths>& paths, Runtime& runtime) {
  // The lock is held only for this decision and released before the walk, so a slow disk does not
  // block other callers.
  bool recompute;
  {
    auto st = state_.lock();
    if (!st) return Err(st.error());
    recompute = !(*st)->sampling || !(*st)->disk_at ||
                std::chrono::duration_cast<std::chrono::seconds>(clock_() - *(*st)->disk_at) >= kDiskTotalLifetime;
  }

  std::optional<uint64_t> disk;
  if (recompute) {
    std::vector<std::filesystem::path> folders;
    // The data folder is listed twice, but a single walk counts it once. Without paths the list is
    // empty and the total is 0.
    if (paths) folders = {paths->data, paths->cache, paths->data};
    auto job = runtime.spawn_blocking([folders] { return app_folders_size(folders); });
    try {
      disk = job.get();
    } catch (const std::exception& e) { return Err(e.what()); }
  }

  auto st = state_.lock();
  if (!st) return Err(st.error());
  State& s = **st;
  // The total and its time change together, and the time is taken after the walk, so its age
  // counts from the end.
  if (disk) {
    s.disk = *disk;
    s.disk_at = clock_();
  }
  // Each load is taken against the previous reading; the first one after
  // start-up is the average since boot.
  if (auto t = read_cpu_times(proc_)) {
    CpuTimes prev = s.sampling ? s.last : CpuTimes{};
    // A counter that went backwards gives 0 instead of wrapping. From busy 100, idle 900 to busy
    // 150, idle 1050 the steps are 50 and 150, a load of 25 percent.
    uint64_t busy = t->busy >= prev.busy ? t->busy - prev.busy : 0;
    uint64_t idle = t->idle >= prev.idle ? t->idle - prev.idle : 0;
    // Two readings within one clock tick keep the previous figure.
    if (busy + idle > 0) {
      s.cpu = static_cast<float>(100.0 * static_cast<double>(busy) / static_cast<double>(busy + idle));
      s.last = *t;
    }
  } else {
    s.cpu = std::numeric_limits<float>::quiet_NaN();
  }
  s.sampling = true;

  AppStats out;
  out.cpu = s.cpu;
  if (auto m = read_memory(proc_)) {
    out.memory_total = m->total;
    out.memory = m->total - m->available;
  }
  out.disk = s.disk;
  return out;
}

}  // namespace morvink::storage
