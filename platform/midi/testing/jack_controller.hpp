// A stand-in for a controller on JACK in tests: a client with one MIDI
// output port, spelt like the RtMidi output it replaces (whose JACK
// output can read freed memory as it is destroyed, see jack_midi.hpp).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/midi/jack_midi.hpp"

namespace morvink::midi_port::testing {

class JackController {
 public:
  explicit JackController(std::string client) : client_(std::move(client)) {}

  void openVirtualPort(const std::string& port) {
    auto writer = JackWriter::open(client_, port);
    if (!writer) throw std::runtime_error(writer.error());
    writer_ = std::move(*writer);
  }

  void sendMessage(const std::vector<unsigned char>* message) {
    if (!writer_ || !writer_->write(*message)) throw std::runtime_error("the controller cannot send");
  }

 private:
  std::string client_;
  std::unique_ptr<JackWriter> writer_;
};

}  // namespace morvink::midi_port::testing
