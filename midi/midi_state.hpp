// The managed MIDI state and the four port commands: listing, listening,
// sending, stopping; the page-load reset; and the input path of every
// listened input.
//
// MidiState holds three maps keyed by port id ("name#k", compared byte for
// byte), each behind its own lock; no operation holds two of them at once:
// `input_connections` (listened inputs), `output_connections` (outputs kept
// open for later sends), `route_sets` (one shared InputRoutes per input id).
//
// Threads: the commands run on [main]. on_midi_input runs on the port
// layer's delivery thread of its input: it numbers the message from the one
// process-wide counter (from 1, never reset), routes it (route set's lock,
// released), translates it on the desk and pushes the commands under the
// engine's lock (desk's lock first, engine's inside), then queues it for the
// input's worker thread "morvink-midi-in", which sends the queued messages
// to the interface in batches: [[seq,[bytes…]],…].
//
// Failure texts: "midi input gone", "midi output gone", kPoisonedLock, the
// port layer's texts (platform/midi/ports.hpp), the system's text when the
// worker thread cannot start. A refused or failed send is reported (and the
// output closed, so the next send reopens it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine.hpp"
#include "midi/desk.hpp"
#include "midi/routes.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/sync.hpp"
#include "platform/midi/ports.hpp"

namespace morvink::midi {

inline constexpr const char* kInputGone = "midi input gone";
inline constexpr const char* kOutputGone = "midi output gone";

using SharedRoutes = std::shared_ptr<Guarded<InputRoutes>>;
using SharedDesk = std::shared_ptr<Guarded<Desk>>;
using SharedEngine = std::shared_ptr<Guarded<audio::AudioEngine>>;

struct InputContext;

struct ListenedInput {
  std::unique_ptr<midi_port::InputConnection> connection;  // reset: closed
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // What the connection's callback feeds; a re-attached connection feeds
  // the same, so the page's listening goes on.
  std::shared_ptr<const InputContext> context;

  // Sets the worker's stop flag and closes the connection.
  void close();
};

// What one input's callback and worker share.
struct MidiInbox {
  std::mutex mutex;
  std::condition_variable signal;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> entries;  // arrival order
};

// What the connection hands every call of on_midi_input.
struct InputContext {
  SharedRoutes routes;
  std::shared_ptr<audio::ReportBlock> report;
  SharedDesk desk;
  SharedEngine engine;
  std::shared_ptr<MidiInbox> inbox;
};

struct MidiState {
  // The system's ports unless a test puts its own layer here.
  midi_port::PortLayer* ports = &midi_port::system_ports();
  Guarded<std::map<std::string, ListenedInput>> input_connections;
  Guarded<std::map<std::string, std::unique_ptr<midi_port::OutputConnection>>> output_connections;
  Guarded<std::map<std::string, SharedRoutes>> route_sets;
};

// What midi_listen takes of AudioState.
struct AudioHandles {
  SharedDesk desk;
  SharedEngine engine;
};

// {"inputs":[{"id","name"}…],"outputs":[…]}; never fails. A listened
// input whose connection is no longer attached (its port vanished and came
// back between two listings) is opened again on the listed port of its id,
// under the same worker; when that fails it stays as it was and is tried at
// the next listing.
json::Value midi_ports(MidiState& state);
Status midi_listen(MidiState& state, const AudioHandles& audio, const std::string& id, ChannelPtr on_message);
Status midi_send(MidiState& state, const std::string& id, std::span<const uint8_t> bytes);
Status midi_stop(MidiState& state, const std::string& id);
// Replaces the whole content of the input's route set.
Status midi_route(MidiState& state, const std::string& id, std::vector<Binding> bindings, double jog_ticks,
                  std::optional<Pads> pads);

// The input's shared route set, created empty and kept on first use; with a
// poisoned map lock a new one that is not kept.
SharedRoutes routes_for_input(MidiState& state, const std::string& id);

// Page-load reset: stops and closes every listened input and forgets every
// route set; open outputs stay open. A poisoned map is skipped.
void close_midi(MidiState& state);

// The callback of a listened input (delivery thread; see above).
void on_midi_input(const InputContext& context, std::span<const uint8_t> bytes);

// The body of an input's worker thread; ends when `stop` is set, when the
// inbox is unusable or when a batch cannot be sent.
void midi_worker(std::shared_ptr<MidiInbox> inbox, std::shared_ptr<std::atomic<bool>> stop, ChannelPtr on_message);

}  // namespace morvink::midi
