/*
 * Connects listened ports to the desk and the engine, and passes the same raw messages on to the
 * interface. The port's callback does the urgent work itself and leaves the bytes in an inbox,
 * which a detached worker empties in batches. Callback and worker own what they use through shared
 * pointers, so either may outlast the map entry that started them. Routes sit in a shared cell
 * whose content is replaced, so they can be set before or after listening starts.
 */
#include "midi/midi_state.hpp"

#include <chrono>
#include <thread>

#include "platform/core/threads.hpp"

namespace morvink::midi {

namespace {

using midi_port::Direction;

// One counter serves all inputs, because two controllers can move the same control and their
// stamps must be comparable.
std::atomic<uint64_t> midi_sequence{0};

constexpr const char* kInputClient = "morvink-in";
constexpr const char* kOutputClient = "morvink-out";
constexpr const char* kWorkerThread = "morvink-midi-in";
constexpr size_t kWorkerStack = 256 * 1024;

json::Value port_list(const std::vector<midi_port::PortEntry>& entries) {
  json::Value out = json::Value::array();
  for (const auto& e : entries) out.push(json::Value::object({{"id", e.id}, {"name", e.name}}));
  return out;
}

// The result points into `entries` and is valid only as long as that list lives; null means that
// the port is not listed.
const midi_port::PortEntry* find_entry(const std::vector<midi_port::PortEntry>& entries, const std::string& id) {
  for (const auto& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

// Bytes are widened so that they go out as numbers: message 5 becomes [5,[144,60,127]].
json::Value batch_json(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& batch) {
  json::Value out = json::Value::array();
  for (const auto& [seq, bytes] : batch) {
    json::Value b = json::Value::array();
    for (uint8_t x : bytes) b.push(unsigned(x));
    out.push(json::Value::array({json::Value(static_cast<unsigned long long>(seq)), std::move(b)}));
  }
  return out;
}

}  // namespace

void ListenedInput::close() {
  // The flag goes first, so the worker is already told to end while the port closes. It is not
  // waited for, and a moved-from input has no flag left to set.
  if (stop) stop->store(true);
  connection.reset();
}

namespace {

// The callback holds its own share of the context, which keeps routes, desk, engine and inbox
// alive for as long as the connection can deliver.
Result<std::unique_ptr<midi_port::InputConnection>> open_listened(MidiState& state, const midi_port::PortEntry& entry,
                                                                  std::shared_ptr<const InputContext> context) {
  return state.ports->open_input(
      entry.index, entry.name, kInputClient,
      [context = std::move(context)](std::span<const uint8_t> bytes) { on_midi_input(*context, bytes); });
}

// See midi_ports.
void reattach_inputs(MidiState& state, const std::vector<midi_port::PortEntry>& inputs) {
  auto held = state.input_connections.lock();
  if (!held) return;
  for (auto& [id, listened] : **held) {
    // Reusing the stored context keeps the same inbox, and with it the worker that is already
    // running.
    if (!listened.connection || !listened.context || listened.connection->attached()) continue;
    const midi_port::PortEntry* entry = find_entry(inputs, id);
    if (!entry) continue;
    auto connection = open_listened(state, *entry, listened.context);
    if (connection) std::swap(listened.connection, *connection);  // the old one closes here
  }
}

}  // namespace

json::Value midi_ports(MidiState& state) {
  const auto inputs = midi_port::list_ports(*state.ports, Direction::Input);
  reattach_inputs(state, inputs);
  return json::Value::object(
      {{"inputs", port_list(inputs)}, {"outputs", port_list(midi_port::list_ports(*state.ports, Direction::Output))}});
}

SharedRoutes routes_for_input(MidiState& state, const std::string& id) {
  auto sets = state.route_sets.lock();
  if (!sets) return std::make_shared<Guarded<InputRoutes>>();
  // A new id first gets a null slot, filled on the next line. The map's lock covers only this
  // lookup; the route set has its own.
  SharedRoutes& slot = (**sets)[id];
  if (!slot) slot = std::make_shared<Guarded<InputRoutes>>();
  return slot;
}

Status midi_route(MidiState& state, const std::string& id, std::vector<Binding> bindings, double jog_ticks,
                  std::optional<Pads> pads) {
  // Compiled before any lock is taken, so the delivery thread waits at most for the move into
  // place.
  InputRoutes compiled = compile_routes(std::move(bindings), jog_ticks, std::move(pads));
  SharedRoutes routes = routes_for_input(state, id);
  auto held = routes->lock();
  if (!held) return Err(held.error());
  **held = std::move(compiled);
  return {};
}

Status midi_listen(MidiState& state, const AudioHandles& audio, const std::string& id, ChannelPtr on_message) {
  const auto inputs = midi_port::list_ports(*state.ports, Direction::Input);
  const midi_port::PortEntry* entry = find_entry(inputs, id);
  if (!entry) return Err(kInputGone);

  auto context = std::make_shared<InputContext>();
  context->inbox = std::make_shared<MidiInbox>();
  context->routes = routes_for_input(state, id);
  context->desk = audio.desk;
  context->engine = audio.engine;
  {
    // The engine is locked only to copy the report pointer; later callbacks read positions through
    // it without taking this lock.
    auto engine = audio.engine->lock();
    if (!engine) return Err(engine.error());
    context->report = (*engine)->report;
  }

  ListenedInput listened;
  listened.context = context;
  // Opened before the worker exists: messages arriving in between wait in the inbox. Up to the map
  // update below, a failure leaves an earlier listening on this id untouched.
  auto connection = open_listened(state, *entry, context);
  if (!connection) return Err(connection.error());
  listened.connection = std::move(*connection);

  // The thread is detached, so it receives shared copies and must not refer to this call's locals
  // or to the map entry.
  auto worker = NativeThread::start(kWorkerThread, kWorkerStack,
                                    [inbox = context->inbox, stop = listened.stop, on_message]() mutable {
                                      midi_worker(std::move(inbox), std::move(stop), std::move(on_message));
                                    });
  if (!worker) {
    listened.close();
    return Err(worker.error());
  }
  worker->detach();

  auto held = state.input_connections.lock();
  if (!held) {
    listened.close();
    return Err(held.error());
  }
  auto& map = **held;
  auto old = map.find(id);
  if (old != map.end()) {
    // The new input takes the slot before the old one closes; the old worker ends by its own flag,
    // not the new one's.
    ListenedInput previous = std::move(old->second);
    old->second = std::move(listened);
    previous.close();
  } else {
    map.emplace(id, std::move(listened));
  }
  return {};
}

Status midi_send(MidiState& state, const std::string& id, std::span<const uint8_t> bytes) {
  auto held = state.output_connections.lock();
  if (!held) return Err(held.error());
  auto& map = **held;
  auto open = map.find(id);
  if (open == map.end()) {
    // Ports are listed only when this id has no open connection; later sends reuse the one kept in
    // the map.
    const auto outputs = midi_port::list_ports(*state.ports, Direction::Output);
    const midi_port::PortEntry* entry = find_entry(outputs, id);
    if (!entry) return Err(kOutputGone);
    auto connection = state.ports->open_output(entry->index, entry->name, kOutputClient);
    if (!connection) return Err(connection.error());
    open = map.emplace(id, std::move(*connection)).first;
  }
  Status sent = open->second->send(bytes);
  // A failed send closes the connection, so the next send opens the port
  // afresh; the caller learns of the failure.
  if (!sent) map.erase(open);
  return sent;
}

Status midi_stop(MidiState& state, const std::string& id) {
  auto held = state.input_connections.lock();
  if (!held) return Err(held.error());
  auto found = (*held)->find(id);
  // Stopping an id that is not listened to succeeds. Its route set stays, so listening again finds
  // the same routes.
  if (found != (*held)->end()) {
    found->second.close();
    (*held)->erase(found);
  }
  return {};
}

void close_midi(MidiState& state) {
  if (auto inputs = state.input_connections.lock()) {
    // Closed explicitly, since erasing the entries alone would not set the stop flags that end the
    // workers.
    for (auto& [id, input] : **inputs) input.close();
    (*inputs)->clear();
  }
  if (auto sets = state.route_sets.lock()) (*sets)->clear();
}

void on_midi_input(const InputContext& context, std::span<const uint8_t> bytes) {
  // Numbered before routing, because messages without a route reach the interface as well and need
  // a number.
  const uint64_t seq = midi_sequence.fetch_add(1) + 1;

  std::optional<RouteEvent> event;
  double jog_ticks = 720;
  // The lock ends with this block, before the desk's is taken. If it cannot be had, the bytes
  // still go on to the interface.
  if (auto routes = context.routes->lock()) {
    event = route_lookup(**routes, bytes);
    jog_ticks = (*routes)->jog_ticks;
  }

  if (event) {
    DeskContext where{.jog_ticks = jog_ticks};
    // Relaxed loads are enough, as each position is a value of its own that orders no other data.
    for (size_t d = 0; d < where.position.size(); ++d)
      where.position[d] = context.report->decks[d].position.load(std::memory_order_relaxed);
    if (auto desk = context.desk->lock()) {
      // The desk stays locked until the push is done, so commands from two inputs reach the engine
      // in the order in which the desk took them.
      DeskCommands commands = desk_translate_midi(**desk, seq, *event, where);
      if (!commands.empty()) {
        if (auto engine = context.engine->lock()) {
          // A full queue loses that command; the rest are still tried.
          for (audio::AudioCommand& c : commands) (void)push_audio_command(**engine, std::move(c));
        }
      }
    }
  }

  {
    // Queued after the desk was stamped, so by the time the interface learns this number its
    // answer can be compared with the stamp.
    std::lock_guard<std::mutex> g(context.inbox->mutex);
    context.inbox->entries.emplace_back(seq, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  context.inbox->signal.notify_one();
}

void midi_worker(std::shared_ptr<MidiInbox> inbox, std::shared_ptr<std::atomic<bool>> stop, ChannelPtr on_message) {
  using namespace std::chrono_literals;
  for (;;) {
    if (stop->load()) return;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> batch;
    {
      std::unique_lock<std::mutex> g(inbox->mutex);
      // The timeout lets an idle worker notice its stop flag about every 200 ms. Timeouts and
      // spurious wakeups end here too, hence the test for an empty inbox.
      inbox->signal.wait_for(g, 200ms);
      if (inbox->entries.empty()) continue;
    }
    // Messages arriving meanwhile join this batch.
    std::this_thread::sleep_for(2ms);
    {
      std::lock_guard<std::mutex> g(inbox->mutex);
      // Takes the whole inbox in one step, so building and sending the batch does not hold up the
      // delivery thread.
      batch.swap(inbox->entries);
    }
    if (!on_message || !on_message->send(batch_json(batch))) return;
  }
}

}  // namespace morvink::midi
