// The MIDI state and commands over the scripted port layer.
#include "midi/midi_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/mixer.hpp"
#include "platform/midi/testing/fake_ports.hpp"

using namespace morvink;
using namespace morvink::midi;
using midi_port::Direction;
using midi_port::testing::FakePorts;

namespace {

// Records every batch the worker sends.
class Inbox final : public Channel {
 public:
  // A batch is an array of messages. It is flattened here, so a test counts messages however the
  // sender grouped them. The lock is needed because a test thread may be inside wait at the same
  // moment.
  bool send(const json::Value& m) override {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& e : m.as_array()) got_.push_back(e);
    cv_.notify_all();
    return true;
  }
  // Waits until `n` messages came, answers them.
  std::vector<json::Value> wait(size_t n) {
    // On a timeout of five seconds this returns whatever came so far, so callers check the size
    // before indexing. The result is a copy taken under the lock, and messages are never removed:
    // wait(2) after wait(1) means two in total, not two more.
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_for(g, std::chrono::seconds(5), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json::Value> got_;
};

// Member order matters here: the state keeps a plain pointer to ports, so ports is declared first
// and destroyed last. The destructor body runs before any member goes, so connections are closed
// while the port layer and the audio handles still exist.
struct Fixture : ::testing::Test {
  FakePorts ports;
  MidiState state;
  AudioHandles audio{std::make_shared<Guarded<Desk>>(),
                     std::make_shared<Guarded<audio::AudioEngine>>(std::in_place, audio::new_audio_engine())};
  Fixture() { state.ports = &ports; }
  ~Fixture() override { close_midi(state); }

  // The argument must be a key of the listing, "inputs" or "outputs", since the lookup result is
  // dereferenced unchecked. Calling this is more than a read: a listing can also reopen an input
  // whose port came back, and some tests call it for that effect alone.
  std::vector<std::string> ids(const char* which) {
    std::vector<std::string> out;
    const json::Value listed = midi_ports(state);
    for (const auto& p : listed.find(which)->as_array()) out.push_back(p.find("id")->as_string());
    return out;
  }
  // Empties the command queue under the engine lock and then the mixer lock, so a second call
  // returns only commands queued since the first.
  std::vector<audio::AudioCommand> drain() {
    std::vector<audio::AudioCommand> out;
    auto e = audio.engine->lock();
    auto m = (*e)->mixer->lock();
    while (auto c = (*m)->commands.try_pop()) out.push_back(std::move(*c));
    return out;
  }
};

}  // namespace

// Numbers count equal names within one direction, in listing order. That is why the output "A" is
// again "A#1", and why unreadable and own ports take no number.
TEST_F(Fixture, PortIdsNumberNamesApart) {
  ports.add(Direction::Input, "A");
  ports.add(Direction::Input, std::nullopt);  // unreadable: no number
  ports.add(Direction::Input, "A");
  ports.add(Direction::Input, "B");
  ports.add(Direction::Input, "morvink-out:morvink-midi-out");  // our own
  ports.add(Direction::Output, "A");
  EXPECT_EQ(ids("inputs"), (std::vector<std::string>{"A#1", "A#2", "B#1"}));
  EXPECT_EQ(ids("outputs"), (std::vector<std::string>{"A#1"}));
  EXPECT_EQ(midi_ports(state).dump(),
            R"({"inputs":[{"id":"A#1","name":"A"},{"id":"A#2","name":"A"},{"id":"B#1","name":"B"}],)"
            R"("outputs":[{"id":"A#1","name":"A"}]})");
  // Ids follow position, not the device: with the first "A" gone, the one that was "A#2" is now
  // listed as "A#1".
  ports.vanish(Direction::Input, 0);
  EXPECT_EQ(ids("inputs"), (std::vector<std::string>{"A#1", "B#1"}));
}

TEST(JackNames, OneDeviceOneName) {
  // The two directions of a device must reduce to the same name. Usually that is the part before
  // the colon. The "a2j" names lose the direction word in brackets, and the "system" names keep
  // their port number but lose capture or playback.
  const std::pair<const char*, const char*> cases[] = {
      {"DDJ-400:out", "DDJ-400"},
      {"DDJ-400:in", "DDJ-400"},
      {"Morvink Test:midi out 2", "Morvink Test"},
      {"a2j:Pad [24] (capture): Pad MIDI 1", "Pad [24]: Pad MIDI 1"},
      {"a2j:Pad [24] (playback): Pad MIDI 1", "Pad [24]: Pad MIDI 1"},
      {"system:midi_capture_2", "system:midi_2"},
      {"system:midi_playback_2", "system:midi_2"},
      {"noclient", "noclient"},
      {"morvink-in-01:morvink-midi-in", "morvink-in-01"},  // still our own
  };
  for (const auto& [full, name] : cases) EXPECT_EQ(midi_port::jack_device_name(full), name) << full;
}

TEST(AlsaNames, EndWithTheSequencerAddress) {
  using Address = std::optional<std::pair<int, int>>;
  // The address is read from the end of the name, so digits elsewhere, as in "Port-0 14:0", do not
  // disturb it. A missing port number, trailing text after it, or a first number as large as 300
  // gives no address at all.
  const std::pair<const char*, Address> cases[] = {
      {"Pad:Pad MIDI 1 24:0", std::pair{24, 0}},
      {"Midi Through:Midi Through Port-0 14:0", std::pair{14, 0}},
      {"a:b 130:3", std::pair{130, 3}},
      {"Pad:Pad MIDI 1", std::nullopt},
      {"Pad:Pad 24:", std::nullopt},
      {"Pad:Pad 24:0x", std::nullopt},
      {"Pad:Pad 300:0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, address] : cases) EXPECT_EQ(midi_port::alsa_address(name), address) << name;
}

TEST_F(Fixture, ListenNumbersMirrorsAndRoutes) {
  ports.add(Direction::Input, "pads");
  // A listen on an unknown id must fail before it creates anything, so the route sets are still
  // empty afterwards.
  EXPECT_EQ(midi_listen(state, audio, "nope#1", std::make_shared<Inbox>()).error(), "midi input gone");
  EXPECT_TRUE((**state.route_sets.lock()).empty());

  // Routes may be set before anyone listens. The listen further down has to pick up this set, or
  // the press would reach the inbox without starting the deck.
  ASSERT_TRUE(midi_route(state, "pads#1", {Binding{.s = 0x90, .n = 0x3C, .key = "play:0"}}, 720, std::nullopt));
  // Deck 0 is made ready and attached before the press. The 4 attached here is the seq expected in
  // the queued Play command below.
  Message::DeckInfo ready{.deck = 0, .ready = true, .hotCues = {}};
  (void)desk_apply_message(**audio.desk->lock(), ready, ~uint64_t{0}, 0);
  (void)desk_apply_message(**audio.desk->lock(), Message::Attach{0, 4}, ~uint64_t{0}, 0);

  auto inbox = std::make_shared<Inbox>();
  ASSERT_TRUE(midi_listen(state, audio, "pads#1", inbox));
  ports.deliver(0, {0x90, 0x3C, 0x7F});
  // A one-byte clock message matches no binding, yet it still goes to the listener and takes the
  // next number.
  ports.deliver(0, {0xF8});
  auto got = inbox->wait(2);
  ASSERT_EQ(got.size(), 2u);
  // An inbox entry is a pair of message number and bytes, so the press 0x90, 0x3C, 0x7F reads
  // [first, [144,60,127]].
  const uint64_t first = got[0].as_array()[0].as_u64();
  EXPECT_EQ(got[0].as_array()[1].dump(), "[144,60,127]");
  EXPECT_EQ(got[1].as_array()[0].as_u64(), first + 1);
  // The press reached the engine's queue before its batch went out.
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<audio::cmd::Play>(queued[0]).seq, 4u);
  // The desk mirror carries the number of the message that changed it, which ties the local change
  // to the entry the listener received.
  EXPECT_EQ((**audio.desk->lock()).decks[0].transport_stamp, first);

  // Stop: the route set stays, nothing more arrives.
  ASSERT_TRUE(midi_stop(state, "pads#1"));
  // Stopping an id that was never listened to succeeds, so callers need not track whether an input
  // is open.
  ASSERT_TRUE(midi_stop(state, "never#1"));
  EXPECT_EQ(ports.port(Direction::Input, 0).open_now, 0);
  EXPECT_EQ((**state.route_sets.lock()).size(), 1u);
}

TEST_F(Fixture, APortBackUnderItsIdIsListenedAgainAtTheNextListing) {
  ports.add(Direction::Input, "keys");
  ports.add(Direction::Input, "pads");
  auto keys = std::make_shared<Inbox>();
  auto pads = std::make_shared<Inbox>();
  ASSERT_TRUE(midi_listen(state, audio, "keys#1", keys));
  ASSERT_TRUE(midi_listen(state, audio, "pads#1", pads));
  // One message is awaited before the port goes away, so the later wait(2) can only be met by a
  // message from the reopened port.
  ports.deliver(1, {0xB0, 1, 1});
  ASSERT_EQ(pads->wait(1).size(), 1u);

  // Gone: nothing to open. Back at another place between two listings: the
  // next listing opens it for the same listener; an attached input is left.
  ports.vanish(Direction::Input, 1);
  EXPECT_EQ(ids("inputs"), (std::vector<std::string>{"keys#1"}));
  const size_t back = ports.add(Direction::Input, "pads");
  ports.add(Direction::Input, "pads");  // a second device of that name is "pads#2"
  // The port is back but no listing has run yet, so nothing is open on it and this message is
  // lost. The second entry in the inbox is therefore the one ending in 3, not this one.
  ports.deliver(back, {0xB0, 1, 2});
  EXPECT_EQ(ids("inputs"), (std::vector<std::string>{"keys#1", "pads#1", "pads#2"}));
  // The opens field counts over the port's whole life, unlike open_now. One open here, none on
  // "pads#2" and still one on "keys" show that the listing touched just the input that had lost
  // its port.
  EXPECT_EQ(ports.port(Direction::Input, back).opens, 1);
  EXPECT_EQ(ports.port(Direction::Input, back + 1).opens, 0);
  EXPECT_EQ(ports.port(Direction::Input, 0).opens, 1);
  ports.deliver(back, {0xB0, 1, 3});
  auto got = pads->wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].as_array()[1].dump(), "[176,1,3]");
  (void)ids("inputs");
  EXPECT_EQ(ports.port(Direction::Input, back).opens, 1);

  // A stopped input is not opened again.
  ASSERT_TRUE(midi_stop(state, "pads#1"));
  // Once the old port is gone, a remaining "pads" port takes over the id "pads#1". The stop
  // dropped the listener for that id, so the listing has nobody to reopen it for.
  ports.vanish(Direction::Input, back);
  ports.add(Direction::Input, "pads");
  (void)ids("inputs");
  EXPECT_EQ(ports.port(Direction::Input, back + 1).opens, 0);
}

TEST_F(Fixture, ARefusedSecondOpenLeavesTheFirstListening) {
  ports.add(Direction::Input, "pads");
  ports.set_single_open(Direction::Input, 0, true);
  auto first = std::make_shared<Inbox>();
  ASSERT_TRUE(midi_listen(state, audio, "pads#1", first));
  // The new connection has to be opened before the old one is dropped. Closing first would leave
  // the first listener deaf whenever the second open is refused.
  EXPECT_FALSE(midi_listen(state, audio, "pads#1", std::make_shared<Inbox>()));
  ports.deliver(0, {0xB0, 1, 2});
  EXPECT_EQ(first->wait(1).size(), 1u);
  // Where a port opens twice, the new listen replaces the old one.
  ports.set_single_open(Direction::Input, 0, false);
  auto second = std::make_shared<Inbox>();
  ASSERT_TRUE(midi_listen(state, audio, "pads#1", second));
  // The old connection is closed once the new one stands, so the port is open once and not twice.
  EXPECT_EQ(ports.port(Direction::Input, 0).open_now, 1);
  ports.deliver(0, {0xB0, 1, 3});
  EXPECT_EQ(second->wait(1).size(), 1u);
}

TEST_F(Fixture, FailedSendsRejectAndTheNextReopens) {
  ports.add(Direction::Output, "lights");
  EXPECT_EQ(midi_send(state, "lights#2", std::vector<uint8_t>{0x90, 1, 1}).error(), "midi output gone");
  ASSERT_TRUE(midi_send(state, "lights#1", std::vector<uint8_t>{0x90, 1, 1}));
  // A failed send drops the cached connection. The send after it opens the port afresh, which
  // makes two opens.
  ports.set_fail_sends(0, true);
  EXPECT_EQ(midi_send(state, "lights#1", std::vector<uint8_t>{0x90, 1, 2}).error(), "fake send failure");
  ports.set_fail_sends(0, false);
  ASSERT_TRUE(midi_send(state, "lights#1", std::vector<uint8_t>{0x90, 1, 3}));
  EXPECT_EQ(ports.port(Direction::Output, 0).opens, 2);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const Case refused[] = {{{}, "midi message is empty"},
                          {{0x90, 1, 2, 3}, "midi message of 4 bytes is not system-exclusive"}};
  // Each refused message also costs the connection. The empty one fails on the second connection,
  // the four-byte one opens and loses a third, and the system-exclusive send opens the fourth.
  // Only the three successful sends were recorded.
  for (const Case& c : refused) EXPECT_EQ(midi_send(state, "lights#1", c.bytes).error(), c.error);
  ASSERT_TRUE(midi_send(state, "lights#1", std::vector<uint8_t>{0xF0, 1, 2, 3, 0xF7}));
  EXPECT_EQ(ports.port(Direction::Output, 0).opens, 4);
  EXPECT_EQ(ports.port(Direction::Output, 0).sent.size(), 3u);
}

TEST_F(Fixture, PageLoadClosesInputsAndRoutesButKeepsOutputs) {
  ports.add(Direction::Input, "pads");
  ports.add(Direction::Output, "pads");
  ASSERT_TRUE(midi_listen(state, audio, "pads#1", std::make_shared<Inbox>()));
  ASSERT_TRUE(midi_send(state, "pads#1", std::vector<uint8_t>{0xB0, 1, 1}));
  close_midi(state);
  EXPECT_EQ(ports.port(Direction::Input, 0).open_now, 0);
  EXPECT_TRUE((**state.input_connections.lock()).empty());
  EXPECT_TRUE((**state.route_sets.lock()).empty());
  // The output connection survives close_midi: this send goes through while the open count stays
  // at 1.
  ASSERT_TRUE(midi_send(state, "pads#1", std::vector<uint8_t>{0xB0, 1, 2}));
  EXPECT_EQ(ports.port(Direction::Output, 0).opens, 1);
}

TEST_F(Fixture, PoisonedLocks) {
  ports.add(Direction::Input, "pads");
  state.route_sets.set_poisoned(true);
  // The listen works but routes nothing that midi_route could reach.
  ASSERT_TRUE(midi_listen(state, audio, "pads#1", std::make_shared<Inbox>()));
  state.route_sets.set_poisoned(false);
  // With the connection table unavailable, the listen can open the port but not store the result.
  // It must close that connection again, which leaves just the one from the first listen.
  state.input_connections.set_poisoned(true);
  EXPECT_EQ(midi_stop(state, "pads#1").error(), kPoisonedLock);
  EXPECT_EQ(midi_listen(state, audio, "pads#1", std::make_shared<Inbox>()).error(), kPoisonedLock);
  state.input_connections.set_poisoned(false);
  EXPECT_EQ(ports.port(Direction::Input, 0).open_now, 1);  // the failed listen closed its connection
  state.output_connections.set_poisoned(true);
  // No port "x#1" exists, yet the lock error is the one reported, so the lock is taken before the
  // port is looked up.
  EXPECT_EQ(midi_send(state, "x#1", std::vector<uint8_t>{1}).error(), kPoisonedLock);
  // The flags are cleared before the fixture's destructor calls close_midi, which uses the same
  // state.
  state.output_connections.set_poisoned(false);
}
