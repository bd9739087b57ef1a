// The system port layer over RtMidi 5.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/threads.hpp"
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

// Single-producer, single-consumer ring of length-prefixed messages. The
// producer (the system's callback) never blocks and never allocates; a
// message that does not fit is dropped.
class MessageRing {
 public:
  // 64 KiB: far more than a burst of short messages or a large dump.
  static constexpr size_t kCapacity = size_t{1} << 16;

  bool push(const uint8_t* bytes, uint32_t size) {
    const size_t need = sizeof(size) + size;
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    if (kCapacity - (head - tail) < need) return false;
    copy_in(head, reinterpret_cast<const uint8_t*>(&size), sizeof(size));
    copy_in(head + sizeof(size), bytes, size);
    head_.store(head + need, std::memory_order_release);
    return true;
  }

  // The oldest message into `out` (reused); false when the ring is empty.
  bool pop(std::vector<uint8_t>& out) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (head == tail) return false;
    uint32_t size = 0;
    copy_out(tail, reinterpret_cast<uint8_t*>(&size), sizeof(size));
    out.resize(size);
    copy_out(tail + sizeof(size), out.data(), size);
    tail_.store(tail + sizeof(size) + size, std::memory_order_release);
    return true;
  }

 private:
  void copy_in(size_t at, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i) buffer_[(at + i) & (kCapacity - 1)] = from[i];
  }
  void copy_out(size_t at, uint8_t* to, size_t n) const {
    for (size_t i = 0; i < n; ++i) to[i] = buffer_[(at + i) & (kCapacity - 1)];
  }

  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique<uint8_t[]>(kCapacity);
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

// RtMidi reports through a callback once one is set; warnings (a port name
// that cannot be read, say) are not failures.
struct ErrorNote {
  std::string text;
  static void record(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    auto* note = static_cast<ErrorNote*>(self);
    if (note->text.empty()) note->text = text;
  }
};

// A client of the ALSA sequencer when it opens, else of JACK.
template <class Client>
Result<std::unique_ptr<Client>> make_client(const std::string& name) {
  std::string last;
  for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
    try {
      return std::make_unique<Client>(api, name);
    } catch (const RtMidiError& e) { last = e.getMessage(); }
  }
  return Err(last.empty() ? std::string("no MIDI system") : last);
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
  ErrorNote note;
  client.setErrorCallback(&ErrorNote::record, &note);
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

// One JACK client for listing ports and their connections, opened on first
// use and kept: it is never activated and has no ports, so the server's
// graph never changes for it, whereas opening a client costs the server a
// round of work (tens of milliseconds on a busy machine) and the interface
// lists the ports every two seconds from the main thread. When the server
// goes away (its shutdown callback) the client is let go and the next use
// opens one afresh.
//
// It also tells the connections whether their server went away: once one
// has, the JACK library frees every client of it at the process's next
// client open, so a connection's client must then be let go, never closed.
class JackLister {
 public:
  // The server in use now (it is reached): a count of the servers that
  // went away before it.
  uint64_t server() {
    std::lock_guard<std::mutex> g(mutex_);
    reach();
    return servers_gone_.load(std::memory_order_acquire);
  }

  // Whether the server counted `server` went away.
  bool gone(uint64_t server) const { return servers_gone_.load(std::memory_order_acquire) != server; }

  // The device names of the MIDI ports of one direction in the server's
  // order (the order RtMidi numbers them in); none without a server.
  std::vector<std::optional<std::string>> names(Direction direction) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::optional<std::string>> out;
    if (!reach()) return out;
    const unsigned long flags = direction == Direction::Input ? JackPortIsOutput : JackPortIsInput;
    if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
      for (const char** p = ports; *p; ++p) {
        std::string name = **p ? jack_device_name(*p) : std::string();
        out.push_back(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)));
      }
      jack_free(ports);
    }
    return out;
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
    // A client whose server went away is only forgotten: the JACK
    // library frees such clients itself at the process's next open, so
    // closing it here could close one already freed.
    if (gone_.load(std::memory_order_acquire)) client_ = nullptr;
    if (!client_) {
      gone_.store(false, std::memory_order_relaxed);
      client_ = jack_client_open("morvink-probe", JackNoStartServer, nullptr);
      if (client_) jack_on_shutdown(client_, &JackLister::shut_down, this);
    }
    return client_ != nullptr;
  }

  // JACK's notification thread.
  static void shut_down(void* self) {
    auto* lister = static_cast<JackLister*>(self);
    lister->servers_gone_.fetch_add(1, std::memory_order_acq_rel);
    lister->gone_.store(true, std::memory_order_release);
  }

  std::mutex mutex_;
  jack_client_t* client_ = nullptr;
  std::atomic<bool> gone_{false};
  std::atomic<uint64_t> servers_gone_{0};
};

// Kept for the life of the process: its client goes with it.
JackLister& jack_lister() {
  static auto* lister = new JackLister;
  return *lister;
}

// A system client that is closed on destruction unless it is a JACK client
// whose server went away (see JackLister): such a one is let go and kept,
// unreleased, for the life of the process.
template <class Client>
class SystemClient {
 public:
  SystemClient() = default;
  explicit SystemClient(std::unique_ptr<Client> client) : client_(std::move(client)) {
    if (client_ && client_->getCurrentApi() == RtMidi::UNIX_JACK) server_ = jack_lister().server();
  }
  SystemClient(SystemClient&&) = default;
  SystemClient& operator=(SystemClient&& other) noexcept {
    if (this != &other) {
      reset();
      client_ = std::move(other.client_);
      server_ = other.server_;
    }
    return *this;
  }
  ~SystemClient() { reset(); }

  Client* operator->() const { return client_.get(); }
  Client& operator*() const { return *client_; }
  explicit operator bool() const { return client_ != nullptr; }
  // Whether it is a JACK client whose server went away.
  bool server_gone() const { return server_ && jack_lister().gone(*server_); }

  // Closes the client (it waits for the system's callback in flight), or
  // lets it go.
  void reset() {
    if (client_ && server_gone()) {
      static auto* kept = new std::vector<std::unique_ptr<Client>>;
      static std::mutex mutex;
      std::lock_guard<std::mutex> g(mutex);
      kept->push_back(std::move(client_));
    }
    client_.reset();
  }

 private:
  std::unique_ptr<Client> client_;
  std::optional<uint64_t> server_;  // a JACK client's server (JackLister::server)
};

// The same for an ALSA sequencer port: a device that vanished and came back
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

class RtInput final : public InputConnection {
 public:
  explicit RtInput(MessageCallback callback) : callback_(std::move(callback)) { sem_init(&wake_, 0, 0); }

  ~RtInput() override {
    // Closing the client waits for the system's callback in flight; then
    // the delivery thread drains what is queued and ends.
    client_.reset();
    stopping_.store(true, std::memory_order_release);
    sem_post(&wake_);
    if (thread_.joinable()) thread_.join();
    sem_destroy(&wake_);
  }

  Status open(unsigned index, const std::string& name, const std::string& client_name) {
    auto client = make_client<RtMidiIn>(client_name);
    if (!client) return Err(client.error());
    client_ = SystemClient<RtMidiIn>(std::move(*client));
    client_->ignoreTypes(false, false, false);
    client_->setCallback(&RtInput::arrived, this);
    auto thread = NativeThread::start(kDeliveryThread, kDeliveryStack, [this] { deliver(); });
    if (!thread) return Err(thread.error());
    thread_ = std::move(*thread);
    auto source = open_checked(*client_, note_, index, name, kInputPort);
    if (!source) return Err(source.error());
    if (client_->getCurrentApi() == RtMidi::UNIX_JACK)
      jack_source_ = std::move(*source);
    else
      alsa_source_ = alsa_address(*source);
    return {};
  }

  bool attached() override {
    if (!jack_source_.empty()) return jack_lister().attached(jack_source_);
    if (alsa_source_) return alsa_source_attached(*alsa_source_);
    return true;
  }

 private:
  // The system's thread: copy, wake, return.
  static void arrived(double, std::vector<unsigned char>* message, void* self) {
    auto* in = static_cast<RtInput*>(self);
    if (!message || message->empty()) return;
    if (in->ring_.push(message->data(), static_cast<uint32_t>(message->size()))) sem_post(&in->wake_);
  }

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
  ErrorNote note_;
  std::string jack_source_;                         // the JACK port listened to
  std::optional<std::pair<int, int>> alsa_source_;  // or the ALSA sequencer's
  MessageRing ring_;
  sem_t wake_{};
  std::atomic<bool> stopping_{false};
  NativeThread thread_;
  SystemClient<RtMidiIn> client_;
};

class RtOutput final : public OutputConnection {
 public:
  explicit RtOutput(SystemClient<RtMidiOut> client) : client_(std::move(client)) {
    client_->setErrorCallback(&ErrorNote::record, &note_);
  }

  Status send(std::span<const uint8_t> bytes) override {
    if (auto ok = check_outgoing(bytes); !ok) return ok;
    // RtMidi would take the message for a server that is gone.
    if (client_.server_gone()) return Err(kPortGone);
    note_.text.clear();
    try {
      client_->sendMessage(bytes.data(), bytes.size());
    } catch (const RtMidiError& e) { return Err(e.getMessage()); }
    if (!note_.text.empty()) return Err(note_.text);
    return {};
  }

 private:
  SystemClient<RtMidiOut> client_;
  ErrorNote note_;
};

// The port names of the ALSA sequencer when it opens (as make_client), else
// of JACK.
template <class Client>
std::vector<std::optional<std::string>> system_names(const char* client_name, Direction direction) {
  std::unique_ptr<Client> alsa;
  try {
    alsa = std::make_unique<Client>(RtMidi::LINUX_ALSA, client_name);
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
    auto in = std::make_unique<RtInput>(std::move(callback));
    if (auto ok = in->open(index, name, client); !ok) return Err(ok.error());
    return std::unique_ptr<InputConnection>(std::move(in));
  }

  Result<std::unique_ptr<OutputConnection>> open_output(unsigned index, const std::string& name,
                                                        const std::string& client_name) override {
    auto made = make_client<RtMidiOut>(client_name);
    if (!made) return Err(made.error());
    SystemClient<RtMidiOut> client(std::move(*made));
    ErrorNote note;
    auto opened = open_checked(*client, note, index, name, kOutputPort);
    if (!opened) return Err(opened.error());
    // Sends go out only once the connection carries them.
    if (client->getCurrentApi() == RtMidi::UNIX_JACK && !jack_lister().await_output(*opened, kConnectionWait))
      return Err(kPortGone);
    return std::unique_ptr<OutputConnection>(std::make_unique<RtOutput>(std::move(client)));
  }
};

}  // namespace

PortLayer& system_ports() {
  static RtPorts ports;
  return ports;
}

}  // namespace morvink::midi_port
