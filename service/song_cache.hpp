// The song cache: up to six songs of the service held in memory while each
// is downloaded once, from its first byte, by a background fill.
//
// Locks: the cache's list lock (held only to scan, insert, evict and start a
// fill) and each entry's lock (guards `bytes` alone, held only to append one
// chunk or to read its length or copy a slice). Never held together by the
// fill, never across a wait. `total`, `failed_status` and `complete` are
// atomics written by the fill and read without a lock; `complete` is set
// only after the last chunk is in `bytes`.
//
// A fill ends on its own: at the body's end (`complete`), on a failure
// (`failed_status`, and the key leaves the cache), or between two chunks once
// nobody but the fill holds the entry (the transfer is dropped, nothing is
// marked). All methods [any] thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/client.hpp"
#include "service/executor.hpp"

namespace morvink::service {

struct MediaCacheEntry {
  std::mutex lock;
  std::string bytes;  // under `lock`; only ever grows
  std::atomic<uint64_t> total{0};
  std::atomic<uint16_t> failed_status{0};
  std::atomic<bool> complete{false};

  size_t held() {
    std::lock_guard<std::mutex> g(lock);
    return bytes.size();
  }
};

inline constexpr size_t kMediaCacheSongs = 6;

// The status of a fetch failure text: the number after "audio " up to the
// first blank, else 502.
uint16_t failure_status(std::string_view message);

class MediaCache {
 public:
  // Fills run on `executor` and fetch through `endpoint`.
  MediaCache(std::shared_ptr<ServiceExecutor> executor, ServiceEndpoint endpoint = {});

  // The key's entry; on a miss a new entry whose fill starts now. A hit does
  // not move the key: the oldest key created is evicted first.
  std::shared_ptr<MediaCacheEntry> get(const std::string& key);
  // Removes the key (its holders keep the entry). Unknown keys: nothing.
  void remove(std::string_view key);
  // Removes every key: fills that no request reads end at their next chunk.
  void clear();
  // The keys held, oldest first (for tests).
  std::vector<std::string> keys() const;

  struct State;  // shared with the running fills

 private:
  std::shared_ptr<ServiceExecutor> executor_;
  std::shared_ptr<State> state_;  // held by the fills, which never hold the executor
};

}  // namespace morvink::service
