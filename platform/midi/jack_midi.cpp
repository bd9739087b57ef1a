#include "platform/midi/jack_midi.hpp"

#include <jack/midiport.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>

#include "platform/core/threads.hpp"

namespace morvink::midi_port {

Status JackMidiClient::start(const std::string& client, const std::string& port, unsigned long flags,
                             JackProcessCallback process) {
  client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
  if (!client_) return Err("no JACK server");
  port_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  if (!port_) return Err("cannot make the JACK port " + port);
  if (jack_set_process_callback(client_, process, this) != 0 || jack_activate(client_) != 0)
    return Err("cannot start the JACK client " + client);
  // The process thread runs from the activation on. A server without
  // realtime scheduling leaves it a normal thread; a system that refuses
  // ours leaves it so too (nothing else to do).
  if (!jack_is_realtime(client_)) (void)set_thread_realtime(jack_client_thread_id(client_));
  return {};
}

JackMidiClient::~JackMidiClient() { stop(); }

void JackMidiClient::stop() {
  if (!client_) return;
  // Deactivating waits for the callback in flight; closing frees the port.
  jack_deactivate(client_);
  jack_client_close(client_);
  client_ = nullptr;
}

std::string JackMidiClient::port_name() const { return jack_port_name(port_); }

bool JackMidiClient::realtime() const {
  int policy = SCHED_OTHER;
  sched_param p{};
  if (pthread_getschedparam(jack_client_thread_id(client_), &policy, &p) != 0) return false;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

// ---- writer ----

Result<std::unique_ptr<JackWriter>> JackWriter::open(const std::string& client, const std::string& port) {
  auto writer = std::unique_ptr<JackWriter>(new JackWriter());
  if (auto ok = writer->start(client, port, JackPortIsOutput, &JackWriter::process); !ok) return Err(ok.error());
  return writer;
}

Status JackWriter::connect(const std::string& sink) {
  const int e = jack_connect(client_, jack_port_name(port_), sink.c_str());
  if (e != 0 && e != EEXIST) return Err("cannot connect to " + sink);
  return {};
}

bool JackWriter::write(std::span<const uint8_t> bytes) {
  return queue_->push(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The server's thread: moves what is queued into this cycle's buffer; what
// does not fit waits for the next cycle.
int JackWriter::process(jack_nframes_t frames, void* self) {
  auto* writer = static_cast<JackWriter*>(static_cast<JackMidiClient*>(self));
  void* buffer = jack_port_get_buffer(writer->port_, frames);
  jack_midi_clear_buffer(buffer);
  while (writer->queue_->pop_to([&](uint32_t size) { return jack_midi_event_reserve(buffer, 0, size); })) {}
  return 0;
}

// ---- reader ----

Result<std::unique_ptr<JackReader>> JackReader::open(const std::string& client, const std::string& port,
                                                     OnEvent on_event, void* user) {
  auto reader = std::unique_ptr<JackReader>(new JackReader());
  reader->on_event_ = on_event;
  reader->user_ = user;
  if (auto ok = reader->start(client, port, JackPortIsInput, &JackReader::process); !ok) return Err(ok.error());
  return reader;
}

Status JackReader::connect_from(const std::string& source) {
  const int e = jack_connect(client_, source.c_str(), jack_port_name(port_));
  if (e != 0 && e != EEXIST) return Err("cannot connect to " + source);
  return {};
}

// The server's thread: this cycle's events, in order.
int JackReader::process(jack_nframes_t frames, void* self) {
  auto* reader = static_cast<JackReader*>(static_cast<JackMidiClient*>(self));
  void* buffer = jack_port_get_buffer(reader->port_, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0)
      reader->on_event_(event.buffer, event.size, reader->user_);
  }
  return 0;
}

}  // namespace morvink::midi_port
