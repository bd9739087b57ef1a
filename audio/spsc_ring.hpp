// Bounded single-producer single-consumer lock-free ring.
//
// One thread pushes, one thread pops; neither ever blocks or allocates after
// construction. The capacity is exact (a ring of 256 refuses the 257th
// entry) while the storage is rounded up to a power of two so that indices
// are a mask. Writes become visible to the consumer only when published
// (release on publish, acquire on read).
//
// Two ways to use it:
//  - element by element (`try_push`, `try_emplace`, `try_pop`) for any
//    movable type; entries are constructed in place and destroyed when
//    popped, so the ring holds no object after it has been taken out;
//  - in bulk for trivially copyable types (`prepare_write`/`commit_write`,
//    `prepare_read`/`commit_read`), which hand out at most two contiguous
//    regions (the second one after the wrap) and publish many entries with
//    one atomic store. The audio rings use this.
//
// `make_spsc_ring` answers the two ends as separate move-only handles so
// that each thread owns exactly its own end.
//
// Threads (docs/realtime.md): [any], one thread per end at a time; the
// producer side (free_space, try_*push*, prepare_write/commit_write) belongs
// to the producer's thread and the consumer side (available, try_pop*,
// prepare_read/commit_read) to the consumer's. size() and capacity() may
// be read from either end. Construction allocates: [control] only.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace morvink {

// x86-64's and most ARM cores' line: the two ends' positions never share one.
inline constexpr size_t kCacheLine = 64;

// Up to two contiguous regions of a ring's storage.
template <class T>
struct RingRegions {
  T* first = nullptr;
  size_t first_len = 0;
  T* second = nullptr;
  size_t second_len = 0;

  size_t size() const { return first_len + second_len; }
  T& operator[](size_t i) const { return i < first_len ? first[i] : second[i - first_len]; }
};

template <class T>
class SpscRing {
 public:
  explicit SpscRing(size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity),
        mask_(std::bit_ceil(capacity_) - 1),
        slots_(static_cast<Slot*>(::operator new[](sizeof(Slot) * (mask_ + 1), std::align_val_t{alignof(Slot)}))) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      // Bulk readers may look at slots before anything was written there.
      for (size_t i = 0; i <= mask_; ++i) new (&slots_[i]) T();
    }
  }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;
  ~SpscRing() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      size_t head = head_.load(std::memory_order_relaxed);
      size_t tail = tail_.load(std::memory_order_relaxed);
      for (; head != tail; ++head) at(head)->~T();
    }
    ::operator delete[](slots_, std::align_val_t{alignof(Slot)});
  }

  size_t capacity() const { return capacity_; }

  // Entries queued now (exact on either end for its own view).
  size_t size() const {
    size_t tail = tail_.load(std::memory_order_acquire);
    size_t head = head_.load(std::memory_order_acquire);
    return tail - head;
  }
  bool empty() const { return size() == 0; }

  // ---- producer side ----

  // Free entries as the producer sees them.
  size_t free_space() const {
    return capacity_ - (tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire));
  }

  template <class... A>
  bool try_emplace(A&&... args) {
    size_t tail = tail_.load(std::memory_order_relaxed);
    if (!room(tail, 1)) return false;
    new (at(tail)) T(std::forward<A>(args)...);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  bool try_push(T&& v) { return try_emplace(std::move(v)); }
  bool try_push(const T& v) { return try_emplace(v); }

  // Like try_push, but says so: on a full ring the value stays with the
  // caller (the move happens only when there is room).
  bool try_push_or_keep(T& v) { return try_emplace(std::move(v)); }

  // Bulk write (trivially copyable T): the regions of n free entries, or
  // empty regions when fewer than n are free. Nothing is visible to the
  // consumer until commit_write(n).
  RingRegions<T> prepare_write(size_t n) {
    static_assert(std::is_trivially_copyable_v<T>, "bulk access needs trivially copyable entries");
    size_t tail = tail_.load(std::memory_order_relaxed);
    if (!room(tail, n)) return {};
    return regions(tail, n);
  }
  void commit_write(size_t n) { tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

  // ---- consumer side ----

  // Entries the consumer can take now.
  size_t available() const { return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_relaxed); }

  std::optional<T> try_pop() {
    size_t head = head_.load(std::memory_order_relaxed);
    if (!queued(head, 1)) return std::nullopt;
    T* p = at(head);
    std::optional<T> out(std::move(*p));
    p->~T();
    head_.store(head + 1, std::memory_order_release);
    return out;
  }

  // Pops into `out` (move-assigned); false when empty.
  bool try_pop_into(T& out) {
    size_t head = head_.load(std::memory_order_relaxed);
    if (!queued(head, 1)) return false;
    T* p = at(head);
    out = std::move(*p);
    p->~T();
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Bulk read (trivially copyable T): the regions of the first n queued
  // entries, or empty regions when fewer than n are queued. They stay
  // queued until commit_read(n).
  RingRegions<const T> prepare_read(size_t n) {
    static_assert(std::is_trivially_copyable_v<T>, "bulk access needs trivially copyable entries");
    size_t head = head_.load(std::memory_order_relaxed);
    if (!queued(head, n)) return {};
    RingRegions<T> r = regions(head, n);
    return {r.first, r.first_len, r.second, r.second_len};
  }
  void commit_read(size_t n) { head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

 private:
  struct alignas(alignof(T)) Slot {
    unsigned char bytes[sizeof(T)];
  };

  // Producer: room for n more entries after position `tail`. The cached
  // view of the consumer is refreshed only when it does not show the room.
  bool room(size_t tail, size_t n) {
    auto fits = [&] {
      size_t used = tail - cached_head_;
      return used <= capacity_ && capacity_ - used >= n;
    };
    if (fits()) return true;
    cached_head_ = head_.load(std::memory_order_acquire);
    return fits();
  }
  // Consumer: at least n entries queued from position `head`.
  bool queued(size_t head, size_t n) {
    auto holds = [&] {
      size_t q = cached_tail_ - head;
      return q <= capacity_ && q >= n;
    };
    if (holds()) return true;
    cached_tail_ = tail_.load(std::memory_order_acquire);
    return holds();
  }

  T* at(size_t index) const { return std::launder(reinterpret_cast<T*>(&slots_[index & mask_])); }

  RingRegions<T> regions(size_t start, size_t n) const {
    size_t storage = mask_ + 1;
    size_t begin = start & mask_;
    size_t first = n < storage - begin ? n : storage - begin;
    RingRegions<T> r;
    r.first = at(begin);
    r.first_len = first;
    if (n > first) {
      r.second = at(0);
      r.second_len = n - first;
    }
    return r;
  }

  const size_t capacity_;
  const size_t mask_;
  Slot* const slots_;

  // Consumer-owned position and its view of the producer's position.
  alignas(kCacheLine) std::atomic<size_t> head_{0};
  size_t cached_tail_ = 0;
  // Producer-owned position and its view of the consumer's position.
  alignas(kCacheLine) std::atomic<size_t> tail_{0};
  size_t cached_head_ = 0;
};

// The sending end of a ring. Move-only; shares the ring with its consumer.
template <class T>
class SpscProducer {
 public:
  SpscProducer() = default;
  explicit SpscProducer(std::shared_ptr<SpscRing<T>> ring) : ring_(std::move(ring)) {}
  SpscProducer(SpscProducer&&) noexcept = default;
  SpscProducer& operator=(SpscProducer&&) noexcept = default;
  SpscProducer(const SpscProducer&) = delete;
  SpscProducer& operator=(const SpscProducer&) = delete;

  explicit operator bool() const { return ring_ != nullptr; }
  size_t capacity() const { return ring_->capacity(); }
  size_t free_space() const { return ring_->free_space(); }
  size_t size() const { return ring_->size(); }
  template <class... A>
  bool try_emplace(A&&... args) {
    return ring_->try_emplace(std::forward<A>(args)...);
  }
  bool try_push(T&& v) { return ring_->try_push(std::move(v)); }
  bool try_push(const T& v) { return ring_->try_push(v); }
  bool try_push_or_keep(T& v) { return ring_->try_push_or_keep(v); }
  RingRegions<T> prepare_write(size_t n) { return ring_->prepare_write(n); }
  void commit_write(size_t n) { ring_->commit_write(n); }

 private:
  std::shared_ptr<SpscRing<T>> ring_;
};

// The receiving end of a ring. Move-only; shares the ring with its producer.
template <class T>
class SpscConsumer {
 public:
  SpscConsumer() = default;
  explicit SpscConsumer(std::shared_ptr<SpscRing<T>> ring) : ring_(std::move(ring)) {}
  SpscConsumer(SpscConsumer&&) noexcept = default;
  SpscConsumer& operator=(SpscConsumer&&) noexcept = default;
  SpscConsumer(const SpscConsumer&) = delete;
  SpscConsumer& operator=(const SpscConsumer&) = delete;

  explicit operator bool() const { return ring_ != nullptr; }
  size_t capacity() const { return ring_->capacity(); }
  size_t available() const { return ring_->available(); }
  size_t size() const { return ring_->size(); }
  std::optional<T> try_pop() { return ring_->try_pop(); }
  bool try_pop_into(T& out) { return ring_->try_pop_into(out); }
  RingRegions<const T> prepare_read(size_t n) { return ring_->prepare_read(n); }
  void commit_read(size_t n) { ring_->commit_read(n); }

 private:
  std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
struct SpscEnds {
  SpscProducer<T> producer;
  SpscConsumer<T> consumer;
};

// [control] A new ring of exactly `capacity` entries, answered as its two
// ends.
template <class T>
SpscEnds<T> make_spsc_ring(size_t capacity) {
  auto ring = std::make_shared<SpscRing<T>>(capacity);
  return {SpscProducer<T>(ring), SpscConsumer<T>(ring)};
}

}  // namespace morvink
