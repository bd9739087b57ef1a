// Asks a PulseAudio server (or PipeWire's PulseAudio service) for a sink's
// sample format. The ALSA "pulse" plugin accepts any channel count
// and rate, so the sink is the only place that knows the device's real
// layout: a stereo sink must not be taken for a 32-channel device.
#include <pulse/pulseaudio.h>

#include <chrono>

#include "platform/audio/portaudio_hosts.hpp"

namespace morvink::audio_device {

namespace {
struct Query {
  bool done = false;
  std::optional<SinkFormat> format;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<Query*>(user);
  if (eol != 0) {
    q->done = true;
    return;
  }
  if (info) q->format = SinkFormat{static_cast<uint16_t>(info->sample_spec.channels), info->sample_spec.rate};
}
}  // namespace

std::optional<SinkFormat> query_pulse_sink(const std::optional<std::string>& server,
                                           const std::optional<std::string>& sink) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "morvink-device-probe");
  std::optional<SinkFormat> result;
  if (ctx && pa_context_connect(ctx, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    Query q;
    pa_operation* op = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
      pa_context_state_t st = pa_context_get_state(ctx);
      if (!PA_CONTEXT_IS_GOOD(st)) break;
      if (st == PA_CONTEXT_READY && !op) {
        op = pa_context_get_sink_info_by_name(ctx, sink ? sink->c_str() : "@DEFAULT_SINK@", on_sink, &q);
        if (!op) break;
      }
      if (q.done) break;
      // Waits at most 50 ms for the server, then looks at the clock again.
      if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    if (op) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    if (q.done && q.format && q.format->channels > 0 && q.format->rate > 0) result = q.format;
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return result;
}

}  // namespace morvink::audio_device
