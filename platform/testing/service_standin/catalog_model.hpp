// The stand-in's catalogue and the signed-in user's library: section pages
// with every render tag, one album, songs (each with its "/api/mp3/ID" link), quick and full search
// answers, a genre page with its browse tile, one podcast episode (101) with more episodes, and a
// stateful library (saves, favourites, pins, own playlists with their details, stored sort order and
// generated cover) that the next library answer shows.
//
// Threads: not synchronised; the stand-in calls it under its own mutex.
// Every library change needs the token cookie (401 "no token") and, where the
// request names a user, the token's user 1 (403 "user mismatch"). The seventh
// pin is refused with 409 {"reason":"limit-reached"}.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.hpp"
#include "platform/testing/test_server.hpp"

namespace morvink::testing {

class CatalogModel {
 public:
  CatalogModel();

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

  json::Value track_json(const std::string& id) const;
  json::Value item_json(const std::string& kind, const std::string& id) const;
  json::Value playlist_json(const Playlist& p) const;
  std::optional<Reply> browse_answer(const RecordedRequest& r) const;
  Saved* find_saved(const std::string& kind, const std::string& id);
  Playlist* find_playlist(const std::string& id);
  int pinned_count() const;
  std::string stamp();

  std::map<std::string, std::vector<Saved>> saved_;  // by kind
  std::vector<Playlist> playlists_;
  std::map<std::string, std::pair<std::string, std::string>> songs_;  // id → name, artist
  int next_playlist_ = 1;
  int clock_ = 0;
};

}  // namespace morvink::testing
