// A scripted audio host for tests: devices with any name, configuration and
// sample format, devices that fail at every step, and device clocks that
// run fast or slow (drift between two outputs). Install it with
// audio_device::install_hosts(set) and restore PortAudio's with
// install_hosts(nullptr).
//
// Streams of a paced device call back from a thread of their own, one
// buffer every buffer_frames / (rate x clock) seconds, like a sound card;
// streams of an unpaced device call back only when the test calls pump()
// or pump_into(). A stream's max_frames() is its buffer_frames: a test that
// pumps more plays a host breaking its word. Everything pump() and the
// paced thread had the callbacks write is kept for the test to inspect.
//
// Threads: [any] for the test's calls; the callbacks run on the paced
// thread or on the thread that pumps.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/device.hpp"
#include "platform/core/sync.hpp"

namespace morvink::audio_device::testing {

struct FakeDeviceSetup {
  std::string id;                   // the host's name for it
  std::optional<std::string> name;  // none: reading the name fails
  bool id_readable = true;
  bool can_output = true;
  std::optional<OutputConfig> config = OutputConfig{};  // none: reading it fails
  std::string build_error;                              // set: building a stream fails with it
  std::string play_error;                               // set: play() fails with it
  double clock = 1.0;                                   // 1.001: the device runs 0.1 % fast
  bool paced = true;
};

class FakeStream {
 public:
  FakeStream(StreamConfig config, SampleFormat format, DataCallback data, ErrorCallback error, double clock,
             bool paced);
  ~FakeStream();

  const StreamConfig config;
  const SampleFormat format;

  bool playing() const { return playing_.load(); }
  bool closed() const { return closed_.load(); }
  uint64_t callbacks() const { return callbacks_.load(); }
  // The cushion the stream opened with or was last given
  // (OutputStream::set_cushion_frames).
  uint32_t cushion() const { return cushion_.load(); }
  void set_cushion(uint32_t frames) { cushion_.store(frames); }

  // One callback of `frames` frames on the calling thread, into a buffer
  // of junk (the callback must write it all), captured afterwards.
  void pump(size_t frames);
  // One callback of `frames` frames into the caller's `data` (at least
  // frames x channels samples in the stream's format) on the calling
  // thread; nothing is captured and nothing allocated around the callback.
  void pump_into(void* data, size_t frames);
  // Reports a stream error through the error callback.
  void raise_error(const char* what) {
    if (error_) error_(what);
  }

  // Every sample written so far, in the stream's format, as raw bytes.
  std::vector<uint8_t> raw() const;
  // The same as float: integers divided by 2^(bits-1), unsigned ones offset.
  std::vector<float> captured() const;
  template <class T>
  std::vector<T> captured_as() const {
    auto r = raw();
    std::vector<T> out(r.size() / sizeof(T));
    std::memcpy(out.data(), r.data(), out.size() * sizeof(T));
    return out;
  }
  // Drops what was captured so far.
  void clear_capture();

  // Used by the fake device.
  void start();
  void close();

 private:
  void run();

  DataCallback data_;
  ErrorCallback error_;
  double clock_;
  bool paced_;
  std::vector<uint8_t> buffer_;
  std::atomic<bool> playing_{false}, closed_{false}, stop_{false};
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint32_t> cushion_;
  std::thread thread_;
  mutable Guarded<std::vector<uint8_t>> capture_;
};

class FakeHost : public Host {
 public:
  FakeHost(std::string name, std::vector<FakeDeviceSetup> devices, std::optional<std::string> default_id);

  std::string name() const override { return name_; }
  Result<std::vector<DevicePtr>> devices() override;
  DevicePtr default_output_device() override;

  // Scripting between calls.
  void set_devices(std::vector<FakeDeviceSetup> devices, std::optional<std::string> default_id);
  void fail_enumeration(std::optional<std::string> text) { enumeration_error_ = std::move(text); }
  int enumerations() const { return enumerations_.load(); }

  // The streams built on a device, oldest first (closed ones included).
  std::vector<std::shared_ptr<FakeStream>> streams(const std::string& id) const;
  std::shared_ptr<FakeStream> last_stream(const std::string& id) const;
  // Streams built on this host and not yet closed.
  size_t open_streams() const;

  void add_stream(const std::string& id, std::shared_ptr<FakeStream> s);

 private:
  std::string name_;
  std::vector<FakeDeviceSetup> devices_;
  std::optional<std::string> default_id_;
  std::optional<std::string> enumeration_error_;
  std::atomic<int> enumerations_{0};
  mutable Guarded<std::map<std::string, std::vector<std::shared_ptr<FakeStream>>>> streams_;
};

class FakeHostSet : public HostSet {
 public:
  FakeHostSet(std::shared_ptr<FakeHost> default_host, std::vector<std::shared_ptr<FakeHost>> others)
      : default_(std::move(default_host)), others_(std::move(others)) {}

  HostPtr default_host() override { return default_; }
  std::vector<std::string> other_hosts() override;
  Result<HostPtr> open_host(const std::string& name) override;

  // A host named here cannot be opened.
  void refuse_host(const std::string& name) { refused_.insert(name); }
  int opens(const std::string& name) const;

 private:
  std::shared_ptr<FakeHost> default_;
  std::vector<std::shared_ptr<FakeHost>> others_;
  std::set<std::string> refused_;
  std::map<std::string, int> opens_;
};

}  // namespace morvink::audio_device::testing
