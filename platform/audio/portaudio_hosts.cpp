// The ALSA and JACK hosts.
//
// ALSA devices are the PCMs that the ALSA configuration lists for output
// (its name hints), read afresh on every call; their streams are alsa-lib's
// own. JACK devices and streams are PortAudio's, its devices known from the
// first use of PortAudio in the process.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/audio/portaudio_hosts.hpp"
#include "platform/core/alsa_log.hpp"
#include "platform/core/jack_log.hpp"
#include "platform/core/sync.hpp"

namespace morvink::audio_device {

namespace {

// PortAudio is initialised once per process and never terminated; every
// call into it except the stream callbacks happens under this lock.
struct PortAudioState {
  bool tried = false;
  PaError init = paNoError;
};
Guarded<PortAudioState>& portaudio_state() {
  static Guarded<PortAudioState> g;
  return g;
}

std::string pa_text(PaError e) {
  std::string t = Pa_GetErrorText(e);
  if (e == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) t += std::string(": ") + info->errorText;
  }
  return t;
}

Status ensure_portaudio(PortAudioState& s) {
  if (!s.tried) {
    s.tried = true;
    // ALSA and JACK complain while PortAudio probes them; what matters
    // reaches us as return values. Their later messages go to the log
    // (PortAudio's start may put handlers of its own, which keep them to
    // itself).
    PaJack_SetClientName("morvink");
    {
      QuietAlsa probing_alsa;
      QuietJack probing_jack;
      s.init = Pa_Initialize();
    }
    route_alsa_log();
    route_jack_log();
  }
  if (s.init != paNoError) return Err("PortAudio: " + pa_text(s.init));
  return {};
}

std::optional<PaSampleFormat> pa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return paFloat32;
    case SampleFormat::I32:
      return paInt32;
    case SampleFormat::I16:
      return paInt16;
    case SampleFormat::I8:
      return paInt8;
    case SampleFormat::U8:
      return paUInt8;
    default:
      return std::nullopt;
  }
}

// The largest period a JACK server runs with (JACK2's limit), in frames:
// the most one callback of a stream opened without a buffer size asks for.
constexpr uint32_t kJackMaxPeriodFrames = 8192;

class PaOutputStream final : public OutputStream {
 public:
  PaOutputStream(uint16_t channels, DataCallback data, ErrorCallback error)
      : channels_(channels), data_(std::move(data)), error_(std::move(error)) {}

  ~PaOutputStream() override {
    if (!stream_) return;
    stopping_.store(true);
    if (auto g = portaudio_state().lock(); g.ok()) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  // Opens on `params`; the stream is not started.
  Status open(PaStreamParameters params, uint32_t rate, uint32_t frames) {
    auto g = portaudio_state().lock();
    if (!g) return Err(g.error());
    if (auto s = ensure_portaudio(**g); !s) return s;
    PaError e = Pa_OpenStream(&stream_, nullptr, &params, rate, frames, paNoFlag, &PaOutputStream::callback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      return Err(pa_text(e));
    }
    Pa_SetStreamFinishedCallback(stream_, &PaOutputStream::finished);
    // A fixed framesPerBuffer is what every callback gets: PortAudio's
    // buffer processor adapts the host's periods to it.
    max_frames_ = frames ? frames : kJackMaxPeriodFrames;
    return {};
  }

  uint32_t max_frames() const override { return max_frames_; }

  Status play() override {
    auto g = portaudio_state().lock();
    if (!g) return Err(g.error());
    PaError e = Pa_StartStream(stream_);
    if (e != paNoError) return Err(pa_text(e));
    return {};
  }

 private:
  static int callback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* t,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PaOutputStream*>(user);
    // A JACK server without realtime scheduling runs its clients' process
    // threads as normal ones, which our realtime render thread (and a busy
    // machine) keeps off the processor: raised once, as the other hosts'
    // stream threads are when they start.
    if (!self->raised_) {
      self->raised_ = true;
      if (sched_getscheduler(0) == SCHED_OTHER) (void)request_realtime_priority(uint32_t(frames), 0);
    }
    if ((flags & paOutputUnderflow) && self->error_) self->error_("output underflow");
    CallbackTimes times;
    if (t) times = CallbackTimes{t->currentTime, t->outputBufferDacTime};
    self->data_(out, static_cast<size_t>(frames) * self->channels_, times);
    return paContinue;
  }
  static void finished(void* user) {
    auto* self = static_cast<PaOutputStream*>(user);
    if (!self->stopping_.load() && self->error_) self->error_("stream stopped by the device");
  }

  PaStream* stream_ = nullptr;
  uint32_t max_frames_ = 0;
  bool raised_ = false;  // the callback's thread: its priority was seen to
  uint16_t channels_;
  DataCallback data_;
  ErrorCallback error_;
  std::atomic<bool> stopping_{false};
};

// ---- ALSA ----
// ALSA streams are alsa-lib's own (alsa_stream.cpp): PortAudio's ALSA
// poll loop stalls on sound-server plugins. A PCM of type "pulse" is
// played through PulseAudio's client library (pulse_stream.cpp).

// What an ALSA PCM definition says of itself.
struct PcmDefinition {
  std::string type;
  std::optional<std::string> server, device;  // for type "pulse"
};

std::optional<PcmDefinition> pcm_definition(const std::string& pcm) {
  if (snd_config_update() < 0 || !snd_config) return std::nullopt;
  snd_config_t* conf = nullptr;
  if (snd_config_search_definition(snd_config, "pcm", pcm.c_str(), &conf) < 0) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    snd_config_t* n = nullptr;
    const char* v = nullptr;
    if (snd_config_search(conf, key, &n) < 0 || snd_config_get_string(n, &v) < 0 || !v) return std::nullopt;
    return std::string(v);
  };
  PcmDefinition d;
  d.type = text("type").value_or("");
  d.server = text("server");
  d.device = text("device");
  snd_config_delete(conf);
  return d;
}

uint32_t pick_rate(unsigned lo, unsigned hi) {
  for (unsigned r : {48000u, 44100u})
    if (lo <= r && r <= hi) return r;
  return lo;
}

class AlsaDevice final : public Device {
 public:
  AlsaDevice(std::string pcm, std::optional<std::string> desc) : pcm_(std::move(pcm)), desc_(std::move(desc)) {}

  Result<DeviceId> id() const override { return DeviceId{"alsa", pcm_}; }
  Result<std::string> name() const override {
    if (!desc_) return Err("no description for ALSA device " + pcm_);
    return *desc_;
  }
  bool can_output() const override { return true; }

  Result<OutputConfig> default_output_config() const override {
    auto g = portaudio_state().lock();  // ALSA's configuration is not thread safe
    if (!g) return Err(g.error());
    snd_pcm_t* h = nullptr;
    int opened = 0;
    {
      QuietAlsa asking;  // a device that is busy or gone: the answer says so
      opened = snd_pcm_open(&h, pcm_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    if (opened < 0) return Err("cannot open ALSA device " + pcm_ + ": " + snd_strerror(opened));
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned cmin = 0, cmax = 0, rmin = 0, rmax = 0;
    int dir = 0;
    int e = snd_pcm_hw_params_any(h, hw);
    if (e >= 0) e = snd_pcm_hw_params_get_channels_min(hw, &cmin);
    if (e >= 0) e = snd_pcm_hw_params_get_channels_max(hw, &cmax);
    if (e >= 0) e = snd_pcm_hw_params_get_rate_min(hw, &rmin, &dir);
    if (e >= 0) e = snd_pcm_hw_params_get_rate_max(hw, &rmax, &dir);
    const snd_pcm_type_t type = snd_pcm_type(h);
    snd_pcm_close(h);
    if (e < 0) return Err("cannot read the configuration of ALSA device " + pcm_ + ": " + snd_strerror(e));

    OutputConfig c;
    c.format = SampleFormat::F32;  // PortAudio converts to the hardware's own format
    c.sample_rate = pick_rate(rmin, rmax);
    if (type == SND_PCM_TYPE_HW) {
      // A sound card's PCM: all of its outputs.
      c.channels = static_cast<uint16_t>(std::min(cmax, 64u));
    } else {
      c.channels = static_cast<uint16_t>(cmin <= 2 && 2 <= cmax ? 2 : std::min(cmin, 64u));
    }
    if (type == SND_PCM_TYPE_IOPLUG) {
      c.sound_server = true;
      // A sound server's plugin takes anything; its sink knows the truth.
      if (auto def = pcm_definition(pcm_); def && def->type == "pulse") {
        if (auto format = query_pulse_sink(def->server, def->device)) {
          c.channels = format->channels;
          c.sample_rate = format->rate;
        }
      }
    }
    return c;
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            DataCallback data, ErrorCallback error) override {
    std::optional<PcmDefinition> def;
    if (auto g = portaudio_state().lock(); g.ok())
      def = pcm_definition(pcm_);  // ALSA's configuration is not thread safe
    if (def && def->type == "pulse")
      return open_pulse_stream(def->server, def->device, config, format, std::move(data), std::move(error));
    return open_alsa_stream(pcm_, config, format, std::move(data), std::move(error));
  }

 private:
  std::string pcm_;
  std::optional<std::string> desc_;
};

class AlsaHost final : public Host {
 public:
  std::string name() const override { return "alsa"; }

  Result<std::vector<DevicePtr>> devices() override {
    auto g = portaudio_state().lock();
    if (!g) return Err(g.error());
    // The name hints try every card's definitions; one that does not
    // apply here is no fault.
    QuietAlsa listing;
    snd_config_update();
    void** hints = nullptr;
    if (int e = snd_device_name_hint(-1, "pcm", &hints); e < 0) return Err(std::string("ALSA: ") + snd_strerror(e));
    std::vector<DevicePtr> out;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      bool output = !ioid || std::strcmp(ioid, "Output") == 0;
      if (name && output && std::strcmp(name, "null") != 0 && std::strncmp(name, "surround", 8) != 0) {
        std::optional<std::string> d;
        if (desc) {
          std::string t = desc;
          std::replace(t.begin(), t.end(), '\n', ' ');
          d = t;
        }
        out.push_back(std::make_shared<AlsaDevice>(name, d));
      }
      free(name);
      free(desc);
      free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
  }

  DevicePtr default_output_device() override {
    // The "default" PCM, described as the name hints describe it.
    auto list = devices();
    if (list)
      for (auto& d : *list)
        if (auto id = d->id(); id && id->device == "default") return d;
    return std::make_shared<AlsaDevice>("default", std::nullopt);
  }
};

// ---- JACK ----

class JackDevice final : public Device {
 public:
  JackDevice(std::string name, int channels, double rate, double latency)
      : name_(std::move(name)), channels_(channels), rate_(rate), latency_(latency) {}

  Result<DeviceId> id() const override { return DeviceId{"jack", name_}; }
  Result<std::string> name() const override { return name_; }
  bool can_output() const override { return channels_ > 0; }
  Result<OutputConfig> default_output_config() const override {
    OutputConfig c;
    c.channels = static_cast<uint16_t>(channels_);
    c.sample_rate = static_cast<uint32_t>(rate_);
    c.format = SampleFormat::F32;
    c.sound_server = true;
    return c;
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            DataCallback data, ErrorCallback error) override {
    auto pf = pa_format(format);
    if (!pf)
      return Err(std::string("sample format ") + sample_format_name(format) + " is not supported by JACK streams");
    PaDeviceIndex index = paNoDevice;
    {
      auto g = portaudio_state().lock();
      if (!g) return Err(g.error());
      if (auto s = ensure_portaudio(**g); !s) return Err(s.error());
      PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
      for (PaDeviceIndex i = 0; api >= 0 && i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->hostApi == api && name_ == info->name) index = i;
      }
    }
    if (index == paNoDevice) return Err("JACK device " + name_ + " is gone");
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = config.channels;
    p.sampleFormat = *pf;
    p.suggestedLatency = latency_;
    auto s = std::make_unique<PaOutputStream>(config.channels, std::move(data), std::move(error));
    if (auto st = s->open(p, config.sample_rate, config.buffer_frames); !st) return Err(st.error());
    return std::unique_ptr<OutputStream>(std::move(s));
  }

 private:
  std::string name_;
  int channels_;
  double rate_;
  double latency_;
};

class JackHost final : public Host {
 public:
  explicit JackHost(std::vector<DevicePtr> devices) : devices_(std::move(devices)) {}
  std::string name() const override { return "jack"; }
  Result<std::vector<DevicePtr>> devices() override { return devices_; }
  DevicePtr default_output_device() override { return devices_.empty() ? nullptr : devices_.front(); }

 private:
  std::vector<DevicePtr> devices_;
};

class PortAudioHosts final : public HostSet {
 public:
  HostPtr default_host() override { return alsa_; }
  std::vector<std::string> other_hosts() override { return {"jack"}; }
  Result<HostPtr> open_host(const std::string& name) override {
    if (name != "jack") return Err("no audio host " + name);
    auto g = portaudio_state().lock();
    if (!g) return Err(g.error());
    if (auto s = ensure_portaudio(**g); !s) return Err(s.error());
    PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    if (api < 0) return Err("JACK is not running");
    std::vector<DevicePtr> devices;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (!info || info->hostApi != api || info->maxOutputChannels <= 0) continue;
      devices.push_back(std::make_shared<JackDevice>(info->name, info->maxOutputChannels, info->defaultSampleRate,
                                                     info->defaultLowOutputLatency));
    }
    return HostPtr(std::make_shared<JackHost>(std::move(devices)));
  }

 private:
  HostPtr alsa_ = std::make_shared<AlsaHost>();
};

}  // namespace

std::shared_ptr<HostSet> portaudio_hosts() {
  static auto set = std::make_shared<PortAudioHosts>();
  return set;
}

}  // namespace morvink::audio_device
