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
//
// With the arguments `device NAME` it is instead one device of two
// directions: a JACK client NAME with an output port "out", which plays a
// note-on 90 0B 40 every half second (at 48 kHz; nothing else, so the first
// message a listener gets is always that), and an input port "in", each
// message on which it writes as
// "got XX XX ..." (flushed). It runs until it is terminated.
//
// With `device NAME commands` the device plays nothing by itself: each line
// of standard input, a message in hex ("B0 00 30"), goes out in the next
// cycle (in the order read), and both directions carry the wall-clock time
// in µs of the cycle that wrote or read the message:
//   sent US XX XX ...       a message written on "out"
//   got US XX XX ...        a message read on "in"
//   xrun US                 the server reported a cycle that some client
//                           did not finish in time (when it was told)
// It ends at the end of input or when terminated.
//
// With `device NAME commands tap` a second client NAME-tap reads beside
// the device's readers: its input "notes" is connected to "out", its input
// "lamps" to every MIDI output of the clients "morvink-out…", so that a
// message one reader missed can be told from one that was never written:
//   tap-sent US XX XX ...   a message the tap read from "out"
//   tap-got US XX XX ...    a message the tap read from a "morvink-out…" port
// and the count of the events the writers of the ports it reads could not
// put into a cycle's buffer, whenever it grows:
//   dropped N
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/testing/jack_controller.hpp"

using morvink::midi_port::testing::JackController;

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

namespace device {

constexpr jack_nframes_t kPeriod = 24000;

jack_port_t* out_port = nullptr;
jack_port_t* in_port = nullptr;
// Records: a length byte, the wall-clock µs, then the bytes.
jack_ringbuffer_t* received = nullptr;
jack_ringbuffer_t* to_send = nullptr;  // commands mode: messages read from standard input
jack_ringbuffer_t* sent = nullptr;     // commands mode: what went out
bool commands = false;
jack_nframes_t clock = 0;
std::atomic<bool> stop{false};
// Commands mode: the server's xrun notifications, stamped when they came.
jack_ringbuffer_t* xruns = nullptr;
// The tap's ports and what they read (records as above).
jack_port_t* tap_notes = nullptr;
jack_port_t* tap_lamps = nullptr;
jack_ringbuffer_t* tapped_notes = nullptr;
jack_ringbuffer_t* tapped_lamps = nullptr;
std::atomic<uint64_t> dropped{0};  // the writers' lost events, as the readers see them

int64_t wall_us() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void put(jack_ringbuffer_t* ring, int64_t at, const unsigned char* bytes, size_t size) {
  if (size == 0 || size > 255 || jack_ringbuffer_write_space(ring) < size + 1 + sizeof at) return;
  char record[1 + sizeof at + 255];
  record[0] = static_cast<char>(size);
  std::memcpy(record + 1, &at, sizeof at);
  std::memcpy(record + 1 + sizeof at, bytes, size);
  jack_ringbuffer_write(ring, record, size + 1 + sizeof at);
}

// One record of `ring`, or false when none is complete.
bool take(jack_ringbuffer_t* ring, int64_t& at, std::vector<unsigned char>& bytes) {
  unsigned char size = 0;
  if (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), 1) != 1 ||
      jack_ringbuffer_read_space(ring) < size + 1u + sizeof at)
    return false;
  std::vector<char> record(size + 1u + sizeof at);
  jack_ringbuffer_read(ring, record.data(), record.size());
  std::memcpy(&at, record.data() + 1, sizeof at);
  bytes.assign(record.begin() + 1 + sizeof at, record.end());
  return true;
}

// An input port's events of this cycle onto `ring`, stamped `at`; the
// writers' lost events counted.
void read_port(jack_port_t* port, jack_nframes_t frames, int64_t at, jack_ringbuffer_t* ring) {
  void* buffer = jack_port_get_buffer(port, frames);
  if (const uint32_t lost = jack_midi_get_lost_event_count(buffer)) dropped.fetch_add(lost);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t e = 0; e < count; ++e) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, e) == 0) put(ring, at, event.buffer, event.size);
  }
}

int process(jack_nframes_t frames, void*) {
  const int64_t now = wall_us();
  void* out = jack_port_get_buffer(out_port, frames);
  jack_midi_clear_buffer(out);
  if (commands) {
    unsigned char size = 0;
    char record[1 + sizeof(int64_t) + 255];
    while (jack_ringbuffer_peek(to_send, reinterpret_cast<char*>(&size), 1) == 1 &&
           jack_ringbuffer_read_space(to_send) >= size + 1u + sizeof(int64_t)) {
      jack_ringbuffer_read(to_send, record, size + 1u + sizeof(int64_t));
      const auto* bytes = reinterpret_cast<unsigned char*>(record + 1 + sizeof(int64_t));
      if (jack_midi_event_write(out, 0, bytes, size) == 0) put(sent, now, bytes, size);
    }
  } else {
    for (jack_nframes_t i = 0; i < frames; ++i) {
      if ((clock + i) % kPeriod == 0) {
        const unsigned char note[3] = {0x90, 0x0B, 0x40};
        jack_midi_event_write(out, i, note, sizeof note);
      }
    }
  }
  clock += frames;
  read_port(in_port, frames, now, received);
  return 0;
}

int process_tap(jack_nframes_t frames, void*) {
  const int64_t now = wall_us();
  read_port(tap_notes, frames, now, tapped_notes);
  read_port(tap_lamps, frames, now, tapped_lamps);
  return 0;
}

// The tap's connections: "out", and the outputs of "morvink-out…" as they
// come.
void connect_tap(jack_client_t* tap, const std::string& out) {
  if (!jack_port_connected_to(tap_notes, out.c_str())) jack_connect(tap, out.c_str(), jack_port_name(tap_notes));
  if (const char** ports = jack_get_ports(tap, "^morvink-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
    for (const char** p = ports; *p; ++p)
      if (!jack_port_connected_to(tap_lamps, *p)) jack_connect(tap, *p, jack_port_name(tap_lamps));
    jack_free(ports);
  }
}

// The tap's client, or null when it cannot be made.
jack_client_t* open_tap(const std::string& name) {
  jack_client_t* tap =
      jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), nullptr);
  if (!tap) return nullptr;
  tapped_notes = jack_ringbuffer_create(1 << 16);
  tapped_lamps = jack_ringbuffer_create(1 << 16);
  tap_notes = jack_port_register(tap, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  tap_lamps = jack_port_register(tap, "lamps", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!tap_notes || !tap_lamps || jack_set_process_callback(tap, process_tap, nullptr) != 0 ||
      jack_activate(tap) != 0) {
    jack_client_close(tap);
    return nullptr;
  }
  return tap;
}

// JACK's notification thread.
int on_xrun(void*) {
  const int64_t at = wall_us();
  if (jack_ringbuffer_write_space(xruns) >= sizeof at)
    jack_ringbuffer_write(xruns, reinterpret_cast<const char*>(&at), sizeof at);
  return 0;
}

// "sent"/"got", the time when stamped, and the bytes in hex.
std::string line_of(const char* what, int64_t at, const std::vector<unsigned char>& bytes) {
  std::string line = what;
  if (commands) line += " " + std::to_string(at);
  char hex[4];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  return line;
}

// Commands mode: standard input's messages onto the send ring, until its end.
void read_commands() {
  for (std::string line; !stop && std::getline(std::cin, line);) {
    std::vector<unsigned char> bytes;
    for (size_t at = 0; at < line.size();) {
      size_t used = 0;
      unsigned long v = 0;
      try {
        v = std::stoul(line.substr(at), &used, 16);
      } catch (const std::exception&) { break; }
      bytes.push_back(static_cast<unsigned char>(v));
      at += used;
    }
    while (!stop && jack_ringbuffer_write_space(to_send) < bytes.size() + 1 + sizeof(int64_t))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    put(to_send, 0, bytes.data(), bytes.size());
  }
  stop = true;
}

int run(const char* name, bool with_commands, bool with_tap) {
  commands = with_commands;
  std::signal(SIGTERM, [](int) { stop = true; });
  std::signal(SIGINT, [](int) { stop = true; });
  // The name may still be held a moment by a device just terminated.
  jack_client_t* client = nullptr;
  for (int i = 0; i < 100 && !client; ++i) {
    client = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), nullptr);
    if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!client) {
    std::fprintf(stderr, "midi peer: cannot open the JACK client %s\n", name);
    return 1;
  }
  received = jack_ringbuffer_create(1 << 16);
  to_send = jack_ringbuffer_create(1 << 16);
  sent = jack_ringbuffer_create(1 << 16);
  xruns = jack_ringbuffer_create(1 << 16);
  if (commands) jack_set_xrun_callback(client, on_xrun, nullptr);
  out_port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  in_port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!out_port || !in_port || jack_set_process_callback(client, process, nullptr) != 0 || jack_activate(client) != 0) {
    std::fprintf(stderr, "midi peer: cannot make the device's ports\n");
    return 1;
  }
  jack_client_t* tap = with_tap ? open_tap(std::string(name) + "-tap") : nullptr;
  if (with_tap && !tap) {
    std::fprintf(stderr, "midi peer: cannot make the tap\n");
    return 1;
  }
  say("ready");
  std::thread reader;
  if (commands) reader = std::thread(read_commands);
  int64_t at = 0;
  std::vector<unsigned char> bytes;
  unsigned rounds = 0;
  uint64_t reported = 0;
  for (bool last = false; !last;) {
    last = stop;
    while (take(sent, at, bytes)) say(line_of("sent", at, bytes));
    while (take(received, at, bytes)) say(line_of("got", at, bytes));
    while (jack_ringbuffer_read(xruns, reinterpret_cast<char*>(&at), sizeof at) == sizeof at)
      say("xrun " + std::to_string(at));
    if (tap) {
      if (const uint64_t n = dropped.load(); n != reported) say("dropped " + std::to_string(reported = n));
      if (++rounds % 50 == 0) connect_tap(tap, jack_port_name(out_port));
      while (take(tapped_notes, at, bytes)) say(line_of("tap-sent", at, bytes));
      while (take(tapped_lamps, at, bytes)) say(line_of("tap-got", at, bytes));
    }
    if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(commands ? 1 : 10));
  }
  if (tap) jack_client_close(tap);
  jack_client_close(client);
  // The reader may still wait for a line that never comes: it ends with the process.
  if (reader.joinable()) reader.detach();
  jack_ringbuffer_free(received);
  return 0;
}

}  // namespace device

}  // namespace

int main(int argc, char** argv) {
  const bool commands = argc >= 4 && std::string(argv[3]) == "commands";
  const bool tap = argc == 5 && commands && std::string(argv[4]) == "tap";
  if ((argc == 3 || (argc == 4 && commands) || tap) && std::string(argv[1]) == "device")
    return device::run(argv[2], commands, tap);
  try {
    jack_client_t* watcher = jack_client_open("e2e-watch", JackNoStartServer, nullptr);
    if (!watcher) throw std::runtime_error("no JACK server");
    jack_set_port_registration_callback(watcher, on_registration, watcher);
    if (jack_activate(watcher) != 0) throw std::runtime_error("cannot activate the watcher");

    JackController controller("e2e-peer");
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
