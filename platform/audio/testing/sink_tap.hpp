// Listens to what a sound server plays, with the time each frame is heard,
// for benchmarks and tests that time sound against the steady clock:
//
//   auto tap = SinkTap::pulse("master", 2, 48000, [](const float* f, size_t n, double heard) { ... });
//   auto tap = SinkTap::jack({"morvink:out_1"}, [](...) { ... });
//
// PulseAudio: the sink's monitor, read in small fragments; a frame's time
// is when the sink played it, from the record stream's latency (the null
// sinks of the test server run on the steady clock). JACK: a client of its
// own whose inputs are connected to the named output ports; a frame's time
// is when its cycle ran plus the system playback ports' latency.
//
// `heard` is the steady-clock time (seconds) of the chunk's first frame.
// The callback runs on the tap's own thread (PulseAudio) or in the JACK
// process thread, one chunk at a time; it must not block for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::audio_device::testing {

// Interleaved frames of the tap's channels, their count, the time the first
// of them is heard.
using TapChunk = std::function<void(const float* frames, size_t count, double heard)>;

// Seconds of the steady clock now.
double steady_seconds();

class SinkTap {
 public:
  virtual ~SinkTap() = default;
  virtual uint16_t channels() const = 0;
  virtual uint32_t rate() const = 0;

  // The monitor of `sink` on the server of PULSE_SERVER.
  static Result<std::unique_ptr<SinkTap>> pulse(const std::string& sink, uint16_t channels, uint32_t rate,
                                                TapChunk chunk);
  // `ports` (one per channel) of the server of JACK_DEFAULT_SERVER.
  static Result<std::unique_ptr<SinkTap>> jack(const std::vector<std::string>& ports, TapChunk chunk);
  // The audio output ports of JACK client `client`, in the server's order.
  static std::vector<std::string> jack_outputs(const std::string& client);
};

}  // namespace morvink::audio_device::testing
