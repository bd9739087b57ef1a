// The library and playlist commands. Each body takes its decoded arguments
// and answers the JSON the interface receives, or the text that rejects the
// call. Bodies run their statements under the `Library` lock on the calling
// thread (a runtime task); scans run on threads of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/library.hpp"
#include "library/sqlite.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::library {

struct LibraryTrack {
  std::string id;
  std::string path;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<int64_t> duration_ms;
  int64_t folder_id = 0;
};
json::Value to_json(const LibraryTrack& t);
// A track from the columns id, path, title, artist, album, duration_ms,
// folder_id of the current row.
Result<LibraryTrack> read_library_track(const Statement& st);

struct LibraryFolder {
  int64_t id = 0;
  std::string path;
  std::string name;
  int64_t tracks = 0;
  bool missing = false;
};
json::Value to_json(const LibraryFolder& f);

struct Playlist {
  int64_t id = 0;
  std::string name;
  int64_t tracks = 0;
};
json::Value to_json(const Playlist& p);

// Folders.
Result<json::Value> library_add_folder(const LibraryApp& app, const std::string& path);
Result<json::Value> library_rescan(const LibraryApp& app, int64_t folder_id);
Result<json::Value> library_remove_folder(Library& library, int64_t folder_id);
Result<json::Value> library_folders(Library& library);

// Tracks, drops and known sets.
Result<json::Value> library_tracks(Library& library, std::optional<int64_t> folder_id,
                                   const std::optional<std::string>& query);
Result<json::Value> library_drop(Library& library, const std::vector<std::string>& paths);
Result<json::Value> library_known(Library& library);

// Stored analysis and stems.
Result<json::Value> library_analysis(Library& library, const std::vector<std::string>& ids);
Result<json::Value> stems_clear(const LibraryApp& app, const std::string& track);

// Playlists; the five that change them send `playlists` on success.
Result<json::Value> playlist_create(const LibraryApp& app, const std::string& name);
Result<json::Value> playlists_list(Library& library);
Result<json::Value> playlist_rename(const LibraryApp& app, int64_t id, const std::string& name);
Result<json::Value> playlist_delete(const LibraryApp& app, int64_t id);
Result<json::Value> playlist_add(const LibraryApp& app, int64_t id, const std::vector<json::Value>& tracks);
Result<json::Value> playlist_remove(const LibraryApp& app, int64_t id, const std::vector<std::string>& track_ids);
Result<json::Value> playlist_tracks(Library& library, int64_t id);

}  // namespace morvink::library
