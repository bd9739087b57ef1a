// Statements and helpers that several library files share.
#pragma once

#include <string_view>

#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"

namespace morvink::library {

// Stores a scanned or dropped file; a path already stored keeps its id and
// its folder.
inline constexpr std::string_view kUpsertTrack =
    "INSERT INTO local_tracks (id, folder_id, path, title, artist, album, duration_ms, size, modified)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "                 ON CONFLICT(path) DO UPDATE SET title = ?4, artist = ?5, album = ?6, duration_ms = ?7, "
    "size = ?8, modified = ?9";

inline constexpr std::string_view kDroppedFolder = ":dropped:";

inline void emit(EventSink* sink, std::string_view event, const json::Value& payload) {
  if (sink) sink->emit(event, payload);
}

}  // namespace morvink::library
