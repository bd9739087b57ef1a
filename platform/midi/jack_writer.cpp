/*
 * Hands MIDI from a caller's thread to JACK's process thread through queue_, the one thing both
 * sides change. write only pushes, and process drains the queue into the port's buffer each cycle.
 * open has to set everything process reads before it activates the client, and the destructor
 * stops the callback before the members go.
 */
#include "platform/midi/jack_writer.hpp"

#include <jack/midiport.h>

#include <cerrno>

namespace morvink::midi_port {

Result<std::unique_ptr<JackWriter>> JackWriter::open(const std::string& client, const std::string& port) {
  auto writer = std::unique_ptr<JackWriter>(new JackWriter());
  writer->queue_ = std::make_unique<MessageRing>();
  writer->client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
  // Returning early destroys writer: without a client the destructor does nothing, after a later
  // failure it closes the client.
  if (!writer->client_) return Err("no JACK server");
  writer->port_ = jack_port_register(writer->client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!writer->port_) return Err("cannot make the JACK port " + port);
  if (jack_set_process_callback(writer->client_, &JackWriter::process, writer.get()) != 0 ||
      jack_activate(writer->client_) != 0)
    return Err("cannot start the JACK client " + client);
  return writer;
}

JackWriter::~JackWriter() {
  if (!client_) return;
  // Deactivating waits for the callback in flight; closing frees the port.
  jack_deactivate(client_);
  jack_client_close(client_);
}

Status JackWriter::connect(const std::string& sink) {
  const int e = jack_connect(client_, jack_port_name(port_), sink.c_str());
  // EEXIST means the two ports are already connected, which counts as success.
  if (e != 0 && e != EEXIST) return Err("cannot connect to " + sink);
  return {};
}

std::string JackWriter::port_name() const { return jack_port_name(port_); }

bool JackWriter::write(std::span<const uint8_t> bytes) {
  return queue_->push(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The server's thread: moves what is queued into this cycle's buffer; what
// does not fit waits for the next cycle.
int JackWriter::process(jack_nframes_t frames, void* self) {
  auto* writer = static_cast<JackWriter*>(self);
  void* buffer = jack_port_get_buffer(writer->port_, frames);
  jack_midi_clear_buffer(buffer);
  // Every event gets frame offset 0, so queue order is kept. A null from the reserve call ends the
  // loop with that message still queued.
  while (writer->queue_->pop_to([&](uint32_t size) { return jack_midi_event_reserve(buffer, 0, size); })) {}
  return 0;
}

}  // namespace morvink::midi_port
