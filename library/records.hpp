// Look-ups and records by track id, for deck loading, analysis, stem
// separation, the local API and the storage commands. None reports a
// database failure: a look-up that fails finds nothing, a write that fails
// is dropped. The writes and clears announce `library-known` (payload null).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/library.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"

namespace morvink::library {

// The file path of a library track: its stored text (not checked on disk),
// or the file's own name bytes where the text holds U+FFFD for a name that
// is not valid UTF-8 (track_file_path).
std::optional<std::filesystem::path> track_path_by_id(Library& library, std::string_view track_id);
// The stored analysis record of a track, whatever its version; nothing for
// a text that is not one JSON document.
std::optional<json::Value> analysis_json_by_track(Library& library, std::string_view track_id);
// The recorded stems folder of a track, only while it is a directory.
std::optional<std::filesystem::path> stems_dir_by_track(Library& library, std::string_view track_id);
// Track id to the `features` member of its stored record, for the ids that
// have one; read 400 ids per statement.
std::unordered_map<std::string, json::Value> analysis_for_tracks(Library& library,
                                                                 const std::vector<std::string>& track_ids);

// Writes (replaces) a track's analysis record as compact JSON and sends
// `library-known`. Answers the database's error text when the row could
// not be written (the older row then stays as it was).
Status store_analysis(Library& library, EventSink& events, std::string_view track_id, const json::Value& record,
                      int64_t version);
// Records (replaces) the folder holding a track's four stem files.
void store_stems_dir(Library& library, EventSink& events, std::string_view track_id, const std::filesystem::path& dir);
// Forget every stems row / every analysis row; `library-known` is sent even
// when nothing could be deleted.
void clear_stems_rows(Library& library, EventSink& events);
void clear_analysis_rows(Library& library, EventSink& events);

}  // namespace morvink::library
