// Single-producer, single-consumer ring of length-prefixed MIDI messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvink::midi_port {

// Neither side blocks or allocates (but `pop` into a vector that must
// grow); a message that does not fit is dropped.
class MessageRing {
 public:
  // 64 KiB: far more than a burst of short messages or a large dump.
  static constexpr size_t kCapacity = size_t{1} << 16;

  bool push(const uint8_t* bytes, uint32_t size) {
    const size_t need = sizeof(size) + size;
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    if (kCapacity - (head - tail) < need) return false;
    copy_in(head, reinterpret_cast<const uint8_t*>(&size), sizeof(size));
    copy_in(head + sizeof(size), bytes, size);
    head_.store(head + need, std::memory_order_release);
    return true;
  }

  // The oldest message into the `size` bytes `reserve(size)` answers;
  // false, keeping it, when the ring is empty or `reserve` answers null.
  template <class Reserve>
  bool pop_to(Reserve reserve) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    uint32_t size = 0;
    copy_out(tail, reinterpret_cast<uint8_t*>(&size), sizeof(size));
    uint8_t* to = reserve(size);
    if (!to) return false;
    copy_out(tail + sizeof(size), to, size);
    tail_.store(tail + sizeof(size) + size, std::memory_order_release);
    return true;
  }

  // The oldest message into `out` (reused); false when the ring is empty.
  bool pop(std::vector<uint8_t>& out) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (head == tail) return false;
    uint32_t size = 0;
    copy_out(tail, reinterpret_cast<uint8_t*>(&size), sizeof(size));
    out.resize(size);
    copy_out(tail + sizeof(size), out.data(), size);
    tail_.store(tail + sizeof(size) + size, std::memory_order_release);
    return true;
  }

 private:
  void copy_in(size_t at, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i) buffer_[(at + i) & (kCapacity - 1)] = from[i];
  }
  void copy_out(size_t at, uint8_t* to, size_t n) const {
    for (size_t i = 0; i < n; ++i) to[i] = buffer_[(at + i) & (kCapacity - 1)];
  }

  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique<uint8_t[]>(kCapacity);
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

}  // namespace morvink::midi_port
