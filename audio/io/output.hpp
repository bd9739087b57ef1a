// Output devices and streams: the master and headset outputs, the output
// ring between the render thread and the master callback, the headset ring
// between the master and headset callbacks, and the device list.
//
// start_audio and stop_audio_outputs run on a command task holding the
// engine lock; the callbacks run on device threads and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine.hpp"
#include "audio/render_thread.hpp"
#include "platform/audio/device.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::audio {

namespace dev = morvink::audio_device;

inline constexpr size_t kHeadsetRingFloats = 32768;  // 16384 stereo frames
inline constexpr size_t kScratchFloats = 65536;

// "alsa:NAME" or "jack:NAME" (host compared without regard to case); any
// other text names no device.
std::optional<dev::DeviceId> parse_device_id(std::string_view text);

// The named device, else the default host's default output device; fails
// with "no output device" when there is neither.
Result<dev::DevicePtr> find_output_device(const std::optional<dev::DeviceId>& choice);

struct ChosenConfig {
  dev::StreamConfig stream;
  dev::SampleFormat format = dev::SampleFormat::F32;
};
// The device's default configuration with the buffer request limited to the
// range the device accepts.
Result<ChosenConfig> choose_stream_config(const dev::Device& device, uint32_t request);

// Converts floats into a device format: f64 limited to [-1, 1]; i16, i24
// (in 32 bits) and i32 limited, scaled by 2^(bits-1), clamped, truncated
// toward zero, NaN as 0. Fails for formats no output callback writes.
Status check_output_format(dev::SampleFormat format);
void convert_to_device(const float* in, void* out, size_t samples, dev::SampleFormat format);

// State of the master stream's callback.
struct MasterFeed {
  std::shared_ptr<EngineStats> stats;
  OutputRingConsumer ring;
  std::shared_ptr<RenderSignal> render;
  uint16_t channels = 2;
  SpscProducer<float> headset;  // empty without a headset device of its own
  bool headset_on_master = false;

  // Fills `samples` interleaved floats of the device's layout.
  void fill_device_buffer(float* out, size_t samples, const dev::CallbackTimes& times);
};

// State of the headset stream's callback: a resampler from the master rate
// to the headset rate that keeps its ring near `target` frames.
struct HeadsetReader {
  std::shared_ptr<EngineStats> stats;
  SpscConsumer<float> ring;
  double ratio = 1.0;  // master rate / headset rate
  double position = 0;
  float prev[2] = {0, 0};
  float next[2] = {0, 0};
  size_t target = 768;
  bool primed = false;

  // The next stereo frame at the headset device's rate.
  void read_headset_frame(float& left, float& right);
  // One callback: `samples` interleaved floats of `channels`.
  void fill(float* out, size_t samples, uint16_t channels, const dev::CallbackTimes& times);
};

// Stops what runs, then opens the master output and the headset output
// (none or an unparsable text: the default device). Decks keep their state.
Status start_audio(AudioEngine& engine, const std::optional<std::string>& master,
                   const std::optional<std::string>& headset);
// Stops both outputs and the render thread, drops the pending tracks,
// resets the mixer and frees what the render thread retired.
void stop_audio_outputs(AudioEngine& engine);

// One entry of the device list.
struct OutputDevice {
  std::string id;  // "alsa:default", what start_audio takes back
  std::string name;
  bool is_default = false;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;

  json::Value to_json() const;
  bool operator==(const OutputDevice&) const = default;
};

// The default host's devices (read afresh) followed by the other hosts'
// (read once per process).
Result<std::vector<OutputDevice>> list_output_devices();
// Forgets the other hosts' list so that the next call reads it again
// (tests that switch host sets).
void forget_other_host_devices();

}  // namespace morvink::audio
