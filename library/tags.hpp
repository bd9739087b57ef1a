// Track identity, tags and cover art of an audio file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/library.hpp"

namespace morvink::library {

struct TrackTags {
  std::string title;                   // never empty when the file name has a stem
  std::string artist;                  // empty when unknown
  std::string album;                   // empty when unknown
  std::optional<int64_t> duration_ms;  // whole milliseconds, only when above 0
};

struct CoverArt {
  std::string mime;
  std::vector<uint8_t> bytes;
};

// "local:" and 20 lower-case hex digits: the first 10 bytes of the SHA-256
// digest of the path text exactly as spelled.
std::string local_track_id(std::string_view path_text);

// Stored path texts back to the files they name. A path that is not valid
// UTF-8 is stored as text with U+FFFD for its ill-formed parts; the folders
// along it are listed to find its name bytes again. The answer is the text
// itself when it holds no U+FFFD (without a look at the disk) or names an
// entry as spelled; else the one file (not a folder) whose path reads as the
// text, several names of one file counting as one; else the text (which then
// opens nothing). One resolver keeps the listings it made, so a scan lists a
// folder once; it is for one thread, and a fresh one sees the disk anew.
class PathTextResolver {
 public:
  std::string resolve(const std::string& text);

 private:
  // The entries of a folder whose names read with U+FFFD, as (text, bytes).
  const std::vector<std::pair<std::string, std::string>>& odd_names(const std::string& folder);
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> listings_;
};

// The file a stored path text names, by a fresh resolver. [any]
std::string track_file_path(const std::string& text);

// Title, artist, album and duration; read-only (the file is never opened
// for writing), by the reader the name chooses or, when that one finds no
// audio stream, by the reader the content shows; never fails: an unreadable file gives
// the file stem as title and nothing else, and so does a named pipe or a
// device, which is never read (nor waited for).
TrackTags read_track_tags(const std::string& path);

// The cover picture the file's tags hold (front cover first), or nothing;
// read-only, the reader chosen as for the tags.
std::optional<CoverArt> read_tag_picture(const std::string& path);

// The embedded cover of a library track, or nothing (unknown id, poisoned
// lock, unreadable file, no picture). The file is read without the lock;
// `probe` searches the whole file when the tags hold no picture.
std::optional<CoverArt> local_cover_art(Library& library, std::string_view track_id, const ArtProbe& probe = {});
inline std::optional<CoverArt> local_cover_art(const LibraryApp& app, std::string_view track_id) {
  return local_cover_art(*app.library, track_id, app.probe_art);
}

}  // namespace morvink::library
