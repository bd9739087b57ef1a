#include "platform/core/jack_log.hpp"

#include <jack/jack.h>

#include <mutex>

#include "platform/core/log.hpp"

namespace morvink {

namespace {

thread_local int quiet = 0;

void jack_error_line(const char* message) {
  if (message && quiet == 0) log_line("[jack] ", message);
}

void jack_info_line(const char*) {}

// At program start, for every JACK use of the process.
const bool kRoutedAtStart = (route_jack_log(), true);

}  // namespace

void route_jack_log() {
  // The library keeps the hooks in plain variables: one writer at a time.
  static std::mutex mutex;
  std::lock_guard<std::mutex> g(mutex);
  jack_set_error_function(jack_error_line);
  jack_set_info_function(jack_info_line);
}

QuietJack::QuietJack() { ++quiet; }
QuietJack::~QuietJack() { --quiet; }

}  // namespace morvink
