// JACK's own messages: its errors go through the application's log
// (platform/core/log.hpp) as "[jack] " lines; its informational lines are
// dropped. While a QuietJack lives, its errors are dropped too: PortAudio's
// probe of a server that is not running makes JACK complain, and the probe's
// answer already says so. [any]: JACK may call from its own threads; the
// hook takes no lock.
#pragma once

namespace morvink::audio_device {

// Installs the hooks (jack_set_error_function, jack_set_info_function),
// again after anything else (PortAudio's start) has put its own.
void route_jack_log();

class QuietJack {
 public:
  QuietJack();
  ~QuietJack();
  QuietJack(const QuietJack&) = delete;
  QuietJack& operator=(const QuietJack&) = delete;
};

}  // namespace morvink::audio_device
