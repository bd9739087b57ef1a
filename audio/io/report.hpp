// Level reports and engine status.
//
// A report thread (started by the control side's audio_subscribe) sends a
// MeterReport on the interface's channel every 33 ms, only when something
// changed; a newer subscription (or a release) retires the older thread
// through the report generation. audio_status_snapshot builds the AudioStatus
// record.
//
// Threads (docs/realtime.md): all of it is control side; the report thread
// reads the [render] side's atomics and never takes the engine lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/engine.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::audio {

struct DeckReport {
  double position = 0;
  uint64_t seq = 0;
  uint64_t ended_seq = 0;
  float peak = 0;
  float pre_peak = 0;
};

struct MeterReport {
  std::array<DeckReport, kDeckCount> decks;
  float master_peak = 0;

  // Every value equal as a number (a NaN never is).
  bool same_as(const MeterReport& o) const;
  json::Value to_json() const;
};

struct AudioStatus {
  std::array<double, kDeckCount> positions{};
  std::array<bool, kDeckCount> playing{};
  uint32_t master_rate = kStartRate;
  std::optional<uint32_t> headset_rate;
  double master_reported_ms = 0;
  double headset_reported_ms = 0;
  uint32_t master_callback_frames = 0;
  uint32_t headset_callback_frames = 0;
  uint64_t master_callbacks = 0;
  uint64_t stream_errors = 0;
  uint64_t headset_underruns = 0;
  uint64_t master_underruns = 0;
  uint64_t rendered_blocks = 0;
  double key_lock_latency_ms = 0;
  // From the renderer's place to hearing it (the ring's fill and what the
  // device still holds): how far the renderer runs ahead of the reported
  // positions; 0 until it has rendered.
  double output_latency_ms = 0;
  // Underruns of either output and stream errors: every one was heard.
  uint64_t glitches = 0;

  json::Value to_json() const;
};

// [any] Reads positions, seqs and peaks, taking (resetting) each peak.
MeterReport take_meter_report(ReportBlock& block);

// [control] The caller holds the engine lock. Never fails; never resets a
// peak. Reads atomics only (the key-lock latency is what the render thread
// last published), never the mixer lock.
AudioStatus audio_status_snapshot(AudioEngine& engine);

// [control] The body of a report thread; runs until the generation moves
// past `own` or a send fails.
void meter_thread_main(std::shared_ptr<std::atomic<uint64_t>> generation, std::shared_ptr<ReportBlock> block,
                       ChannelPtr channel, uint64_t own);

}  // namespace morvink::audio
