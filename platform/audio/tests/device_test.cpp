// The PortAudio hosts against real user-space servers: PulseAudio with null
// sinks reached through ALSA's pulse plugin, and jackd's dummy driver.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/audio/device.hpp"
#include "platform/audio/testing/pulse_environment.hpp"
#include "platform/audio/testing/sink_tap.hpp"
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

// Polls `done` until it holds or `limit` passes; answers whether it held.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The sink-inputs of the server behind `socket`, by index.
std::vector<std::string> sink_inputs(const std::filesystem::path& socket) {
  std::istringstream lines(command_output("pactl --server='unix:" + socket.string() + "' list short sink-inputs"));
  std::vector<std::string> ids;
  for (std::string line; std::getline(lines, line);)
    if (auto tab = line.find('\t'); tab != std::string::npos) ids.push_back(line.substr(0, tab));
  return ids;
}

// The left channel of a sink's monitor as it is heard.
class MonitorLeft {
 public:
  bool start(const std::string& sink) {
    auto tap = SinkTap::pulse(sink, 2, 48000, [this](const float* f, size_t n, double) {
      std::lock_guard<std::mutex> g(mutex_);
      for (size_t i = 0; i < n; ++i) left_.push_back(f[2 * i]);
    });
    if (!tap) return false;
    tap_ = std::move(*tap);
    return true;
  }
  size_t frames() {
    std::lock_guard<std::mutex> g(mutex_);
    return left_.size();
  }
  // Silence: no sample above -60 dB for at least 1 ms.
  static constexpr size_t kSilentRun = 48;
  // Since frame `from`: the longest silence and the frames of sound since
  // the last one (all of them when there was none).
  struct Since {
    size_t longest_silence = 0, sound_at_end = 0;
  };
  Since since(size_t from) {
    std::lock_guard<std::mutex> g(mutex_);
    Since r;
    size_t run = 0;
    for (size_t i = from; i < left_.size(); ++i) {
      if (std::fabs(left_[i]) > 1e-3f) {
        run = 0;
        ++r.sound_at_end;
        continue;
      }
      if (++run < kSilentRun) continue;
      r.sound_at_end = 0;
      r.longest_silence = std::max(r.longest_silence, run);
    }
    return r;
  }

 private:
  std::mutex mutex_;
  std::vector<float> left_;
  std::unique_ptr<SinkTap> tap_;
};

// A listening socket that never accepts: a server that takes a connection
// and then never answers.
class SilentListener {
 public:
  explicit SilentListener(const std::filesystem::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove(path_);
  }
  bool ok() const { return fd_ >= 0; }
  // Whether a client has connected (and waits in the backlog).
  bool knocked() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// A stream the server closes reports it once and plays again by itself;
// stopping it while the server takes connections but never answers does
// not wait for the connection's time-out.
TEST(PulseStream, PlaysAgainAfterTheServerClosesIt) {
  REQUIRE_SERVER(g_pulse, g_pulse_error);
  auto dev = find(*hosts()->default_host(), "main_out");
  ASSERT_TRUE(dev);
  std::atomic<int> losses{0};
  double phase = 0;
  auto stream = dev->build_output_stream(
      StreamConfig{2, 48000, 256}, SampleFormat::F32,
      [&](void* data, size_t samples, const CallbackTimes&) {
        auto* f = static_cast<float*>(data);
        for (size_t i = 0; i < samples / 2; ++i) {
          f[2 * i] = 0.5f * static_cast<float>(std::sin(phase));
          f[2 * i + 1] = 0;
          phase = std::fmod(phase + 2 * M_PI * 1000.0 / 48000.0, 2 * M_PI);
        }
      },
      [&](const char* what) {
        if (std::strcmp(what, "the sound server closed the stream") == 0) losses++;
      });
  ASSERT_TRUE(stream.ok()) << stream.error();
  MonitorLeft monitor;
  ASSERT_TRUE(monitor.start("main_out"));
  ASSERT_TRUE((*stream)->play().ok());
  ASSERT_TRUE(eventually([&] { return monitor.since(0).sound_at_end >= 9600; })) << "the tone never reached the sink";

  const auto socket = g_pulse->dir() / "pulse.sock";
  auto ids = sink_inputs(socket);
  ASSERT_EQ(ids.size(), 1u) << "our stream should be the only sink-input";
  const size_t before = monitor.frames();
  auto killed = kill_sink_input("unix:" + socket.string(), std::stoul(ids[0]));
  ASSERT_TRUE(killed.ok()) << killed.error();
  // Back: the loss reported, a gap, then half a second of the tone.
  ASSERT_TRUE(eventually([&] {
    const auto r = monitor.since(before);
    return losses.load() >= 1 && r.longest_silence > 0 && r.sound_at_end >= 24000;
  })) << "the tone did not come back after the server closed the stream";
  EXPECT_EQ(losses.load(), 1);
  std::printf("sound gone for %.1f ms after the kill\n", monitor.since(before).longest_silence / 48.0);
  ASSERT_EQ(sink_inputs(socket).size(), 1u);

  // The server's socket moved aside; a listener that never answers in its
  // place. The next open waits on it.
  const auto aside = g_pulse->dir() / "pulse.sock.aside";
  std::filesystem::rename(socket, aside);
  struct PutBack {
    std::filesystem::path from, to;
    ~PutBack() { std::filesystem::rename(from, to); }
  } put_back{aside, socket};
  {
    SilentListener silent(socket);
    ASSERT_TRUE(silent.ok());
    ids = sink_inputs(aside);
    ASSERT_EQ(ids.size(), 1u);
    killed = kill_sink_input("unix:" + aside.string(), std::stoul(ids[0]));
    ASSERT_TRUE(killed.ok()) << killed.error();
    ASSERT_TRUE(eventually([&] { return losses.load() == 2 && silent.knocked(); }))
        << "the stream did not try again after the second loss";
    // Stopping returns well within the connection's 3-s time-out.
    const auto t0 = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { stream->reset(); });
    EXPECT_TRUE(stopped.wait_for(std::chrono::milliseconds(2500)) == std::future_status::ready)
        << "stopping waited for the unreachable server";
    std::printf("stopped in %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  EXPECT_EQ(losses.load(), 2);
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
