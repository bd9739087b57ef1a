// From a controller's write to its engine command: a JACK peer
// ("bench-peer:controller") sends 10,000 routed presses at random times, on
// a dummy-driver server at 48 kHz with periods of 64 and 256 frames. The
// presses are hot-cue pads 1-8 of a ready, playing deck, so each makes
// exactly one command, a seek to its cue, which names the pad. The listened
// input runs the production path (port layer, delivery thread,
// on_midi_input, desk, push_audio_command); the engine's queue is drained by
// a spinning thread that time-stamps each command as it appears, which is
// when push_audio_command has written it. A bare RtMidi input on the same
// port time-stamps its callback for the same writes: JACK's own floor.
// Events JACK drops (a client late for its cycle on a loaded machine) are
// counted and left out: each arrival is matched to the next write of its
// pad and velocity; the k-th command is the k-th press in the input's
// batches. Prints medians and p99s of both and
// whether the path stays within floor + 50 µs (median) and floor + 250 µs
// (p99).
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/spsc_ring.hpp"
#include "midi/midi_state.hpp"
#include "platform/audio/testing/sound_servers.hpp"
#include "platform/midi/testing/jack_controller.hpp"

using namespace morvink;
using Clock = std::chrono::steady_clock;

using morvink::midi_port::testing::JackController;

namespace {

constexpr size_t kPresses = 10000;
constexpr int kMeanGapUs = 1000;  // gaps uniform in 0 ... 2 × mean

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Arrivals of one stream, written by one thread: when, and which write
// (modulo the stream's id range).
struct Stamps {
  struct Arrival {
    int64_t at;
    uint32_t id;
  };
  std::vector<Arrival> arrivals = std::vector<Arrival>(kPresses + 16);
  std::atomic<size_t> count{0};
  void add(uint32_t id) {
    const size_t i = count.load(std::memory_order_relaxed);
    if (i < arrivals.size()) arrivals[i] = {now_ns(), id};
    count.store(i + 1, std::memory_order_release);
  }
  // Per write, the latency in µs of the arrival matched to it in order, or
  // NaN where JACK dropped it. An arrival that matches no earlier write
  // (the stream lost its place) is left out.
  std::vector<double> latencies(const std::vector<int64_t>& written, uint32_t ids) const {
    std::vector<double> us(written.size(), std::nan(""));
    size_t w = 0;
    for (size_t i = 0; i < std::min(count.load(), arrivals.size()); ++i) {
      size_t m = w;
      while (m < written.size() && m % ids != arrivals[i].id) ++m;
      if (m == written.size() || written[m] > arrivals[i].at) continue;  // no write of its own: left out
      us[m] = double(arrivals[i].at - written[m]) / 1000.0;
      w = m + 1;
    }
    return us;
  }
};

constexpr uint32_t kPads = 8;
constexpr uint32_t kFloorIds = kPads * 127;  // pad and velocity 1-127

std::vector<uint8_t> press_of(size_t i) { return {0x90, uint8_t(0x30 + i % kPads), uint8_t(1 + (i / kPads) % 127)}; }

uint32_t id_of(uint8_t note, uint8_t velocity) { return uint32_t(note - 0x30) + kPads * uint32_t(velocity - 1); }

// The batches the interface would get: every delivered message in order,
// presses kept as their ids.
class RecordingChannel final : public Channel {
 public:
  bool send(const json::Value& batch) override {
    std::lock_guard<std::mutex> g(mutex_);
    ++batches_;
    for (const auto& entry : batch.as_array()) {
      const auto& bytes = entry.as_array()[1].as_array();
      if (bytes.size() == 3 && bytes[0].as_u64() == 0x90)
        presses_.push_back(id_of(uint8_t(bytes[1].as_u64()), uint8_t(bytes[2].as_u64())));
    }
    return true;
  }
  size_t batches() {
    std::lock_guard<std::mutex> g(mutex_);
    return batches_;
  }
  std::vector<uint32_t> presses() {
    std::lock_guard<std::mutex> g(mutex_);
    return presses_;
  }

 private:
  std::mutex mutex_;
  size_t batches_ = 0;
  std::vector<uint32_t> presses_;
};

struct Figures {
  double median = 0, p99 = 0;
};

// Median and p99 of the values that are not NaN.
Figures figures(const std::vector<double>& values) {
  std::vector<double> us;
  for (double v : values)
    if (!std::isnan(v)) us.push_back(v);
  if (us.empty()) return {std::nan(""), std::nan("")};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

size_t arrived(const std::vector<double>& values) {
  return size_t(std::count_if(values.begin(), values.end(), [](double v) { return !std::isnan(v); }));
}

std::string id_named(const json::Value& ports, const std::string& name) {
  for (const auto& p : ports.find("inputs")->as_array())
    if (p.find("name")->as_string() == name) return p.find("id")->as_string();
  return {};
}

std::vector<midi::Binding> pad_bindings() {
  std::vector<midi::Binding> b;
  for (uint32_t k = 0; k < kPads; ++k)
    b.push_back({.s = 0x90, .n = uint8_t(0x30 + k), .key = "pad" + std::to_string(k + 1) + ":0"});
  return b;
}

void floor_callback(double, std::vector<unsigned char>* message, void* stamps) {
  if (!message || message->size() != 3 || (*message)[0] != 0x90) return;
  static_cast<Stamps*>(stamps)->add(id_of((*message)[1], (*message)[2]));
}

// One run on a fresh server; false when it could not be set up.
bool run(uint32_t period) {
  auto server = audio_device::testing::JackTestServer::start(48000, period);
  if (!server) {
    std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    return false;
  }
  JackController peer("bench-peer");
  peer.openVirtualPort("controller");

  midi::MidiState state;
  auto engine = std::make_shared<Guarded<audio::AudioEngine>>(std::in_place, audio::new_audio_engine());
  auto ring = make_spsc_ring<audio::AudioCommand>(1024);
  (*engine->lock())->commands = std::move(ring.producer);
  midi::AudioHandles audio{std::make_shared<Guarded<midi::Desk>>(), engine};
  {
    auto desk = audio.desk->lock();
    Message::DeckInfo info{.deck = 0, .ready = true, .padMode = "cues"};
    for (uint32_t k = 0; k < kPads; ++k) info.hotCues.push_back(1.0 + k);
    (void)midi::desk_apply_message(**desk, info, UINT64_MAX, 0);
    (void)midi::desk_apply_message(**desk, Message::Play{0, 1}, UINT64_MAX, 0);
  }

  const std::string name = "bench-peer:controller";  // JACK's name; the device is "bench-peer"
  const std::string id = id_named(midi::midi_ports(state), "bench-peer");
  auto channel = std::make_shared<RecordingChannel>();
  if (id.empty() || !midi::midi_listen(state, audio, id, channel) ||
      !midi::midi_route(state, id, pad_bindings(), 720, {})) {
    std::fprintf(stderr, "cannot listen to %s\n", name.c_str());
    return false;
  }

  Stamps floor;
  RtMidiIn bare(RtMidi::UNIX_JACK, "bench-floor");
  for (unsigned i = 0; i < bare.getPortCount(); ++i)
    if (bare.getPortName(i) == name) bare.openPort(i, "floor");
  bare.setCallback(floor_callback, &floor);

  Stamps path;
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    while (draining.load(std::memory_order_relaxed))
      if (auto c = ring.consumer.try_pop())
        if (std::holds_alternative<audio::cmd::Seek>(*c)) path.add(0);
  });

  // Both inputs connected: probes (active sensing, routed nowhere) until
  // the channel has seen one, then a quiet moment.
  const std::vector<uint8_t> probe = {0xFE};
  for (int i = 0; i < 400 && channel->batches() == 0; ++i) {
    peer.sendMessage(&probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (channel->batches() == 0 || !bare.isPortOpen()) {
    std::fprintf(stderr, "the peer never reached the inputs\n");
    draining = false;
    drain.join();
    return false;
  }
  floor.count = 0;
  path.count = 0;

  std::vector<int64_t> written(kPresses);
  std::mt19937 random(period);
  std::uniform_int_distribution<int> gap(0, 2 * kMeanGapUs);
  for (size_t i = 0; i < kPresses; ++i) {
    const std::vector<uint8_t> press = press_of(i);
    std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
    written[i] = now_ns();
    peer.sendMessage(&press);
  }
  for (int i = 0; i < 200 && (path.count.load() < kPresses || floor.count.load() < kPresses); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 200 && channel->presses().size() < path.count.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  draining = false;
  drain.join();
  midi::close_midi(state);

  // The delivery thread handles messages in arrival order, each press
  // making one command: the k-th command is the k-th press in the batches.
  const std::vector<uint32_t> delivered = channel->presses();
  if (delivered.size() != path.count.load())
    std::printf("period %u: %zu presses in the batches, %zu commands\n", period, delivered.size(), path.count.load());
  for (size_t k = 0; k < std::min({delivered.size(), path.count.load(), path.arrivals.size()}); ++k)
    path.arrivals[k].id = delivered[k];
  const std::vector<double> path_us = path.latencies(written, kFloorIds),
                            floor_us = floor.latencies(written, kFloorIds);
  if (arrived(path_us) < kPresses / 2 || arrived(floor_us) < kPresses / 2) {
    std::printf("period %u: only %zu commands and %zu bare callbacks of %zu presses\n", period, arrived(path_us),
                arrived(floor_us), kPresses);
    return false;
  }
  // The same press through both: what the path adds to JACK's delivery.
  std::vector<double> added(kPresses);
  for (size_t i = 0; i < kPresses; ++i) added[i] = path_us[i] - floor_us[i];
  const Figures p = figures(path_us), f = figures(floor_us);
  const bool median_ok = p.median <= f.median + 50, p99_ok = p.p99 <= f.p99 + 250;
  std::printf("period %3u frames (%.2f ms): floor median %7.1f µs p99 %7.1f µs | path median %7.1f µs p99 %7.1f µs\n",
              period, period * 1000.0 / 48000, f.median, f.p99, p.median, p.p99);
  const Figures a = figures(added);
  std::printf(
      "  per press, path minus floor: median %.1f µs p99 %.1f µs; arrived: %zu commands, %zu bare callbacks of "
      "%zu presses (the rest dropped by JACK or unmatched)\n",
      a.median, a.p99, arrived(path_us), arrived(floor_us), kPresses);
  std::printf("  median ≤ floor + 50 µs: %s (+%.1f µs); p99 ≤ floor + 250 µs: %s (+%.1f µs)\n",
              median_ok ? "met" : "NOT met", p.median - f.median, p99_ok ? "met" : "NOT met", p.p99 - f.p99);
  return true;
}

}  // namespace

int main() {
  std::printf("MIDI press to engine queue, %zu presses per run, %u cores\n", kPresses,
              std::thread::hardware_concurrency());
  bool ok = true;
  for (uint32_t period : {64u, 256u}) ok = run(period) && ok;
  return ok ? 0 : 1;
}
