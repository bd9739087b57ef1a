/*
 * Assembles one line in a stack buffer and writes it to standard error, resuming after a partial
 * write or an interrupting signal and giving up silently on other failures.
 */
#include "platform/core/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvink {

void log_line(std::string_view prefix, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  char line[kMaxLogLine];
  size_t n = std::min(prefix.size(), kMaxLogLine - 1);
  std::copy_n(prefix.data(), n, line);
  for (char c : text) {
    // Stops one byte short so the closing line break fits.
    if (n == kMaxLogLine - 1) break;
    line[n++] = c == '\n' || c == '\r' ? ' ' : c;
  }
  line[n++] = '\n';
  for (size_t sent = 0; sent < n;) {
    ssize_t w = ::write(STDERR_FILENO, line + sent, n - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}

}  // namespace morvink
