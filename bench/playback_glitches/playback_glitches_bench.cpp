// Two decks playing with key lock (one faster, one slower than their
// tracks) through the engine's real outputs for a fixed time, while one
// busy process per core runs at normal priority. Prints the engine's own
// master underruns (and the headset's, the stream errors) second by second
// where they happen, and at the end with the output latency the run had:
// what the device reported for its first frame plus the output ring's lead.
//
//   morvink_bench_playback_glitches --server=pulse|jack [--seconds=N]
//                                   [--load=N] [--buffer=FRAMES] [--lead=FRAMES]
//
// pulse: a PulseAudio null sink reached through ALSA's pulse plugin;
// jack: `jackd -d dummy` with 256-frame periods. --seconds defaults to 60
// (the goal is measured over 600), --load to the core count (0: no load),
// --buffer to the engine's device buffer request, --lead to the engine's
// output lead (the frames the render thread keeps queued beyond one
// master callback; by default the engine's own choice for a sound server,
// kSoundServerLead). The status is read once a second, as the interface
// reads it. Goal: zero master underruns in 600 s on both servers; the exit
// status is 0 only then. Stream errors are the device's own (a sound
// server's underrun or xrun) and are printed beside them.
//
// On the 8-core development machine (a virtual machine whose host holds a
// busy virtual CPU back for about 100 ms at a time, SCHED_FIFO or not) the
// one-block lead (--lead=256) gives hundreds of master underruns a minute
// under the load; the 6144 frames (128 ms) the engine now takes for a
// sound server gave none in 600 s on both servers.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/io/output.hpp"
#include "audio/io/report.hpp"
#include "platform/audio/testing/sound_servers.hpp"

using namespace morvink;
using namespace morvink::audio;
using namespace morvink::audio_device::testing;

namespace {

constexpr double kTrackSeconds = 40;

struct Options {
  std::string server;
  int seconds = 60;
  int load = static_cast<int>(std::thread::hardware_concurrency());
  uint32_t buffer = kDefaultBufferRequest;
  uint32_t lead = 0;  // 0: the engine's choice for the path
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      size_t n = std::strlen(key);
      return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--server=")) {
      o.server = v;
    } else if (const char* v = value("--seconds=")) {
      o.seconds = std::atoi(v);
    } else if (const char* v = value("--load=")) {
      o.load = std::atoi(v);
    } else if (const char* v = value("--buffer=")) {
      o.buffer = static_cast<uint32_t>(std::atoi(v));
    } else if (const char* v = value("--lead=")) {
      o.lead = static_cast<uint32_t>(std::atoi(v));
    } else {
      return false;
    }
  }
  return (o.server == "pulse" || o.server == "jack") && o.seconds > 0 && o.load >= 0 && o.buffer > 0;
}

// One process per core spinning on arithmetic at normal priority; each
// ends with this process.
std::vector<pid_t> start_load(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile double x = 1.0;
      for (;;) x = std::sqrt(x * x + 1.0) - 0.5;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_load(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

// A few partials with a slow swell and a click every half second, so that
// the stretchers see both tones and transients.
TrackRef music_like(uint32_t rate, double base) {
  auto t = std::make_shared<TrackBuffer>();
  t->rate = rate;
  const size_t frames = static_cast<size_t>(kTrackSeconds * rate);
  t->samples.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double x = static_cast<double>(i) / rate;
    double v = 0;
    for (int k = 1; k <= 5; ++k) v += std::sin(2 * std::numbers::pi * base * k * x) / (k * 4.0);
    v *= 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.25 * x);
    if (i % (rate / 2) < 64) v += 0.5;
    const auto s = static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32000);
    t->samples[2 * i] = s;
    t->samples[2 * i + 1] = static_cast<int16_t>(s * 0.9);
  }
  return t;
}

// Both decks: a looping track each, key lock at 1.06 and 0.94, on air.
Status start_decks(AudioEngine& engine) {
  const double rates[kDeckCount] = {1.06, 0.94};
  for (DeckIndex d = 0; d < kDeckCount; ++d) {
    std::vector<AudioCommand> commands;
    commands.emplace_back(cmd::Attach{music_like(44100, d == 0 ? 110.0 : 146.8), d, 1});
    commands.emplace_back(cmd::Loop{d, cmd::LoopBounds{0.0, kTrackSeconds - 0.5}});
    commands.emplace_back(cmd::Output{d, 0.7f});
    commands.emplace_back(cmd::Rate{d, rates[d], true});
    commands.emplace_back(cmd::Play{d, 2});
    for (auto& c : commands)
      if (auto s = push_audio_command(engine, std::move(c)); !s) return s;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s --server=pulse|jack [--seconds=N] [--load=N] [--buffer=FRAMES] [--lead=FRAMES]\n",
                 argv[0]);
    return 2;
  }
  // The load processes fork before any thread starts.
  const auto load = start_load(o.load);
  std::unique_ptr<PulseTestServer> pulse;
  std::unique_ptr<JackTestServer> jack;
  std::string device;
  if (o.server == "pulse") {
    auto s = PulseTestServer::start({{"master", 48000, 2, "master"}});
    if (!s) {
      std::fprintf(stderr, "PulseAudio: %s\n", s.error().c_str());
      stop_load(load);
      return 1;
    }
    pulse = std::move(*s);
    device = "alsa:master";
  } else {
    auto s = JackTestServer::start(48000, 256, 2);
    if (!s) {
      std::fprintf(stderr, "JACK: %s\n", s.error().c_str());
      stop_load(load);
      return 1;
    }
    jack = std::move(*s);
    device = "jack:system";
  }

  auto engine = new_audio_engine(o.buffer);
  if (o.lead > 0) engine.output_lead = o.lead;
  // Both servers' devices are sound-server paths.
  const uint32_t lead = output_lead_for(engine, true);
  // Master and headset on the same two-channel device: two streams.
  if (auto s = start_audio(engine, device, device); !s) {
    std::fprintf(stderr, "start_audio: %s\n", s.error().c_str());
    stop_load(load);
    return 1;
  }
  if (auto s = start_decks(engine); !s) {
    std::fprintf(stderr, "decks: %s\n", s.error().c_str());
    stop_load(load);
    return 1;
  }
  std::printf(
      "server %s, device %s, %u cores, %zu load processes, %d s, buffer request %u frames, output lead %u frames\n",
      o.server.c_str(), device.c_str(), std::thread::hardware_concurrency(), load.size(), o.seconds, o.buffer, lead);
  std::fflush(stdout);

  uint64_t last_master = 0, last_headset = 0, last_errors = 0;
  std::vector<double> reported;  // the device's latency, once a second
  AudioStatus st;
  const auto start = std::chrono::steady_clock::now();
  for (int second = 1; second <= o.seconds; ++second) {
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    st = audio_status_snapshot(engine);
    if (st.master_reported_ms > 0) reported.push_back(st.master_reported_ms);
    if (st.master_underruns != last_master || st.headset_underruns != last_headset || st.stream_errors != last_errors) {
      std::printf("  at %4d s: master underruns +%llu, headset underruns +%llu, stream errors +%llu\n", second,
                  static_cast<unsigned long long>(st.master_underruns - last_master),
                  static_cast<unsigned long long>(st.headset_underruns - last_headset),
                  static_cast<unsigned long long>(st.stream_errors - last_errors));
      std::fflush(stdout);
    }
    last_master = st.master_underruns;
    last_headset = st.headset_underruns;
    last_errors = st.stream_errors;
  }
  const bool playing = st.playing[0] && st.playing[1];
  const uint32_t rate = st.master_rate ? st.master_rate : 48000;
  const double ring_ms = 1000.0 * RenderLoop::fill_target_for(st.master_callback_frames, lead) / rate;
  std::sort(reported.begin(), reported.end());
  const double device_ms = reported.empty() ? 0.0 : reported[reported.size() / 2];
  double load1 = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load1) != 1) load1 = 0;
    std::fclose(f);
  }
  stop_audio_outputs(engine);
  stop_load(load);

  std::printf(
      "master underruns %llu, headset underruns %llu, stream errors %llu in %d s (%llu master callbacks of "
      "%u frames, %llu blocks rendered, both decks %s)\n",
      static_cast<unsigned long long>(st.master_underruns), static_cast<unsigned long long>(st.headset_underruns),
      static_cast<unsigned long long>(st.stream_errors), o.seconds,
      static_cast<unsigned long long>(st.master_callbacks), st.master_callback_frames,
      static_cast<unsigned long long>(st.rendered_blocks), playing ? "playing" : "NOT playing");
  std::printf(
      "output latency %.1f ms: device %.1f ms (median; seen %.1f to %.1f) + output ring %.1f ms; key lock "
      "%.1f ms; load average %.2f\n",
      device_ms + ring_ms, device_ms, reported.empty() ? 0.0 : reported.front(),
      reported.empty() ? 0.0 : reported.back(), ring_ms, st.key_lock_latency_ms, load1);
  return st.master_underruns == 0 && playing ? 0 : 1;
}
