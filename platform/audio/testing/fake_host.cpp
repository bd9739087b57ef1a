/*
 * Plays scripted devices without sound hardware. The host makes device objects that point back to
 * it; a device builds a stream, files it with the host under the device's id and returns a thin
 * wrapper, so the test and the code that plays share one stream object. Sound passes through
 * pump(), which runs the data callback on a scratch buffer and appends the result to a locked
 * capture. A stream's own thread calls pump() if it is paced; otherwise the test does.
 */
#include "platform/audio/testing/fake_host.hpp"

#include <chrono>
#include <cmath>

namespace morvink::audio_device::testing {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Closes the stream when the player drops it. The host's list still holds the stream itself, so a
// test can read its capture afterwards.
class FakeOutputStream final : public OutputStream {
 public:
  FakeOutputStream(std::shared_ptr<FakeStream> s, std::string play_error)
      : s_(std::move(s)), play_error_(std::move(play_error)) {}
  // Joins the paced thread, so that thread makes no callback after this returns. It must not run
  // on that thread, which cannot join itself.
  ~FakeOutputStream() override { s_->close(); }
  uint32_t max_frames() const override { return s_->config.buffer_frames; }
  Status play() override {
    // Returns before start(), so a refused play() neither marks the stream as playing nor creates
    // a thread.
    if (!play_error_.empty()) return Err(play_error_);
    s_->start();
    return {};
  }
  void set_cushion_frames(uint32_t frames) override { s_->set_cushion(frames); }
  bool sizes_cushion() const override { return true; }

 private:
  std::shared_ptr<FakeStream> s_;
  std::string play_error_;
};

class FakeDevice final : public Device {
 public:
  // The setup is a copy: a later set_devices() does not change devices already handed out.
  FakeDevice(FakeHost* host, FakeDeviceSetup setup) : host_(host), setup_(std::move(setup)) {}
  Result<DeviceId> id() const override {
    if (!setup_.id_readable) return Err("fake: identifier unreadable");
    return DeviceId{host_->name(), setup_.id};
  }
  Result<std::string> name() const override {
    if (!setup_.name) return Err("fake: name unreadable");
    return *setup_.name;
  }
  bool can_output() const override { return setup_.can_output; }
  Result<OutputConfig> default_output_config() const override {
    if (!setup_.config) return Err("fake: configuration of " + setup_.id + " unreadable");
    return *setup_.config;
  }
  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            DataCallback data, ErrorCallback error) override {
    if (!setup_.build_error.empty()) return Err(setup_.build_error);
    auto s =
        std::make_shared<FakeStream>(config, format, std::move(data), std::move(error), setup_.clock, setup_.paced);
    // Filed before it plays, so a stream whose play() fails is still listed, and counts as open
    // until its wrapper is destroyed.
    host_->add_stream(setup_.id, s);
    return std::unique_ptr<OutputStream>(std::make_unique<FakeOutputStream>(s, setup_.play_error));
  }

 private:
  FakeHost* host_;  // hosts outlive their devices in tests
  FakeDeviceSetup setup_;
};

}  // namespace

FakeStream::FakeStream(StreamConfig c, SampleFormat f, DataCallback data, ErrorCallback error, double clock, bool paced)
    : config(c),
      format(f),
      data_(std::move(data)),
      error_(std::move(error)),
      clock_(clock),
      paced_(paced),
      cushion_(c.cushion_frames) {}

// Destroying a joinable std::thread ends the program, hence the close(). Running it a second time
// after the wrapper's is harmless, as the thread is joined only once.
FakeStream::~FakeStream() { close(); }

void FakeStream::start() {
  playing_ = true;
  // The joinable() test keeps a repeated play() from replacing a running thread.
  if (paced_ && !thread_.joinable()) thread_ = std::thread([this] { run(); });
}

// stop_ must be set before the join, or run() would never end. The join can last the rest of a
// period, since run() sleeps before it looks at stop_ again. closed_ comes last: once it reads
// true, the paced thread has ended.
void FakeStream::close() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  playing_ = false;
  closed_ = true;
}

void FakeStream::pump(size_t frames) {
  // 480 stereo frames of F32 take 480 x 2 x 4 = 3840 bytes. A sample the callback skips shows up
  // in the capture as junk instead of passing for silence.
  buffer_.assign(frames * config.channels * sample_format_bytes(format), 0xA5);  // junk: the callback must write it all
  pump_into(buffer_.data(), frames);
  // Locked only after the callback has returned, so the callback never runs under the capture's
  // lock.
  if (auto g = capture_.lock(); g.ok()) g->get().insert(g->get().end(), buffer_.begin(), buffer_.end());
}

void FakeStream::pump_into(void* data, size_t frames) {
  const double t = now_seconds();
  // The callback is given samples, not frames: 480 stereo frames make 960. The second time lies
  // two configured buffers ahead, 2 x 480 / 48000 = 0.02 s, at the nominal rate whatever the
  // device clock.
  data_(data, frames * config.channels, CallbackTimes{t, t + 2.0 * config.buffer_frames / config.sample_rate});
  // Counts finished callbacks. pump() appends to the capture after this, so a test that sees the
  // count rise may be a moment ahead of the capture.
  callbacks_.fetch_add(1);
}

void FakeStream::run() {
  // A clock of 1.001 shortens a 480-frame period at 48000 Hz from 10 ms to about 9.99 ms.
  const auto period = std::chrono::duration<double>(config.buffer_frames / (config.sample_rate * clock_));
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    pump(config.buffer_frames);
    // Deadlines advance from the previous deadline, not from the present, so time spent in
    // callbacks does not add up to drift. After a late wake-up the next buffers follow without a
    // sleep until the schedule is met.
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
  }
}

std::vector<uint8_t> FakeStream::raw() const {
  auto g = capture_.lock();
  return g.ok() ? g->get() : std::vector<uint8_t>();
}

void FakeStream::clear_capture() {
  if (auto g = capture_.lock(); g.ok()) g->get().clear();
}

std::vector<float> FakeStream::captured() const {
  auto r = raw();
  const size_t bytes = sample_format_bytes(format);
  std::vector<float> out(r.size() / bytes);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = r.data() + i * bytes;
    // The argument only selects the type. memcpy is used because the byte vector promises no
    // alignment for wider samples.
    auto get = [&](auto v) {
      std::memcpy(&v, p, sizeof v);
      return v;
    };
    switch (format) {
      case SampleFormat::F32:
        out[i] = get(float());
        break;
      case SampleFormat::F64:
        out[i] = static_cast<float>(get(double()));
        break;
      case SampleFormat::I16:
        out[i] = get(int16_t()) / 32768.0f;
        break;
      case SampleFormat::I24:
        // I24 is read from a four-byte integer and scaled by 2^23, so 4194304 gives 0.5.
        out[i] = static_cast<float>(get(int32_t()) / 8388608.0);
        break;
      case SampleFormat::I32:
        out[i] = static_cast<float>(get(int32_t()) / 2147483648.0);
        break;
      case SampleFormat::I8:
        out[i] = get(int8_t()) / 128.0f;
        break;
      case SampleFormat::U8:
        // Unsigned formats are silent at mid-scale: 128 gives 0, 0 gives -1 and 192 gives 0.5.
        out[i] = (get(uint8_t()) - 128) / 128.0f;
        break;
      case SampleFormat::U16:
        out[i] = (get(uint16_t()) - 32768) / 32768.0f;
        break;
      default:
        out[i] = 0;
        break;
    }
  }
  return out;
}

FakeHost::FakeHost(std::string name, std::vector<FakeDeviceSetup> devices, std::optional<std::string> default_id)
    : name_(std::move(name)), devices_(std::move(devices)), default_id_(std::move(default_id)) {}

Result<std::vector<DevicePtr>> FakeHost::devices() {
  // Counted before the scripted failure, so failed enumerations are included.
  enumerations_.fetch_add(1);
  if (enumeration_error_) return Err(*enumeration_error_);
  std::vector<DevicePtr> out;
  for (const auto& d : devices_) out.push_back(std::make_shared<FakeDevice>(this, d));
  return out;
}

DevicePtr FakeHost::default_output_device() {
  // No default and a default id that matches no device both give null.
  if (!default_id_) return nullptr;
  for (const auto& d : devices_)
    if (d.id == *default_id_) return std::make_shared<FakeDevice>(this, d);
  return nullptr;
}

void FakeHost::set_devices(std::vector<FakeDeviceSetup> devices, std::optional<std::string> default_id) {
  devices_ = std::move(devices);
  default_id_ = std::move(default_id);
}

// Lists are kept by id, so a device that is removed and returns under the same id continues its
// old list.
void FakeHost::add_stream(const std::string& id, std::shared_ptr<FakeStream> s) {
  if (auto g = streams_.lock(); g.ok()) g->get()[id].push_back(std::move(s));
}

std::vector<std::shared_ptr<FakeStream>> FakeHost::streams(const std::string& id) const {
  auto g = streams_.lock();
  if (!g.ok()) return {};
  auto it = g->get().find(id);
  return it == g->get().end() ? std::vector<std::shared_ptr<FakeStream>>() : it->second;
}

std::shared_ptr<FakeStream> FakeHost::last_stream(const std::string& id) const {
  auto list = streams(id);
  return list.empty() ? nullptr : list.back();
}

size_t FakeHost::open_streams() const {
  auto g = streams_.lock();
  size_t n = 0;
  if (g.ok())
    for (const auto& [id, list] : g->get())
      for (const auto& s : list) n += s->closed() ? 0 : 1;
  return n;
}

std::vector<std::string> FakeHostSet::other_hosts() {
  std::vector<std::string> out;
  for (const auto& h : others_) out.push_back(h->name());
  return out;
}

Result<HostPtr> FakeHostSet::open_host(const std::string& name) {
  // Counts attempts, including refused and unknown names.
  opens_[name] += 1;
  if (refused_.count(name)) return Err("fake: host " + name + " cannot be opened");
  // Only the other hosts are searched; the default host is reached through default_host().
  for (const auto& h : others_)
    if (h->name() == name) return HostPtr(h);
  return Err("fake: no host " + name);
}

int FakeHostSet::opens(const std::string& name) const {
  auto it = opens_.find(name);
  return it == opens_.end() ? 0 : it->second;
}

}  // namespace morvink::audio_device::testing
