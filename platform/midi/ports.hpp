// The MIDI port layer: what the controller code needs of the system's MIDI
// ports, behind one interface so tests can script it (testing/fake_ports.hpp).
//
// A port's name is its device's: under the ALSA sequencer one port serves
// both directions and so has one name; under JACK a device's capture and
// playback ports differ in their port part, so the name there is the
// client's ("DDJ-400:out" and "DDJ-400:in" are both "DDJ-400"), and for a
// bridged ALSA device, whose client is the bridge, the port part without its
// direction ("a2j:Pad [24] (capture): Pad MIDI 1" is "Pad [24]: Pad MIDI 1"),
// and for JACK's own hardware ports the port without its direction
// ("system:midi_capture_2" is "system:midi_2").
// So the output named like an input is the same device's.
//
// Ports are listed afresh for each use and named by id: the port's name, "#"
// and its occurrence number among the listed ports of that name (inputs and
// outputs counted apart), so two devices of one name can be told apart. A
// port whose name cannot be read (it vanished, or the system gives an empty
// name) is left out and takes no number; so are the ports of our own
// clients ("morvink-in…", "morvink-out…"), which JACK lists beside the
// others. Listing never fails: without a reachable MIDI system both lists
// are empty.
//
// Threads: [any]. An input connection delivers each message on a delivery
// thread of its own, in arrival order; the system's callback (JACK's process
// thread, say) only copies the bytes into a lock-free ring and wakes that
// thread, so nothing the delivery callback does can hold up the system.
// Destroying an input connection closes the port and waits for a delivery in
// flight; afterwards the callback is never called again.
//
// Failure texts: "midi port gone" (the port at the listed place now has
// another name or none; or the JACK connection to it did not take effect;
// or, for a send, the JACK server the output was opened on went away),
// "midi message is empty", "midi message of N bytes is not
// system-exclusive" (a short message has one to three bytes), and the
// system layer's own descriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::midi_port {

enum class Direction { Input, Output };

// Called on the connection's delivery thread with one message's bytes.
using MessageCallback = std::function<void(std::span<const uint8_t>)>;

// Closes on destruction (see above).
class InputConnection {
 public:
  virtual ~InputConnection() = default;
  // False once the system no longer feeds this connection from its port:
  // the port vanished, maybe to come back under the same name (a device
  // re-plugged between two listings) without the connection. [main]
  virtual bool attached() { return true; }
};

class OutputConnection {
 public:
  virtual ~OutputConnection() = default;
  // One message: bytes beginning 0xF0 as one system-exclusive message, any
  // other as a short message of one to three bytes.
  virtual Status send(std::span<const uint8_t> bytes) = 0;
};

class PortLayer {
 public:
  virtual ~PortLayer() = default;
  // The names of the ports of one direction in the system's order; none
  // where a name cannot be read.
  virtual std::vector<std::optional<std::string>> port_names(Direction direction) = 0;
  // Opens the port at `index` under the client name `client`, first checking
  // that the port there is still called `name`. Every message kind is
  // delivered (system-exclusive, timing clock, active sensing).
  virtual Result<std::unique_ptr<InputConnection>> open_input(unsigned index, const std::string& name,
                                                              const std::string& client, MessageCallback callback) = 0;
  virtual Result<std::unique_ptr<OutputConnection>> open_output(unsigned index, const std::string& name,
                                                                const std::string& client) = 0;
};

// The system's ports over RtMidi: the ALSA sequencer when it can be opened,
// else JACK. One for the process.
PortLayer& system_ports();

inline constexpr const char* kPortGone = "midi port gone";

// One listed port.
struct PortEntry {
  std::string id;  // name + "#" + occurrence
  std::string name;
  unsigned index = 0;  // the port's place in the system's order
};

// The numbered listing of one direction (rules above).
std::vector<PortEntry> list_ports(PortLayer& layer, Direction direction);

// The device name of a JACK port's full name "client:port" (rules above).
std::string jack_device_name(std::string_view full);

// The ALSA sequencer address "C:P" that ends a port's name as the system
// layer gives it ("Pad:Pad MIDI 1 24:0" is 24, 0); none when it does not.
std::optional<std::pair<int, int>> alsa_address(std::string_view name);

// The check every layer makes before sending.
Status check_outgoing(std::span<const uint8_t> bytes);

}  // namespace morvink::midi_port
