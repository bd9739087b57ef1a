// The system port layer on a real JACK server (dummy driver): a JACK client
// of the test's stands in for a controller, an RtMidi virtual port for a
// receiving device.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/audio/testing/sound_servers.hpp"
#include "platform/midi/jack_midi.hpp"
#include "platform/midi/ports.hpp"
#include "platform/midi/testing/jack_controller.hpp"

using namespace morvink;
using namespace morvink::midi_port;
using namespace std::chrono_literals;

using morvink::midi_port::testing::JackController;

namespace {

std::unique_ptr<audio_device::testing::JackTestServer> start_server() {
  auto s = audio_device::testing::JackTestServer::start(48000, 256);
  return s ? std::move(*s) : nullptr;
}

const PortEntry* named(const std::vector<PortEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Polls `done` for up to ten seconds (a loaded machine).
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

struct Peers {
  JackController controller{"test-pads"};
  RtMidiIn device{RtMidi::UNIX_JACK, "test-lights"};
  Peers() {
    controller.openVirtualPort("out");
    device.openVirtualPort("in");
  }
};

// An input and an output connection on the server, the input shown to get
// what the controller sends.
struct Connections {
  std::atomic<int> got{0};
  std::unique_ptr<InputConnection> in;
  std::unique_ptr<OutputConnection> out;

  void open(PortLayer& ports, Peers& peers) {
    const auto inputs = list_ports(ports, Direction::Input), outputs = list_ports(ports, Direction::Output);
    const PortEntry* source = named(inputs, "test-pads");
    const PortEntry* sink = named(outputs, "test-lights");
    ASSERT_TRUE(source && sink);
    auto input = ports.open_input(source->index, source->name, "morvink-in", [this](auto) { ++got; });
    ASSERT_TRUE(input) << input.error();
    in = std::move(*input);
    auto output = ports.open_output(sink->index, sink->name, "morvink-out");
    ASSERT_TRUE(output) << output.error();
    out = std::move(*output);
    const std::vector<uint8_t> probe = {0xFE};
    ASSERT_TRUE(eventually([&] {
      peers.controller.sendMessage(&probe);
      return got.load() > 0;
    })) << "the controller never reached the input";
    ASSERT_TRUE(out->send(std::vector<uint8_t>{0x90, 1, 2}));
  }
};

}  // namespace

// When the server dies, our clients of it are closed (the JACK library
// would otherwise free them at the process's next client open, from under
// their owners: run under valgrind or AddressSanitizer to see it); the
// connections report it and close without touching them, and new ones work
// on the next server.
TEST(JackPorts, ConnectionsOutliveTheirServer) {
  auto server = start_server();
  if (!server) GTEST_SKIP() << "no JACK server";
  PortLayer& ports = system_ports();
  Connections first;
  {
    Peers peers;
    first.open(ports, peers);
    if (HasFatalFailure()) return;
  }
  server.reset();
  server = start_server();
  ASSERT_TRUE(server);

  // Listing waits for the closing; the peers stand for other programs,
  // which must not open before it.
  EXPECT_EQ(named(list_ports(ports, Direction::Input), "test-pads"), nullptr);
  EXPECT_FALSE(first.out->send(std::vector<uint8_t>{0x90, 1, 2}));
  Peers peers;
  EXPECT_NE(named(list_ports(ports, Direction::Input), "test-pads"), nullptr);
  EXPECT_FALSE(first.in->attached());
  first.in.reset();
  first.out.reset();

  // The new server's connections work (the input gets the controller's
  // probes, the output sends).
  Connections second;
  second.open(ports, peers);
}

// A reader that misses a cycle loses its events, and the test servers run
// without realtime scheduling as some users' do: our clients' process
// threads are realtime all the same (our audio threads are, and would keep
// a normal one off a busy machine's processors), and what a controller
// sends in quick succession all arrives.
TEST(JackPorts, OurClientsRunRealtimeOnAServerThatDoesNot) {
  auto server = start_server();
  if (!server) GTEST_SKIP() << "no JACK server";
  std::atomic<int> got{0};
  auto reader = JackReader::open(
      "test-reader", "in", [](const uint8_t*, size_t, void* n) { ++*static_cast<std::atomic<int>*>(n); }, &got);
  ASSERT_TRUE(reader) << reader.error();
  auto writer = JackWriter::open("test-writer", "out");
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_FALSE(jack_is_realtime((*reader)->client())) << "the test server runs realtime";
  EXPECT_TRUE((*reader)->realtime());
  EXPECT_TRUE((*writer)->realtime());

  ASSERT_TRUE((*reader)->connect_from((*writer)->port_name()));
  const std::vector<uint8_t> probe = {0xFE};
  ASSERT_TRUE(eventually([&] { return (*writer)->write(probe) && got.load() > 0; }));
  ASSERT_TRUE(eventually([&] {
    const int before = got.load();
    std::this_thread::sleep_for(50ms);
    return got.load() == before;
  }));
  const int before = got.load();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE((*writer)->write(std::vector<uint8_t>{0xB0, 0x22, uint8_t(i & 127)}));
  EXPECT_TRUE(eventually([&] { return got.load() == before + 200; })) << got.load() - before << " of 200 arrived";
}
