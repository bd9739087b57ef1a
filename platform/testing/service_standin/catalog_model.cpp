/*
 * Plays a music service from memory: a recorded request goes in, and a JSON reply or nothing comes
 * out. answer() tries browse_answer() first, then the catalogue pages and searches, then the
 * library and playlist routes. Those routes read and change saved_ and playlists_, while
 * next_playlist_ and clock_ supply ids and times from counters, so the same requests in the same
 * order give the same replies. library_fields(), playlist_sections() and state_json() report this
 * state in different shapes; snapshot() and restore() carry it over together with the counters.
 * Nothing here takes a lock, so calls must not overlap.
 */
#include "platform/testing/service_standin/catalog_model.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace morvink::testing {

namespace {

// The limit counts pins of all kinds together, as pinned_count() does.
constexpr int kMaxPins = 6;

Reply json_reply(int status, const json::Value& v) { return Reply::text(status, v.dump(), "application/json"); }

// The body is an object with success false and the text under "error", the counterpart of ok().
Reply error_reply(int status, std::string_view text) {
  return json_reply(status, json::Value::object().set("success", false).set("error", std::string(text)));
}

// These prefixes end in a slash because the kind follows as the last segment, as in
// "/api/user/save/track". answer() cuts the verb and the kind out of the path on that assumption.
bool is_library_change(std::string_view path) {
  return path.starts_with("/api/user/save/") || path.starts_with("/api/user/delete/") ||
         path.starts_with("/api/user/favorite/") || path.starts_with("/api/user/unfavorite/") ||
         path.starts_with("/api/user/pin/") || path.starts_with("/api/user/unpin/");
}

// A path listed here needs its own branch in answer(). One without a branch would run through to
// the end and be answered as a request for a playlist and its songs.
bool is_playlist_path(std::string_view path) {
  return path == "/api/user/createPlaylistV2" || path == "/api/morvink/tracks/addToPlaylist" ||
         path == "/api/morvink/tracks/removeFromPlaylist" || path == "/api/v3/playlist-morvink/delete" ||
         path == "/api/morvink/playlist/get" || path == "/api/v3/playlist-morvink" ||
         path == "/api/morvink/playlist/update-sort-order" || path == "/api/image/generate" ||
         path.starts_with("/api/playlist/last-track/") || path.starts_with("/api/playlist/update-cover/");
}

json::Value ok() { return json::Value::object().set("success", true); }

// Gives a whole number as its text, so an id sent as 42 or "42" reads the same. A missing field
// and a value of another type both give an empty string, which callers treat as not given.
std::string body_string(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  if (!v) return {};
  if (v->is_string()) return v->as_string();
  if (v->is_int()) return std::to_string(v->as_i64());
  return {};
}

// The id query field of each saved kind.
const std::map<std::string, std::string, std::less<>> kIdField = {
    {"track", "trackId"},
    {"album", "albumId"},
    {"playlist", "playlistId"},
    {"artist", "artistId"},
    {"persianPodcast", "persianPodcastId"},
};

// Kinds as the favourite and pin routes name them, to the save routes' names.
std::string saved_kind(std::string_view kind) { return kind == "podcast" ? "persianPodcast" : std::string(kind); }

// Keeps what follows the last colon: "spotify:playlistMorvink:u1_p2" becomes "u1_p2", and an id
// without a colon is returned unchanged. This lets routes take an id in its long or its short
// form.
std::string bare(const std::string& id) {
  const size_t colon = id.rfind(':');
  return colon == std::string::npos ? id : id.substr(colon + 1);
}

}  // namespace

// Builds one section of the home and new pages. The tag ends up at
// presentation.coverType.renderTag, and the items are taken as they are, already in their final
// order.
json::Value catalogue_section(std::string id, std::string title, std::string title_fa, std::string tag,
                              json::Value items) {
  return json::Value::object()
      .set("id", std::move(id))
      .set("title", std::move(title))
      .set("titleFa", std::move(title_fa))
      .set("items", std::move(items))
      .set("presentation",
           json::Value::object().set("coverType", json::Value::object().set("renderTag", std::move(tag))));
}

// Decodes percent escapes and turns '+' into a space. An escape that is cut short or does not
// parse stays as text: "a%20b" gives "a b", while "a%2" and "%zz" come back unchanged.
std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Two more characters must follow the percent sign. In "%20" i is 0 and the size 3, so an
    // escape at the very end still passes.
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      // strtol must have used both characters; stopping earlier means this was no escape.
      if (end == hex.c_str() + 2) {
        out.push_back(static_cast<char>(v));
        // Steps over the two digits; the loop's own increment steps over the percent sign.
        i += 2;
        continue;
      }
    }
    out.push_back(s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

// Returns the decoded value of the first field with this name. A missing field and an empty one
// both give an empty string, so callers cannot tell them apart. The name itself is compared
// without decoding.
std::string query_param(const std::string& query, std::string_view name) {
  size_t at = 0;
  // An empty query still makes one pass, over an empty part, and then ends because at becomes 1.
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string_view part(query.data() + at, amp - at);
    // The '=' must come straight after the name, so asking for "id" does not match "idx=1". The
    // size check comes first and keeps the index inside the part.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return url_decode(part.substr(name.size() + 1));
    at = amp + 1;
  }
  return {};
}

// Fills the fixed catalogue. The routes that add songs to a playlist accept just these six ids,
// and the fields not set here keep the defaults of CatalogSong.
CatalogModel::CatalogModel(std::string user_id) : user_id_(std::move(user_id)) {
  const auto song = [](const char* name, const char* artist) {
    CatalogSong s;
    s.name = name;
    s.artist = artist;
    return s;
  };
  songs_ = {{"cs1", song("Morning Light", "Tara Vale")}, {"cs2", song("Harbour", "Tara Vale")},
            {"cs3", song("Copper Sky", "Tara Vale")},    {"cs4", song("Night Train", "Omid Rahn")},
            {"cs5", song("Paper Moon", "Omid Rahn")},    {"cs6", song("Glass River", "Omid Rahn")}};
}

// Makes a time from a counter in place of the real clock, one second later on each call: a clock_
// of 75 gives "2026-01-01T00:01:15Z". The times also sort correctly as text until the minutes wrap
// at 3600 calls. The result is never empty, which matters because an empty time means "not pinned"
// or "not a favourite".
std::string CatalogModel::stamp() {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-01-01T00:%02d:%02dZ", (clock_ / 60) % 60, clock_ % 60);
  ++clock_;
  return buf;
}

// An id outside the catalogue still gives a full track, with the id as its name and defaults
// elsewhere, so a saved row with such an id can be listed like any other.
json::Value CatalogModel::track_json(const std::string& id) const {
  auto it = songs_.find(id);
  CatalogSong song;
  if (it != songs_.end())
    song = it->second;
  else
    song.name = id;
  json::Value album = json::Value::object().set("name", song.album).set("id", song.album_id);
  // Without a picture the "images" and "imageUrl" fields are left out altogether, not sent empty.
  if (!song.image.empty()) album.set("images", json::Array{json::Value::object().set("url", song.image)});
  json::Value track =
      json::Value::object()
          .set("id", id)
          .set("type", "track")
          .set("name", song.name)
          .set("duration_ms", song.duration_ms)
          .set("downloadLink", "/api/mp3/" + id)
          .set("artists", json::Array{json::Value::object().set("name", song.artist).set("id", song.artist_id)})
          .set("album", std::move(album));
  if (!song.image.empty()) track.set("imageUrl", song.image);
  // tempo and key of the first two songs, for the lists' optional columns
  if (id == "cs1")
    track.set("audioFeatures", json::Value::object().set("bpm", 120).set("keyPitchClass", 9).set("keyMode", "minor"));
  if (id == "cs2")
    track.set("audioFeatures", json::Value::object().set("bpm", 98).set("keyPitchClass", 0).set("keyMode", "major"));
  return track;
}

// Kinds other than tracks have no stored details, so the name is made from the kind and the short
// id: "album" with "spotify:album:al1" gives "album al1".
json::Value CatalogModel::item_json(const std::string& kind, const std::string& id) const {
  if (kind == "track") return track_json(id);
  return json::Value::object().set("id", id).set("name", kind + " " + bare(id)).set("type", kind);
}

// The id goes out in its long form, while the model stores the short one; find_playlist() accepts
// either when it comes back.
json::Value CatalogModel::playlist_json(const Playlist& p) const {
  json::Value v = json::Value::object()
                      .set("id", "spotify:playlistMorvink:" + p.id)
                      .set("name", p.name)
                      .set("description", p.description)
                      .set("isPublic", p.is_public)
                      .set("defaultSortOrder", p.sort)
                      .set("myplaylist", true);
  // Zero stands for no maximum, and the field is then absent.
  if (p.max_tracks > 0) v.set("maxTracks", p.max_tracks);
  if (!p.cover.empty()) v.set("images", json::Array{json::Value::object().set("url", p.cover)});
  return v;
}

// The genre page, the search page's browse tile that leads to it, and podcast
// episode 101 with the show's other episodes.
std::optional<Reply> CatalogModel::browse_answer(const RecordedRequest& r) const {
  const std::string& path = r.path;
  if (path == "/api/spot/search/item") {
    return json_reply(
        200, json::Value::object().set(
                 "content",
                 json::Value::object().set("items", json::Array{json::Value::object()
                                                                    .set("name", "Chill")
                                                                    .set("nameFa", "\u0622\u0631\u0627\u0645\u0634")
                                                                    .set("backgroundColor", "#2d6a4f")
                                                                    .set("href", "https://morvink.app/views/chill")})));
  }
  if (path.starts_with("/api/spot/genre/web/")) {
    // The page is recognised in the decoded path with its quotation marks, so a longer page name
    // that merely starts the same way does not match.
    if (url_decode(path).find("\"spotify:page:chill\"") == std::string::npos) return error_reply(404, "no such page");
    // Wraps an item's data in the nesting of a genre page: the uri beside content.data.
    auto entry = [](std::string uri, json::Value data) {
      return json::Value::object()
          .set("uri", std::move(uri))
          .set("content", json::Value::object().set("data", std::move(data)));
    };
    auto shelf = [](std::string title, json::Array items) {
      return json::Value::object()
          .set("data",
               json::Value::object().set("title", json::Value::object().set("transformedLabel", std::move(title))))
          .set("sectionItems", json::Value::object().set("items", std::move(items)));
    };
    json::Array sections;
    // This entry has no "__typename", unlike the entries of the shelves below.
    sections.push_back(
        shelf("Browse all", json::Array{entry("spotify:album:al2", json::Value::object().set("name", "Hidden"))}));
    // A "NotFound" entry without a uri stands between two good ones, so a reader of this shelf
    // meets a gap in the middle of the list.
    sections.push_back(shelf(
        "Calm albums",
        json::Array{
            entry("spotify:album:al1", json::Value::object().set("__typename", "Album").set("name", "First Light")),
            json::Value::object().set(
                "content", json::Value::object().set("data", json::Value::object().set("__typename", "NotFound"))),
            entry("spotify:playlist:pl1",
                  json::Value::object().set("__typename", "Playlist").set("name", "Slow Morning"))}));
    // An artist's name sits under "profile", not directly in the data as for an album or playlist.
    sections.push_back(shelf(
        "Calm artists",
        json::Array{entry("spotify:artist:ar1", json::Value::object()
                                                    .set("__typename", "Artist")
                                                    .set("profile", json::Value::object().set("name", "Tara Vale")))}));
    json::Value header = json::Value::object()
                             .set("title", json::Value::object().set("transformedLabel", "Chill"))
                             .set("titleFa", "\u0622\u0631\u0627\u0645\u0634")
                             .set("color", json::Value::object().set("hex", "#2d6a4f"));
    return json_reply(
        200,
        json::Value::object().set(
            "results",
            json::Value::object().set(
                "data", json::Value::object().set(
                            "browse", json::Value::object()
                                          .set("header", std::move(header))
                                          .set("sections", json::Value::object().set("items", std::move(sections)))))));
  }
  if (path.starts_with("/api/v3/podcast/")) {
    auto episode = [](int id, std::string name) {
      return json::Value::object()
          .set("id", id)
          .set("type", "persianPodcast")
          .set("name", std::move(name))
          .set("duration_ms", 1800000)
          .set("artists", json::Array{json::Value::object().set("name", "Omid Rahn").set("id", "ar2")});
    };
    // Both podcast paths are compared whole, so this test does not catch the longer
    // "more-episodes" path.
    if (path == "/api/v3/podcast/101")
      return json_reply(200, episode(101, "Night Talk")
                                 .set("nameFa", "\u06af\u0641\u062a\u200c\u0648\u06af\u0648\u06cc \u0634\u0628")
                                 .set("releaseDate", "2025-03-04")
                                 .set("bg_colors", json::Value::object().set("hex", "#5a2a1a")));
    if (path == "/api/v3/podcast/101/more-episodes")
      return json_reply(200, json::Value::object()
                                 .set("artistName", "Omid Rahn")
                                 .set("artistNameFa", "\u0627\u0645\u06cc\u062f \u0631\u0627\u0646")
                                 .set("items", json::Array{episode(102, "Late Hours"), episode(103, "City Lights"),
                                                           episode(104, "Last Call")}));
    return error_reply(404, "no such podcast");
  }
  // Nothing matched here, and answer() goes on with its own routes.
  return std::nullopt;
}

// Indexing creates an empty list for a kind not seen before, so callers should check the kind
// first. Treat the returned pointer as good only until the rows of that kind next change.
CatalogModel::Saved* CatalogModel::find_saved(const std::string& kind, const std::string& id) {
  auto& rows = saved_[kind];
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Saved& s) { return s.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

// Compares short ids, so a stored playlist id must not contain a colon itself. The pointer leads
// into playlists_ and should not be kept once a playlist is added or removed.
CatalogModel::Playlist* CatalogModel::find_playlist(const std::string& id) {
  const std::string b = bare(id);
  auto it = std::find_if(playlists_.begin(), playlists_.end(), [&](const Playlist& p) { return p.id == b; });
  return it == playlists_.end() ? nullptr : &*it;
}

int CatalogModel::pinned_count() const {
  int n = 0;
  for (const auto& [kind, rows] : saved_)
    for (const auto& s : rows) n += !s.pinned_at.empty();
  return n;
}

json::Value CatalogModel::library_fields() const {
  json::Value out = json::Value::object();
  // For each kind: the name of its list in the reply, then the name of the item inside a row. They
  // differ for artists, whose rows are under "userArtist" with the item under "artist".
  const std::map<std::string, std::pair<std::string, std::string>> fields = {
      {"track", {"track", "track"}},
      {"album", {"album", "album"}},
      {"playlist", {"playlist", "playlist"}},
      {"artist", {"userArtist", "artist"}},
      {"persianPodcast", {"persianPodcast", "persianPodcast"}}};
  for (const auto& [kind, names] : fields) {
    // A kind with nothing saved still gets an empty list, so the reply has the same fields
    // whatever is stored.
    json::Value rows = json::Value::array();
    if (auto it = saved_.find(kind); it != saved_.end()) {
      for (const auto& s : it->second) {
        // The lookup is used without a test, so a kind added to the table above must be added to
        // kIdField too.
        json::Value row =
            json::Value::object().set(kIdField.find(kind)->second, s.id).set(names.second, item_json(kind, s.id));
        row.set("addedAt", "2026-01-01T00:00:00Z");
        if (!s.favorited_at.empty()) row.set("favoritedAt", s.favorited_at);
        // pinOrder goes out only with a pin, because unpinning clears the time but leaves the old
        // order number in the row.
        if (!s.pinned_at.empty()) row.set("pinnedAt", s.pinned_at).set("pinOrder", s.pin_order);
        rows.push(std::move(row));
      }
    }
    out.set(names.first, std::move(rows));
  }
  json::Value own = json::Value::array();
  // Gives playlists rising times by position: the first ends in 10 seconds, the third in 12.
  // Starting at 10 keeps two digits without padding.
  for (size_t i = 0; i < playlists_.size(); ++i)
    own.push(playlist_json(playlists_[i]).set("updatedAt", "2026-01-01T00:00:" + std::to_string(10 + i) + "Z"));
  out.set("playlists", std::move(own));
  return out;
}

json::Value CatalogModel::playlist_sections() const {
  json::Value owned = json::Value::array();
  for (const auto& p : playlists_)
    owned.push(json::Value::object()
                   .set("id", "spotify:playlistMorvink:" + p.id)
                   .set("kind", "playlistMorvink")
                   .set("name", p.name));
  // Lists the saved playlists whether or not they are marked as favourites.
  json::Value liked = json::Value::array();
  if (auto it = saved_.find("playlist"); it != saved_.end())
    for (const auto& s : it->second) liked.push(item_json("playlist", s.id).set("kind", "playlist"));
  return json::Value::object().set("playlistsOwned", std::move(owned)).set("playlistsLiked", std::move(liked));
}

// Adds "ownPlaylists" to the library fields, with short ids and the bare track ids in stored
// order. A cover shows as a yes or no here; snapshot() keeps the picture text itself.
std::string CatalogModel::state_json() const {
  json::Value out = library_fields();
  json::Value lists = json::Value::array();
  for (const auto& p : playlists_) {
    json::Value tracks = json::Value::array();
    for (const auto& t : p.tracks) tracks.push(t);
    lists.push(json::Value::object()
                   .set("id", p.id)
                   .set("name", p.name)
                   .set("description", p.description)
                   .set("isPublic", p.is_public)
                   .set("maxTracks", p.max_tracks)
                   .set("sortOrder", p.sort)
                   .set("hasCover", !p.cover.empty())
                   .set("tracks", std::move(tracks)));
  }
  out.set("ownPlaylists", std::move(lists));
  return out.dump();
}

std::optional<Reply> CatalogModel::answer(const RecordedRequest& r, bool signed_in) {
  const std::string& path = r.path;
  // Comes before the sign-in tests below, so the browse pages are answered for anyone.
  if (auto browse = browse_answer(r)) return browse;
  if (path == "/api/v3/sections/home" || path == "/api/v3/sections/new") {
    // Turns pairs of kind and id into section items. A track starts from its full track_json(),
    // and the fields set afterwards apply to it as well; other kinds start empty and get a name
    // made from kind and id.
    auto items = [this](std::vector<std::pair<std::string, std::string>> list) {
      json::Value a = json::Value::array();
      for (auto& [kind, id] : list) {
        json::Value v = kind == "track" ? track_json(id) : json::Value::object();
        v.set("kind", kind).set("id", id);
        if (kind != "track") v.set("name", kind + " " + id).set("nameFa", "\u0645\u0648\u0631\u062f " + id);
        v.set("imageUrl", "").set("artistNames", "Tara Vale").set("artistNamesFa", "\u062a\u0627\u0631\u0627");
        a.push(std::move(v));
      }
      return a;
    };
    json::Value sections = json::Value::array();
    // The banners carry their entries under "banners" and have no "items" or "presentation", which
    // is why catalogue_section() is not used.
    sections.push(
        json::Value::object()
            .set("id", "banners")
            .set("interaction", "banner-carousel")
            .set("banners",
                 json::Array{json::Value::object().set("id", "b1").set("imageUrl", "").set("title", "Banner")}));
    sections.push(catalogue_section("poster", "Featured", "\u0648\u06cc\u0698\u0647", "POSTER_WIDE_V1",
                                    items({{"album", "al1"}, {"playlist", "pl1"}})));
    sections.push(catalogue_section("canvas", "Moods", "\u062d\u0627\u0644\u200c\u0648\u0647\u0648\u0627",
                                    "CANVAS_34_V1", items({{"playlist", "pl2"}})));
    sections.push(catalogue_section("wide", "Episodes", "\u0642\u0633\u0645\u062a\u200c\u0647\u0627",
                                    "HORIZONTAL_SHELF_V1", items({{"podcast", "pc1"}})));
    sections.push(catalogue_section(
        "grid", "Fresh songs", "\u0622\u0647\u0646\u06af\u200c\u0647\u0627\u06cc \u062a\u0627\u0632\u0647",
        "TRACK_GRID_V1", items({{"track", "cs1"}, {"track", "cs2"}, {"track", "cs3"}, {"track", "cs4"}})));
    sections.push(catalogue_section("circle", "Artists", "\u0647\u0646\u0631\u0645\u0646\u062f\u0627\u0646",
                                    "CIRCLE_V1", items({{"artist", "ar1"}, {"artist", "ar2"}})));
    sections.push(catalogue_section("shelf", "Albums", "\u0622\u0644\u0628\u0648\u0645\u200c\u0647\u0627", "SQUARE_V1",
                                    items({{"album", "al1"}, {"album", "al2"}})));
    // Both pages share the same sections and differ in "page", the last part of the path: "home"
    // or "new".
    return json_reply(200, json::Value::object()
                               .set("schemaVersion", 4)
                               .set("page", path.substr(path.rfind('/') + 1))
                               .set("revision", 1)
                               .set("degraded", false)
                               .set("sections", std::move(sections)));
  }
  if (path.starts_with("/api/v3/album/")) {
    // The closing quotation mark belongs to the search text: without it an id such as "al10" would
    // be taken for "al1".
    if (url_decode(path).find("spotify:album:al1\"") == std::string::npos) return error_reply(404, "not found");
    json::Value tracks = json::Value::array();
    for (const char* id : {"cs1", "cs2", "cs3"}) tracks.push(track_json(id));
    return json_reply(
        200, json::Value::object()
                 .set("album",
                      json::Value::object()
                          .set("id", "al1")
                          .set("name", "First Light")
                          .set("album_type", "album")
                          .set("release_date", "2024-05-01")
                          .set("inMorvinkCatalog", true)
                          .set("artists", json::Array{json::Value::object().set("id", "ar1").set("name", "Tara Vale")}))
                 .set("tracks", std::move(tracks)));
  }

  if (path == "/api/morvink/search/summary") {
    json::Value results = json::Value::array();
    const std::string q = query_param(r.query, "query");
    // The album matches when the query is part of "first light" or contains "first". Case counts
    // here: "light" finds the album but not the song "Morning Light", while "Light" finds the song
    // and not the album. An empty query finds everything.
    if (std::string("first light").find(q) != std::string::npos || q.find("first") != std::string::npos)
      results.push(json::Value::object().set("kind", "album").set("name", "First Light").set("href", "/album/al1"));
    for (const auto& [id, song] : songs_)
      if (song.name.find(q) != std::string::npos || q.empty())
        results.push(json::Value::object().set("kind", "track").set("name", song.name).set("href", "/track/" + id));
    // The count is taken before the list is moved into the reply, as a moved list can no longer be
    // relied on for its size.
    const auto n = static_cast<int>(results.as_array().size());
    return json_reply(200, json::Value::object().set("results", std::move(results)).set("totalResults", n));
  }
  // The search term in the path is not read, so each search gets the same result.
  if (path.starts_with("/api/spot/search/all/")) {
    // a top result behind an entry that was not found, and the album's songs
    json::Value top = json::Value::array();
    top.push(json::Value::object().set(
        "item", json::Value::object().set("data", json::Value::object().set("__typename", "NotFound"))));
    top.push(json::Value::object().set("item", json::Value::object().set("data", json::Value::object()
                                                                                     .set("__typename", "Album")
                                                                                     .set("uri", "spotify:album:al1")
                                                                                     .set("name", "First Light"))));
    json::Value songs = json::Value::array();
    for (const char* id : {"cs1", "cs2", "cs3"})
      songs.push(json::Value::object().set("item", json::Value::object().set("data", track_json(id))));
    return json_reply(
        200, json::Value::object().set("searchV2",
                                       json::Value::object()
                                           .set("topResultsV2", json::Value::object().set("itemsV2", std::move(top)))
                                           .set("tracksV2", json::Value::object().set("items", std::move(songs)))));
  }

  // Worked out here but used further down, once the reading routes have had their turn.
  const bool library = is_library_change(path);
  if (path == "/api/v3/recently-played") {
    // the last two songs played, and a show that the song lists leave out
    if (!signed_in) return error_reply(401, "no token");
    // Being signed in is not enough: the request must also name the model's own user, or it gets
    // 403.
    if (query_param(r.query, "userId") != user_id_) return error_reply(403, "user mismatch");
    return json_reply(200, json::Value::object().set(
                               "rows", json::Array{json::Value::object().set("track", track_json("cs5")),
                                                   json::Value::object().set("track", track_json("cs4")),
                                                   json::Value::object().set("type", "podcast").set("id", "101")}));
  }
  if (path == "/api/morvink/tracks/search") {
    // songs whose name holds the query, ignoring case
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return s;
    };
    const std::string q = lower(query_param(r.query, "query"));
    json::Value tracks = json::Value::array();
    // Unlike the search summary, an empty query finds no song here.
    for (const auto& [id, song] : songs_)
      if (!q.empty() && lower(song.name).find(q) != std::string::npos) tracks.push(track_json(id));
    return json_reply(200, json::Value::object().set("tracks", std::move(tracks)));
  }
  // Tells for one track whether it is saved and which playlists hold it. The track id is compared
  // as sent, without shortening.
  if (path == "/api/morvink/tracks/save-destinations") {
    if (!signed_in) return error_reply(401, "no token");
    if (query_param(r.query, "userId") != user_id_) return error_reply(403, "user mismatch");
    const std::string id = query_param(r.query, "trackId");
    json::Value lists = json::Value::array();
    for (const auto& p : playlists_)
      lists.push(json::Value::object()
                     .set("id", "spotify:playlistMorvink:" + p.id)
                     .set("containsTrack", std::find(p.tracks.begin(), p.tracks.end(), id) != p.tracks.end()));
    return json_reply(
        200,
        json::Value::object().set("likedSongs", find_saved("track", id) != nullptr).set("playlists", std::move(lists)));
  }
  const bool playlists = is_playlist_path(path);
  // This test stands before the sign-in test so that an unknown path gives nothing rather than a
  // 401. Everything after these two lines may assume a signed-in user.
  if (!library && !playlists) return std::nullopt;
  if (!signed_in) return error_reply(401, "no token");

  if (library) {
    // "/api/user/" is 10 characters long. In "/api/user/save/track" the next slash is at 14, so
    // the verb is the 4 characters "save".
    const std::string verb = path.substr(10, path.find('/', 10) - 10);  // after "/api/user/"
    const std::string kind = saved_kind(path.substr(path.rfind('/') + 1));
    if (query_param(r.query, "userId") != user_id_) return error_reply(403, "user mismatch");
    const auto field = kIdField.find(kind);
    // Unknown kinds are refused before find_saved(), which would otherwise create a list for them,
    // and library_fields() has no place for such rows.
    if (field == kIdField.end()) return error_reply(400, "unknown kind");
    // Saving and deleting name the id after the kind, as in "trackId"; the favourite and pin verbs
    // send plain "id".
    const std::string id = query_param(r.query, verb == "save" || verb == "delete" ? field->second : "id");
    if (id.empty()) return error_reply(400, "missing id");
    Saved* row = find_saved(kind, id);
    if (verb == "save") {
      // Saving again changes nothing, so the row keeps its favourite and pin marks.
      if (!row) saved_[kind].push_back(Saved{id, {}, {}, -1});
    } else if (verb == "delete") {
      // Deleting an id that is not saved is answered as a success too. The row pointer is not used
      // after this.
      std::erase_if(saved_[kind], [&](const Saved& s) { return s.id == id; });
    } else {
      if (!row) {
        saved_[kind].push_back(Saved{id, {}, {}, -1});
        // The pointer was null, so it is set to the new row for the verbs below.
        row = &saved_[kind].back();
      }
      if (verb == "favorite") row->favorited_at = stamp();
      if (verb == "unfavorite") row->favorited_at.clear();
      // Pinning something already pinned skips the limit and keeps its time and order, so
      // repeating the request succeeds even with six pins set.
      if (verb == "pin" && row->pinned_at.empty()) {
        // The count does not include this row yet: with five pins the sixth goes through, and with
        // six the next gets 409.
        if (pinned_count() >= kMaxPins)
          return json_reply(409, json::Value::object().set("success", false).set("reason", "limit-reached"));
        // The time must be set before the count, because a row counts as pinned through its time.
        // The first pin therefore gets order 1, not 0.
        row->pinned_at = stamp();
        row->pin_order = pinned_count();
      }
      if (verb == "unpin") row->pinned_at.clear();
    }
    return json_reply(200, ok());
  }

  // An empty body is read as an empty object, and one that does not parse is replaced by one, so
  // missing fields lead to the ordinary error replies of the routes below.
  auto parsed = json::parse(r.body.empty() ? std::string_view("{}") : std::string_view(r.body));
  const json::Value body = parsed ? *parsed : json::Value::object();
  if (path == "/api/user/createPlaylistV2") {
    if (body_string(body, "userId") != user_id_) return error_reply(403, "user mismatch");
    std::string title = body_string(body, "title");
    // Refuses an empty title and one made of spaces. This comes before a playlist is added, so a
    // refused request leaves nothing half made behind.
    if (title.find_first_not_of(' ') == std::string::npos) return error_reply(400, "title required");
    // with a playlistId the details of that playlist change, else a new one is made
    Playlist* p = nullptr;
    if (const std::string edit = body_string(body, "playlistId"); !edit.empty()) {
      p = find_playlist(edit);
      if (!p) return error_reply(404, "no such playlist");
    } else {
      p = &playlists_.emplace_back();
      // With user "u1" and the counter at 3 the id is "u1_p3". Deleting a playlist does not turn
      // the counter back, so its id is not given out again.
      p->id = std::string(user_id_) + "_p" + std::to_string(next_playlist_++);
    }
    p->name = std::move(title);
    // From here an edit and a new playlist are treated alike: a detail that an edit leaves out
    // goes back to its default and does not keep its old value.
    p->description = body_string(body, "description");
    const json::Value* pub = body.find("isPublic");
    // Public unless the body holds a true or false value that says otherwise; a value of another
    // type counts as not given.
    p->is_public = !pub || !pub->is_bool() || pub->as_bool();
    const json::Value* max = body.find("maxTracks");
    // Missing, zero, negative or non-integer values all become 0, which playlist_json() takes as
    // no maximum.
    p->max_tracks = max && max->is_int() && max->as_i64() > 0 ? static_cast<int>(max->as_i64()) : 0;
    return json_reply(200, ok().set("playlist", json::Value::object().set("id", "spotify:playlistMorvink:" + p->id)));
  }
  if (path == "/api/image/generate") {
    // an 8 x 8 picture in the brand colour, for a body that names its text and playlist
    if (body_string(body, "customText").empty() || !find_playlist(body_string(body, "playlistId")))
      return error_reply(400, "missing text or playlist");
    static constexpr char kPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x08"
        "\x08\x02\x00\x00\x00\x4b\x6d\x29\xdc\x00\x00\x00\x11\x49\x44\x41\x54\x78\xda\x63\xb8\xf8\x4f\x1c\x2b"
        "\x62\x18\x5a\x12\x00\xa8\x09\x79\x81\x3d\xbf\xbb\x95\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    // One is taken off for the terminator that the compiler adds to the literal.
    return Reply::text(200, std::string(kPng, sizeof kPng - 1), "image/png");
  }
  if (path.starts_with("/api/playlist/")) {
    // last-track/<id> and update-cover/<id>
    Playlist* p = find_playlist(url_decode(path.substr(path.rfind('/') + 1)));
    // The id was cut from the path before decoding, so escaped colons are restored first and
    // find_playlist() can then shorten it.
    if (!p) return error_reply(404, "no such playlist");
    if (path.starts_with("/api/playlist/last-track/")) {
      // An empty playlist is no error: the reply is 200 with a null track.
      if (p->tracks.empty()) return json_reply(200, json::Value::object().set("track", json::Value()));
      // Songs are added at the end, so the last entry is the one added latest, whatever sort order
      // the playlist has.
      json::Value t = track_json(p->tracks.back());
      const std::string artist = songs_.at(p->tracks.back()).artist;
      return json_reply(200, json::Value::object().set("track", t.set("artist", artist).set("artistImage", "")));
    }
    const std::string cover = body_string(body, "coverImage");
    // The cover must come as a data URL. It is stored whole and later handed out unchanged as the
    // picture's address.
    if (!cover.starts_with("data:image/")) return error_reply(400, "coverImage is not a picture");
    p->cover = cover;
    return json_reply(200, ok());
  }
  // One path serves two uses: a GET adds one song named in the query, other methods add a list of
  // songs from the body.
  const bool one_song = path == "/api/morvink/tracks/addToPlaylist" && r.method == "GET";
  // The playlist's id comes from a different place for each route: "id" in the body for a
  // deletion, "playlistId" in the body for adding a list and for the sort order, and otherwise the
  // query, where "playlistId" wins over "id".
  const std::string list_id =
      path == "/api/v3/playlist-morvink/delete" ? body_string(body, "id")
      : (path == "/api/morvink/tracks/addToPlaylist" && !one_song) || path == "/api/morvink/playlist/update-sort-order"
          ? body_string(body, "playlistId")
          : (query_param(r.query, "playlistId").empty() ? query_param(r.query, "id")
                                                        : query_param(r.query, "playlistId"));
  Playlist* p = find_playlist(list_id);
  // The branches below use p without testing it again.
  if (!p) return error_reply(404, "no such playlist");
  if (path == "/api/v3/playlist-morvink/delete") {
    // The id is copied because p points into the list being changed: removal shifts playlists, and
    // p->id could change while it is still being compared.
    const std::string b = p->id;
    std::erase_if(playlists_, [&](const Playlist& x) { return x.id == b; });
    return json_reply(200, ok());
  }
  if (one_song) {
    // the playlist page's own sheet: one song by its query, once
    const std::string id = query_param(r.query, "trackId");
    if (!songs_.contains(id)) return error_reply(404, "no such song");
    const bool present = std::find(p->tracks.begin(), p->tracks.end(), id) != p->tracks.end();
    if (!present) p->tracks.push_back(id);
    // Adding a song twice is a success that leaves the playlist as it was; "alreadyPresent" tells
    // the two outcomes apart.
    return json_reply(200, ok().set("alreadyPresent", present));
  }
  if (path == "/api/morvink/tracks/addToPlaylist") {
    // Each entry of trackIds falls under one of the three counts. For ["cs1", "cs1", 5, "zz"] and
    // an empty playlist the reply says 1 added, 1 duplicate and 2 failed, still with status 200.
    int added = 0, duplicates = 0, failed = 0;
    if (const json::Value* ids = body.find("trackIds"); ids && ids->is_array()) {
      for (const auto& v : ids->as_array()) {
        // A value that is not a string becomes an empty id, which no song has, so it counts as
        // failed.
        const std::string id = v.is_string() ? v.as_string() : "";
        if (!songs_.contains(id))
          ++failed;
        else if (std::find(p->tracks.begin(), p->tracks.end(), id) != p->tracks.end())
          ++duplicates;
        else {
          // Added at once, so a repeat later in the same request is found as a duplicate.
          p->tracks.push_back(id);
          ++added;
        }
      }
    }
    return json_reply(200, ok().set("added", added).set("duplicates", duplicates).set("failed", failed));
  }
  if (path == "/api/morvink/tracks/removeFromPlaylist") {
    // Removing a song that is not in the playlist also succeeds.
    std::erase(p->tracks, query_param(r.query, "trackId"));
    return json_reply(200, ok());
  }
  if (path == "/api/morvink/playlist/update-sort-order") {
    const std::string sort = body_string(body, "sortOrder");
    // Checked before storing, so an unknown name leaves the playlist's order setting as it was.
    if (sort != "manual" && sort != "dateAdded" && sort != "trackDate" && sort != "name" && sort != "playcount")
      return error_reply(400, "unknown sort order");
    p->sort = sort;
    return json_reply(200, ok());
  }
  // the songs in the asked order (else the stored one): by name, newest added
  // first, or as added (the stand-in knows no song dates or play counts)
  std::vector<std::string> order = p->tracks;
  const std::string asked = query_param(r.query, "sortOrder");
  // An order given in the query holds for this reply alone and is not stored.
  const std::string sort = asked.empty() ? p->sort : asked;
  // Names are compared as track_json() gives them, so an id outside the catalogue sorts by the id
  // itself. The stable sort keeps songs with equal names in the order they were added.
  if (sort == "name")
    std::stable_sort(order.begin(), order.end(), [this](const std::string& a, const std::string& b) {
      return track_json(a).find("name")->as_string() < track_json(b).find("name")->as_string();
    });
  if (sort == "dateAdded") std::reverse(order.begin(), order.end());
  json::Value tracks = json::Value::array();
  for (const auto& t : order) tracks.push(track_json(t));
  const int total = static_cast<int>(p->tracks.size());
  return json_reply(200, json::Value::object()
                             .set("playlist", playlist_json(*p).set("totalCount", total))
                             .set("tracks", std::move(tracks))
                             .set("totalCount", total));
}

// These are the paths for which answer() asks for a signed-in user. A route that gains or loses
// that test there must be changed here as well.
bool CatalogModel::is_user_path(std::string_view path) {
  return is_library_change(path) || is_playlist_path(path) || path == "/api/v3/recently-played" ||
         path == "/api/morvink/tracks/save-destinations";
}

// Writes what restore() reads back, under the same keys, so a new field must be added to both. The
// songs and the user id are left out, since the constructor supplies them.
json::Value CatalogModel::snapshot() const {
  json::Value saved = json::Value::object();
  for (const auto& [kind, rows] : saved_) {
    json::Value list = json::Value::array();
    for (const auto& s : rows)
      list.push(json::Value::object()
                    .set("id", s.id)
                    .set("favoritedAt", s.favorited_at)
                    .set("pinnedAt", s.pinned_at)
                    .set("pinOrder", s.pin_order));
    saved.set(kind, std::move(list));
  }
  json::Value lists = json::Value::array();
  for (const auto& p : playlists_) {
    json::Value tracks = json::Value::array();
    for (const auto& t : p.tracks) tracks.push(t);
    lists.push(json::Value::object()
                   .set("id", p.id)
                   .set("name", p.name)
                   .set("tracks", std::move(tracks))
                   .set("description", p.description)
                   .set("isPublic", p.is_public)
                   .set("maxTracks", p.max_tracks)
                   .set("sort", p.sort)
                   .set("cover", p.cover));
  }
  // The two counters go along so that a restored model continues with new ids and later times
  // instead of repeating earlier ones.
  return json::Value::object()
      .set("saved", std::move(saved))
      .set("playlists", std::move(lists))
      .set("nextPlaylist", next_playlist_)
      .set("clock", clock_);
}

// Replaces the whole state and does not merge. Fields that are missing or of the wrong type get
// defaults, so a partial snapshot can still be loaded.
void CatalogModel::restore(const json::Value& state) {
  const auto text = [](const json::Value& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  const auto number = [](const json::Value& o, std::string_view key, int fallback) {
    const json::Value* v = o.find(key);
    return v && v->is_int() && v->fits_i64() ? static_cast<int>(v->as_i64()) : fallback;
  };
  saved_.clear();
  playlists_.clear();
  if (const json::Value* saved = state.find("saved"); saved && saved->is_object())
    for (const auto& [kind, rows] : saved->members()) {
      // A kind whose value is not a list is skipped, and the others are still read.
      if (!rows.is_array()) continue;
      for (const auto& s : rows.as_array())
        saved_[kind].push_back(
            Saved{text(s, "id"), text(s, "favoritedAt"), text(s, "pinnedAt"), number(s, "pinOrder", -1)});
    }
  if (const json::Value* lists = state.find("playlists"); lists && lists->is_array())
    for (const auto& l : lists->as_array()) {
      Playlist& p = playlists_.emplace_back();
      p.id = text(l, "id");
      p.name = text(l, "name");
      if (const json::Value* tracks = l.find("tracks"); tracks && tracks->is_array())
        for (const auto& t : tracks->as_array())
          if (t.is_string()) p.tracks.push_back(t.as_string());
      p.description = text(l, "description");
      const json::Value* pub = l.find("isPublic");
      // The same default as when a playlist is made: public unless told otherwise.
      p.is_public = !pub || !pub->is_bool() || pub->as_bool();
      p.max_tracks = number(l, "maxTracks", 0);
      // Without a stored order the playlist keeps the one it was constructed with, rather than an
      // empty name.
      if (std::string sort = text(l, "sort"); !sort.empty()) p.sort = std::move(sort);
      p.cover = text(l, "cover");
    }
  // Playlist numbers start again at 1 and the clock at 0 when the state does not hold them.
  next_playlist_ = number(state, "nextPlaylist", 1);
  clock_ = number(state, "clock", 0);
}

}  // namespace morvink::testing
