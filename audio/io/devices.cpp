// The output device list: the default host's devices on every call, the
// other hosts' once per process.
#include <cctype>

#include "audio/io/output.hpp"
#include "platform/core/sync.hpp"

namespace morvink::audio {

namespace {

// Holds the other hosts' devices, shared by list_output_devices, which fills it, and
// forget_other_host_devices, which empties it. An unset optional means not read yet; an empty
// vector is a finished read that found nothing and is not repeated.
Guarded<std::optional<std::vector<OutputDevice>>>& other_hosts_list() {
  static Guarded<std::optional<std::vector<OutputDevice>>> g;
  return g;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A host that fails to open or list, or a device without an id, is skipped, so the result, and the
// list kept from it, may be partial.
std::vector<OutputDevice> read_other_hosts(dev::HostSet& set) {
  std::vector<OutputDevice> out;
  for (const auto& name : set.other_hosts()) {
    auto host = set.open_host(name);
    if (!host) continue;
    auto list = (*host)->devices();
    if (!list) continue;
    for (auto& d : *list) {
      if (!d->can_output()) continue;
      auto id = d->id();
      if (!id) continue;
      OutputDevice e;
      e.id = id->text();
      auto n = d->name();
      // Only the host part is upper-cased: host "Abc" with device "Out 1" gives "ABC: Out 1".
      e.name = upper((*host)->name()) + ": " + (n ? *n : id->device);
      // Unlike in the default host's list, a device without a default config stays listed.
      if (auto c = d->default_output_config(); c.ok()) {
        e.channels = c->channels;
        e.sample_rate = c->sample_rate;
      }
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace

json::Value OutputDevice::to_json() const {
  return json::Value::object({{"id", id},
                              {"name", name},
                              {"is_default", is_default},
                              {"channels", static_cast<unsigned>(channels)},
                              {"sample_rate", sample_rate}});
}

Result<std::vector<OutputDevice>> list_output_devices() {
  auto set = dev::hosts();
  auto host = set->default_host();
  std::optional<dev::DeviceId> default_id;
  if (auto d = host->default_output_device())
    if (auto id = d->id(); id.ok()) default_id = *id;

  auto list = host->devices();
  // Only this failure ends the call with an error; later ones just drop entries.
  if (!list) return Err(list.error());
  std::vector<OutputDevice> out;
  for (auto& d : *list) {
    if (!d->can_output()) continue;
    auto id = d->id();
    if (!id) continue;
    auto cfg = d->default_output_config();
    if (!cfg) continue;
    OutputDevice e;
    e.id = id->text();
    e.is_default = default_id && *default_id == *id;
    auto n = d->name();
    e.name = n ? *n : e.id;
    e.channels = cfg->channels;
    e.sample_rate = cfg->sample_rate;
    out.push_back(std::move(e));
  }

  // The lock is held during the read, so concurrent callers wait instead of reading twice. If
  // locking fails, the default host's devices are still returned.
  if (auto g = other_hosts_list().lock(); g.ok()) {
    if (!g->get()) g->get() = read_other_hosts(*set);
    out.insert(out.end(), g->get()->begin(), g->get()->end());
  }
  return out;
}

void forget_other_host_devices() {
  // The next list_output_devices call reads those hosts again.
  if (auto g = other_hosts_list().lock(); g.ok()) g->get().reset();
}

}  // namespace morvink::audio
