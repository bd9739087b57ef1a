// The MIDI commands on a real JACK server (dummy driver): a JACK client of
// the test's stands in for the controller, an RtMidi virtual port for a
// receiving device.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "midi/midi_state.hpp"
#include "platform/audio/testing/sound_servers.hpp"
#include "platform/midi/testing/jack_controller.hpp"

using namespace morvink;
using namespace morvink::midi;
using namespace std::chrono_literals;

using morvink::midi_port::testing::JackController;

namespace {

class Batches final : public Channel {
 public:
  // Active-sensing bytes are the tests' probes (see `settle`): counted, kept
  // out of what the test reads.
  bool send(const json::Value& m) override {
    std::lock_guard<std::mutex> g(mutex_);
    bool counted = false;
    for (const auto& e : m.as_array()) {
      const auto& bytes = e.as_array()[1].as_array();
      if (bytes.size() == 1 && bytes[0].as_u64() == 0xFE) {
        ++probes_;
        continue;
      }
      got_.push_back(e);
      counted = true;
    }
    if (counted) ++batches_;
    cv_.notify_all();
    return true;
  }
  size_t probes() {
    std::lock_guard<std::mutex> g(mutex_);
    return probes_;
  }
  std::vector<json::Value> wait(size_t n, int* batches = nullptr) {
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_for(g, 10s, [&] { return got_.size() >= n; });
    if (batches) *batches = batches_;
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json::Value> got_;
  int batches_ = 0;
  size_t probes_ = 0;
};

// Waits until the controller's port is connected to the listened input: a
// connection is made by JACK in its own time, so probes go out until a new
// one comes back (at most ten seconds, for a loaded machine).
void settle(JackController& controller, Batches& batches) {
  const std::vector<uint8_t> probe = {0xFE};
  const size_t before = batches.probes();
  for (int i = 0; i < 400 && batches.probes() == before; ++i) {
    controller.sendMessage(&probe);
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_GT(batches.probes(), before) << "the controller never reached the input";
}

std::string id_named(const json::Value& ports, const char* list, const std::string& name) {
  for (const auto& p : ports.find(list)->as_array())
    if (p.find("name")->as_string() == name) return p.find("id")->as_string();
  return {};
}

// A receiving device: a virtual input that keeps what it gets.
class Receiver {
 public:
  Receiver(const char* client, const char* port) : in_(RtMidi::UNIX_JACK, client) {
    in_.setCallback(
        [](double, std::vector<unsigned char>* m, void* self) {
          auto* r = static_cast<Receiver*>(self);
          std::lock_guard<std::mutex> g(r->mutex_);
          r->got_.push_back(*m);
          r->cv_.notify_all();
        },
        this);
    in_.openVirtualPort(port);
  }
  // What it got, once that is `n` messages or after ten seconds (a loaded
  // machine).
  std::vector<std::vector<unsigned char>> wait(size_t n) {
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_for(g, 10s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  RtMidiIn in_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<unsigned char>> got_;
};

struct Jack : ::testing::Test {
  static inline std::unique_ptr<audio_device::testing::JackTestServer> server;
  static void SetUpTestSuite() {
    auto s = audio_device::testing::JackTestServer::start(48000, 256);
    if (s) server = std::move(*s);
  }
  static void TearDownTestSuite() { server.reset(); }
  // Stops the server and starts another in its place.
  static void restart_server() {
    server.reset();
    auto again = audio_device::testing::JackTestServer::start(48000, 256);
    ASSERT_TRUE(again) << again.error();
    server = std::move(*again);
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no JACK server";
  }
  MidiState state;
  AudioHandles audio{std::make_shared<Guarded<Desk>>(),
                     std::make_shared<Guarded<audio::AudioEngine>>(std::in_place, audio::new_audio_engine())};
  ~Jack() override { close_midi(state); }
};

}  // namespace

TEST_F(Jack, MessagesArriveInOrderWithRisingNumbers) {
  JackController controller("test-ctl");
  controller.openVirtualPort("pads");
  const std::string id = id_named(midi_ports(state), "inputs", "test-ctl");
  ASSERT_EQ(id, "test-ctl#1");

  auto first = std::make_shared<Batches>();
  ASSERT_TRUE(midi_listen(state, audio, id, first));
  settle(controller, *first);
  const std::vector<std::vector<uint8_t>> sent = {
      {0x90, 0x3C, 0x7F}, {0x80, 0x3C, 0x00}, {0xF8}, {0xF0, 0x7E, 0x01, 0x02, 0xF7}};
  for (const auto& m : sent) controller.sendMessage(&m);
  auto got = first->wait(sent.size());
  ASSERT_EQ(got.size(), sent.size());
  const uint64_t n0 = got[0].as_array()[0].as_u64();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].as_array()[0].as_u64(), n0 + i);
    json::Value bytes = json::Value::array();
    for (uint8_t b : sent[i]) bytes.push(unsigned(b));
    EXPECT_EQ(got[i].as_array()[1], bytes);
  }

  // Numbers keep rising across a stop, a new listen and the page-load reset.
  ASSERT_TRUE(midi_stop(state, id));
  close_midi(state);
  auto second = std::make_shared<Batches>();
  ASSERT_TRUE(midi_listen(state, audio, id, second));
  settle(controller, *second);
  const std::vector<uint8_t> clock = {0xF8};
  controller.sendMessage(&clock);
  auto after = second->wait(1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0].as_array()[0].as_u64(), n0 + sent.size() - 1);

  // A burst of 1000 arrives whole, in order, in few batches.
  auto burst = std::make_shared<Batches>();
  ASSERT_TRUE(midi_listen(state, audio, id, burst));
  settle(controller, *burst);
  for (int i = 0; i < 1000; ++i) {
    const std::vector<uint8_t> cc = {0xB0, 7, uint8_t(i & 0x7F)};
    controller.sendMessage(&cc);
  }
  int batches = 0;
  auto all = burst->wait(1000, &batches);
  ASSERT_EQ(all.size(), 1000u);
  for (size_t i = 1; i < all.size(); ++i)
    ASSERT_EQ(all[i].as_array()[0].as_u64(), all[i - 1].as_array()[0].as_u64() + 1);
  EXPECT_LT(batches, 50);
}

TEST_F(Jack, SendReachesTheDeviceAndSurvivesThePageLoad) {
  Receiver device("test-dev", "lights");
  const std::string id = id_named(midi_ports(state), "outputs", "test-dev");
  ASSERT_EQ(id, "test-dev#1");
  ASSERT_TRUE(midi_send(state, id, std::vector<uint8_t>{0x90, 1, 2}));
  close_midi(state);
  EXPECT_EQ((**state.output_connections.lock()).size(), 1u);
  ASSERT_TRUE(midi_send(state, id, std::vector<uint8_t>{0x90, 1, 3}));
  const auto received = device.wait(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1], (std::vector<unsigned char>{0x90, 1, 3}));
  // Our own clients are not listed.
  const json::Value listed = midi_ports(state);
  for (const char* list : {"inputs", "outputs"})
    for (const auto& p : listed.find(list)->as_array())
      EXPECT_FALSE(p.find("name")->as_string().starts_with("morvink-")) << p.dump();
}

TEST_F(Jack, AControllerReplacedBetweenTwoListingsIsListenedAgain) {
  auto controller = std::make_unique<JackController>("test-plug");
  controller->openVirtualPort("pads");
  const std::string id = id_named(midi_ports(state), "inputs", "test-plug");
  ASSERT_EQ(id, "test-plug#1");
  auto batches = std::make_shared<Batches>();
  ASSERT_TRUE(midi_listen(state, audio, id, batches));
  settle(*controller, *batches);

  // The device goes and comes back under the same name; the port list
  // looks as before. The next listing attaches it to the same listener.
  controller.reset();
  controller = std::make_unique<JackController>("test-plug");
  controller->openVirtualPort("pads");
  ASSERT_EQ(id_named(midi_ports(state), "inputs", "test-plug"), id);
  settle(*controller, *batches);
  const std::vector<uint8_t> note = {0x90, 0x3C, 0x7F};
  controller->sendMessage(&note);
  EXPECT_EQ(batches->wait(1).size(), 1u);
}

// The listing keeps its JACK client between calls: when the server stops
// and another starts in its place, the next listing shows the new server's
// ports, and an input listened on it counts as attached.
TEST_F(Jack, ListingFollowsTheServerThroughARestart) {
  {
    JackController first("test-first");
    first.openVirtualPort("pads");
    ASSERT_EQ(id_named(midi_ports(state), "inputs", "test-first"), "test-first#1");
  }
  restart_server();
  if (HasFatalFailure()) return;

  JackController second("test-second");
  second.openVirtualPort("pads");
  const json::Value listed = midi_ports(state);
  EXPECT_EQ(id_named(listed, "inputs", "test-second"), "test-second#1");
  EXPECT_EQ(id_named(listed, "inputs", "test-first"), "");
  auto batches = std::make_shared<Batches>();
  ASSERT_TRUE(midi_listen(state, audio, "test-second#1", batches));
  settle(second, *batches);
  {
    auto inputs = state.input_connections.lock();
    ASSERT_TRUE(inputs);
    EXPECT_TRUE((*inputs)->at("test-second#1").connection->attached());
  }
  const std::vector<uint8_t> note = {0x90, 0x3C, 0x7F};
  second.sendMessage(&note);
  EXPECT_EQ(batches->wait(1).size(), 1u);
}

// A listened input and an open output across a server restart: the
// clients of the server that went away are closed, the next listing
// attaches the input to the controller on the new server, and sends reach
// the device there.
TEST_F(Jack, ConnectionsFollowTheServerThroughARestart) {
  auto batches = std::make_shared<Batches>();
  {
    JackController controller("test-again");
    controller.openVirtualPort("pads");
    Receiver device("test-lamps", "in");
    ASSERT_TRUE(midi_listen(state, audio, "test-again#1", batches));
    settle(controller, *batches);
    ASSERT_TRUE(midi_send(state, "test-lamps#1", std::vector<uint8_t>{0x90, 1, 2}));
  }
  restart_server();
  if (HasFatalFailure()) return;

  // A listing waits until our clients of the old server are closed: the
  // test's own clients stand for other programs and open after it.
  midi_ports(state);
  JackController controller("test-again");
  controller.openVirtualPort("pads");
  EXPECT_EQ(id_named(midi_ports(state), "inputs", "test-again"), "test-again#1");
  settle(controller, *batches);
  const std::vector<uint8_t> note = {0x90, 0x3C, 0x7F};
  controller.sendMessage(&note);
  EXPECT_EQ(batches->wait(1).size(), 1u);
  // A send on the old server's output fails; the next opens it afresh.
  Receiver device("test-lamps", "in");
  const std::vector<uint8_t> lamp = {0x90, 1, 3};
  const Status stale = midi_send(state, "test-lamps#1", lamp);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), midi_port::kPortGone);
  ASSERT_TRUE(midi_send(state, "test-lamps#1", lamp));
  EXPECT_EQ(device.wait(1), (std::vector<std::vector<unsigned char>>{{0x90, 1, 3}}));
}

// One JACK client with a port of each direction: one device, one name.
TEST_F(Jack, BothDirectionsOfOneClientShareItsName) {
  jack_client_t* device = jack_client_open("test-duplex", JackNoStartServer, nullptr);
  ASSERT_NE(device, nullptr);
  ASSERT_NE(jack_port_register(device, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0), nullptr);
  ASSERT_NE(jack_port_register(device, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0), nullptr);
  ASSERT_NE(jack_port_register(device, "in 2", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0), nullptr);
  ASSERT_EQ(jack_activate(device), 0);
  const json::Value listed = midi_ports(state);
  EXPECT_EQ(id_named(listed, "inputs", "test-duplex"), "test-duplex#1");
  std::vector<std::string> outputs;
  for (const auto& p : listed.find("outputs")->as_array())
    if (p.find("name")->as_string() == "test-duplex") outputs.push_back(p.find("id")->as_string());
  EXPECT_EQ(outputs, (std::vector<std::string>{"test-duplex#1", "test-duplex#2"}));
  // Each id opens its own port.
  EXPECT_TRUE(midi_send(state, "test-duplex#2", std::vector<uint8_t>{0x90, 1, 2}));
  jack_client_close(device);
}
