// A playback stream on a PulseAudio server (or PipeWire's PulseAudio
// service), for the ALSA PCMs of type "pulse": the server's own client
// library instead of ALSA's plugin, because only the library lets a
// playing stream change how much the server holds, reports underruns
// without tearing the stream down, and says when a frame will be heard.
//
// The stream's thread owns a PulseAudio main loop. Whenever the server has
// room for a period it asks the data callback for one (exactly
// `buffer_frames` frames) and writes it; the server keeps about the
// cushion queued (its target length, changed by set_cushion_frames) and
// asks for more after each period it plays. A server that ran dry reports
// an underrun through the error callback and plays on by itself as soon
// as the next period arrives: nothing is reopened and no silence added.
// The callback's playback instant is the stream's own latency: the queue
// plus what the sink holds.
//
// A stream the server closes (its sink-input killed, the sink unloaded, the
// server restarted or gone) is reported once through the error callback;
// the thread then drops the stream and its connection and opens both again
// on the same server and sink, with the same format, period and the cushion
// last asked for, and plays on as at the first open. While the server
// cannot be reached it tries again after 50 ms, doubling up to a second;
// stopping the stream ends the waiting at once.
#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/portaudio_hosts.hpp"
#include "platform/core/log.hpp"

namespace morvink::audio_device {

namespace {

std::optional<pa_sample_format_t> pulse_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I24:
      return PA_SAMPLE_S24_32LE;  // 24 bits in a 32-bit word
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    default:
      return std::nullopt;
  }
}

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// How long opening may wait for the server.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// The waits between attempts to open a closed stream again.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kLastRetry = std::chrono::milliseconds(1000);

// Runs `loop` until `done` holds, `stop` is set or the time is up; answers
// `done`.
bool iterate_until(pa_mainloop* loop, const std::atomic<bool>& stop, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  while (!done()) {
    if (stop.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= deadline) return false;
    // Waits at most 50 ms for the server, then looks at the clock again.
    if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
      return done();
  }
  return true;
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(StreamConfig config, size_t frame_bytes, DataCallback data, ErrorCallback error)
      : config_(config),
        frame_bytes_(frame_bytes),
        data_(std::move(data)),
        error_(std::move(error)),
        buffer_(static_cast<size_t>(config.buffer_frames) * frame_bytes) {}

  ~PulseStream() override {
    stop_.store(true);
    if (loop_) pa_mainloop_wakeup(loop_);
    if (thread_.joinable()) thread_.join();
    close();
    if (loop_) pa_mainloop_free(loop_);
  }

  // Connects to the server and opens the stream, corked; nothing is asked
  // of the data callback before play().
  Status open(const std::optional<std::string>& server, const std::optional<std::string>& sink, SampleFormat format) {
    auto pf = pulse_format(format);
    if (!pf)
      return Err(std::string("sample format ") + sample_format_name(format) +
                 " is not supported by PulseAudio streams");
    server_ = server;
    sink_ = sink;
    format_ = *pf;
    loop_ = pa_mainloop_new();
    if (!loop_) return Err("cannot start a PulseAudio main loop");
    cushion_ = std::max(config_.cushion_frames, 2 * config_.buffer_frames);
    wanted_.store(cushion_);
    return connect();
  }

  uint32_t max_frames() const override { return config_.buffer_frames; }

  Status play() override {
    if (thread_.joinable()) return {};
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      return Err(std::string("cannot start the PulseAudio stream thread: ") + e.what());
    }
    return {};
  }

  void set_cushion_frames(uint32_t frames) override {
    wanted_.store(std::max(frames, 2 * config_.buffer_frames));
    if (loop_) pa_mainloop_wakeup(loop_);
  }
  bool sizes_cushion() const override { return true; }

 private:
  pa_buffer_attr buffer_attr(uint32_t cushion) const {
    const auto period = static_cast<uint32_t>(config_.buffer_frames * frame_bytes_);
    pa_buffer_attr a;
    a.maxlength = static_cast<uint32_t>(-1);
    a.tlength = static_cast<uint32_t>(cushion * frame_bytes_);
    a.prebuf = period;  // after an underrun, play on with the first period
    a.minreq = period;
    a.fragsize = static_cast<uint32_t>(-1);
    return a;
  }

  // Opens the context and the stream on server_ and sink_ with cushion_,
  // corked.
  Status connect() {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Morvink");
    if (!context_) return Err("cannot create a PulseAudio context");
    const std::string where = server_ ? " " + *server_ : "";
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Err("cannot connect to the PulseAudio server" + where + ": " + pa_strerror(pa_context_errno(context_)));
    const bool ready = iterate_until(loop_, stop_, [&] {
      const pa_context_state_t st = pa_context_get_state(context_);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY)
      return Err("cannot connect to the PulseAudio server" + where + ": " +
                 (ready ? pa_strerror(pa_context_errno(context_)) : "no answer"));

    pa_sample_spec sample_format{format_, config_.sample_rate, static_cast<uint8_t>(config_.channels)};
    // Channels in ALSA's order, as the PCM lays them out.
    pa_channel_map map;
    if (!pa_sample_spec_valid(&sample_format) ||
        !pa_channel_map_init_extend(&map, sample_format.channels, PA_CHANNEL_MAP_ALSA))
      return Err("PulseAudio takes no stream of " + std::to_string(config_.channels) + " channels at " +
                 std::to_string(config_.sample_rate) + " Hz");
    stream_ = pa_stream_new(context_, "Morvink", &sample_format, &map);
    if (!stream_)
      return Err(std::string("cannot create a PulseAudio stream: ") + pa_strerror(pa_context_errno(context_)));
    const pa_buffer_attr attr = buffer_attr(cushion_);
    // Early requests: the server asks for each period as it plays one, and
    // the sink's own latency stays at about a period.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_EARLY_REQUESTS);
    if (pa_stream_connect_playback(stream_, sink_ ? sink_->c_str() : nullptr, &attr, flags, nullptr, nullptr) < 0)
      return Err("cannot open the PulseAudio stream: " + std::string(pa_strerror(pa_context_errno(context_))));
    const bool opened = iterate_until(loop_, stop_, [&] {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    if (!opened || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return Err("cannot open the PulseAudio stream on " + sink_.value_or(std::string("the default sink")) + ": " +
                 (opened ? pa_strerror(pa_context_errno(context_)) : "no answer"));
    return {};
  }

  // Drops the stream and the connection, if any.
  void close() {
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }

  // Hooks the callbacks to the opened stream, uncorks it and writes what
  // the server has room for.
  void start_playing() {
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, size_t, void* self) { static_cast<PulseStream*>(self)->write_periods(); }, this);
    pa_stream_set_underflow_callback(
        stream_,
        [](pa_stream*, void* self) {
          auto* s = static_cast<PulseStream*>(self);
          if (s->error_) s->error_("output underrun");
        },
        this);
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    write_periods();
  }

  bool good() const {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
  }

  // Waits on the main loop (so that stop and set_cushion_frames wake it)
  // until `until` or a wake-up.
  void wait_until(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0)
      std::this_thread::sleep_for(std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(10)));
  }

  void run() {
    using clock = std::chrono::steady_clock;
    request_realtime_priority(config_.buffer_frames, config_.sample_rate);
    start_playing();
    bool lost = false;
    clock::time_point lost_at{}, retry_at{};
    auto retry = kFirstRetry;
    while (!stop_.load(std::memory_order_relaxed)) {
      if (lost) {
        if (clock::now() < retry_at) {
          wait_until(retry_at);
          continue;
        }
        cushion_ = wanted_.load();
        if (!connect()) {
          close();
          retry_at = clock::now() + retry;
          retry = std::min(2 * retry, kLastRetry);
          continue;
        }
        lost = false;
        start_playing();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - lost_at).count();
        log_line("[audio] ", "the PulseAudio stream on " + sink_.value_or(std::string("the default sink")) +
                                 " is back after " + std::to_string(ms) + " ms");
        continue;
      }
      if (const uint32_t w = wanted_.load(); w != cushion_) {
        cushion_ = w;
        const pa_buffer_attr attr = buffer_attr(w);
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
      }
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0 || !good()) {
        if (error_) error_("the sound server closed the stream");
        close();
        lost = true;
        lost_at = clock::now();
        retry_at = lost_at;  // the first attempt at once
        retry = kFirstRetry;
      }
    }
  }

  // Asks the callback for a period and writes it while the server has room
  // for a whole one.
  void write_periods() {
    const size_t period = buffer_.size();
    const size_t samples = static_cast<size_t>(config_.buffer_frames) * config_.channels;
    while (!stop_.load(std::memory_order_relaxed)) {
      const size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1) || room < period) return;
      pa_usec_t latency = 0;
      int negative = 0;
      double delay = 0;
      if (pa_stream_get_latency(stream_, &latency, &negative) == 0 && !negative) delay = latency / 1e6;
      const double now = monotonic_seconds();
      data_(buffer_.data(), samples, CallbackTimes{now, now + delay});
      if (pa_stream_write(stream_, buffer_.data(), period, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        if (error_) error_("output write failed");
        return;
      }
    }
  }

  StreamConfig config_;
  size_t frame_bytes_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<uint8_t> buffer_;  // one period
  std::optional<std::string> server_, sink_;
  pa_sample_format_t format_ = PA_SAMPLE_FLOAT32LE;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  uint32_t cushion_ = 0;  // what the server was last asked to hold, frames
  std::atomic<uint32_t> wanted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<OutputStream>> open_pulse_stream(const std::optional<std::string>& server,
                                                        const std::optional<std::string>& sink,
                                                        const StreamConfig& config, SampleFormat format,
                                                        DataCallback data, ErrorCallback error) {
  if (config.buffer_frames == 0 || config.channels == 0) return Err("a PulseAudio stream needs a period and a channel");
  const size_t frame_bytes = sample_format_bytes(format) * config.channels;
  auto s = std::make_unique<PulseStream>(config, frame_bytes, std::move(data), std::move(error));
  if (auto st = s->open(server, sink, format); !st) return Err(st.error());
  return std::unique_ptr<OutputStream>(std::move(s));
}

}  // namespace morvink::audio_device
