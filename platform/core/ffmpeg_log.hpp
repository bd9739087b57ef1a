// FFmpeg's own log lines (av_log, from every FFmpeg user in the process:
// deck loading, the scan's container reader, analysis, stems) go through
// the application's log (platform/core/log.hpp) as "[ffmpeg] " lines,
// warnings and worse only, instead of FFmpeg's default printing of
// everything at its level to standard error.
//
// The object that defines route_ffmpeg_log installs the routing when the
// program starts; the FFmpeg users call it too (cheap, idempotent), which
// also links it in. [any]: the callback keeps a partial line per thread and
// writes whole lines with log_line.
#pragma once

namespace morvink {

void route_ffmpeg_log();

}  // namespace morvink
