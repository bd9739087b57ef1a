// The system port layer over RtMidi 5 for the ALSA sequencer, with clients
// of our own on JACK (jack_midi.hpp).
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/alsa_log.hpp"
#include "platform/core/jack_log.hpp"
#include "platform/core/log.hpp"
#include "platform/core/threads.hpp"
#include "platform/midi/jack_midi.hpp"
#include "platform/midi/message_ring.hpp"
#include "platform/midi/ports.hpp"

namespace morvink::midi_port {

namespace {

constexpr const char* kInputPort = "morvink-midi-in";
constexpr const char* kOutputPort = "morvink-midi-out";
constexpr const char* kDeliveryThread = "morvink-midi-rx";
constexpr size_t kDeliveryStack = 256 * 1024;
// How long opening a JACK output waits for its connection to take effect
// (a cycle or two, unless the server is badly behind).
constexpr std::chrono::milliseconds kConnectionWait{2000};

// RtMidi reports through a callback once one is set (else on standard
// error). Warnings (a port name that cannot be read, say) are not failures:
// they go to the log. An error is kept for the call that waits for it (a
// note of its own), else logged too.
struct ErrorNote {
  std::string text;
  static void record(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;  // RtMidi's debug builds print those
    auto* note = static_cast<ErrorNote*>(self);
    if (type == RtMidiError::WARNING || !note) {
      log_line("[rtmidi] ", text);
      return;
    }
    if (note->text.empty()) note->text = text;
  }
};

// A client of RtMidi's `api`, reporting to the log (ErrorNote). What RtMidi
// reports while making it goes to standard error, before any callback can
// be set: the callers make one only where the system answers
// (sequencer_opens, the JACK lister's before_open). Throws RtMidiError.
template <class Client>
std::unique_ptr<Client> rtmidi_client(RtMidi::Api api, const std::string& name) {
  auto client = std::make_unique<Client>(api, name);
  client->setErrorCallback(&ErrorNote::record, nullptr);
  return client;
}

// Whether the ALSA sequencer opens (a machine without sound cards has
// none, and JACK serves instead). Once it opened it is taken to stay.
bool sequencer_opens() {
  static std::atomic<bool> opened{false};
  if (opened.load(std::memory_order_acquire)) return true;
  snd_seq_t* seq = nullptr;
  {
    QuietAlsa asking;  // no sequencer is an answer, not a fault
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
  }
  snd_seq_close(seq);
  opened.store(true, std::memory_order_release);
  return true;
}

// The device name (ports.hpp) of the name the system gives a port ("" when
// it cannot be read).
template <class Client>
std::string device_name(Client& client, const std::string& system) {
  if (system.empty() || client.getCurrentApi() != RtMidi::UNIX_JACK) return system;
  return jack_device_name(system);
}

template <class Client>
std::vector<std::optional<std::string>> names_of(Client& client) {
  std::vector<std::optional<std::string>> out;
  const unsigned count = client.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = device_name(client, client.getPortName(i));
    out.push_back(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)));
  }
  return out;
}

// Opens `index` on a fresh client once the name there still matches;
// answers the port's name as the system gives it.
template <class Client>
Result<std::string> open_checked(Client& client, ErrorNote& note, unsigned index, const std::string& name,
                                 const char* port) {
  client.setErrorCallback(&ErrorNote::record, &note);
  if (index >= client.getPortCount()) return Err(kPortGone);
  std::string system = client.getPortName(index);
  if (device_name(client, system) != name) return Err(kPortGone);
  try {
    client.openPort(index, port);
  } catch (const RtMidiError& e) { return Err(e.getMessage()); }
  if (!note.text.empty()) return Err(note.text);
  if (!client.isPortOpen()) return Err(kPortGone);
  return system;
}

// One of our JACK clients, closed once: by its owner, or by the lister
// once its server went away.
class JackSlot {
 public:
  explicit JackSlot(std::optional<uint64_t> server) : server(server.value_or(0)), jack(server.has_value()) {}
  virtual ~JackSlot() = default;
  virtual void close() = 0;
  const uint64_t server;  // the server it belongs to (JackLister::before_open)
  const bool jack;        // false: an ALSA sequencer client
};

// One JACK client for listing ports and their connections, opened on first
// use and kept: it is never activated and has no ports, so the server's
// graph never changes for it, whereas opening a client costs the server a
// round of work (tens of milliseconds on a busy machine) and the interface
// lists the ports every two seconds from the main thread.
//
// It also sees the server go away (its shutdown callback) and then closes
// every client of ours of that server from a thread of its own, as the
// JACK library asks: a client left open would be freed by the library at
// the process's next client open, from under its owner and its threads.
// Our own opens wait for that closing (`before_open`).
class JackLister {
 public:
  // The server in use now, reached: a count of the servers that went away
  // before it; none when no server runs. Call before opening a JACK
  // client; a client opened after it belongs to the server it answers.
  std::optional<uint64_t> before_open() {
    std::lock_guard<std::mutex> g(mutex_);
    if (!reach()) return std::nullopt;
    return servers_gone_.load(std::memory_order_acquire);
  }

  // Whether the server counted `server` went away.
  bool gone(uint64_t server) const { return servers_gone_.load(std::memory_order_acquire) != server; }

  // Before a client of a server that went away is closed: closing cancels
  // the client's threads, and each of them reports the loss on its own
  // (standard error, or the log, under a lock that a thread cancelled while
  // writing would hold for ever), so the threads get a moment to finish.
  void settle() const {
    const int64_t since = now_ns() - gone_at_.load(std::memory_order_acquire);
    const int64_t wait = std::chrono::nanoseconds(kSettle).count() - since;
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }

  // Has `slot` closed when its server goes away (at once when it has).
  void add(const std::shared_ptr<JackSlot>& slot) {
    std::lock_guard<std::mutex> g(mutex_);
    std::erase_if(slots_, [](const std::weak_ptr<JackSlot>& s) { return s.expired(); });
    slots_.push_back(slot);
    if (gone(slot->server)) close_dead();
  }

  // The device names of the MIDI ports of one direction in the server's
  // order (the order RtMidi numbers them in); none without a server.
  std::vector<std::optional<std::string>> names(Direction direction) {
    std::vector<std::optional<std::string>> out;
    for (const std::string& port : full_names(direction)) {
      std::string name = port.empty() ? std::string() : jack_device_name(port);
      out.push_back(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)));
    }
    return out;
  }

  // The full name of the port of one direction at `index` when its device
  // name is still `name`.
  std::optional<std::string> port_at(Direction direction, unsigned index, const std::string& name) {
    const std::vector<std::string> ports = full_names(direction);
    if (index >= ports.size() || ports[index].empty() || jack_device_name(ports[index]) != name) return std::nullopt;
    return ports[index];
  }

  // Whether the JACK port `source` (a full name) still feeds one of our
  // input clients: a port that vanished and came back has lost that
  // connection. A server that cannot be reached counts as attached
  // (nothing to mend).
  bool attached(const std::string& source) {
    std::lock_guard<std::mutex> g(mutex_);
    return !reach() || connected(source, "morvink-in");
  }

  // Whether the JACK port `sink` (a full name) is fed by one of our output
  // clients in the graph the server runs, waiting at most `limit` for it:
  // RtMidi does not check the connection it asks for, and one just made
  // takes effect only at a later cycle (a message written before that goes
  // nowhere). False without a server.
  bool await_output(const std::string& sink, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (!reach()) return false;
        if (connected(sink, "morvink-out")) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // The full names of the MIDI ports of one direction, in the server's
  // order.
  std::vector<std::string> full_names(Direction direction) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> out;
    if (!reach()) return out;
    const unsigned long flags = direction == Direction::Input ? JackPortIsOutput : JackPortIsInput;
    if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
      for (const char** p = ports; *p; ++p) out.emplace_back(*p);
      jack_free(ports);
    }
    return out;
  }

  // Under the lock, with the server reached: whether `port` is connected
  // to a port of a client whose name begins `clients`.
  bool connected(const std::string& port, std::string_view clients) {
    bool found = false;
    if (jack_port_t* named = jack_port_by_name(client_, port.c_str())) {
      if (const char** peers = jack_port_get_all_connections(client_, named)) {
        for (const char** p = peers; *p && !found; ++p) found = std::string_view(*p).starts_with(clients);
        jack_free(peers);
      }
    }
    return found;
  }

  // Under the lock: a client of a running server, opened when needed.
  bool reach() {
    close_dead();
    if (!client_) {
      if (!closer_started_) start_closer();
      {
        QuietJack asking;  // no server is an answer, not a fault
        client_ = jack_client_open("morvink-probe", JackNoStartServer, nullptr);
      }
      if (client_) {
        client_server_ = servers_gone_.load(std::memory_order_acquire);
        jack_on_shutdown(client_, &JackLister::shut_down, this);
      }
    }
    return client_ != nullptr;
  }

  // Under the lock: closes our clients of servers that went away.
  void close_dead() {
    if (client_ && gone(client_server_)) {
      settle();
      jack_client_close(client_);
      client_ = nullptr;
    }
    for (auto& weak : slots_) {
      if (auto slot = weak.lock(); slot && gone(slot->server)) {
        slot->close();
        weak.reset();
      }
    }
    std::erase_if(slots_, [](const std::weak_ptr<JackSlot>& s) { return s.expired(); });
  }

  // Under the lock: the thread that closes clients once the server went
  // away (the shutdown callback may not close them itself).
  void start_closer() {
    closer_started_ = true;
    sem_init(&wake_, 0, 0);
    auto thread = NativeThread::start("morvink-jack-close", 256 * 1024, [this] {
      for (;;) {
        while (sem_wait(&wake_) != 0) {}
        std::lock_guard<std::mutex> g(mutex_);
        close_dead();
      }
    });
    if (thread) thread->detach();
  }

  static int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
  }

  // JACK's notification thread: only async-signal-safe calls.
  static void shut_down(void* self) {
    auto* lister = static_cast<JackLister*>(self);
    lister->gone_at_.store(now_ns(), std::memory_order_release);
    lister->servers_gone_.fetch_add(1, std::memory_order_acq_rel);
    sem_post(&lister->wake_);
  }

  static constexpr std::chrono::milliseconds kSettle{250};

  std::mutex mutex_;
  jack_client_t* client_ = nullptr;
  uint64_t client_server_ = 0;
  std::vector<std::weak_ptr<JackSlot>> slots_;
  bool closer_started_ = false;
  sem_t wake_{};
  std::atomic<uint64_t> servers_gone_{0};
  std::atomic<int64_t> gone_at_{std::numeric_limits<int64_t>::min() / 2};  // CLOCK_MONOTONIC, ns
};

// Kept for the life of the process, with its thread and client.
JackLister& jack_lister() {
  static auto* lister = new JackLister;
  return *lister;
}

// A system client of ours. A JACK client is closed by its owner, or by the
// lister when its server goes away; use it while holding it (`hold`).
template <class Client>
class SystemClient {
  struct Slot final : JackSlot {
    using JackSlot::JackSlot;
    std::mutex mutex;
    std::unique_ptr<Client> client;
    void close() override {
      std::lock_guard<std::mutex> g(mutex);
      if (client && jack && jack_lister().gone(server)) jack_lister().settle();
      client.reset();
    }
  };

 public:
  // The client, locked against closing; null once it was closed.
  struct Held {
    std::unique_lock<std::mutex> lock;
    Client* client;
    Client* operator->() const { return client; }
    explicit operator bool() const { return client != nullptr; }
  };

  SystemClient() = default;
  // `server`: what the lister's before_open answered before a JACK client
  // was made.
  SystemClient(std::unique_ptr<Client> client, std::optional<uint64_t> server) : slot_(std::make_shared<Slot>(server)) {
    slot_->client = std::move(client);
    if (slot_->jack) jack_lister().add(slot_);
  }
  SystemClient(SystemClient&&) noexcept = default;
  SystemClient& operator=(SystemClient&&) noexcept = default;
  ~SystemClient() { reset(); }

  Held hold() const {
    if (!slot_) return {{}, nullptr};
    std::unique_lock<std::mutex> lock(slot_->mutex);
    Client* client = slot_->client.get();
    return {std::move(lock), client};
  }
  explicit operator bool() const { return slot_ != nullptr; }
  // Whether it is a JACK client whose server went away.
  bool server_gone() const { return slot_ && slot_->jack && jack_lister().gone(slot_->server); }

  // Closes the client; closing waits for the system's callback in flight.
  void reset() {
    if (slot_) slot_->close();
    slot_.reset();
  }

 private:
  std::shared_ptr<Slot> slot_;
};

// A client of the ALSA sequencer, when it opens.
template <class Client>
Result<SystemClient<Client>> alsa_client(const std::string& name) {
  if (!sequencer_opens()) return Err("no ALSA sequencer");
  try {
    return SystemClient<Client>(rtmidi_client<Client>(RtMidi::LINUX_ALSA, name), std::nullopt);
  } catch (const RtMidiError& e) { return Err(e.getMessage()); }
}

// Whether the ALSA sequencer port `source` still feeds one of our input
// clients (as JackLister::attached): a device that vanished and came back
// (often under the same address) has lost our subscription to it. A
// sequencer that cannot be opened counts as attached.
bool alsa_source_attached(std::pair<int, int> source) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return true;
  snd_seq_addr_t root{};
  root.client = static_cast<unsigned char>(source.first);
  root.port = static_cast<unsigned char>(source.second);
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_client_info_t* info = nullptr;
  bool attached = false;
  if (snd_seq_query_subscribe_malloc(&query) == 0 && snd_seq_client_info_malloc(&info) == 0) {
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    for (int i = 0; !attached; ++i) {
      snd_seq_query_subscribe_set_index(query, i);
      if (snd_seq_query_port_subscribers(seq, query) < 0) break;
      const snd_seq_addr_t* peer = snd_seq_query_subscribe_get_addr(query);
      if (snd_seq_get_any_client_info(seq, peer->client, info) == 0)
        attached = std::string_view(snd_seq_client_info_get_name(info)).starts_with("morvink-in");
    }
  }
  if (info) snd_seq_client_info_free(info);
  if (query) snd_seq_query_subscribe_free(query);
  snd_seq_close(seq);
  return attached;
}

// What an input hands its owner's callback, from a thread of its own: the
// system's thread only copies the message and wakes it.
class Delivery {
 public:
  explicit Delivery(MessageCallback callback) : callback_(std::move(callback)) { sem_init(&wake_, 0, 0); }
  ~Delivery() {
    stop();
    sem_destroy(&wake_);
  }

  Status start() {
    auto thread = NativeThread::start(kDeliveryThread, kDeliveryStack, [this] { deliver(); });
    if (!thread) return Err(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  // The system's thread: copy, wake, return.
  void arrived(const uint8_t* bytes, size_t size) {
    if (ring_.push(bytes, static_cast<uint32_t>(size))) sem_post(&wake_);
  }

  // Once nothing arrives any more: delivers what is queued and ends.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    sem_post(&wake_);
    thread_.join();
  }

 private:
  void deliver() {
    std::vector<uint8_t> bytes;
    bytes.reserve(256);
    for (;;) {
      while (sem_wait(&wake_) != 0) {}
      while (ring_.pop(bytes)) callback_(std::span<const uint8_t>(bytes.data(), bytes.size()));
      if (stopping_.load(std::memory_order_acquire)) return;
    }
  }

  MessageCallback callback_;
  MessageRing ring_;
  sem_t wake_{};
  std::atomic<bool> stopping_{false};
  NativeThread thread_;
};

// An input of the ALSA sequencer, through RtMidi.
class RtInput final : public InputConnection {
 public:
  RtInput(SystemClient<RtMidiIn> client, MessageCallback callback)
      : delivery_(std::move(callback)), client_(std::move(client)) {}

  ~RtInput() override {
    // Closing the client waits for the system's callback in flight.
    client_.reset();
    delivery_.stop();
  }

  Status open(unsigned index, const std::string& name) {
    if (auto ok = delivery_.start(); !ok) return ok;
    auto held = client_.hold();
    if (!held) return Err(kPortGone);
    held->ignoreTypes(false, false, false);
    held->setCallback(&RtInput::arrived, this);
    auto source = open_checked(*held.client, note_, index, name, kInputPort);
    if (!source) return Err(source.error());
    source_ = alsa_address(*source);
    return {};
  }

  bool attached() override { return !source_ || alsa_source_attached(*source_); }

 private:
  static void arrived(double, std::vector<unsigned char>* message, void* self) {
    if (message && !message->empty()) static_cast<RtInput*>(self)->delivery_.arrived(message->data(), message->size());
  }

  Delivery delivery_;
  ErrorNote note_;
  std::optional<std::pair<int, int>> source_;  // the sequencer port listened to
  SystemClient<RtMidiIn> client_;
};

// An input of JACK: our own client (see jack_midi.hpp).
class JackInput final : public InputConnection {
 public:
  explicit JackInput(MessageCallback callback) : delivery_(std::move(callback)) {}

  ~JackInput() override {
    client_.reset();
    delivery_.stop();
  }

  Status open(unsigned index, const std::string& name, const std::string& client_name) {
    const auto server = jack_lister().before_open();
    if (!server) return Err(kPortGone);
    const auto source = jack_lister().port_at(Direction::Input, index, name);
    if (!source) return Err(kPortGone);
    if (auto ok = delivery_.start(); !ok) return ok;
    auto reader = JackReader::open(client_name, kInputPort, &JackInput::arrived, this);
    if (!reader) return Err(reader.error());
    client_ = SystemClient<JackReader>(std::move(*reader), server);
    Status connected = Err(kPortGone);
    if (auto held = client_.hold()) connected = held->connect_from(*source);
    if (!connected) return connected;
    source_ = *source;
    return {};
  }

  bool attached() override { return jack_lister().attached(source_); }

 private:
  static void arrived(const uint8_t* bytes, size_t size, void* self) {
    static_cast<JackInput*>(self)->delivery_.arrived(bytes, size);
  }

  Delivery delivery_;
  std::string source_;  // the JACK port listened to
  SystemClient<JackReader> client_;
};

class RtOutput final : public OutputConnection {
 public:
  explicit RtOutput(SystemClient<RtMidiOut> client) : client_(std::move(client)) {
    if (auto held = client_.hold()) held->setErrorCallback(&ErrorNote::record, &note_);
  }

  Status send(std::span<const uint8_t> bytes) override {
    if (auto ok = check_outgoing(bytes); !ok) return ok;
    auto held = client_.hold();
    if (!held) return Err(kPortGone);
    note_.text.clear();
    try {
      held->sendMessage(bytes.data(), bytes.size());
    } catch (const RtMidiError& e) { return Err(e.getMessage()); }
    if (!note_.text.empty()) return Err(note_.text);
    return {};
  }

 private:
  SystemClient<RtMidiOut> client_;
  ErrorNote note_;
};

// An output of JACK: our own client (see jack_midi.hpp).
class JackOutput final : public OutputConnection {
 public:
  explicit JackOutput(SystemClient<JackWriter> client) : client_(std::move(client)) {}

  Status send(std::span<const uint8_t> bytes) override {
    if (auto ok = check_outgoing(bytes); !ok) return ok;
    if (client_.server_gone()) return Err(kPortGone);
    auto held = client_.hold();
    if (!held) return Err(kPortGone);
    if (!held->write(bytes)) return Err("midi output busy");
    return {};
  }

 private:
  SystemClient<JackWriter> client_;
};

// The port names of the ALSA sequencer when it opens (as open_input), else
// of JACK.
template <class Client>
std::vector<std::optional<std::string>> system_names(const char* client_name, Direction direction) {
  std::unique_ptr<Client> alsa;
  if (!sequencer_opens()) return jack_lister().names(direction);
  try {
    alsa = rtmidi_client<Client>(RtMidi::LINUX_ALSA, client_name);
  } catch (const RtMidiError&) { return jack_lister().names(direction); }
  return names_of(*alsa);
}

class RtPorts final : public PortLayer {
 public:
  std::vector<std::optional<std::string>> port_names(Direction direction) override {
    if (direction == Direction::Input) return system_names<RtMidiIn>("morvink-in", direction);
    return system_names<RtMidiOut>("morvink-out", direction);
  }

  Result<std::unique_ptr<InputConnection>> open_input(unsigned index, const std::string& name,
                                                      const std::string& client, MessageCallback callback) override {
    if (auto alsa = alsa_client<RtMidiIn>(client)) {
      auto in = std::make_unique<RtInput>(std::move(*alsa), std::move(callback));
      if (auto ok = in->open(index, name); !ok) return Err(ok.error());
      return std::unique_ptr<InputConnection>(std::move(in));
    }
    auto in = std::make_unique<JackInput>(std::move(callback));
    if (auto ok = in->open(index, name, client); !ok) return Err(ok.error());
    return std::unique_ptr<InputConnection>(std::move(in));
  }

  Result<std::unique_ptr<OutputConnection>> open_output(unsigned index, const std::string& name,
                                                        const std::string& client_name) override {
    if (auto alsa = alsa_client<RtMidiOut>(client_name)) {
      SystemClient<RtMidiOut> client = std::move(*alsa);
      ErrorNote note;
      Result<std::string> opened = Err(kPortGone);
      if (auto held = client.hold()) opened = open_checked(*held.client, note, index, name, kOutputPort);
      if (!opened) return Err(opened.error());
      return std::unique_ptr<OutputConnection>(std::make_unique<RtOutput>(std::move(client)));
    }
    // JACK: our own client.
    const auto server = jack_lister().before_open();
    if (!server) return Err(kPortGone);
    const auto sink = jack_lister().port_at(Direction::Output, index, name);
    if (!sink) return Err(kPortGone);
    auto writer = JackWriter::open(client_name, kOutputPort);
    if (!writer) return Err(writer.error());
    SystemClient<JackWriter> client(std::move(*writer), server);
    Status connected = Err(kPortGone);
    if (auto held = client.hold()) connected = held->connect(*sink);
    if (!connected) return Err(connected.error());
    // Sends go out only once the connection carries them.
    if (!jack_lister().await_output(*sink, kConnectionWait)) return Err(kPortGone);
    return std::unique_ptr<OutputConnection>(std::make_unique<JackOutput>(std::move(client)));
  }
};

}  // namespace

PortLayer& system_ports() {
  route_alsa_log();
  route_jack_log();
  static RtPorts ports;
  return ports;
}

}  // namespace morvink::midi_port
