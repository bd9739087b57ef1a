/*
 * Records what a sound server plays and passes it on as interleaved floats, each chunk stamped
 * with the steady-clock time at which its first frame is heard. The PulseAudio tap reads a sink's
 * monitor on its own thread and smooths the reported latency into a stable time line; the JACK tap
 * copies its input ports in the process callback and adds the playback latency. The factories
 * construct a tap, then open it; if opening fails, the destructor releases whatever had been set
 * up. Chunks arrive on the tap's or JACK's thread, not the caller's.
 */
#include "platform/audio/testing/sink_tap.hpp"

#include <jack/jack.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace morvink::audio_device::testing {

// The time base of both taps' stamps. It is monotonic, so a change of the wall clock does not
// shift them.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// ---- PulseAudio ----

class PulseTap final : public SinkTap {
 public:
  PulseTap(uint16_t channels, uint32_t rate, TapChunk chunk)
      : channels_(channels), rate_(rate), chunk_(std::move(chunk)) {}

  // The thread must be gone before the rest is touched, since libpulse's main loop objects are not
  // thread-safe. Then the stream goes before its context and the context before the loop it runs
  // on. The null checks cover an open() that stopped halfway.
  ~PulseTap() override {
    stop_.store(true);
    // Without this the thread could stay blocked in pa_mainloop_iterate() and not see stop_.
    if (loop_) pa_mainloop_wakeup(loop_);
    if (thread_.joinable()) thread_.join();
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  uint16_t channels() const override { return channels_; }
  uint32_t rate() const override { return rate_; }

  // Connects on the calling thread, which drives the loop through wait(). The reading thread
  // starts as the last step, so two threads never iterate the loop at once.
  Status open(const std::string& sink) {
    loop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "morvink-tap");
    // If the variable is unset this is null, which libpulse takes as its default server.
    // NOAUTOSPAWN keeps the connection from starting a server.
    const char* server = std::getenv("PULSE_SERVER");
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Err("tap: cannot connect to PulseAudio");
    if (!wait([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }))
      return Err("tap: PulseAudio did not answer");
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate_, static_cast<uint8_t>(channels_)};
    stream_ = pa_stream_new(context_, "morvink-tap", &format, nullptr);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // Asks for fragments of 128 frames of four-byte floats: 1024 bytes in stereo, about 2.7 ms at
    // 48000 Hz. The fields set to -1 are left to the server.
    attr.fragsize = 128 * channels_ * 4;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // ADJUST_LATENCY lets the server fit the source's latency to the fragment size. The two timing
    // flags keep the latency that run() asks for current between server updates.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    const std::string monitor = sink + ".monitor";
    if (pa_stream_connect_record(stream_, monitor.c_str(), &attr, flags) < 0)
      return Err("tap: cannot record " + monitor);
    if (!wait([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }))
      return Err("tap: cannot record " + monitor);
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  template <class F>
  bool wait(F ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return false;
    }
    return true;
  }

  void run() {
    while (!stop_.load()) {
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes mean an empty buffer. Null data with a size is a hole in the recording, which
      // still has to be counted and dropped.
      while (pa_stream_readable_size(stream_) > 0 && pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
        const size_t frames = bytes / (4 * channels_);
        pa_usec_t latency = 0;
        int negative = 0;
        double lat = 0;
        // A monitor's latency can be negative, when the frame is yet to be heard. Example: at 10.0
        // s, with 48000 frames read before, 480 new ones, 48000 Hz and a latency of 0.005 s, frame
        // 0 was at 10.0 - 0.005 - 1.01 = 8.985 s.
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0) lat = (negative ? -1.0 : 1.0) * latency / 1e6;
        // The last frame just read was played `lat` ago: when frame 0 was.
        origins_[origin_count_++ % origins_.size()] = steady_seconds() - lat - (read_ + frames) / double(rate_);
        const size_t n = std::min(origin_count_, origins_.size());
        // Sorted in a copy, because origins_ is a ring whose order decides which entry is
        // overwritten next.
        std::array<double, 63> sorted;
        std::copy_n(origins_.begin(), n, sorted.begin());
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
        const double origin = sorted[n / 2];
        // Nothing is delivered until the ring is full, at the 63rd read. read_ does not include
        // this fragment yet, so the stamp belongs to its first frame.
        if (data && origin_count_ >= origins_.size())
          chunk_(static_cast<const float*>(data), frames, origin + read_ / double(rate_));
        // Holes and undelivered reads advance the count as well, or later stamps would be too
        // early.
        read_ += frames;
        // Without the drop, the next peek would return the same fragment. The data is invalid from
        // here on, so the chunk callback must copy what it keeps.
        pa_stream_drop(stream_);
      }
    }
  }

  uint16_t channels_;
  uint32_t rate_;
  TapChunk chunk_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  uint64_t read_ = 0;
  // Frame 0's time from the latest reads; their median maps frames to time
  // (the first reads only calibrate it).
  std::array<double, 63> origins_{};
  size_t origin_count_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- JACK ----

class JackTap final : public SinkTap {
 public:
  JackTap(TapChunk chunk) : chunk_(std::move(chunk)) {}
  ~JackTap() override {
    if (client_) {
      // Stops the process callback, which uses this object, before its members are destroyed.
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  uint16_t channels() const override { return static_cast<uint16_t>(inputs_.size()); }
  uint32_t rate() const override { return rate_; }

  // Ports, buffer and latency are set before activation, because process() may run from then on.
  // Connecting comes after it, since JACK connects only the ports of active clients.
  Status open(const std::vector<std::string>& ports) {
    jack_status_t status{};
    client_ = jack_client_open("morvink-tap", JackNoStartServer, &status);
    if (!client_) return Err("tap: no JACK server");
    rate_ = jack_get_sample_rate(client_);
    for (size_t i = 0; i < ports.size(); ++i) {
      const std::string name = "in_" + std::to_string(i + 1);
      inputs_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    // Room for one full period, allocated here so that process() need not allocate on the
    // real-time thread: 1024 frames of two ports make 2048 floats.
    frames_.resize(static_cast<size_t>(jack_get_buffer_size(client_)) * std::max<size_t>(ports.size(), 1));
    // Read once; if there is no such port, the latency stays 0.
    if (jack_port_t* out = jack_port_by_name(client_, "system:playback_1")) {
      jack_latency_range_t range{};
      jack_port_get_latency_range(out, JackPlaybackLatency, &range);
      playback_latency_ = range.max;
    }
    jack_set_process_callback(
        client_, [](jack_nframes_t n, void* self) { return static_cast<JackTap*>(self)->process(n); }, this);
    if (jack_activate(client_) != 0) return Err("tap: cannot activate the JACK client");
    // The order of ports sets the channel order: ports[0] feeds in_1, which is channel 0.
    for (size_t i = 0; i < ports.size(); ++i)
      if (jack_connect(client_, ports[i].c_str(), jack_port_name(inputs_[i])) != 0)
        return Err("tap: cannot connect " + ports[i]);
    return {};
  }

 private:
  int process(jack_nframes_t n) {
    const size_t ch = inputs_.size();
    // A period larger than the buffer was sized for is skipped. Returning 0 keeps the client in
    // JACK's graph.
    if (ch == 0 || n * ch > frames_.size()) return 0;
    for (size_t c = 0; c < ch; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(inputs_[c], n));
      for (jack_nframes_t f = 0; f < n; ++f) frames_[f * ch + c] = in[f];
    }
    // The cycle started about now; what it writes is heard after the
    // playback ports' latency. (JACK's own frame clock drifts off while an
    // overloaded server runs late.)
    const double heard = steady_seconds() + double(playback_latency_) / rate_;
    // frames_ is overwritten in the next cycle, so the callback must copy what it keeps. A latency
    // of 1024 frames at 48000 Hz puts the stamp about 21 ms ahead.
    chunk_(frames_.data(), n, heard);
    return 0;
  }

  TapChunk chunk_;
  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> inputs_;
  std::vector<float> frames_;
  uint32_t rate_ = 48000;
  jack_nframes_t playback_latency_ = 0;
};

}  // namespace

Result<std::unique_ptr<SinkTap>> SinkTap::pulse(const std::string& sink, uint16_t channels, uint32_t rate,
                                                TapChunk chunk) {
  auto t = std::make_unique<PulseTap>(channels, rate, std::move(chunk));
  if (auto s = t->open(sink); !s) return Err(s.error());
  return std::unique_ptr<SinkTap>(std::move(t));
}

Result<std::unique_ptr<SinkTap>> SinkTap::jack(const std::vector<std::string>& ports, TapChunk chunk) {
  auto t = std::make_unique<JackTap>(std::move(chunk));
  if (auto s = t->open(ports); !s) return Err(s.error());
  return std::unique_ptr<SinkTap>(std::move(t));
}

// Asks through a short-lived client of its own. No server and no matching port both give an empty
// list.
std::vector<std::string> SinkTap::jack_outputs(const std::string& client) {
  std::vector<std::string> names;
  jack_status_t status{};
  jack_client_t* c = jack_client_open("morvink-tap-ports", JackNoStartServer, &status);
  if (!c) return names;
  // jack_get_ports() takes a regular expression. The anchor and the colon make "app" match
  // "app:out" but not "myapp:out" or "app2:out".
  const std::string pattern = "^" + client + ":";
  if (const char** ports = jack_get_ports(c, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
    // The array ends with a null pointer; the names are copied before it is freed.
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  jack_client_close(c);
  return names;
}

}  // namespace morvink::audio_device::testing
