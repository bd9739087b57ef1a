// Two decks playing with key lock (one faster, one slower than their
// tracks) through the engine's real outputs: first on an idle machine,
// then with one busy process per core at normal priority. For each server
// and phase it prints the glitches (underruns of either output and stream
// errors) where they happen, the gaps in what the sink played (recorded
// at its monitor, or by a JACK client reading the engine's master ports),
// the output lead over time as the engine moves it, and at the end the
// lead and the output latency audio_status reports.
//
//   morvink_bench_playback_glitches [--server=pulse|jack|both] [--idle=SECONDS]
//                                   [--loaded=SECONDS] [--load=N]
//                                   [--buffer=FRAMES] [--lead=FRAMES]
//
// pulse: PulseAudio null sinks ("master" and "phones") reached through
// ALSA's pulse plugin; jack: `jackd -d dummy` with 256-frame periods.
// --idle and --loaded default to 600 s each, --server to both, --load to
// the cores this process may run on (run it as `taskset -c 4-7 ...` to
// keep the load there), --buffer to the engine's device buffer request,
// --lead holds the output lead at FRAMES instead of letting the engine
// follow the machine.
//
// Goals, printed with each phase: idle, no glitch and the lead still at
// its floor (one block); loaded, at most 3 glitches and no gap in the
// sink's output over 30 ms. The exit status is 0 only when every goal is
// met.
#include <sched.h>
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
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/io/output.hpp"
#include "audio/io/report.hpp"
#include "platform/audio/testing/sink_tap.hpp"
#include "platform/audio/testing/sound_servers.hpp"

using namespace morvink;
using namespace morvink::audio;
using namespace morvink::audio_device::testing;

namespace {

constexpr double kTrackSeconds = 40;
// A run of silent frames this long or longer in the sink's output is a gap
// (the music never holds still for a millisecond).
constexpr double kGapSeconds = 0.001;
constexpr double kLoadedGapGoalMs = 30;
constexpr uint64_t kLoadedGlitchGoal = 3;

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

struct Options {
  std::vector<std::string> servers{"pulse", "jack"};
  int idle = 600;
  int loaded = 600;
  int load = usable_cores();
  uint32_t buffer = kDefaultBufferRequest;
  uint32_t lead = 0;  // 0: the engine follows the machine
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      size_t n = std::strlen(key);
      return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--server=")) {
      if (std::string(v) == "both")
        o.servers = {"pulse", "jack"};
      else
        o.servers = {v};
    } else if (const char* v = value("--idle=")) {
      o.idle = std::atoi(v);
    } else if (const char* v = value("--loaded=")) {
      o.loaded = std::atoi(v);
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
  for (const auto& s : o.servers)
    if (s != "pulse" && s != "jack") return false;
  return o.idle >= 0 && o.loaded >= 0 && o.idle + o.loaded > 0 && o.load >= 0 && o.buffer > 0;
}

// One process per core spinning on arithmetic at normal priority; each
// ends with this process. The children touch nothing but their own stack,
// so forking while threads run is safe.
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

// Runs of silence in what the tap hears, from `from` (steady seconds) on.
class GapFinder {
 public:
  explicit GapFinder(uint32_t rate) : rate_(rate) {}

  void from(double t) {
    std::lock_guard<std::mutex> g(mutex_);
    from_ = t;
    gaps_.clear();
    run_ = 0;
  }

  // [tap thread]
  void hear(const float* f, size_t n, uint16_t ch, double heard) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < n; ++i) {
      bool silent = true;
      for (uint16_t c = 0; c < ch; ++c) silent = silent && std::fabs(f[i * ch + c]) < 1e-6f;
      const double t = heard + static_cast<double>(i) / rate_;
      if (silent) {
        if (run_++ == 0) run_start_ = t;
      } else {
        close();
      }
    }
    last_ = heard + static_cast<double>(n) / rate_;
  }

  struct Gap {
    double at;  // steady seconds
    double ms;
  };
  // The gaps heard so far, one under way included.
  std::vector<Gap> gaps() {
    std::lock_guard<std::mutex> g(mutex_);
    auto out = gaps_;
    if (run_ >= kGapSeconds * rate_ && run_start_ >= from_) out.push_back({run_start_, 1000.0 * run_ / rate_});
    return out;
  }
  double heard_until() {
    std::lock_guard<std::mutex> g(mutex_);
    return last_;
  }

 private:
  void close() {
    if (run_ >= kGapSeconds * rate_ && run_start_ >= from_) gaps_.push_back({run_start_, 1000.0 * run_ / rate_});
    run_ = 0;
  }

  uint32_t rate_;
  std::mutex mutex_;
  double from_ = 1e300;
  std::vector<Gap> gaps_;
  size_t run_ = 0;
  double run_start_ = 0;
  double last_ = 0;
};

struct Phase {
  const char* name;
  int seconds;
  bool loaded;
  bool jack;  // stream errors are the server's xruns
};

// One phase on a running engine: prints as it goes and the phase's figures;
// answers whether its goal was met.
bool run_phase(AudioEngine& engine, GapFinder& gaps, const Phase& phase, const Options& o) {
  std::vector<pid_t> load;
  if (phase.loaded) load = start_load(o.load);
  std::printf("  %s: %d s, %zu load processes\n", phase.name, phase.seconds, load.size());
  std::fflush(stdout);
  AudioStatus st = audio_status_snapshot(engine);
  const uint64_t glitches0 = st.glitches, master0 = st.master_underruns, headset0 = st.headset_underruns,
                 errors0 = st.stream_errors;
  uint64_t last = glitches0;
  uint32_t lead = engine.stats->lead_frames.load();
  const uint32_t lead0 = lead;
  uint32_t highest = lead;
  std::vector<std::pair<int, uint32_t>> leads{{0, lead}};
  const auto start = std::chrono::steady_clock::now();
  gaps.from(steady_seconds());  // what is heard from now on, whenever it was rendered
  for (int second = 1; second <= phase.seconds; ++second) {
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    st = audio_status_snapshot(engine);
    const uint32_t now_lead = engine.stats->lead_frames.load();
    if (st.glitches != last || now_lead != lead) {
      std::printf("    at %4d s: glitches +%llu, lead %u frames\n", second,
                  static_cast<unsigned long long>(st.glitches - last), now_lead);
      std::fflush(stdout);
    }
    if (now_lead != lead) leads.push_back({second, now_lead});
    last = st.glitches;
    lead = now_lead;
    highest = std::max(highest, lead);
  }
  // The last frames rendered in the phase reach the sink a little later.
  const double end = steady_seconds();
  for (int i = 0; i < 100 && gaps.heard_until() < end + 0.2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop_load(load);
  const auto found = gaps.gaps();
  double longest = 0;
  for (const auto& g : found) longest = std::max(longest, g.ms);

  const uint64_t glitches = st.glitches - glitches0;
  const uint32_t rate = st.master_rate ? st.master_rate : 48000;
  std::printf(
      "    glitches %llu (master underruns %llu, headset underruns %llu, stream errors %llu%s); %zu gaps in "
      "the sink's output, the longest %.1f ms\n",
      static_cast<unsigned long long>(glitches), static_cast<unsigned long long>(st.master_underruns - master0),
      static_cast<unsigned long long>(st.headset_underruns - headset0),
      static_cast<unsigned long long>(st.stream_errors - errors0), phase.jack ? ": the server's xruns" : "",
      found.size(), longest);
  std::string over_time;
  for (const auto& [at, frames] : leads) {
    char part[48];
    std::snprintf(part, sizeof part, "%s%d s %u", over_time.empty() ? "" : ", ", at, frames);
    over_time += part;
  }
  std::printf("    lead over time (s, frames): %s; highest %u frames (%.1f ms)\n", over_time.c_str(), highest,
              1000.0 * highest / rate);
  std::printf("    at the end: lead %u frames (%.1f ms), output latency %.1f ms (audio_status), both decks %s\n", lead,
              1000.0 * lead / rate, st.output_latency_ms, st.playing[0] && st.playing[1] ? "playing" : "NOT playing");
  bool met = st.playing[0] && st.playing[1];
  if (phase.loaded) {
    const bool ok = glitches <= kLoadedGlitchGoal && longest <= kLoadedGapGoalMs;
    std::printf("    goal: at most %llu glitches and no gap over %.0f ms: %s\n",
                static_cast<unsigned long long>(kLoadedGlitchGoal), kLoadedGapGoalMs, ok ? "met" : "NOT met");
    met = met && ok;
  } else {
    const bool ok = glitches == 0 && found.empty() && highest == kBlockFrames && lead0 == kBlockFrames;
    std::printf("    goal: no glitch and the lead at its floor (%zu frames): %s\n", kBlockFrames,
                ok ? "met" : "NOT met");
    met = met && ok;
  }
  std::fflush(stdout);
  return met;
}

bool run_server(const std::string& server, const Options& o) {
  std::unique_ptr<PulseTestServer> pulse;
  std::unique_ptr<JackTestServer> jack;
  std::string master, headset;
  if (server == "pulse") {
    auto s = PulseTestServer::start({{"master", 48000, 2, "master"}, {"phones", 48000, 2, "phones"}});
    if (!s) {
      std::fprintf(stderr, "PulseAudio: %s\n", s.error().c_str());
      return false;
    }
    pulse = std::move(*s);
    master = "alsa:master";
    headset = "alsa:phones";
  } else {
    auto s = JackTestServer::start(48000, 256, 2);
    if (!s) {
      std::fprintf(stderr, "JACK: %s\n", s.error().c_str());
      return false;
    }
    jack = std::move(*s);
    master = headset = "jack:system";
  }

  auto engine = new_audio_engine(o.buffer);
  if (o.lead > 0) engine.output_lead = o.lead;
  // The headset stream opens before the master one: on JACK the master's
  // ports are the last two of the engine's client.
  if (auto s = start_audio(engine, master, headset); !s) {
    std::fprintf(stderr, "start_audio: %s\n", s.error().c_str());
    return false;
  }
  if (auto s = start_decks(engine); !s) {
    std::fprintf(stderr, "decks: %s\n", s.error().c_str());
    return false;
  }
  GapFinder gaps(48000);
  auto hear = [&gaps](const float* f, size_t n, double heard) { gaps.hear(f, n, 2, heard); };
  Result<std::unique_ptr<SinkTap>> tap = Err("no tap");
  if (pulse) {
    tap = SinkTap::pulse("master", 2, 48000, hear);
  } else {
    auto ports = SinkTap::jack_outputs("morvink");
    if (ports.size() < 2) {
      std::fprintf(stderr, "JACK: the engine has %zu output ports\n", ports.size());
      return false;
    }
    tap = SinkTap::jack({ports[ports.size() - 2], ports[ports.size() - 1]}, hear);
  }
  if (!tap) {
    std::fprintf(stderr, "tap: %s\n", tap.error().c_str());
    return false;
  }
  const AudioStatus st = audio_status_snapshot(engine);
  std::printf(
      "server %s, master %s, headset %s, %d usable cores, buffer request %u frames, callbacks of %u frames, "
      "lead %s\n",
      server.c_str(), master.c_str(), headset.c_str(), usable_cores(), o.buffer, st.master_callback_frames,
      o.lead ? ("held at " + std::to_string(o.lead)).c_str() : "following the machine");
  std::fflush(stdout);
  bool met = true;
  if (o.idle > 0) met = run_phase(engine, gaps, {"idle", o.idle, false, !pulse}, o) && met;
  if (o.loaded > 0) met = run_phase(engine, gaps, {"loaded", o.loaded, true, !pulse}, o) && met;
  tap->reset();
  stop_audio_outputs(engine);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--server=pulse|jack|both] [--idle=SECONDS] [--loaded=SECONDS] [--load=N] "
                 "[--buffer=FRAMES] [--lead=FRAMES]\n",
                 argv[0]);
    return 2;
  }
  bool met = true;
  for (const auto& s : o.servers) met = run_server(s, o) && met;
  double load1 = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load1) != 1) load1 = 0;
    std::fclose(f);
  }
  std::printf("load average at the end %.2f; every goal %s\n", load1, met ? "met" : "NOT met");
  return met ? 0 : 1;
}
