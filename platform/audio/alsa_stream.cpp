// A playback stream on an ALSA PCM: one thread asks the data callback for a
// period of `buffer_frames` frames and writes it with a blocking write;
// the device buffer holds four periods (another sound-server plugin's as
// many as StreamConfig::cushion_frames asks, see device_buffer_frames).
// The thread asks for real-time scheduling. At the start the device buffer
// is filled with silence to one period short of full (prime), so that the
// stream asks for periods at the device's pace from the first. An underrun
// is reported through the error callback and recovered at once: the PCM is
// prepared again, one period of silence starts it, and the late period
// follows where it stopped, so the gap is the underrun's own and not a
// buffer of silence more.
//
// Sound-server plugins move the samples on threads of their own, which
// they start when the PCM is opened and which take the scheduling class of
// the thread that opens it. The PCM is therefore opened on a short-lived
// thread that asked for real-time scheduling first, so that the plugin's
// threads keep pace with the stream thread under load. (PulseAudio's own
// PCMs are played through its client library instead, pulse_stream.cpp.)
#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/audio/portaudio_hosts.hpp"

namespace morvink::audio_device {

namespace {

std::optional<snd_pcm_format_t> alsa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return SND_PCM_FORMAT_S8;
    case SampleFormat::I16:
      return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::I24:
      return SND_PCM_FORMAT_S24_LE;  // 24 bits in a 32-bit word
    case SampleFormat::I32:
      return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::U8:
      return SND_PCM_FORMAT_U8;
    case SampleFormat::U16:
      return SND_PCM_FORMAT_U16_LE;
    case SampleFormat::U24:
      return SND_PCM_FORMAT_U24_LE;
    case SampleFormat::U32:
      return SND_PCM_FORMAT_U32_LE;
    case SampleFormat::F32:
      return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::F64:
      return SND_PCM_FORMAT_FLOAT64_LE;
    default:
      return std::nullopt;
  }
}

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

class AlsaStream final : public OutputStream {
 public:
  AlsaStream(snd_pcm_t* pcm, StreamConfig config, SampleFormat format, snd_pcm_format_t pcm_format, DataCallback data,
             ErrorCallback error)
      : pcm_(pcm),
        config_(config),
        pcm_format_(pcm_format),
        data_(std::move(data)),
        error_(std::move(error)),
        buffer_(static_cast<size_t>(config.buffer_frames) * config.channels * sample_format_bytes(format)),
        silence_(buffer_.size()) {
    snd_pcm_format_set_silence(pcm_format_, silence_.data(),
                               static_cast<unsigned>(static_cast<size_t>(config.buffer_frames) * config.channels));
  }

  ~AlsaStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  // Every period is one callback of exactly buffer_frames frames, whatever
  // period size the PCM settled on.
  uint32_t max_frames() const override { return config_.buffer_frames; }

  Status play() override {
    if (thread_.joinable()) return {};
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) { return Err(std::string("cannot start the ALSA stream thread: ") + e.what()); }
    return {};
  }

 private:
  // Writes silence until the device buffer holds `frames` (at most one
  // period short of full). At the start it keeps the first callbacks at
  // the device's pace instead of one burst the render thread could not
  // keep up with; after a recovery one period is enough to start the PCM.
  void prime(snd_pcm_uframes_t frames) {
    snd_pcm_uframes_t size = 0, period = 0;
    if (snd_pcm_get_params(pcm_, &size, &period) < 0 || size <= config_.buffer_frames) return;
    for (snd_pcm_uframes_t left = std::min(frames, size - config_.buffer_frames);
         left > 0 && !stop_.load(std::memory_order_relaxed);) {
      const snd_pcm_uframes_t n = std::min<snd_pcm_uframes_t>(left, config_.buffer_frames);
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, silence_.data(), n);
      if (written <= 0) return;
      left -= static_cast<snd_pcm_uframes_t>(written);
    }
  }

  // After a failed write: waits for a suspended device, prepares the PCM
  // again and starts it with one period of silence. Answers false when the
  // PCM cannot be prepared (the caller tries again).
  bool recover(snd_pcm_sframes_t failure) {
    if (failure == -EPIPE) {
      if (error_) error_("output underrun");
    } else if (failure == -ESTRPIPE) {
      if (error_) error_("output suspended");
      while (snd_pcm_resume(pcm_) == -EAGAIN && !stop_.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      if (error_) error_("output write failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (snd_pcm_prepare(pcm_) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    return true;
  }

  void run() {
    request_realtime_priority(config_.buffer_frames, config_.sample_rate);
    const size_t samples = static_cast<size_t>(config_.buffer_frames) * config_.channels;
    const size_t frame_bytes = buffer_.size() / config_.buffer_frames;
    prime(SIZE_MAX);
    while (!stop_.load(std::memory_order_relaxed)) {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
      const double now = monotonic_seconds();
      CallbackTimes times{now, now + static_cast<double>(delay) / config_.sample_rate};
      data_(buffer_.data(), samples, times);
      const uint8_t* p = buffer_.data();
      snd_pcm_uframes_t left = config_.buffer_frames;
      while (left > 0 && !stop_.load(std::memory_order_relaxed)) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
        if (n >= 0) {
          left -= static_cast<snd_pcm_uframes_t>(n);
          p += static_cast<size_t>(n) * frame_bytes;
        } else if (n != -EAGAIN && n != -EINTR && recover(n)) {
          prime(config_.buffer_frames);
        }
      }
    }
  }

  snd_pcm_t* pcm_;
  StreamConfig config_;
  snd_pcm_format_t pcm_format_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<uint8_t> buffer_;   // the callback's period
  std::vector<uint8_t> silence_;  // one period of silence, for priming
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string alsa_error(const std::string& what, const std::string& pcm, int e) {
  return what + " ALSA device " + pcm + ": " + snd_strerror(e);
}

// A sound card's PCM holds four periods. A sound-server plugin's buffer is
// the server's whole cushion against a late client or a late server
// thread; it holds the configuration's cushion_frames in whole periods,
// at least four.
snd_pcm_uframes_t device_buffer_frames(snd_pcm_t* pcm, snd_pcm_uframes_t period, const StreamConfig& config) {
  snd_pcm_uframes_t periods = 4;
  if (snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG && period > 0)
    periods = std::max<snd_pcm_uframes_t>(periods, (config.cushion_frames + period - 1) / period);
  return periods * period;
}

// Opens `name` for playback from a thread with real-time scheduling (when
// the system grants it), so that threads a plugin starts inherit it.
int open_pcm_realtime(snd_pcm_t** pcm, const std::string& name, const StreamConfig& config) {
  int e = -EAGAIN;
  try {
    std::thread opener([&] {
      request_realtime_priority(config.buffer_frames, config.sample_rate);
      e = snd_pcm_open(pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    });
    opener.join();
  } catch (const std::exception&) { e = snd_pcm_open(pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0); }
  return e;
}

}  // namespace

Result<std::unique_ptr<OutputStream>> open_alsa_stream(const std::string& name, const StreamConfig& config,
                                                       SampleFormat format, DataCallback data, ErrorCallback error) {
  auto af = alsa_format(format);
  if (!af) return Err(std::string("sample format ") + sample_format_name(format) + " is not supported by ALSA streams");
  snd_pcm_t* pcm = nullptr;
  if (int e = open_pcm_realtime(&pcm, name, config); e < 0) return Err(alsa_error("cannot open", name, e));
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = config.buffer_frames;
  snd_pcm_uframes_t buffer = device_buffer_frames(pcm, period, config);
  unsigned rate = config.sample_rate;
  int e = snd_pcm_hw_params_any(pcm, hw);
  if (e >= 0) e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (e >= 0) e = snd_pcm_hw_params_set_format(pcm, hw, *af);
  if (e >= 0) e = snd_pcm_hw_params_set_channels(pcm, hw, config.channels);
  if (e >= 0) e = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  if (e >= 0) e = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  if (e >= 0) e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (e >= 0) e = snd_pcm_hw_params(pcm, hw);
  if (e < 0) {
    snd_pcm_close(pcm);
    return Err(alsa_error("cannot configure", name, e));
  }
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
    // Start once two periods are queued rather than when the buffer is full.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 2 * period);
    snd_pcm_sw_params(pcm, sw);
  }
  if (e = snd_pcm_prepare(pcm); e < 0) {
    snd_pcm_close(pcm);
    return Err(alsa_error("cannot prepare", name, e));
  }
  return std::unique_ptr<OutputStream>(
      std::make_unique<AlsaStream>(pcm, config, format, *af, std::move(data), std::move(error)));
}

}  // namespace morvink::audio_device
