// `app_stats`: the machine's processor load and memory from /proc, and the
// bytes the application's folders take, walked on the blocking pool at most
// once per 30 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/json.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"
#include "platform/core/runtime.hpp"
#include "platform/core/sync.hpp"

namespace morvink::storage {

struct AppStats {
  float cpu = 0;  // percent of the whole machine; not finite → null
  uint64_t memory = 0;
  uint64_t memory_total = 0;
  uint64_t disk = 0;
};
json::Value to_json(const AppStats& s);

// Readings of /proc/stat and /proc/meminfo.
struct CpuTimes {
  uint64_t busy = 0;
  uint64_t idle = 0;  // idle + iowait
};
std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& proc);
struct MemoryFigures {
  uint64_t total = 0;
  uint64_t available = 0;
};
std::optional<MemoryFigures> read_memory(const std::filesystem::path& proc);

inline constexpr std::chrono::seconds kDiskTotalLifetime{30};

class Stats {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Stats(std::filesystem::path proc = "/proc", Clock clock = std::chrono::steady_clock::now);

  // The folders measured are the data folder, the cache folder and the
  // local-data folder (the data folder here), each once.
  Result<AppStats> app_stats(const std::optional<AppPaths>& paths, Runtime& runtime);

  // For tests: poison the state lock.
  void poison() { state_.set_poisoned(true); }

 private:
  struct State {
    bool sampling = false;  // the statistics object exists
    CpuTimes last{};        // the reading the next load is taken against
    float cpu = 0;
    uint64_t disk = 0;
    std::optional<std::chrono::steady_clock::time_point> disk_at;
  };

  std::filesystem::path proc_;
  Clock clock_;
  Guarded<State> state_;
};

}  // namespace morvink::storage
