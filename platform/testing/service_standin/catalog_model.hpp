// The stand-in's catalogue and the signed-in user's library: section pages
// with every render tag, one album, songs (each with its "/api/mp3/ID" link), quick and full search
// answers, a genre page with its browse tile, one podcast episode (101) with more episodes, and a
// stateful library (saves, favourites, pins, own playlists with their details, stored sort order and
// generated cover) that the next library answer shows.
//
// Threads: not synchronised; the stand-in calls it under its own mutex.
// Every library change needs the token cookie (401 "no token") and, where the
// request names a user, the model's user (1 unless given; 403 "user
// mismatch"). The seventh pin is refused with 409 {"reason":"limit-reached"}.
// The songs are the stand-in's six unless set_songs() gives others; the
// library state goes out and comes back whole with snapshot() and restore().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.hpp"
#include "platform/testing/test_server.hpp"

namespace morvink::testing {

// A section of a sections page (home, new): its titles, items and cover
// render tag.
json::Value catalogue_section(std::string id, std::string title, std::string title_fa, std::string tag,
                              json::Value items);
// `s` with %XX escapes and "+" decoded.
std::string url_decode(std::string_view s);
// The decoded value of `name` in a query text, or "".
std::string query_param(const std::string& query, std::string_view name);

// A song the model knows: its tags and the album and artist it belongs to.
struct CatalogSong {
  std::string name;
  std::string artist;
  std::string album = "First Light";
  std::string album_id = "al1";
  std::string artist_id = "ar1";
  int64_t duration_ms = 180000;
  std::string image;  // cover address; empty: none given
};

class CatalogModel {
 public:
  explicit CatalogModel(std::string user_id = "1");

  void set_songs(std::map<std::string, CatalogSong> songs) { songs_ = std::move(songs); }
  // A song as the catalogue answers give it (id, name, artists, album, link).
  json::Value track_json(const std::string& id) const;
  // True for the paths of the user's library and playlists (answer() needs a
  // signed-in user for them).
  static bool is_user_path(std::string_view path);
  // The whole library state, and back; restore() of anything else than a
  // snapshot leaves what it cannot read empty.
  json::Value snapshot() const;
  void restore(const json::Value& state);

  // The answer for a catalogue or library path, or nothing for other paths.
  std::optional<Reply> answer(const RecordedRequest& r, bool signed_in);
  // The library fields of the user record ("track", "album", ..., "playlists").
  json::Value library_fields() const;
  // The playlist sections of the DJ library answer: "playlistsOwned" (the own
  // playlists, kind "playlistMorvink") and "playlistsLiked" (the saved ones).
  json::Value playlist_sections() const;
  // The whole state, for tests: GET /__standin/catalog.
  std::string state_json() const;

 private:
  struct Saved {
    std::string id;
    std::string favorited_at;
    std::string pinned_at;
    int pin_order = -1;
  };
  struct Playlist {
    std::string id;
    std::string name;
    std::vector<std::string> tracks;
    std::string description;
    bool is_public = true;
    int max_tracks = 0;  // 0: no limit
    std::string sort = "manual";
    std::string cover;  // data URL, empty until a cover is set
  };

  json::Value item_json(const std::string& kind, const std::string& id) const;
  json::Value playlist_json(const Playlist& p) const;
  std::optional<Reply> browse_answer(const RecordedRequest& r) const;
  Saved* find_saved(const std::string& kind, const std::string& id);
  Playlist* find_playlist(const std::string& id);
  int pinned_count() const;
  std::string stamp();

  std::map<std::string, std::vector<Saved>> saved_;  // by kind
  std::vector<Playlist> playlists_;
  std::string user_id_;
  std::map<std::string, CatalogSong> songs_;
  int next_playlist_ = 1;
  int clock_ = 0;
};

}  // namespace morvink::testing
