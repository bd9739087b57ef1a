// The audio device layer: hosts, their output devices, and output streams
// with a render callback in the device's sample format.
//
// On Linux the default host is ALSA ("alsa"; PulseAudio and PipeWire reach
// it through their ALSA plugins) and the other host is JACK ("jack"), both
// over PortAudio. Tests install a scripted host set of their own
// (testing/fake_host.hpp) for what no sound server can show.
//
// Threads (docs/realtime.md): hosts, devices and streams are [any] — any
// control thread may call them; the host set and PortAudio sit behind
// locks of this layer. The data and error callbacks are [render]: they run
// on the stream's own device thread, from play() until the stream is
// destroyed, and must not block, lock or allocate. A data callback is never
// asked for more than the stream's max_frames().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::audio_device {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// [any] "i8" ... "f64". I24 is a 24-bit value held in a 32-bit integer.
const char* sample_format_name(SampleFormat f);
// [any] Bytes per sample in a stream buffer.
size_t sample_format_bytes(SampleFormat f);

// Buffer sizes a device accepts, in frames.
struct BufferSizeRange {
  uint32_t min = 0;
  uint32_t max = 0;
};

// A device's own output configuration.
struct OutputConfig {
  uint16_t channels = 2;
  uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  std::optional<BufferSizeRange> buffer_sizes;  // none: the device states no range
  // The device is a sound server's (PulseAudio's or PipeWire's, or JACK):
  // the server mixes it with other clients.
  bool sound_server = false;
};

// What a stream is opened with.
struct StreamConfig {
  uint16_t channels = 2;
  uint32_t sample_rate = 48000;
  // Fixed callback size asked of the device: the ALSA and JACK streams call
  // back with exactly this many frames (JACK through PortAudio's buffer
  // adaptation). 0 leaves JACK streams at the server's own period.
  uint32_t buffer_frames = 256;
  // Frames a sound server should hold queued for the stream at the start:
  // its cushion against a late client or server thread, which
  // OutputStream::set_cushion_frames changes later (PulseAudio); 0: two
  // periods. Another ALSA plugin's buffer holds it from the start on, at
  // least four periods; a sound card's buffer always four periods, and
  // JACK plays each period as its server runs.
  uint32_t cushion_frames = 0;
};

// Instants of one callback on the stream's clock, seconds.
struct CallbackTimes {
  double callback = 0;  // when the callback was called
  double playback = 0;  // when its first frame will be heard
};

// [render] Fills `samples` interleaved samples (frames x channels) at
// `data`, in the stream's sample format; samples <= max_frames() x channels.
using DataCallback = std::function<void(void* data, size_t samples, const CallbackTimes& times)>;
// [render] A stream error; the text is static (no allocation on the device
// thread).
using ErrorCallback = std::function<void(const char* what)>;

// A device's identifier: the host's name in lower case and the host's own
// name for the device. text() is what the interface sees: "alsa:default".
struct DeviceId {
  std::string host;
  std::string device;
  std::string text() const { return host + ":" + device; }
  bool operator==(const DeviceId& o) const { return host == o.host && device == o.device; }
};

// [any] A built stream. No callback comes before play(); destroying it
// stops the callbacks and closes the device.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // The most frames one data callback may ask for, fixed when the stream is
  // built, so that the caller sizes its buffers before play().
  virtual uint32_t max_frames() const = 0;
  virtual Status play() = 0;
  // [any] From now on the server keeps about `frames` queued for the
  // stream (StreamConfig::cushion_frames). Streams whose buffer is fixed
  // once they play (a sound card's, JACK's) keep theirs.
  virtual void set_cushion_frames(uint32_t frames) {}
  // [any] Whether set_cushion_frames sizes anything: a stream error of a
  // stream that does not can be the server's own (a JACK xrun), which no
  // cushion of the stream's cures.
  virtual bool sizes_cushion() const { return false; }
};

// [any] A device of a host. Building a stream opens the device.
class Device {
 public:
  virtual ~Device() = default;
  virtual Result<DeviceId> id() const = 0;
  virtual Result<std::string> name() const = 0;
  virtual bool can_output() const = 0;
  virtual Result<OutputConfig> default_output_config() const = 0;
  virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                    DataCallback data, ErrorCallback error) = 0;
};
using DevicePtr = std::shared_ptr<Device>;

// [any]
class Host {
 public:
  virtual ~Host() = default;
  // Lower case: "alsa", "jack".
  virtual std::string name() const = 0;
  // The host's devices in its own order (fresh on every call).
  virtual Result<std::vector<DevicePtr>> devices() = 0;
  // None when the host has no default output device.
  virtual DevicePtr default_output_device() = 0;
};
using HostPtr = std::shared_ptr<Host>;

// [any] The hosts of the platform.
class HostSet {
 public:
  virtual ~HostSet() = default;
  virtual HostPtr default_host() = 0;
  // The other hosts' names, in the layer's order ("jack").
  virtual std::vector<std::string> other_hosts() = 0;
  // Opens another host; fails when it cannot be reached.
  virtual Result<HostPtr> open_host(const std::string& name) = 0;
};

// [any] The process-wide host set: PortAudio's unless a test installed
// another.
std::shared_ptr<HostSet> hosts();
// [any] Replaces the process-wide host set (tests); nullptr restores
// PortAudio's.
void install_hosts(std::shared_ptr<HostSet> set);

// [any] Asks real-time scheduling for the calling thread, which renders
// audio in blocks of `frames` at `rate`. Answers false when the system
// refuses; callers go on at normal priority.
bool request_realtime_priority(uint32_t frames, uint32_t rate);

}  // namespace morvink::audio_device
