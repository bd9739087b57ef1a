/*
 * Turns a music folder into an in-memory index of songs, albums and artists, and finds or draws a
 * cover for them. The order of the scan matters: songs are filled from their tags, sorted into
 * album order and then indexed by position, because the id maps hold vector indexes that a later
 * sort would break. Grouping walks the sorted songs once, so the song lists of albums and artists
 * take over that order. Lookups return pointers into the catalogue's own vectors, or null for an
 * unknown id.
 */
#include "localservice/folder_catalog.hpp"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "library/scan.hpp"
#include "library/tags.hpp"

namespace morvink::localservice {

namespace {

// A short id from a digest of `text` (the library's path digest).
std::string digest_id(const std::string& text) { return library::local_track_id(text).substr(6); }

// A 0 means that the tag gives no number, or that the file could not be read.
struct Numbers {
  int track = 0;
  int year = 0;
};

Numbers read_numbers(const std::string& path) {
  // The false skips the audio properties, which are not needed for these two numbers.
  TagLib::FileRef file(path.c_str(), false);
  if (file.isNull() || !file.tag()) return {};
  return {static_cast<int>(file.tag()->track()), static_cast<int>(file.tag()->year())};
}

std::string xml_escape(const std::string& s) {
  std::string out;
  // Each input character is looked at once, so the "&" of an entity just written is not escaped
  // again.
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out.push_back(c);
  }
  return out;
}

// The first UTF-8 character of each of the first two words.
std::string initials(const std::string& name) {
  std::string out;
  bool start = true;
  for (size_t i = 0; i < name.size() && out.size() < 8;) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The length comes from the lead byte, so a multi-byte letter is copied whole.
    const size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (c == ' ') {
      start = true;
    } else if (start) {
      out += name.substr(i, len);
      start = false;
      // Counts bytes that are not continuation bytes, that is characters: "the blue sky" stops at
      // "tb".
      if (std::count_if(out.begin(), out.end(), [](char x) { return (x & 0xc0) != 0x80; }) == 2) break;
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string placeholder_svg(const std::string& name) {
  unsigned hue = 0;
  // Unsigned arithmetic wraps, so long names are fine and one name gives one hue on each run. "A"
  // gives 65, and its second stop 105.
  for (unsigned char c : name) hue = hue * 31 + c;
  hue %= 360;
  char colours[160];
  std::snprintf(colours, sizeof colours,
                "<stop offset=\"0\" stop-color=\"hsl(%u,45%%,38%%)\"/><stop offset=\"1\" "
                "stop-color=\"hsl(%u,50%%,22%%)\"/>",
                hue, (hue + 40) % 360);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"300\" viewBox=\"0 0 300 300\">"
         "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">" +
         std::string(colours) +
         "</linearGradient></defs><rect width=\"300\" height=\"300\" fill=\"url(#g)\"/>"
         "<text x=\"150\" y=\"150\" dy=\".35em\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"96\" "
         "fill=\"#ffffffcc\">" +
         xml_escape(initials(name)) + "</text></svg>";
}

Result<FolderCatalog> FolderCatalog::scan(const std::string& root) {
  auto files = library::walk_audio_files(root);
  if (!files) return Err(files.error());
  FolderCatalog c;
  for (const auto& path : *files) {
    const library::TrackTags tags = library::read_track_tags(path);
    const Numbers n = read_numbers(path);
    LocalSong s;
    s.id = digest_id(path);
    s.path = path;
    s.title = tags.title;
    s.artist = tags.artist.empty() ? "Unknown artist" : tags.artist;
    s.album = tags.album;
    s.duration_ms = tags.duration_ms.value_or(0);
    s.track = n.track;
    s.year = n.year;
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0) s.added_at = st.st_mtime;
    // The word before the name keeps an artist and an album of the same name from sharing a
    // digest. Album ids rest on the album name alone, so equal names by different artists become
    // one album.
    s.artist_id = "ar" + digest_id("artist\n" + s.artist);
    if (!s.album.empty()) s.album_id = "al" + digest_id("album\n" + s.album);
    c.songs_.push_back(std::move(s));
  }
  // Songs without a track number carry 0 and lead their album; full ties keep the order of the
  // walk.
  std::stable_sort(c.songs_.begin(), c.songs_.end(), [](const LocalSong& a, const LocalSong& b) {
    if (a.album.empty() != b.album.empty()) return b.album.empty();  // songs of no album last
    if (a.album != b.album) return a.album < b.album;
    if (a.track != b.track) return a.track < b.track;
    return a.title < b.title;
  });
  for (size_t i = 0; i < c.songs_.size(); ++i) {
    LocalSong& s = c.songs_[i];
    if (!c.song_at_.emplace(s.id, i).second) continue;  // one file reached twice
    // The size is taken before the push, so it is the index the new entry will get. The reference
    // below is fetched afterwards, because a push can move the elements.
    if (auto [at, fresh] = c.artist_at_.emplace(s.artist_id, c.artists_.size()); fresh)
      c.artists_.push_back({s.artist_id, s.artist, {}, {}});
    LocalArtist& artist = c.artists_[c.artist_at_[s.artist_id]];
    artist.songs.push_back(s.id);
    if (s.album.empty()) continue;
    if (std::find(artist.albums.begin(), artist.albums.end(), s.album_id) == artist.albums.end())
      artist.albums.push_back(s.album_id);
    if (auto [at, fresh] = c.album_at_.emplace(s.album_id, c.albums_.size()); fresh)
      c.albums_.push_back({s.album_id, s.album, s.artist, s.artist_id, s.year, {}, {}});
    LocalAlbum& a = c.albums_[c.album_at_[s.album_id]];
    a.songs.push_back(s.id);
    // Only the shown name changes; artist_id stays that of the album's first song.
    if (a.artist_id != s.artist_id) a.artist = "Various artists";
    if (!a.year) a.year = s.year;
    // The empty test comes first, so no more files are opened for pictures once the album has one.
    if (a.cover_song.empty() && library::read_tag_picture(s.path)) a.cover_song = s.id;
  }
  return c;
}

const LocalSong* FolderCatalog::song(const std::string& id) const {
  auto it = song_at_.find(id);
  return it == song_at_.end() ? nullptr : &songs_[it->second];
}

const LocalAlbum* FolderCatalog::album(const std::string& id) const {
  auto it = album_at_.find(id);
  return it == album_at_.end() ? nullptr : &albums_[it->second];
}

const LocalArtist* FolderCatalog::artist(const std::string& id) const {
  auto it = artist_at_.find(id);
  return it == artist_at_.end() ? nullptr : &artists_[it->second];
}

std::optional<Picture> FolderCatalog::cover(const std::string& id) const {
  std::string path, name;
  if (const LocalAlbum* a = album(id)) {
    name = a->name;
    // cover_song is set from a song already entered in song_at_, so this lookup cannot give null.
    if (!a->cover_song.empty()) path = song(a->cover_song)->path;
  } else if (const LocalSong* s = song(id)) {
    name = s->title;
    path = s->path;
  } else if (const LocalArtist* artist = this->artist(id)) {
    name = artist->name;
    for (const auto& al : artist->albums)
      if (const LocalAlbum* a = album(al); a && !a->cover_song.empty()) {
        path = song(a->cover_song)->path;
        break;
      }
  } else {
    return std::nullopt;
  }
  // If the picture can no longer be read, the drawn one takes its place, so a known id still gets
  // a cover.
  if (!path.empty())
    if (auto art = library::read_tag_picture(path))
      return Picture{art->mime, std::string(art->bytes.begin(), art->bytes.end())};
  return Picture{"image/svg+xml", placeholder_svg(name)};
}

}  // namespace morvink::localservice
