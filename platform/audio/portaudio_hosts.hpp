// The PortAudio host set: ALSA (default) and JACK. [any]: PortAudio and
// ALSA's configuration are reached under this layer's own lock; the stream
// callbacks are [render] (device.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/device.hpp"

namespace morvink::audio_device {

std::shared_ptr<HostSet> portaudio_hosts();

// A playback stream on an ALSA PCM, written by a thread of its own
// (alsa_stream.cpp).
Result<std::unique_ptr<OutputStream>> open_alsa_stream(const std::string& pcm, const StreamConfig& config,
                                                       SampleFormat format, DataCallback data, ErrorCallback error);

// A playback stream on a PulseAudio server through its client library
// (pulse_stream.cpp), for the ALSA PCMs of type "pulse": `server` and
// `sink` as the PCM names them, none for the client default and the
// default sink.
Result<std::unique_ptr<OutputStream>> open_pulse_stream(const std::optional<std::string>& server,
                                                        const std::optional<std::string>& sink,
                                                        const StreamConfig& config, SampleFormat format,
                                                        DataCallback data, ErrorCallback error);

// A PulseAudio sink's own channel count and rate (pulse_sink.cpp).
struct SinkFormat {
  uint16_t channels = 0;
  uint32_t rate = 0;
};
// `server` and `sink` as an ALSA "pulse" PCM names them; none means the
// client default and the default sink. Nothing when the server cannot be
// reached within a second or has no such sink.
std::optional<SinkFormat> query_pulse_sink(const std::optional<std::string>& server,
                                           const std::optional<std::string>& sink);

}  // namespace morvink::audio_device
