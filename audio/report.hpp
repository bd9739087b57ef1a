// What the render thread and the device callbacks publish without locks.
//
// Threads (docs/realtime.md): every field is an atomic. The [render] side
// (render thread, device callbacks) stores and counts; readers on any
// thread ([any]) load, and take peaks through ReportBlock::take.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace morvink::audio {

// [render] writes, [any] reads: per-deck values, written by the render
// thread after every block.
struct DeckReportSlot {
  std::atomic<double> position{0};  // seconds of track time leaving the speakers now
  std::atomic<uint64_t> seq{0};
  std::atomic<uint64_t> ended_seq{0};
  std::atomic<float> pre_peak{0};  // before the channel fader, since the last read
  std::atomic<float> peak{0};      // after the channel fader
  std::atomic<bool> playing{false};
};

// [any] Shared between the render thread, the report thread and the status
// snapshot; one per engine, never replaced.
struct ReportBlock {
  std::array<DeckReportSlot, 2> decks;
  std::atomic<float> master_peak{0};

  // [render] Stores `value` when it is larger (plain load, compare and
  // store; a reader's swap in between may lose one period's peak).
  static void raise(std::atomic<float>& peak, float value) {
    if (value > peak.load(std::memory_order_relaxed)) peak.store(value, std::memory_order_relaxed);
  }
  // [any] Reader side: the peak since the last take.
  static float take(std::atomic<float>& peak) { return peak.exchange(0.0f, std::memory_order_relaxed); }
};

// [render] writes, [any] reads: output counters. A fresh zeroed block
// replaces the engine's at every output start ([control]); every field is
// an atomic written without a lock.
struct EngineStats {
  std::atomic<uint64_t> master_reported_us{0};
  std::atomic<uint64_t> headset_reported_us{0};
  std::atomic<uint64_t> master_callbacks{0};
  std::atomic<uint64_t> stream_errors{0};
  std::atomic<uint64_t> headset_underruns{0};       // also refused oversized headset callbacks
  std::atomic<uint64_t> master_underruns{0};        // also refused oversized master callbacks
  std::atomic<uint64_t> rendered_blocks{0};         // render thread
  std::atomic<uint32_t> master_callback_frames{0};  // also the render thread's fill target
  std::atomic<uint32_t> headset_callback_frames{0};
  std::atomic<uint32_t> key_lock_latency_frames{0};  // render thread, after every block
  std::atomic<uint32_t> output_latency_frames{0};    // render thread: its fill target, after every block
};

}  // namespace morvink::audio
