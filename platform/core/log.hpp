// Log lines of the libraries the application runs (FFmpeg, ALSA, JACK,
// RtMidi): one line each on standard error behind a prefix naming the
// library ("[ffmpeg] ", "[alsa] ", "[jack] ", "[rtmidi] "), beside the
// application's own background failures ("[library] scan ..."). Only warnings and worse are kept; the hooks that
// feed this filter by the library's own levels.
//
// [any]: each line is one write(2) of at most kMaxLogLine bytes (longer text
// is cut), so lines of several threads never interleave; no lock is taken
// and nothing is allocated, so a library may log from its real-time thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvink {

inline constexpr size_t kMaxLogLine = 1024;

// `prefix`, `text` without its trailing line breaks (inner ones become
// spaces) and one line break. Empty text writes nothing.
void log_line(std::string_view prefix, std::string_view text);

}  // namespace morvink
