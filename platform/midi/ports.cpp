#include "platform/midi/ports.hpp"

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
  for (unsigned i = 0; i < names.size(); ++i) {
    const auto& name = names[i];
    if (!name || name->empty() || own_client(*name)) continue;
    const unsigned k = ++counts[*name];
    out.push_back(PortEntry{*name + "#" + std::to_string(k), *name, i});
  }
  return out;
}

Status check_outgoing(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Err("midi message is empty");
  if (bytes.size() > 3 && bytes[0] != 0xF0)
    return Err("midi message of " + std::to_string(bytes.size()) + " bytes is not system-exclusive");
  return {};
}

}  // namespace morvink::midi_port
