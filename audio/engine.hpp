// The audio engine's managed state and its command queue.
//
// The control side (control/: command handlers, deck and stem loading, the
// controller desk) and the render thread share no mutable state except through two
// lock-free queues: commands (256) to the render thread, and the objects it
// let go of (64) back. Every push happens under the `AudioEngine` lock, so
// the command queue has one producer at a time.
//
// Lock order on the control side: desk, engine, mixer. The render thread
// takes only the mixer lock, and only by trying.
//
// Threads (docs/realtime.md): new_audio_engine [main] at start-up;
// release_retired and push_audio_command [control], under the engine lock.
// The render thread never sees AudioEngine, only the mixer and the rings.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/buffers.hpp"
#include "audio/commands.hpp"
#include "audio/mixer.hpp"
#include "audio/render_thread.hpp"
#include "audio/report.hpp"
#include "audio/retire.hpp"
#include "platform/core/result.hpp"
#include "platform/core/sync.hpp"

namespace morvink::audio {

inline constexpr const char* kCommandQueueFull = "audio command queue full";
inline constexpr uint32_t kDefaultBufferRequest = 256;
inline constexpr uint32_t kStartRate = 48000;

// An open output stream of the device layer (audio/io). The engine only
// owns it; dropping it stops and releases the stream.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
};

// A helper that runs beside open outputs (audio/io's lead watch); dropping
// it stops it. It goes before the streams it looks after.
class OutputTask {
 public:
  virtual ~OutputTask() = default;
};

struct AudioEngine {
  std::unique_ptr<OutputTask> watch;  // while outputs are open
  std::unique_ptr<OutputStream> master_stream;
  std::unique_ptr<OutputStream> headset_stream;
  std::optional<uint32_t> headset_rate;  // while a headset output exists
  SharedMixer mixer;                     // shared with the render thread
  CommandProducer commands;
  RetireConsumer retired;
  std::shared_ptr<ReportBlock> report;
  std::shared_ptr<EngineStats> stats;  // replaced by a zeroed one at every output start
  std::optional<RenderThread> render_thread;
  std::array<TrackRef, kDeckCount> pending;  // what the next Attach of each deck takes
  uint32_t buffer_request = kDefaultBufferRequest;
  uint32_t sample_rate = kStartRate;  // the master device's rate once one opened
  // Frames the render thread keeps queued beyond one master callback, and
  // a sound server beyond one period, held there instead of following the
  // machine (audio/io/lead.hpp). None: the outputs start at one block and
  // the lead watch moves it.
  std::optional<uint32_t> output_lead;
};

// The engine as start-up makes it: both queues, a mixer for 48000 Hz, a
// zeroed report block and statistics, no streams, no render thread.
AudioEngine new_audio_engine(uint32_t buffer_request = kDefaultBufferRequest);

// Frees everything the render thread handed back; answers how many.
size_t release_retired(AudioEngine& engine);

// The only way the control side sends a command (the caller holds the
// engine lock): frees what the render thread handed back, then queues the
// command. A full queue drops the command here, releasing what it carries,
// and fails with "audio command queue full".
Status push_audio_command(AudioEngine& engine, AudioCommand command);

}  // namespace morvink::audio
