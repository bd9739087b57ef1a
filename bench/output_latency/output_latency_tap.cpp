// What reaches a sound server's output and when, for the output latency
// benchmark (output_latency.py): one line per event on standard output,
// each with the wall-clock time (seconds) at which it is heard.
//
//   morvink_bench_output_latency_tap pulse SINK     ON/DROP lines for SINK's monitor
//   morvink_bench_output_latency_tap jack CLIENT    the same for CLIENT's last two output ports
//   morvink_bench_output_latency_tap floor-alsa PCM SINK [PRESSES]
//   morvink_bench_output_latency_tap floor-jack [PRESSES]
//
// ON: sound after at least 150 ms of silence. DROP: a sounding output whose
// level falls below a third of what it held over the last 50 ms.
//
// The floor modes are the bare client the engine is measured against: a
// stream of silence written with the smallest buffer that holds (ALSA: two
// 256-frame periods on PCM, whose sink is tapped; JACK: its own client on
// the system ports, tapped at its outputs), into which the tool itself puts
// a 440 Hz tone PRESSES times (default 20), 700 ms apart. Each press prints
// PRESS with the wall-clock time the tone was asked for, before its ON.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/testing/sink_tap.hpp"

using namespace morvink;
using namespace morvink::audio_device::testing;

namespace {

constexpr uint32_t kRate = 48000;
constexpr double kQuietSeconds = 0.15;
constexpr float kQuiet = 0.003f;
constexpr float kSound = 0.01f;
constexpr size_t kWindow = 120;  // 2.5 ms level windows

double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Steady-clock seconds to wall-clock seconds, measured once.
const double kWallOffset = wall_seconds() - steady_seconds();

std::mutex print_mutex;
void print_event(const char* kind, double steady) {
  std::lock_guard<std::mutex> g(print_mutex);
  std::printf("%s %.6f\n", kind, steady + kWallOffset);
  std::fflush(stdout);
}

// Finds ON and DROP in the frames a tap hears.
class Events {
 public:
  void hear(const float* f, size_t n, uint16_t ch, double heard) {
    for (size_t i = 0; i < n; ++i) {
      float peak = 0;
      for (uint16_t c = 0; c < ch; ++c) peak = std::max(peak, std::fabs(f[i * ch + c]));
      const double t = heard + static_cast<double>(i) / kRate;
      // The first frame out of the silence is the sound's start once the
      // next 2 ms are loud (noise starts on any sample value).
      if (peak >= kQuiet && quiet_ >= kQuietSeconds * kRate) {
        start_ = t;
        start_left_ = kRate / 500;
      }
      if (start_left_ > 0) {
        --start_left_;
        if (peak > kSound) {
          print_event("ON", start_);
          start_left_ = 0;
        }
      }
      quiet_ = peak < kQuiet ? quiet_ + 1 : 0;
      sum_ += static_cast<double>(peak) * peak;
      if (++count_ < kWindow) continue;
      const double level = std::sqrt(sum_ / count_);
      sum_ = 0;
      count_ = 0;
      // The level of the last 50 ms before this window.
      double held = 0;
      for (double l : levels_) held = std::max(held, l);
      double least = 1e9;
      for (double l : levels_) least = std::min(least, l);
      if (levels_.size() == 20 && least > 0.02 && level < held / 3 && !dropped_) {
        // The first frame of the window below a third of the held level.
        print_event("DROP", t - static_cast<double>(kWindow) / kRate);
        dropped_ = true;
      }
      // Armed again once the level is back near what it held.
      if (levels_.size() == 20 && least > 0.02 && level > 0.8 * held) dropped_ = false;
      levels_.push_back(level);
      if (levels_.size() > 20) levels_.erase(levels_.begin());
    }
  }

 private:
  size_t quiet_ = 0;
  double start_ = 0;
  uint32_t start_left_ = 0;
  double sum_ = 0;
  size_t count_ = 0;
  std::vector<double> levels_;
  bool dropped_ = false;
};

// The tone the floor clients write after a press: 200 ms of 440 Hz.
class Tone {
 public:
  void press() { left_.store(kRate / 5); }
  float next() {
    if (left_.load(std::memory_order_relaxed) == 0) return 0.0f;
    left_.fetch_sub(1, std::memory_order_relaxed);
    phase_ += 2 * std::numbers::pi * 440 / kRate;
    return static_cast<float>(0.3 * std::sin(phase_));
  }

 private:
  std::atomic<uint32_t> left_{0};
  double phase_ = 0;
};

void press_loop(Tone& tone, int presses) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int i = 0; i < presses; ++i) {
    print_event("PRESS", steady_seconds());
    tone.press();
    std::this_thread::sleep_for(std::chrono::milliseconds(700 + 37 * (i % 5)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

int floor_alsa(const std::string& pcm, const std::string& sink, int presses) {
  Events events;
  auto tap =
      SinkTap::pulse(sink, 2, kRate, [&](const float* f, size_t n, double heard) { events.hear(f, n, 2, heard); });
  if (!tap) {
    std::fprintf(stderr, "%s\n", tap.error().c_str());
    return 1;
  }
  snd_pcm_t* h = nullptr;
  if (snd_pcm_open(&h, pcm.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    std::fprintf(stderr, "cannot open %s\n", pcm.c_str());
    return 1;
  }
  // Two 256-frame periods: the least a blocking writer keeps going on.
  if (snd_pcm_set_params(h, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 0, 10667) < 0) {
    std::fprintf(stderr, "cannot set up %s\n", pcm.c_str());
    return 1;
  }
  Tone tone;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<float> buf(2 * 256);
    while (!done.load()) {
      for (size_t i = 0; i < 256; ++i) buf[2 * i] = buf[2 * i + 1] = tone.next();
      snd_pcm_sframes_t w = snd_pcm_writei(h, buf.data(), 256);
      if (w < 0) snd_pcm_recover(h, static_cast<int>(w), 1);
    }
  });
  press_loop(tone, presses);
  done.store(true);
  writer.join();
  snd_pcm_close(h);
  return 0;
}

struct JackFloor {
  jack_client_t* client = nullptr;
  jack_port_t* out[2] = {};
  Tone tone;
};

int floor_jack(int presses) {
  JackFloor f;
  jack_status_t status{};
  f.client = jack_client_open("morvink-floor", JackNoStartServer, &status);
  if (!f.client) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  for (int c = 0; c < 2; ++c)
    f.out[c] = jack_port_register(f.client, c ? "out_2" : "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(
      f.client,
      [](jack_nframes_t n, void* self) {
        auto* fl = static_cast<JackFloor*>(self);
        auto* l = static_cast<float*>(jack_port_get_buffer(fl->out[0], n));
        auto* r = static_cast<float*>(jack_port_get_buffer(fl->out[1], n));
        for (jack_nframes_t i = 0; i < n; ++i) l[i] = r[i] = fl->tone.next();
        return 0;
      },
      &f);
  if (jack_activate(f.client) != 0) return 1;
  jack_connect(f.client, "morvink-floor:out_1", "system:playback_1");
  jack_connect(f.client, "morvink-floor:out_2", "system:playback_2");
  Events events;
  auto tap = SinkTap::jack({"morvink-floor:out_1", "morvink-floor:out_2"},
                           [&](const float* fr, size_t n, double heard) { events.hear(fr, n, 2, heard); });
  if (!tap) {
    std::fprintf(stderr, "%s\n", tap.error().c_str());
    return 1;
  }
  press_loop(f.tone, presses);
  tap->reset();
  jack_deactivate(f.client);
  jack_client_close(f.client);
  return 0;
}

// Taps until standard input closes.
int listen(Result<std::unique_ptr<SinkTap>> tap) {
  if (!tap) {
    std::fprintf(stderr, "%s\n", tap.error().c_str());
    return 1;
  }
  std::printf("READY %.6f\n", wall_seconds());
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {}
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s pulse SINK | jack CLIENT | floor-alsa PCM SINK [N] | floor-jack [N]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  Events events;
  auto hear = [&](const float* f, size_t n, double heard) { events.hear(f, n, 2, heard); };
  if (mode == "pulse" && argc >= 3) return listen(SinkTap::pulse(argv[2], 2, kRate, hear));
  if (mode == "jack" && argc >= 3) {
    auto ports = SinkTap::jack_outputs(argv[2]);
    if (ports.size() < 2) {
      std::fprintf(stderr, "JACK client %s has %zu output ports\n", argv[2], ports.size());
      return 1;
    }
    return listen(SinkTap::jack({ports[ports.size() - 2], ports[ports.size() - 1]}, hear));
  }
  if (mode == "floor-alsa" && argc >= 4) return floor_alsa(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 20);
  if (mode == "floor-jack") return floor_jack(argc >= 3 ? std::atoi(argv[2]) : 20);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
