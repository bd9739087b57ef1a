// The local service's catalogue: the songs of a music folder, grouped into
// albums and artists by their tags. Read once, at start; never changes after.
//
// A song's id is a digest of its path; an album groups the songs that name
// the same album (its artist is theirs when they agree, else "Various
// artists"); an artist lists the songs that name it. Songs are in album
// order (track number, then title), the songs of no album last. A folder
// that cannot be read gives the error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::localservice {

struct LocalSong {
  std::string id;
  std::string path;
  std::string title;
  std::string artist;  // "Unknown artist" when the tags name none
  std::string album;   // empty: a song of no album
  std::string album_id;
  std::string artist_id;
  int64_t duration_ms = 0;
  int track = 0;
  int year = 0;
  int64_t added_at = 0;  // the file's modification time, in seconds
};

struct LocalAlbum {
  std::string id;
  std::string name;
  std::string artist;
  std::string artist_id;
  int year = 0;
  std::vector<std::string> songs;  // ids, in album order
  std::string cover_song;          // the first song whose file holds a picture; empty: none does
};

struct LocalArtist {
  std::string id;
  std::string name;
  std::vector<std::string> songs;   // in album order
  std::vector<std::string> albums;  // the albums of these songs, in album order
};

struct Picture {
  std::string mime;
  std::string bytes;
};

class FolderCatalog {
 public:
  // Reads the tags of every audio file under `root` (links followed).
  static Result<FolderCatalog> scan(const std::string& root);

  const std::vector<LocalSong>& songs() const { return songs_; }
  const std::vector<LocalAlbum>& albums() const { return albums_; }
  const std::vector<LocalArtist>& artists() const { return artists_; }
  const LocalSong* song(const std::string& id) const;
  const LocalAlbum* album(const std::string& id) const;
  const LocalArtist* artist(const std::string& id) const;

  // The cover of an album, song or artist id: the picture embedded in its
  // file (an album's first song that has one; an artist's first album
  // cover), else a generated picture of its name (SVG); nothing for an
  // unknown id.
  std::optional<Picture> cover(const std::string& id) const;

 private:
  std::vector<LocalSong> songs_;
  std::vector<LocalAlbum> albums_;
  std::vector<LocalArtist> artists_;
  std::map<std::string, size_t> song_at_, album_at_, artist_at_;
};

// A square SVG picture for `name`: a colour taken from the name and its
// initials. Text is escaped for XML.
std::string placeholder_svg(const std::string& name);

}  // namespace morvink::localservice
