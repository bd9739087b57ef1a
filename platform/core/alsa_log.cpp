#include "platform/core/alsa_log.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/core/log.hpp"

namespace morvink {

namespace {

thread_local int quiet = 0;

// Appends printf-style text at `size`, cut to what fits.
size_t append(char* line, size_t size, const char* fmt, va_list args) {
  if (size >= kMaxLogLine - 1) return size;
  const int n = std::vsnprintf(line + size, kMaxLogLine - size, fmt, args);
  if (n < 0) return size;
  return std::min(size + static_cast<size_t>(n), kMaxLogLine - 1);
}

size_t append(char* line, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  size = append(line, size, fmt, args);
  va_end(args);
  return size;
}

// As ALSA's own handler words it: the place, the message, the error's text.
void alsa_error_line(const char* file, int line_number, const char* function, int err, const char* fmt, ...) {
  if (quiet != 0 || !fmt) return;
  char line[kMaxLogLine];
  size_t size = append(line, 0, "%s:%d:(%s) ", file ? file : "?", line_number, function ? function : "?");
  va_list args;
  va_start(args, fmt);
  size = append(line, size, fmt, args);
  va_end(args);
  if (err != 0) size = append(line, size, ": %s", snd_strerror(err));
  log_line("[alsa] ", std::string_view(line, size));
}

// At program start, for every ALSA use of the process.
const bool kRoutedAtStart = (route_alsa_log(), true);

}  // namespace

void route_alsa_log() {
  // The library keeps the handler in a plain variable: one writer at a time.
  static std::mutex mutex;
  std::lock_guard<std::mutex> g(mutex);
  snd_lib_error_set_handler(alsa_error_line);
}

QuietAlsa::QuietAlsa() { ++quiet; }
QuietAlsa::~QuietAlsa() { --quiet; }

}  // namespace morvink
