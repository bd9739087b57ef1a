#include "audio/io/output.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "audio/io/lead.hpp"
#include "platform/core/text.hpp"
#include "platform/core/verify.hpp"

namespace morvink::audio {

namespace {

uint64_t reported_us(const dev::CallbackTimes& t) {
  double d = (t.playback - t.callback) * 1e6;
  return d > 0 ? static_cast<uint64_t>(d) : 0;
}

template <class T>
void to_int(const float* in, T* out, size_t n, double scale, double lo, double hi) {
  for (size_t i = 0; i < n; ++i) {
    float x = in[i];
    if (std::isnan(x)) {
      out[i] = 0;
      continue;
    }
    double v = std::clamp(static_cast<double>(x), -1.0, 1.0) * scale;
    out[i] = static_cast<T>(std::trunc(std::clamp(v, lo, hi)));
  }
}

// The engine's hold on a device stream: dropping it stops the stream.
class DeviceStream final : public OutputStream {
 public:
  explicit DeviceStream(std::unique_ptr<dev::OutputStream> s) : s_(std::move(s)) {}
  dev::OutputStream* device() const { return s_.get(); }

 private:
  std::unique_ptr<dev::OutputStream> s_;
};

// The formats the output callbacks write.
bool callback_format(dev::SampleFormat f) {
  switch (f) {
    case dev::SampleFormat::F32:
    case dev::SampleFormat::F64:
    case dev::SampleFormat::I16:
    case dev::SampleFormat::I24:
    case dev::SampleFormat::I32:
      return true;
    default:
      return false;
  }
}

// Renders floats into `out`: `samples` interleaved floats of the device's
// layout.
using RenderFn = std::function<void(float* out, size_t samples, const dev::CallbackTimes& times)>;

// [render] One output's data callback. It renders straight into an f32
// device buffer, or into the scratch and converts. open() fixes the largest
// request and sizes the scratch for it before the stream plays; a bigger
// request is an underrun of this output: silence, one count in
// `underruns`, nothing rendered.
class DeviceCallback {
 public:
  DeviceCallback(dev::SampleFormat format, RenderFn render, std::shared_ptr<EngineStats> stats,
                 std::atomic<uint64_t> EngineStats::*underruns)
      : format_(format), render_(std::move(render)), stats_(std::move(stats)), underruns_(underruns) {}

  // [control] After the stream is built, before it plays.
  void open(uint32_t max_frames, uint16_t channels) {
    max_samples_ = static_cast<size_t>(max_frames) * channels;
    if (format_ != dev::SampleFormat::F32) scratch_.assign(max_samples_, 0.0f);
  }

  void operator()(void* data, size_t samples, const dev::CallbackTimes& t) {
    if (samples > max_samples_) {
      // Zero bits are silence in every format a callback writes.
      std::memset(data, 0, samples * dev::sample_format_bytes(format_));
      ((*stats_).*underruns_).fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (format_ == dev::SampleFormat::F32) {
      render_(static_cast<float*>(data), samples, t);
      return;
    }
    render_(scratch_.data(), samples, t);
    convert_to_device(scratch_.data(), data, samples, format_);
  }

 private:
  const dev::SampleFormat format_;
  RenderFn render_;
  std::shared_ptr<EngineStats> stats_;
  std::atomic<uint64_t> EngineStats::*underruns_;
  size_t max_samples_ = 0;
  std::vector<float> scratch_;
};

dev::ErrorCallback error_callback(std::shared_ptr<EngineStats> stats) {
  return [stats = std::move(stats)](const char*) { stats->stream_errors.fetch_add(1, std::memory_order_relaxed); };
}

// [control] Builds a stream on `device` whose callback renders through
// `render`, sizes the callback for the stream's largest request and starts
// the stream. Requests beyond it count in `underruns`.
Result<std::unique_ptr<dev::OutputStream>> open_output(dev::Device& device, const ChosenConfig& config, RenderFn render,
                                                       const std::shared_ptr<EngineStats>& stats,
                                                       std::atomic<uint64_t> EngineStats::*underruns) {
  auto callback = std::make_shared<DeviceCallback>(config.format, std::move(render), stats, underruns);
  auto stream = device.build_output_stream(
      config.stream, config.format,
      [callback](void* data, size_t samples, const dev::CallbackTimes& t) { (*callback)(data, samples, t); },
      error_callback(stats));
  if (!stream) return Err(stream.error());
  callback->open((*stream)->max_frames(), config.stream.channels);
  if (auto p = (*stream)->play(); !p) return Err(p.error());  // the stream is released here
  return std::move(*stream);
}

}  // namespace

std::optional<dev::DeviceId> parse_device_id(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host = ascii_lower(text.substr(0, colon));
  if (host != "alsa" && host != "jack") return std::nullopt;
  return dev::DeviceId{host, std::string(text.substr(colon + 1))};
}

Result<dev::DevicePtr> find_output_device(const std::optional<dev::DeviceId>& choice) {
  auto set = dev::hosts();
  auto def = set->default_host();
  if (choice) {
    dev::HostPtr host;
    if (choice->host == def->name()) {
      host = def;
    } else if (auto h = set->open_host(choice->host); h.ok()) {
      host = *h;
    }
    if (host) {
      if (auto list = host->devices(); list.ok())
        for (auto& d : *list)
          if (auto id = d->id(); id.ok() && id->device == choice->device) return d;
    }
  }
  if (auto d = def->default_output_device()) return d;
  return Err("no output device");
}

Result<ChosenConfig> choose_stream_config(const dev::Device& device, uint32_t request) {
  auto c = device.default_output_config();
  if (!c) return Err(c.error());
  ChosenConfig out;
  out.stream.channels = c->channels;
  out.stream.sample_rate = c->sample_rate;
  out.stream.buffer_frames = request;
  if (c->buffer_sizes && c->buffer_sizes->min <= c->buffer_sizes->max)
    out.stream.buffer_frames = std::clamp(request, c->buffer_sizes->min, c->buffer_sizes->max);
  out.format = c->format;
  return out;
}

Status check_output_format(dev::SampleFormat f) {
  if (callback_format(f)) return {};
  return Err(std::string("unsupported sample format ") + dev::sample_format_name(f));
}

void convert_to_device(const float* in, void* out, size_t n, dev::SampleFormat f) {
  // Every stream's format passed check_output_format before it was built.
  if (!MORVINK_VERIFY(callback_format(f))) {
    std::memset(out, 0, n * dev::sample_format_bytes(f));
    return;
  }
  switch (f) {
    case dev::SampleFormat::F32:
      std::memcpy(out, in, n * sizeof(float));
      break;
    case dev::SampleFormat::F64: {
      auto* o = static_cast<double*>(out);
      for (size_t i = 0; i < n; ++i) o[i] = std::isnan(in[i]) ? 0.0 : std::clamp(static_cast<double>(in[i]), -1.0, 1.0);
      break;
    }
    case dev::SampleFormat::I16:
      to_int(in, static_cast<int16_t*>(out), n, 32768.0, -32768.0, 32767.0);
      break;
    case dev::SampleFormat::I24:
      to_int(in, static_cast<int32_t*>(out), n, 8388608.0, -8388608.0, 8388607.0);
      break;
    case dev::SampleFormat::I32:
      to_int(in, static_cast<int32_t*>(out), n, 2147483648.0, -2147483648.0, 2147483647.0);
      break;
    default:
      break;
  }
}

void MasterFeed::fill_device_buffer(float* out, size_t samples, const dev::CallbackTimes& times) {
  const size_t ch = std::max<size_t>(channels, 1);
  const size_t frames = samples / ch;
  const int64_t now = steady_now_ns();
  if (last_callback_ns)
    EngineStats::stretch(stats->callback_gap_us, static_cast<uint64_t>(now - last_callback_ns) / 1000);
  last_callback_ns = now;
  stats->last_callback_ns.store(now, std::memory_order_relaxed);
  const double delay = std::max(times.playback - times.callback, 0.0);
  const double until = delay + static_cast<double>(frames) / std::max<uint32_t>(rate, 1);
  stats->heard_until_ns.store(now + static_cast<int64_t>(until * 1e9), std::memory_order_relaxed);
  stats->master_reported_us.store(reported_us(times), std::memory_order_relaxed);
  stats->master_callback_frames.store(static_cast<uint32_t>(frames), std::memory_order_relaxed);
  stats->master_callbacks.fetch_add(1, std::memory_order_relaxed);

  const size_t available = ring.available() / kOutputChannels;
  const size_t n = std::min(available, frames);
  if (available < frames)
    stats->master_underruns.fetch_add(1, std::memory_order_relaxed);
  else
    EngineStats::lower(stats->ring_low_frames, static_cast<uint32_t>(available - frames));

  RingRegions<const float> in = ring.prepare_read(n * kOutputChannels);
  for (size_t i = 0; i < n; ++i) {
    const size_t k = i * kOutputChannels;
    const float ml = in[k], mr = in[k + 1], hl = in[k + 2], hr = in[k + 3];
    float* f = out + i * ch;
    f[0] = ml;
    if (ch > 1) f[1] = mr;
    size_t c = 2;
    if (headset_on_master && ch >= 4) {
      f[2] = hl;
      f[3] = hr;
      c = 4;
    }
    for (; c < ch; ++c) f[c] = 0.0f;
  }
  if (n) ring.commit_read(n * kOutputChannels);
  std::fill(out + n * ch, out + frames * ch, 0.0f);
  if (render) render->wake.notify();
}

void HeadsetReader::read_headset_frame(float& left, float& right) {
  const size_t available = ring.available() / 2;
  if (!primed) {
    if (available < target) {
      left = right = 0.0f;
      return;
    }
    primed = true;
  }
  const double error = std::clamp((static_cast<double>(available) - target) / target, -1.0, 1.0);
  position += ratio * (1.0 + 0.002 * error);
  while (position >= 1.0) {
    position -= 1.0;
    prev[0] = next[0];
    prev[1] = next[1];
    RingRegions<const float> r = ring.prepare_read(2);
    if (r.size() < 2) {
      stats->headset_underruns.fetch_add(1, std::memory_order_relaxed);
      primed = false;
      left = right = 0.0f;
      return;
    }
    next[0] = r[0];
    next[1] = r[1];
    ring.commit_read(2);
  }
  const float p = static_cast<float>(position);
  left = prev[0] + (next[0] - prev[0]) * p;
  right = prev[1] + (next[1] - prev[1]) * p;
}

void HeadsetReader::fill(float* out, size_t samples, uint16_t channels, const dev::CallbackTimes& times) {
  const size_t ch = std::max<size_t>(channels, 1);
  const size_t frames = samples / ch;
  stats->headset_reported_us.store(reported_us(times), std::memory_order_relaxed);
  stats->headset_callback_frames.store(static_cast<uint32_t>(frames), std::memory_order_relaxed);
  if (callback_frames) target = RenderLoop::fill_target_for(callback_frames, stats->lead_frames.load());
  for (size_t i = 0; i < frames; ++i) {
    float l, r;
    read_headset_frame(l, r);
    float* f = out + i * ch;
    f[0] = l;
    if (ch > 1) f[1] = r;
    for (size_t c = 2; c < ch; ++c) f[c] = 0.0f;
  }
  std::fill(out + frames * ch, out + samples, 0.0f);
}

Status start_audio(AudioEngine& engine, const std::optional<std::string>& master_text,
                   const std::optional<std::string>& headset_text) {
  // 1. Stop what runs; the lead watch first, then the master callback, so
  // nothing reads the rings while the render thread and the headset stream
  // stop.
  engine.watch.reset();
  engine.master_stream.reset();
  if (engine.render_thread) stop_render_thread(*engine.render_thread);
  engine.render_thread.reset();
  engine.headset_stream.reset();
  engine.headset_rate.reset();
  // 2. Fresh counters.
  engine.stats = std::make_shared<EngineStats>();
  auto stats = engine.stats;
  // 3. Identifiers.
  std::optional<dev::DeviceId> master_id = master_text ? parse_device_id(*master_text) : std::nullopt;
  std::optional<dev::DeviceId> headset_id = headset_text ? parse_device_id(*headset_text) : std::nullopt;
  // 4, 5. Master device and configuration.
  auto master = find_output_device(master_id);
  if (!master) return Err(master.error());
  auto mcfg = choose_stream_config(**master, engine.buffer_request);
  if (!mcfg) return Err(mcfg.error());
  // Every output starts at one block beyond a callback (or the lead the
  // engine holds), the ring and a sound server's queue alike: after a late
  // turn a server refills its queue at once, and the ring must hold that
  // refill. The lead watch moves both from here.
  const uint32_t lead = engine.output_lead.value_or(kBlockFrames);
  stats->lead_frames.store(lead);
  const uint32_t cushion = std::max(mcfg->stream.buffer_frames, static_cast<uint32_t>(kBlockFrames)) + lead;
  mcfg->stream.cushion_frames = cushion;
  const uint32_t rate = mcfg->stream.sample_rate;
  // 6. Mixer rate.
  {
    auto m = engine.mixer->lock();
    if (!m) return Err(kPoisonedLock);
    set_mixer_rate(**m, rate);
    (*m)->output_latency = 512.0 / rate;
  }
  engine.sample_rate = rate;
  // 7, 8. Headset placement.
  const bool on_master = mcfg->stream.channels >= 4 && master_id && headset_id && *headset_id == *master_id;
  SpscProducer<float> headset_producer;
  std::vector<dev::OutputStream*> watched;
  if (on_master) {
    engine.headset_rate = rate;
  } else {
    auto hdev = find_output_device(headset_id);
    if (!hdev) return Err(hdev.error());
    auto hcfg = choose_stream_config(**hdev, engine.buffer_request);
    if (!hcfg) return Err(hcfg.error());
    // The render thread feeds the headset ring as it renders, as far ahead
    // as the output ring; the reader keeps it there, and the server holds
    // as much for it as for the master, so both are heard together.
    hcfg->stream.cushion_frames = cushion;
    if (auto f = check_output_format(hcfg->format); !f) return f;
    auto ends = make_spsc_ring<float>(kHeadsetRingFloats);
    headset_producer = std::move(ends.producer);
    auto reader = std::make_shared<HeadsetReader>();
    reader->stats = stats;
    reader->ring = std::move(ends.consumer);
    reader->ratio = static_cast<double>(rate) / hcfg->stream.sample_rate;
    reader->callback_frames = engine.buffer_request;
    reader->target = RenderLoop::fill_target_for(engine.buffer_request, lead);
    const uint16_t hch = hcfg->stream.channels;
    auto stream = open_output(
        **hdev, *hcfg,
        [reader, hch](float* out, size_t samples, const dev::CallbackTimes& t) { reader->fill(out, samples, hch, t); },
        stats, &EngineStats::headset_underruns);
    if (!stream) return Err(stream.error());
    watched.push_back(stream->get());
    engine.headset_stream = std::make_unique<DeviceStream>(std::move(*stream));
    engine.headset_rate = hcfg->stream.sample_rate;
  }
  // 9, 10. Output ring and render thread.
  auto ring = make_output_ring();
  auto thread = spawn_render_thread(engine.mixer, std::move(ring.producer), rate, stats, std::move(headset_producer));
  if (!thread) return Err(thread.error());
  // 11, 12. Master stream.
  auto fail = [&](std::string text) -> Status {
    stop_render_thread(*thread);
    return Err(std::move(text));
  };
  if (auto f = check_output_format(mcfg->format); !f) return fail(f.error());
  auto feed = std::make_shared<MasterFeed>();
  feed->stats = stats;
  feed->ring = std::move(ring.consumer);
  feed->render = thread->signal();
  feed->channels = mcfg->stream.channels;
  feed->rate = rate;
  feed->headset_on_master = on_master;
  auto stream = open_output(
      **master, *mcfg,
      [feed](float* out, size_t samples, const dev::CallbackTimes& t) { feed->fill_device_buffer(out, samples, t); },
      stats, &EngineStats::master_underruns);
  if (!stream) return fail(stream.error());
  // 13.
  watched.push_back(stream->get());
  engine.master_stream = std::make_unique<DeviceStream>(std::move(*stream));
  engine.render_thread = std::move(*thread);
  // The lead follows the machine unless the engine holds one.
  if (!engine.output_lead) {
    if (auto w = LeadWatch::start(stats, rate, std::move(watched)); w) engine.watch = std::move(*w);
  }
  return {};
}

void stop_audio_outputs(AudioEngine& engine) {
  engine.watch.reset();
  engine.master_stream.reset();
  if (engine.render_thread) stop_render_thread(*engine.render_thread);
  engine.render_thread.reset();
  engine.headset_stream.reset();
  engine.headset_rate.reset();
  for (auto& p : engine.pending) p.reset();
  if (auto m = engine.mixer->lock(); m.ok()) reset_mixer(**m);
  release_retired(engine);
}

}  // namespace morvink::audio
