// Statements and helpers that several library files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/sqlite.hpp"
#include "library/tags.hpp"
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

// Runs kUpsertTrack through the connection's kept statement; the caller
// holds the library lock.
Status store_track(Db& db, const std::string& id, int64_t folder_id, const std::string& path, const TrackTags& tags,
                   int64_t size, int64_t modified);

inline constexpr std::string_view kDroppedFolder = ":dropped:";

inline void emit(EventSink* sink, std::string_view event, const json::Value& payload) {
  if (sink) sink->emit(event, payload);
}

}  // namespace morvink::library
