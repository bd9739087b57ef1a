// A JACK client with one MIDI output port. Messages written (from one
// thread at a time) go out at the start of the next cycle, in order.
//
// RtMidi's JACK output frees its queue before it closes its client, so its
// process callback can read freed memory while the output is destroyed;
// this one deactivates its client (which waits for the callback in
// flight) before it frees anything.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/core/result.hpp"
#include "platform/midi/message_ring.hpp"

namespace morvink::midi_port {

class JackWriter {
 public:
  // Opens and activates `client` on the server in use, with the output
  // port `port`.
  static Result<std::unique_ptr<JackWriter>> open(const std::string& client, const std::string& port);
  ~JackWriter();
  JackWriter(const JackWriter&) = delete;
  JackWriter& operator=(const JackWriter&) = delete;

  // Connects the output to the input port `sink` (a full name).
  Status connect(const std::string& sink);
  // Queues one message; false when the queue is full.
  bool write(std::span<const uint8_t> bytes);

  jack_client_t* client() const { return client_; }
  // The port's full name, "client:port".
  std::string port_name() const;

 private:
  JackWriter() = default;
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::unique_ptr<MessageRing> queue_;
};

}  // namespace morvink::midi_port
