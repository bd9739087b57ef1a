// One PulseAudio test server for a whole GoogleTest binary: started before
// the first test (and so before the device layer is first used), stopped
// after the last.
//
//   auto* pulse = add_pulse_environment({{"main_out", 48000, 2}});
//   ... if (!pulse->server) GTEST_SKIP() or FAIL() with pulse->error
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

// What a listener measures of a recording, over the steady middle half of
// one channel: the pitch from the median period between rising zero
// crossings (so that a short dropout in the sound server, which this
// machine's scheduling can cause, does not move it), and the RMS.
struct ToneMeasure {
  double hz = 0;
  double rms = 0;
};
inline ToneMeasure measure_tone(const std::vector<float>& s, size_t channels, size_t ch, uint32_t rate) {
  const size_t frames = s.size() / channels, from = frames / 4, to = frames * 3 / 4;
  ToneMeasure m;
  if (to <= from + 1) return m;
  std::vector<double> rising;
  double sum = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const float a = s[(i - 1) * channels + ch], b = s[i * channels + ch];
    if (a < 0 && b >= 0) rising.push_back(double(i - 1) + double(a) / double(a - b));
    sum += double(b) * b;
  }
  m.rms = std::sqrt(sum / double(to - from));
  if (rising.size() >= 3) {
    std::vector<double> periods;
    for (size_t i = 1; i < rising.size(); ++i) periods.push_back(rising[i] - rising[i - 1]);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    m.hz = double(rate) / periods[periods.size() / 2];
  }
  return m;
}

inline PulseEnvironment* add_pulse_environment(std::vector<PulseTestServer::Sink> sinks) {
  return static_cast<PulseEnvironment*>(::testing::AddGlobalTestEnvironment(new PulseEnvironment(std::move(sinks))));
}

}  // namespace morvink::audio_device::testing
