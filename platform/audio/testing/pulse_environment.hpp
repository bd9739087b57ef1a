// One PulseAudio test server for a whole GoogleTest binary: started before
// the first test (and so before the device layer is first used), stopped
// after the last.
//
//   auto* pulse = add_pulse_environment({{"main_out", 48000, 2}});
//   ... if (!pulse->server) GTEST_SKIP() or FAIL() with pulse->error
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/testing/sound_servers.hpp"

namespace morvink::audio_device::testing {

class PulseEnvironment : public ::testing::Environment {
 public:
  explicit PulseEnvironment(std::vector<PulseTestServer::Sink> sinks) : sinks_(std::move(sinks)) {}
  void SetUp() override {
    auto p = PulseTestServer::start(sinks_);
    if (p)
      server = std::move(*p);
    else
      error = p.error();
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<PulseTestServer> server;
  std::string error;

 private:
  std::vector<PulseTestServer::Sink> sinks_;
};

inline PulseEnvironment* add_pulse_environment(std::vector<PulseTestServer::Sink> sinks) {
  return static_cast<PulseEnvironment*>(::testing::AddGlobalTestEnvironment(new PulseEnvironment(std::move(sinks))));
}

}  // namespace morvink::audio_device::testing
