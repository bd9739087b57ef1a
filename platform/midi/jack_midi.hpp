// Our JACK clients with one MIDI port each: a writer (messages written go
// out at the start of the next cycle, in order) and a reader (each event of
// a cycle handed to a callback on the server's thread).
//
// A reader that misses a cycle loses that cycle's events, so both run
// their process thread at our realtime priority when the server does not
// (one started without realtime scheduling): our own audio threads are
// realtime and would otherwise keep it off the processor on a busy
// machine.
//
// RtMidi's JACK output frees its queue before it closes its client, so its
// process callback can read freed memory while the output is destroyed;
// these deactivate their client (which waits for the callback in flight)
// before they free anything.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/core/result.hpp"
#include "platform/midi/message_ring.hpp"

namespace morvink::midi_port {

// The client and its one port, activated; what the two share.
class JackMidiClient {
 public:
  ~JackMidiClient();
  JackMidiClient(const JackMidiClient&) = delete;
  JackMidiClient& operator=(const JackMidiClient&) = delete;

  jack_client_t* client() const { return client_; }
  // The port's full name, "client:port".
  std::string port_name() const;
  // Whether the process thread runs with realtime scheduling.
  bool realtime() const;

 protected:
  JackMidiClient() = default;
  // Deactivates (waiting for the callback in flight) and closes the
  // client; the derived classes call it first, before their own members go.
  void stop();
  // Opens `client` on the server in use with the port `port` (JACK's port
  // flags `flags`), then activates it with `process`.
  Status start(const std::string& client, const std::string& port, unsigned long flags, JackProcessCallback process);

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

class JackWriter final : public JackMidiClient {
 public:
  // Opens and activates `client` on the server in use, with the output
  // port `port`.
  static Result<std::unique_ptr<JackWriter>> open(const std::string& client, const std::string& port);
  ~JackWriter() { stop(); }

  // Connects the output to the input port `sink` (a full name).
  Status connect(const std::string& sink);
  // Queues one message; false when the queue is full.
  bool write(std::span<const uint8_t> bytes);

 private:
  JackWriter() = default;
  static int process(jack_nframes_t frames, void* self);

  std::unique_ptr<MessageRing> queue_ = std::make_unique<MessageRing>();
};

class JackReader final : public JackMidiClient {
 public:
  // Called on the server's thread for each event, in order: it must not
  // block or allocate.
  using OnEvent = void (*)(const uint8_t* bytes, size_t size, void* user);

  // Opens and activates `client` on the server in use, with the input port
  // `port`; events go to `on_event(…, user)` until it is destroyed.
  static Result<std::unique_ptr<JackReader>> open(const std::string& client, const std::string& port, OnEvent on_event,
                                                  void* user);
  ~JackReader() { stop(); }

  // Connects the output port `source` (a full name) to the input.
  Status connect_from(const std::string& source);

 private:
  JackReader() = default;
  static int process(jack_nframes_t frames, void* self);

  OnEvent on_event_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace morvink::midi_port
