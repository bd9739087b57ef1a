// The end-to-end MIDI test's peer on a JACK server: a controller
// ("e2e-peer:controller", a virtual output), a receiving device
// ("e2e-peer-in:receiver", a virtual input), and a watcher of the server's
// port registrations. Reads commands from standard input, one a line:
//   press   sends 90 3C 7F from the controller
// and writes to standard output, one a line (flushed):
//   ready                  once the ports exist
//   got XX XX ...          each message the receiver gets (hex)
//   registered NAME        each new port of an output client "morvink-out…"
// Exits 0 at the end of input, 1 when a port cannot be made.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard<std::mutex> g(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void on_receive(double, std::vector<unsigned char>* message, void*) {
  std::string line = "got";
  char hex[4];
  for (unsigned char b : *message) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  say(line);
}

void on_registration(jack_port_id_t id, int registered, void* arg) {
  if (!registered) return;
  jack_port_t* port = jack_port_by_id(static_cast<jack_client_t*>(arg), id);
  const char* name = port ? jack_port_name(port) : nullptr;
  if (name && std::string(name).rfind("morvink-out", 0) == 0) say(std::string("registered ") + name);
}

}  // namespace

int main() {
  try {
    jack_client_t* watcher = jack_client_open("e2e-watch", JackNoStartServer, nullptr);
    if (!watcher) throw std::runtime_error("no JACK server");
    jack_set_port_registration_callback(watcher, on_registration, watcher);
    if (jack_activate(watcher) != 0) throw std::runtime_error("cannot activate the watcher");

    RtMidiOut controller(RtMidi::UNIX_JACK, "e2e-peer");
    controller.openVirtualPort("controller");
    RtMidiIn receiver(RtMidi::UNIX_JACK, "e2e-peer-in");
    receiver.ignoreTypes(false, false, false);
    receiver.setCallback(on_receive);
    receiver.openVirtualPort("receiver");
    say("ready");

    const std::vector<unsigned char> press = {0x90, 0x3C, 0x7F};
    for (std::string line; std::getline(std::cin, line);)
      if (line == "press") controller.sendMessage(&press);
    jack_client_close(watcher);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "midi peer: %s\n", e.what());
    return 1;
  }
  return 0;
}
