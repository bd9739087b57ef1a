// The song cache: up to six songs of the service held in memory while each
// is downloaded once, from its first byte, by a background fill.
//
// Locks: the cache's list lock (held only to scan, insert, evict and start a
// fill) and each entry's lock (guards its bytes alone, held only to append
// one chunk or to read their length or take a slice). Never held together by the
// fill, never across a wait. `total`, `failed_status` and `complete` are
// atomics written by the fill and read without a lock; `complete` is set
// only after the last chunk is appended.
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

// Bytes shared with their holder: `view` stays valid while `owner` is held.
struct SharedBytes {
  std::shared_ptr<const char[]> owner;
  std::string_view view;
};

struct MediaCacheEntry {
  std::mutex lock;
  std::atomic<uint64_t> total{0};
  std::atomic<uint16_t> failed_status{0};
  std::atomic<bool> complete{false};

  size_t held() {
    std::lock_guard<std::mutex> g(lock);
    return size_;
  }
  // [fill] Makes room for `bytes` in all, when the length is known.
  void reserve(size_t bytes);
  // [fill] Appends one chunk.
  void append(std::string_view chunk);
  // The held bytes [from, to), without a copy; `to` is at most held().
  SharedBytes slice(size_t from, size_t to);

 private:
  // The bytes so far are the first `size_` of `store_` (all under `lock`).
  // Bytes once written never change: a chunk that does not fit moves the
  // bytes to a bigger store, and slices handed out keep the old one.
  std::shared_ptr<char[]> store_;
  size_t capacity_ = 0;
  size_t size_ = 0;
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
