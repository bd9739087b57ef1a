/*
 * Keeps fake input and output ports in memory, behind one mutex-guarded state that each connection
 * also holds, so a connection can outlive the FakePorts that opened it. Tests address ports by
 * their place in a list, while connections remember the port's uid, since places shift when a port
 * is removed. Opening checks place and name, counts the open and, for an input, registers a
 * callback. Sends, deliveries and closing then match on the uid, and a uid that is no longer found
 * means the port is gone.
 */
#include "platform/midi/testing/fake_ports.hpp"

#include <algorithm>
#include <utility>

namespace morvink::midi_port::testing {

struct FakePorts::Shared {
  std::mutex mutex;
  std::vector<Port> inputs;
  std::vector<Port> outputs;
  // One counter serves both directions and never goes back, so a uid names at most one port, and a
  // port added again under an old name gets a new one.
  uint64_t next_uid = 1;
  struct Listener {
    uint64_t connection;
    uint64_t port;
    // Shared so that deliver can copy it under the lock and still call it after the connection has
    // closed.
    std::shared_ptr<MessageCallback> callback;
  };
  std::vector<Listener> listeners;
  uint64_t next_connection = 1;

  // The caller must hold the mutex, and the pointer is good only until the lists change, as adding
  // or erasing a port can move the others.
  Port* find(uint64_t uid) {
    for (auto* list : {&inputs, &outputs})
      for (auto& p : *list)
        if (p.uid == uid) return &p;
    return nullptr;
  }
};

class FakePorts::Input final : public InputConnection {
 public:
  Input(std::shared_ptr<Shared> shared, uint64_t id, uint64_t port)
      : shared_(std::move(shared)), id_(id), port_(port) {}
  ~Input() override {
    std::lock_guard<std::mutex> g(shared_->mutex);
    std::erase_if(shared_->listeners, [&](const auto& l) { return l.connection == id_; });
    // A port that has vanished took its count with it, so there is nothing left to lower.
    if (Port* p = shared_->find(port_)) --p->open_now;
  }
  bool attached() override {
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->find(port_) != nullptr;
  }

 private:
  std::shared_ptr<Shared> shared_;
  uint64_t id_;
  uint64_t port_;
};

class FakePorts::Output final : public OutputConnection {
 public:
  Output(std::shared_ptr<Shared> shared, uint64_t port) : shared_(std::move(shared)), port_(port) {}
  ~Output() override {
    std::lock_guard<std::mutex> g(shared_->mutex);
    if (Port* p = shared_->find(port_)) --p->open_now;
  }
  Status send(std::span<const uint8_t> bytes) override {
    // Bytes that fail this check return its error before the port is looked up, so they are never
    // recorded in `sent`, whatever state the port is in.
    if (auto ok = check_outgoing(bytes); !ok) return ok;
    std::lock_guard<std::mutex> g(shared_->mutex);
    Port* p = shared_->find(port_);
    if (!p) return Err(kPortGone);
    if (p->fail_sends) return Err("fake send failure");
    p->sent.emplace_back(bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
  uint64_t port_;
};

FakePorts::FakePorts() : shared_(std::make_shared<Shared>()) {}
FakePorts::~FakePorts() = default;

// Takes no lock itself: callers hold the mutex already, and it is not recursive.
std::vector<FakePorts::Port>& FakePorts::ports(Direction d) {
  return d == Direction::Input ? shared_->inputs : shared_->outputs;
}

size_t FakePorts::add(Direction direction, std::optional<std::string> name) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  Port p;
  p.name = std::move(name);
  p.uid = shared_->next_uid++;
  ports(direction).push_back(std::move(p));
  return ports(direction).size() - 1;
}

void FakePorts::vanish(Direction direction, size_t index) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  auto& list = ports(direction);
  // The index must name an existing port. With uids 1 and 2 in the list, removing place 0 moves
  // uid 2 to place 0, and its connections still find it.
  list.erase(list.begin() + static_cast<ptrdiff_t>(index));
}

void FakePorts::set_single_open(Direction direction, size_t index, bool on) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  ports(direction)[index].single_open = on;
}

void FakePorts::set_fail_sends(size_t output, bool on) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  shared_->outputs[output].fail_sends = on;
}

FakePorts::Port FakePorts::port(Direction direction, size_t index) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  return ports(direction)[index];
}

void FakePorts::deliver(size_t index, const std::vector<uint8_t>& bytes) {
  // The callbacks are gathered under the lock and called without it, so a callback may itself
  // open, close or send on these ports without deadlock.
  std::vector<std::shared_ptr<MessageCallback>> targets;
  {
    std::lock_guard<std::mutex> g(shared_->mutex);
    const uint64_t uid = shared_->inputs[index].uid;
    for (const auto& l : shared_->listeners)
      if (l.port == uid) targets.push_back(l.callback);
  }
  for (const auto& cb : targets) (*cb)(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

std::vector<std::optional<std::string>> FakePorts::port_names(Direction direction) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  std::vector<std::optional<std::string>> out;
  for (const auto& p : ports(direction)) out.push_back(p.name);
  return out;
}

namespace {

template <class P>
Status check_open(std::vector<P>& list, unsigned index, const std::string& name) {
  // A port without a name never equals a string, so it cannot be opened. A place that has since
  // passed to a port of another name is refused too.
  if (index >= list.size() || list[index].name != name) return Err(kPortGone);
  if (list[index].single_open && list[index].open_now > 0) return Err("fake port is already open");
  return {};
}

}  // namespace

Result<std::unique_ptr<InputConnection>> FakePorts::open_input(unsigned index, const std::string& name,
                                                               const std::string&, MessageCallback callback) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  if (auto ok = check_open(shared_->inputs, index, name); !ok) return Err(ok.error());
  Port& p = shared_->inputs[index];
  ++p.opens;
  ++p.open_now;
  // The id tells apart two connections to the same port, so closing one removes only its own
  // listener.
  const uint64_t id = shared_->next_connection++;
  shared_->listeners.push_back({id, p.uid, std::make_shared<MessageCallback>(std::move(callback))});
  return std::unique_ptr<InputConnection>(std::make_unique<Input>(shared_, id, p.uid));
}

Result<std::unique_ptr<OutputConnection>> FakePorts::open_output(unsigned index, const std::string& name,
                                                                 const std::string&) {
  std::lock_guard<std::mutex> g(shared_->mutex);
  if (auto ok = check_open(shared_->outputs, index, name); !ok) return Err(ok.error());
  Port& p = shared_->outputs[index];
  ++p.opens;
  ++p.open_now;
  return std::unique_ptr<OutputConnection>(std::make_unique<Output>(shared_, p.uid));
}

}  // namespace morvink::midi_port::testing
