// ALSA's own messages (libasound's error handler, from every ALSA user of
// the process: the device layer's PCMs and name hints, PortAudio's probe,
// the MIDI port layer's sequencer clients and RtMidi's) go through the
// application's log (platform/core/log.hpp) as "[alsa] " lines, with the
// library's place and its error text:
//   [alsa] pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM nowhere
// instead of ALSA's default printing to standard error.
//
// The object that defines route_alsa_log installs the handler when the
// program starts; the ALSA users call it too (cheap), which also links it
// in, and again after anything else may have put a handler of its own
// (PortAudio's start).
//
// While a QuietAlsa lives, the messages of calls on its thread are dropped:
// listing the devices or asking whether a device or the sequencer opens
// makes ALSA complain about each that does not, and the answer already
// says so. ALSA reports on the thread of the call that failed.
//
// [any]: the handler formats into a buffer of its own and writes one line
// with log_line; no lock, no allocation (the output thread may call it).
#pragma once

namespace morvink {

// Installs the handler (snd_lib_error_set_handler).
void route_alsa_log();

class QuietAlsa {
 public:
  QuietAlsa();
  ~QuietAlsa();
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;
};

}  // namespace morvink
