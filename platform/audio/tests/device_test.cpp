// The PortAudio hosts against real user-space servers: PulseAudio with null
// sinks reached through ALSA's pulse plugin, and jackd's dummy driver.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "platform/audio/device.hpp"
#include "platform/audio/testing/pulse_environment.hpp"
#include "platform/audio/testing/sound_servers.hpp"
#include "platform/testing/stderr_capture.hpp"

using namespace morvink::audio_device;
using namespace morvink::audio_device::testing;

namespace {

std::unique_ptr<PulseTestServer> g_pulse;
std::unique_ptr<JackTestServer> g_jack;
std::string g_pulse_error, g_jack_error;

// Both servers start before the first use of PortAudio in this process.
class ServersEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    auto p = PulseTestServer::start(
        {{"main_out", 48000, 2, "Main test output"}, {"quad_out", 44100, 4, "Quad test output"}});
    if (p)
      g_pulse = std::move(*p);
    else
      g_pulse_error = p.error();
    auto j = JackTestServer::start(48000, 256, 2);
    if (j)
      g_jack = std::move(*j);
    else
      g_jack_error = j.error();
  }
  void TearDown() override {
    g_pulse.reset();
    g_jack.reset();
  }
};
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new ServersEnv);

#define REQUIRE_SERVER(server, error)                                 \
  do {                                                                \
    if (!server) {                                                    \
      if (error.rfind(kServerMissing, 0) == 0) GTEST_SKIP() << error; \
      FAIL() << error;                                                \
    }                                                                 \
  } while (0)

DevicePtr find(Host& host, const std::string& id) {
  auto list = host.devices();
  if (!list) return nullptr;
  for (auto& d : *list)
    if (auto i = d->id(); i && i->device == id) return d;
  return nullptr;
}

TEST(AlsaHost, ListsSinksWithTheirOwnLayout) {
  REQUIRE_SERVER(g_pulse, g_pulse_error);
  auto host = hosts()->default_host();
  EXPECT_EQ(host->name(), "alsa");
  struct Case {
    const char* id;
    const char* name;
    uint16_t channels;
    uint32_t rate;
  } cases[] = {
      {"main_out", "Main test output", 2, 48000},
      {"quad_out", "Quad test output", 4, 44100},
      {"default", nullptr, 2, 48000},  // the first sink; the distribution names it
  };
  for (const auto& c : cases) {
    auto d = find(*host, c.id);
    ASSERT_TRUE(d) << c.id;
    EXPECT_EQ(d->id()->text(), std::string("alsa:") + c.id);
    if (c.name) { EXPECT_EQ(*d->name(), c.name); }
    auto cfg = d->default_output_config();
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(cfg->channels, c.channels) << c.id;
    EXPECT_EQ(cfg->sample_rate, c.rate) << c.id;
    EXPECT_EQ(cfg->format, SampleFormat::F32);
    EXPECT_TRUE(cfg->sound_server) << c.id << ": the PulseAudio plugin";
  }
  auto def = host->default_output_device();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->id()->device, "default");
}

// A tone through a PortAudio stream reaches the sink, in each format the
// ALSA streams take; every callback is the promised largest one.
TEST(AlsaHost, StreamPlaysAToneOnTheSink) {
  REQUIRE_SERVER(g_pulse, g_pulse_error);
  auto dev = find(*hosts()->default_host(), "main_out");
  ASSERT_TRUE(dev);
  for (SampleFormat fmt : {SampleFormat::F32, SampleFormat::I16}) {
    SCOPED_TRACE(sample_format_name(fmt));
    std::atomic<uint64_t> calls{0}, bad_size{0};
    double phase = 0;
    auto stream = dev->build_output_stream(
        StreamConfig{2, 48000, 256}, fmt,
        [&](void* data, size_t samples, const CallbackTimes&) {
          if (samples != 512) bad_size++;
          for (size_t i = 0; i < samples / 2; ++i) {
            float v = 0.5f * static_cast<float>(std::sin(phase));
            phase += 2 * M_PI * 1000.0 / 48000.0;
            if (fmt == SampleFormat::F32) {
              static_cast<float*>(data)[2 * i] = v;
              static_cast<float*>(data)[2 * i + 1] = 0;
            } else {
              static_cast<int16_t*>(data)[2 * i] = static_cast<int16_t>(v * 32767);
              static_cast<int16_t*>(data)[2 * i + 1] = 0;
            }
          }
          calls++;
        },
        nullptr);
    ASSERT_TRUE(stream.ok()) << stream.error();
    EXPECT_EQ((*stream)->max_frames(), 256u);
    auto rec = g_pulse->record("main_out", 2, 48000);
    ASSERT_TRUE(rec.ok()) << rec.error();
    ASSERT_TRUE((*stream)->play().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto samples = (*rec)->stop();
    stream->reset();
    EXPECT_GT(calls.load(), 50u);  // up to 225 in 1.2 s; null sinks run slow on busy machines
    EXPECT_EQ(bad_size.load(), 0u);
    // The steady middle of the recording: pitch from the median period, so a
    // dropout of the sound server on a busy machine does not move it.
    ASSERT_GT(samples.size(), 48000u);
    EXPECT_NEAR(measure_tone(samples, 2, 0, 48000).hz, 1000, 15) << sample_format_name(fmt);
    EXPECT_LT(measure_tone(samples, 2, 1, 48000).rms, 1e-4) << "right channel should be silent";
  }
}

TEST(JackHost, ListsTheSystemDeviceAndPacesItsStream) {
  REQUIRE_SERVER(g_jack, g_jack_error);
  auto host = hosts()->open_host("jack");
  ASSERT_TRUE(host.ok()) << host.error();
  auto dev = find(**host, "system");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->id()->text(), "jack:system");
  auto cfg = dev->default_output_config();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->channels, 2);
  EXPECT_EQ(cfg->sample_rate, 48000u);
  EXPECT_TRUE(cfg->sound_server);
  std::atomic<uint64_t> frames{0}, too_big{0};
  auto stream = dev->build_output_stream(
      StreamConfig{2, 48000, 256}, SampleFormat::F32,
      [&](void* data, size_t samples, const CallbackTimes&) {
        std::fill_n(static_cast<float*>(data), samples, 0.0f);
        frames += samples / 2;
        if (samples > 2 * 256) too_big++;
      },
      nullptr);
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ((*stream)->max_frames(), 256u);
  ASSERT_TRUE((*stream)->play().ok());
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint64_t f = frames.load();
  stream->reset();
  // The dummy driver runs at its rate like a card: never faster than 48000
  // frames a second, never more than the promised 256 in one callback. The
  // test server runs without real-time priority, so on a busy machine it
  // misses cycles and delivers less; half the rate still shows the pacing.
  const double per_second = static_cast<double>(f) / seconds;
  EXPECT_LT(per_second, 52000.0);
  EXPECT_GT(per_second, 24000.0);
  EXPECT_EQ(too_big.load(), 0u);
}

// PortAudio's start may put ALSA and JACK handlers of its own; their
// messages still reach the application's log after it, while asking the
// hosts for their devices leaves nothing on standard error.
TEST(Hosts, LibraryMessagesGoToTheLogAfterPortAudiosStart) {
  REQUIRE_SERVER(g_pulse, g_pulse_error);
  (void)hosts()->open_host("jack");  // starts PortAudio
  morvink::testing::StderrCapture cap;
  EXPECT_TRUE(hosts()->default_host()->devices());
  snd_pcm_t* pcm = nullptr;
  EXPECT_LT(snd_pcm_open(&pcm, "no_such_device_xyz", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "morvink-log-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, "no-such-server");
  EXPECT_EQ(client, nullptr);
  const auto lines = cap.take();
  int alsa = 0, jack = 0;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, std::regex(R"(\[(alsa|jack)\] \S.*)"))) << "raw on standard error: " << l;
    ++(m[1] == "alsa" ? alsa : jack);
    if (m[1] == "alsa") { EXPECT_NE(l.find("no_such_device_xyz"), std::string::npos) << l; }
  }
  EXPECT_EQ(alsa, 1);
  EXPECT_GT(jack, 0);
}

}  // namespace
