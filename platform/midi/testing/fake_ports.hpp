// A scripted port layer for what a real MIDI system cannot be made to show:
// two ports of one name, a port whose name cannot be read or that vanishes,
// a port that refuses a second open, failing sends, open counts. Messages
// are delivered by the test itself (deliver), on the test's thread, to every
// open input connection of that port. [any], one lock inside; callbacks run
// outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi/ports.hpp"

namespace morvink::midi_port::testing {

class FakePorts final : public PortLayer {
 public:
  FakePorts();
  ~FakePorts() override;

  struct Port {
    std::optional<std::string> name;  // none: the name cannot be read
    bool single_open = false;         // refuses a second open connection
    bool fail_sends = false;
    int opens = 0;  // successful opens so far
    int open_now = 0;
    std::vector<std::vector<uint8_t>> sent;
    uint64_t uid = 0;
  };

  // Adds a port; answers its place.
  size_t add(Direction direction, std::optional<std::string> name);
  // Removes the port at `index` (later ports move up one place); its open
  // connections stay but receive nothing more and are no longer attached,
  // also once a port of that name is added again.
  void vanish(Direction direction, size_t index);
  void set_single_open(Direction direction, size_t index, bool on);
  void set_fail_sends(size_t output, bool on);
  Port port(Direction direction, size_t index);

  // Hands `bytes` to every open input connection of input `index`.
  void deliver(size_t index, const std::vector<uint8_t>& bytes);

  std::vector<std::optional<std::string>> port_names(Direction direction) override;
  Result<std::unique_ptr<InputConnection>> open_input(unsigned index, const std::string& name,
                                                      const std::string& client, MessageCallback callback) override;
  Result<std::unique_ptr<OutputConnection>> open_output(unsigned index, const std::string& name,
                                                        const std::string& client) override;

 private:
  class Input;
  class Output;
  struct Shared;
  std::vector<Port>& ports(Direction d);

  std::shared_ptr<Shared> shared_;
};

}  // namespace morvink::midi_port::testing
