/*
 * Turns the names the system gives ports into ids, device names and sequencer addresses, and
 * checks outgoing messages. Nothing here keeps state between calls; list_ports asks the layer
 * afresh each time.
 */
#include "platform/midi/ports.hpp"

#include <charconv>
#include <string_view>
#include <unordered_map>

namespace morvink::midi_port {

namespace {

bool own_client(std::string_view name) { return name.starts_with("morvink-in") || name.starts_with("morvink-out"); }

}  // namespace

std::vector<PortEntry> list_ports(PortLayer& layer, Direction direction) {
  std::vector<PortEntry> out;
  std::unordered_map<std::string, unsigned> counts;
  const auto names = layer.port_names(direction);
  // i also counts the skipped ports, so index stays the place the layer's open calls expect.
  for (unsigned i = 0; i < names.size(); ++i) {
    const auto& name = names[i];
    if (!name || name->empty() || own_client(*name)) continue;
    // Counting starts at 1: two ports called Pad become Pad#1 and Pad#2.
    const unsigned k = ++counts[*name];
    out.push_back(PortEntry{*name + "#" + std::to_string(k), *name, i});
  }
  return out;
}

std::string jack_device_name(std::string_view full) {
  const size_t colon = full.find(':');
  if (colon == std::string_view::npos) return std::string(full);
  std::string port(full.substr(colon + 1));
  // Tried before the client name, since a bridge's client name is the same for all its devices.
  for (std::string_view mark : {" (capture)", " (playback)"}) {
    const size_t at = port.find(mark);
    if (at != std::string::npos) return port.erase(at, mark.size());
  }
  // JACK's own hardware ports pair by number.
  if (full.substr(0, colon) == "system")
    for (std::string_view mark : {"midi_capture_", "midi_playback_"})
      if (port.starts_with(mark)) return "system:midi_" + port.substr(mark.size());
  return std::string(full.substr(0, colon));
}

std::optional<std::pair<int, int>> alsa_address(std::string_view name) {
  const size_t space = name.rfind(' ');
  const size_t colon = name.rfind(':');
  // The last colon must follow the last space: in "Pad 24:0" they sit at 6 and 3.
  if (space == std::string_view::npos || colon == std::string_view::npos || colon < space) return std::nullopt;
  int client = -1, port = -1;
  const char* end = name.data() + name.size();
  const auto c = std::from_chars(name.data() + space + 1, name.data() + colon, client);
  const auto p = std::from_chars(name.data() + colon + 1, end, port);
  // Both numbers must fill their whole part, so "24x:0" is refused, as is a number too large for
  // int.
  if (c.ec != std::errc() || c.ptr != name.data() + colon || p.ec != std::errc() || p.ptr != end) return std::nullopt;
  // An address part must fit the unsigned char that sequencer addresses use.
  if (client < 0 || client > 255 || port < 0 || port > 255) return std::nullopt;
  return std::pair{client, port};
}

Status check_outgoing(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Err("midi message is empty");
  // Only length and first byte count: 90 3C 40 passes, a fourth byte fails it, and F0 passes at
  // any length.
  if (bytes.size() > 3 && bytes[0] != 0xF0)
    return Err("midi message of " + std::to_string(bytes.size()) + " bytes is not system-exclusive");
  return {};
}

}  // namespace morvink::midi_port
