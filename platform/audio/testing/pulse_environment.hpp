// One PulseAudio test server for a whole GoogleTest binary: started before
// the first test (and so before the device layer is first used), stopped
// after the last.
//
//   auto* pulse = add_pulse_environment({{"main_out", 48000, 2}});
//   ... if (!pulse->server) GTEST_SKIP() or FAIL() with pulse->error
#pragma once

#include <gtest/gtest.h>

#include <cmath>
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

// What a listener measures of a recording: zero crossings per second and
// RMS of one channel over its steady middle half.
struct ToneMeasure {
  double hz = 0;
  double rms = 0;
};
inline ToneMeasure measure_tone(const std::vector<float>& s, size_t channels, size_t ch, uint32_t rate) {
  const size_t frames = s.size() / channels, from = frames / 4, to = frames * 3 / 4;
  int crossings = 0;
  double sum = 0;
  for (size_t i = from + 1; i < to; ++i) {
    float a = s[(i - 1) * channels + ch], b = s[i * channels + ch];
    if (a < 0 && b >= 0) ++crossings;
    sum += double(b) * b;
  }
  ToneMeasure m;
  if (to > from + 1) {
    m.hz = crossings * double(rate) / double(to - from);
    m.rms = std::sqrt(sum / double(to - from));
  }
  return m;
}

inline PulseEnvironment* add_pulse_environment(std::vector<PulseTestServer::Sink> sinks) {
  return static_cast<PulseEnvironment*>(::testing::AddGlobalTestEnvironment(new PulseEnvironment(std::move(sinks))));
}

}  // namespace morvink::audio_device::testing
