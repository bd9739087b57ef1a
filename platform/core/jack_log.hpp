// JACK's own messages (from every JACK user of the process: the audio
// device layer's PortAudio streams, the MIDI port layer's clients and
// RtMidi's): its errors go through the application's log
// (platform/core/log.hpp) as "[jack] " lines; its informational lines are
// dropped.
//
// The object that defines route_jack_log installs the hooks when the
// program starts; the JACK users call it too (cheap), which also links it
// in, and again after anything else has put hooks of its own (PortAudio's
// start does).
//
// While a QuietJack lives, the errors of calls on its thread are dropped:
// asking whether a server runs (PortAudio's probe, the port lister's)
// makes JACK complain when none does, and the answer already says so. JACK
// reports a failed call on the caller's thread; its own threads' errors
// still reach the log.
//
// [any]: JACK may call the hook from its own threads, real-time ones
// included; the hook takes no lock and allocates nothing.
#pragma once

namespace morvink {

// Installs the hooks (jack_set_error_function, jack_set_info_function).
void route_jack_log();

class QuietJack {
 public:
  QuietJack();
  ~QuietJack();
  QuietJack(const QuietJack&) = delete;
  QuietJack& operator=(const QuietJack&) = delete;
};

}  // namespace morvink
