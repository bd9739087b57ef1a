// Output devices and streams: the master and headset outputs, the output
// ring between the render thread and the master callback, the headset ring
// between the render thread and the headset callback, and the device list.
//
// Threads (docs/realtime.md): start_audio and stop_audio_outputs are
// [control], on a command task holding the engine lock. The callbacks are
// [render], each on its device's thread: no lock, no allocation. Each
// output's buffers are sized when its stream is built, from the largest
// callback the stream may ask for (dev::OutputStream::max_frames); a device
// asking more is an underrun of that output: the callback answers silence
// and counts it in master_underruns or headset_underruns.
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

// 16384 stereo frames: a whole output ring (8192 frames) handed on by one
// master callback still fits on top of the reader's target and its drift.
inline constexpr size_t kHeadsetRingFloats = 32768;

// [any] "alsa:NAME" or "jack:NAME" (host compared without regard to case);
// any other text names no device.
std::optional<dev::DeviceId> parse_device_id(std::string_view text);

// [any] The named device, else the default host's default output device;
// fails with "no output device" when there is neither.
Result<dev::DevicePtr> find_output_device(const std::optional<dev::DeviceId>& choice);

struct ChosenConfig {
  dev::StreamConfig stream;
  dev::SampleFormat format = dev::SampleFormat::F32;
};
// [any] The device's default configuration with the buffer request limited
// to the range the device accepts.
Result<ChosenConfig> choose_stream_config(const dev::Device& device, uint32_t request);

// [any] Converts floats into a device format: f64 limited to [-1, 1]; i16,
// i24 (in 32 bits) and i32 limited, scaled by 2^(bits-1), clamped,
// truncated toward zero, NaN as 0. check_output_format fails for formats
// no output callback writes; convert_to_device writes silence for them.
Status check_output_format(dev::SampleFormat format);
void convert_to_device(const float* in, void* out, size_t samples, dev::SampleFormat format);

// [render] State of the master stream's callback, used on its device
// thread only (built on the control side before the stream plays).
struct MasterFeed {
  std::shared_ptr<EngineStats> stats;
  OutputRingConsumer ring;
  std::shared_ptr<RenderSignal> render;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  bool headset_on_master = false;
  int64_t last_callback_ns = 0;

  // Fills `samples` interleaved floats of the device's layout. Also tells
  // the render thread when the last of them will be heard (the device's
  // delay before them plus their own length) and times the wait since the
  // previous callback (EngineStats).
  void fill_device_buffer(float* out, size_t samples, const dev::CallbackTimes& times);
};

// [render] State of the headset stream's callback, used on its device
// thread only: a resampler from the master rate to the headset rate that
// keeps its ring near `target` frames. With `callback_frames` set, each
// callback takes the target from the lead the render thread keeps
// (RenderLoop::fill_target_for), so the headset is as far ahead as the
// master.
struct HeadsetReader {
  std::shared_ptr<EngineStats> stats;
  SpscConsumer<float> ring;
  double ratio = 1.0;  // master rate / headset rate
  double position = 0;
  float prev[2] = {0, 0};
  float next[2] = {0, 0};
  size_t target = 768;
  uint32_t callback_frames = 0;  // the master's device buffer request; 0: `target` stays
  bool primed = false;

  // The next stereo frame at the headset device's rate.
  void read_headset_frame(float& left, float& right);
  // One callback: `samples` interleaved floats of `channels`.
  void fill(float* out, size_t samples, uint16_t channels, const dev::CallbackTimes& times);
};

// [control] Stops what runs, then opens the master output and the headset
// output (none or an unparsable text: the default device). Decks keep their
// state.
Status start_audio(AudioEngine& engine, const std::optional<std::string>& master,
                   const std::optional<std::string>& headset);
// [control] Stops both outputs and the render thread, drops the pending
// tracks, resets the mixer and frees what the render thread retired.
void stop_audio_outputs(AudioEngine& engine);

// [any] One entry of the device list.
struct OutputDevice {
  std::string id;  // "alsa:default", what start_audio takes back
  std::string name;
  bool is_default = false;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;

  json::Value to_json() const;
  bool operator==(const OutputDevice&) const = default;
};

// [any] The default host's devices (read afresh) followed by the other
// hosts' (read once per process, behind a lock of its own).
Result<std::vector<OutputDevice>> list_output_devices();
// [any] Forgets the other hosts' list so that the next call reads it again
// (tests that switch host sets).
void forget_other_host_devices();

}  // namespace morvink::audio
