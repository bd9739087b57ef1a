#include "platform/core/ffmpeg_log.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/core/log.hpp"

namespace morvink {

namespace {

// A line FFmpeg writes in parts, per thread.
struct PartialLine {
  char text[kMaxLogLine];
  size_t size = 0;
  int at_line_start = 1;  // FFmpeg's "print prefix": the next part opens a line
};

void ffmpeg_callback(void* avcl, int level, const char* fmt, va_list args) {
  thread_local PartialLine line;
  if (level > AV_LOG_WARNING) {
    // Not formatted (decoders log per frame at debug and trace levels); a
    // format that ends its line is taken to end it.
    if (fmt) {
      size_t n = std::strlen(fmt);
      line.at_line_start = n > 0 && fmt[n - 1] == '\n';
    }
    return;
  }
  char part[kMaxLogLine];
  va_list copy;
  va_copy(copy, args);
  int n = av_log_format_line2(avcl, level, fmt, copy, part, sizeof part, &line.at_line_start);
  va_end(copy);
  if (n < 0) return;
  size_t got = std::min(static_cast<size_t>(n), sizeof part - 1);
  size_t room = sizeof line.text - line.size;
  size_t take = std::min(got, room);
  std::memcpy(line.text + line.size, part, take);
  line.size += take;
  if (line.at_line_start || line.size == sizeof line.text) {
    log_line("[ffmpeg] ", std::string_view(line.text, line.size));
    line.size = 0;
  }
}

// At program start, for every FFmpeg use of the process.
const bool kRoutedAtStart = (route_ffmpeg_log(), true);

}  // namespace

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(ffmpeg_callback); });
}

}  // namespace morvink
