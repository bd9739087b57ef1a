/*
 * Downloads songs into shared memory so that requests can read the bytes of a song while its one
 * transfer still runs. A miss in get() lists a new entry and hands the executor a fill, which
 * fetches from byte 0, appends chunk after chunk and reports its end through the entry's atomics.
 * The list lives in a State that the fills share, so a failed fill can still take its key out
 * after the cache object is gone. Dropping an entry from the list does not stop its fill directly:
 * the fill notices between chunks that it is the last holder.
 */
#include "service/song_cache.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace morvink::service {

// "audio 404 Not Found" gives 404. A number that does not fit 16 bits ("audio 70000") or has other
// characters in it ("audio 4x4") gives 502.
uint16_t failure_status(std::string_view message) {
  constexpr std::string_view kPrefix = "audio ";
  if (!message.starts_with(kPrefix)) return 502;
  std::string_view number = message.substr(kPrefix.size());
  number = number.substr(0, number.find(' '));
  // from_chars accepts no plus sign, so one is taken off first.
  if (number.starts_with("+")) number.remove_prefix(1);
  uint16_t status = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), status);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return 502;
  return status;
}

// Never shrinks. The old store is replaced, not resized, because slices handed out may still point
// into it.
void MediaCacheEntry::reserve(size_t bytes) {
  std::lock_guard<std::mutex> g(lock);
  if (bytes <= capacity_) return;
  std::shared_ptr<char[]> bigger(new char[bytes]);
  if (size_ != 0) std::memcpy(bigger.get(), store_.get(), size_);
  store_ = std::move(bigger);
  capacity_ = bytes;
}

void MediaCacheEntry::append(std::string_view chunk) {
  if (chunk.empty()) return;
  size_t needed = 0;
  {
    std::lock_guard<std::mutex> g(lock);
    if (size_ + chunk.size() <= capacity_) {
      std::memcpy(store_.get() + size_, chunk.data(), chunk.size());
      size_ += chunk.size();
      return;
    }
    // At least double, so that a song of unknown length is not copied again for each chunk. With
    // the 1 MiB floor below, a first chunk of 16 KiB makes a 1 MiB store, and the next growth
    // makes 2 MiB.
    needed = std::max(size_ + chunk.size(), capacity_ * 2);
  }
  // reserve() takes the same non-recursive lock, so it must be called after the block above has
  // released it. The repeated append() then fits, as only the fill adds bytes.
  reserve(std::max<size_t>(needed, 1u << 20));
  append(chunk);
}

SharedBytes MediaCacheEntry::slice(size_t from, size_t to) {
  std::lock_guard<std::mutex> g(lock);
  // `to` is clamped before `from`, so the length cannot go below zero: with 100 bytes held, [50,
  // 200) gives 50 bytes and [150, 200) an empty view.
  to = std::min(to, size_);
  from = std::min(from, to);
  return {store_, std::string_view(store_.get() + from, to - from)};
}

struct MediaCache::State {
  ServiceEndpoint endpoint;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<MediaCacheEntry>>> list;

  void remove(std::string_view key) {
    std::lock_guard<std::mutex> g(mutex);
    std::erase_if(list, [&](const auto& pair) { return pair.first == key; });
  }
};

namespace {

void fill_media_cache_entry(const std::shared_ptr<MediaCache::State>& state, const std::string& key,
                            std::shared_ptr<MediaCacheEntry> entry);

}  // namespace

MediaCache::MediaCache(std::shared_ptr<ServiceExecutor> executor, ServiceEndpoint endpoint)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {
  state_->endpoint = std::move(endpoint);
}

std::shared_ptr<MediaCacheEntry> MediaCache::get(const std::string& key) {
  std::lock_guard<std::mutex> g(state_->mutex);
  for (const auto& [k, entry] : state_->list)
    if (k == key) return entry;
  auto entry = std::make_shared<MediaCacheEntry>();
  state_->list.emplace_back(key, entry);
  if (state_->list.size() > kMediaCacheSongs) state_->list.erase(state_->list.begin());
  // The entry is moved out of the closure into the fill. A copy left behind in the closure would
  // keep the use count above 1, and an abandoned fill would run to the song's end.
  executor_->run([state = state_, key, entry]() mutable { fill_media_cache_entry(state, key, std::move(entry)); });
  return entry;
}

void MediaCache::remove(std::string_view key) { state_->remove(key); }

void MediaCache::clear() {
  // Declared before the guard, so it is destroyed after the unlock: the songs' memory is freed
  // without holding up other callers.
  std::vector<std::pair<std::string, std::shared_ptr<MediaCacheEntry>>> gone;
  std::lock_guard<std::mutex> g(state_->mutex);
  gone.swap(state_->list);
}

std::vector<std::string> MediaCache::keys() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  std::vector<std::string> out;
  for (const auto& pair : state_->list) out.push_back(pair.first);
  return out;
}

namespace {

// A longer announced length is not trusted with one store up front: the
// bytes then grow as they come.
constexpr uint64_t kReserveLimit = uint64_t{256} << 20;

void fill_media_cache_entry(const std::shared_ptr<MediaCache::State>& state, const std::string& key,
                            std::shared_ptr<MediaCacheEntry> entry) {
  auto response = fetch_service_audio_from(key, 0, state->endpoint);
  if (!response) {
    // Set before the key goes, so holders of this entry learn of the failure, while a later get()
    // of the key starts a fresh fetch.
    entry->failed_status.store(failure_status(response.error()));
    state->remove(key);
    return;
  }
  // 0 stands for an unannounced length.
  entry->total.store(response->content_length().value_or(0));
  // The whole song in one store from the start, when its length is known.
  if (const uint64_t total = entry->total.load(); total != 0 && total <= kReserveLimit)
    entry->reserve(static_cast<size_t>(total));
  for (;;) {
    // Only this fill holds it: the cache dropped it and no request reads it.
    if (entry.use_count() == 1) return;
    auto chunk = response->next_chunk();
    if (!chunk) {
      // The bytes appended so far stay readable; only the status tells that the song is cut short.
      entry->failed_status.store(502);
      state->remove(key);
      return;
    }
    // An empty chunk is the body's end, not a pause in it.
    if (chunk->empty()) {
      entry->complete.store(true);
      return;
    }
    entry->append(std::string_view(chunk->data(), chunk->size()));
  }
}

}  // namespace

}  // namespace morvink::service
