// A scripted host set installed for the length of a test: an "alsa" default
// host and a "jack" other host with the fake devices the test names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/io/output.hpp"
#include "platform/audio/testing/fake_host.hpp"

namespace morvink::audio::test {

using audio_device::testing::FakeDeviceSetup;
using audio_device::testing::FakeHost;
using audio_device::testing::FakeHostSet;

inline FakeDeviceSetup device(std::string id, uint16_t channels, uint32_t rate,
                              dev::SampleFormat f = dev::SampleFormat::F32, bool paced = true) {
  FakeDeviceSetup d;
  d.id = id;
  d.name = "Fake " + id;
  d.config = dev::OutputConfig{channels, rate, f, std::nullopt};
  d.paced = paced;
  return d;
}

struct FakeRig {
  std::shared_ptr<FakeHost> alsa, jack;
  std::shared_ptr<FakeHostSet> set;
  FakeRig(std::vector<FakeDeviceSetup> devices, std::optional<std::string> def,
          std::vector<FakeDeviceSetup> jack_devices = {}) {
    alsa = std::make_shared<FakeHost>("alsa", std::move(devices), std::move(def));
    jack = std::make_shared<FakeHost>("jack", std::move(jack_devices), std::nullopt);
    set = std::make_shared<FakeHostSet>(alsa, std::vector<std::shared_ptr<FakeHost>>{jack});
    dev::install_hosts(set);
    forget_other_host_devices();
  }
  ~FakeRig() {
    dev::install_hosts(nullptr);
    forget_other_host_devices();
  }
  FakeRig(const FakeRig&) = delete;
  FakeRig& operator=(const FakeRig&) = delete;
};

}  // namespace morvink::audio::test
