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
  // Render thread, after every block: from the renderer's place (the next
  // frame it renders) to hearing it, frames: the ring's fill and what the
  // device still holds.
  std::atomic<uint32_t> output_latency_frames{0};
  // Render thread, after every fill: the frames the output ring holds.
  std::atomic<uint32_t> ring_frames{0};
  // Frames the render thread keeps queued beyond one master callback (and
  // a sound server beyond one period): set by the output start, moved by
  // the lead watch (audio/io/lead.hpp), read by the render thread and the
  // headset reader.
  std::atomic<uint32_t> lead_frames{256};
  // Master callback: when the last frame it handed to the device will be
  // heard, nanoseconds of the steady clock; 0 before the first callback.
  std::atomic<int64_t> heard_until_ns{0};
  // The longest wait between two master callbacks and between two fill
  // passes of the render thread since the lead watch last took them
  // (microseconds): how long a thread was held back, glitch or not.
  std::atomic<uint64_t> callback_gap_us{0};
  std::atomic<uint64_t> render_gap_us{0};
  // When the master callback and the render thread's fill pass last ran,
  // nanoseconds of the steady clock; 0 before the first.
  std::atomic<int64_t> last_callback_ns{0};
  std::atomic<int64_t> last_render_ns{0};
  // Master callback: the fewest frames the output ring kept after a
  // callback took its own since the lead watch last took it (no underrun;
  // those count as glitches); kNoRingLow when nothing was taken.
  static constexpr uint32_t kNoRingLow = UINT32_MAX;
  std::atomic<uint32_t> ring_low_frames{kNoRingLow};

  // [any] Underruns of either output and stream errors alike: each is
  // heard as a gap or a click.
  uint64_t glitches() const {
    return master_underruns.load(std::memory_order_relaxed) + headset_underruns.load(std::memory_order_relaxed) +
           stream_errors.load(std::memory_order_relaxed);
  }
  // [render] Keeps the longer of `us` and what `gap` holds (only one
  // thread writes each gap; the watch swaps it back to 0).
  static void stretch(std::atomic<uint64_t>& gap, uint64_t us) {
    if (us > gap.load(std::memory_order_relaxed)) gap.store(us, std::memory_order_relaxed);
  }
  // [render] Keeps the fewer of `frames` and what `low` holds (one writer;
  // the watch swaps it back to kNoRingLow).
  static void lower(std::atomic<uint32_t>& low, uint32_t frames) {
    if (frames < low.load(std::memory_order_relaxed)) low.store(frames, std::memory_order_relaxed);
  }
};

}  // namespace morvink::audio
