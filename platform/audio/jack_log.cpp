/*
 * Filters JACK's messages through a count of living QuietJack objects, so overlapping ones keep
 * errors silent until the last is destroyed.
 */
#include "platform/audio/jack_log.hpp"

#include <jack/jack.h>

#include <atomic>

#include "platform/core/log.hpp"

namespace morvink::audio_device {

namespace {

// Relaxed order is enough: the count guards no other data.
std::atomic<int> quiet{0};

void jack_error_line(const char* message) {
  if (message && quiet.load(std::memory_order_relaxed) == 0) log_line("[jack] ", message);
}

void jack_info_line(const char*) {}

}  // namespace

void route_jack_log() {
  jack_set_error_function(jack_error_line);
  jack_set_info_function(jack_info_line);
}

QuietJack::QuietJack() { quiet.fetch_add(1, std::memory_order_relaxed); }
QuietJack::~QuietJack() { quiet.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace morvink::audio_device
