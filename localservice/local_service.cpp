/*
 * Serves sign-in, a music catalogue and per-account libraries over HTTP, from a scanned folder and
 * a state store. Starting opens the store, brings up the server and fills the song table under the
 * mutex, so early requests wait. Each request takes that mutex for its whole run and is offered to
 * the sign-in, catalogue and library handlers in turn until one replies. The handlers and their
 * helpers thus share the models, codes and saved states without locking again. Library changes are
 * written to the store before their reply goes out.
 */
#include "localservice/local_service.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/core/files.hpp"

namespace morvink::localservice {

using testing::CatalogModel;
using testing::CatalogSong;
using testing::RecordedRequest;
using testing::Reply;

namespace {

// Expiry is reckoned on the steady clock, so setting the system time neither lengthens nor
// shortens the life of a code.
constexpr auto kCodeLife = std::chrono::minutes(10);

Reply json_reply(int status, const json::Value& v) { return Reply::text(status, v.dump(), "application/json"); }
Reply error_reply(int status, std::string_view error) {
  return json_reply(status, json::Value::object().set("error", std::string(error)));
}

// The step through unsigned char is needed because tolower is undefined for negative values. It
// works on single bytes, so multi-byte letters are not folded as characters.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  // For blank text both searches give npos; the test on a returns the empty string before the
  // length is worked out from them.
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

json::Value body_of(const RecordedRequest& r) {
  // An empty body, broken JSON and JSON that is not an object all become an empty object, so
  // handlers can look up fields at once and treat the missing ones as empty.
  auto parsed = json::parse(r.body.empty() ? std::string_view("{}") : std::string_view(r.body));
  return parsed && parsed->is_object() ? *parsed : json::Value::object();
}

std::string text_field(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  // A value of another type counts as missing, so a number sent as "phone" is answered like no
  // phone at all.
  return v && v->is_string() ? trim(v->as_string()) : std::string();
}

// The "token" cookie of the request, or "".
std::string cookie_token(const RecordedRequest& r) {
  const auto cookie = r.header("cookie");
  if (!cookie) return {};
  // Goes through the parts between semicolons: in "a=1; token=ab" the second part is trimmed and
  // gives "ab". The name must start its part, so "xtoken=ab" does not match. The value is returned
  // as sent, without decoding.
  for (size_t at = 0; at < cookie->size();) {
    size_t end = cookie->find(';', at);
    if (end == std::string::npos) end = cookie->size();
    const std::string part = trim(cookie->substr(at, end - at));
    if (part.starts_with("token=")) return part.substr(6);
    at = end + 1;
  }
  return {};
}

std::string random_token() {
  // 32 random bytes become 64 hex digits, and sodium_bin2hex adds the closing zero, hence the
  // buffer of 65.
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string audio_type(const std::string& path) {
  // Without a dot rfind gives npos, and adding 1 wraps to 0, so the whole path is compared as if
  // it were the extension. The type rests on the name; the content is not looked at.
  const std::string ext = lower(path.substr(path.rfind('.') + 1));
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "flac") return "audio/flac";
  if (ext == "ogg" || ext == "opus") return "audio/ogg";
  if (ext == "m4a" || ext == "aac") return "audio/mp4";
  if (ext == "wav") return "audio/wav";
  if (ext == "aif" || ext == "aiff") return "audio/aiff";
  return "application/octet-stream";
}

// The id a record path names: the "uri" ("spotify:KIND:ID") in its escaped
// JSON segment, or the bare id as the segment.
std::string record_id(std::string_view rest, std::string_view kind) {
  const std::string decoded = testing::url_decode(rest);
  const std::string uri = "spotify:" + std::string(kind) + ":";
  // With the uri inside JSON, the id ends at the next quote: al12"} gives al12. If no quote
  // follows, the count stays huge and substr runs to the end of the text.
  const size_t at = decoded.find(uri);
  if (at == std::string::npos) return decoded;
  const size_t from = at + uri.size();
  return decoded.substr(from, decoded.find('"', from) - from);
}

int64_t number_param(const std::string& query, std::string_view name, int64_t fallback) {
  const std::string text = testing::query_param(query, name);
  char* end = nullptr;
  // Text left over after the digits, as in "20x", leaves end on a character other than zero and
  // gives the fallback, as do an absent value and numbers below 1. Paging relies on getting at
  // least 1.
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return text.empty() || *end || v < 1 ? fallback : v;
}

}  // namespace

std::string new_sign_in_code() {
  char code[8];
  // Draws evenly from 0 to 99999 and pads to five digits, so 42 becomes "00042". With the closing
  // zero this takes six of the eight bytes.
  std::snprintf(code, sizeof code, "%05u", static_cast<unsigned>(randombytes_uniform(100000)));
  return code;
}

LocalService::LocalService(FolderCatalog catalog, StateStore store, Printer print)
    : catalog_(std::move(catalog)), store_(std::move(store)), print_(std::move(print)) {}

// The server's callback holds a bare pointer to this object, so the server goes first, while the
// catalogue, the store and the maps that a request uses still exist.
LocalService::~LocalService() { standin_.reset(); }

Result<std::unique_ptr<LocalService>> LocalService::start(FolderCatalog catalog, const std::string& state_file,
                                                          Printer print, uint16_t port) {
  // A result of 1 means the library was already set up, so only a negative one is a failure. It
  // has to come before the first code or token is drawn.
  if (sodium_init() < 0) return Err("libsodium could not start");
  auto store = StateStore::open(state_file);
  if (!store) return Err(store.error());
  std::unique_ptr<LocalService> s(new LocalService(std::move(catalog), std::move(*store), std::move(print)));
  // Requests that come in before the songs are known wait for them here.
  std::lock_guard<std::mutex> g(s->mutex_);
  try {
    // The callback keeps a bare pointer, which stays right because the object lives on the heap:
    // handing the unique_ptr to the caller does not move it.
    s->standin_ = std::make_unique<testing::ServiceStandin>(
        testing::TlsFiles{}, [p = s.get()](const RecordedRequest& r) { return p->answer(r); }, port);
  } catch (const std::runtime_error& e) {
    // The server reports trouble by throwing, which is turned into an error result here. The port
    // is named only when a particular one was asked for.
    return Err(port ? "port " + std::to_string(port) + " cannot be had: " + e.what() : std::string(e.what()));
  }
  // cover_url builds on this address, which is known only once the server exists, so the song
  // table has to be filled after this line.
  s->base_ = s->standin_->url();
  for (const auto& song : s->catalog_.songs())
    s->songs_[song.id] = CatalogSong{song.title,
                                     song.artist,
                                     song.album,
                                     song.album_id,
                                     song.artist_id,
                                     song.duration_ms,
                                     s->cover_url(song.album.empty() ? song.id : song.album_id)};
  // This model answers requests that belong to no account; model_of gives the same songs to each
  // account's own model.
  s->browse_.set_songs(s->songs_);
  return s;
}

std::string LocalService::cover_url(const std::string& id) const { return base_ + "/api/local/cover/" + id; }

std::optional<Reply> LocalService::answer(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(mutex_);
  // Answered before the handlers, so no path under this prefix reaches them or the fallback at the
  // end.
  if (r.path.starts_with("/__standin/")) return Reply::text(404, "not found");
  if (auto a = sign_in_answer(r)) return a;
  if (auto a = catalogue_answer(r)) return a;
  if (auto a = library_answer(r)) return a;
  return std::nullopt;
}

std::optional<int64_t> LocalService::account_of(const RecordedRequest& r) {
  const std::string token = cookie_token(r);
  // A request without a token is settled here and causes no lookup in the store.
  if (token.empty()) return std::nullopt;
  return store_.signed_in(token);
}

std::optional<Reply> LocalService::sign_in_answer(const RecordedRequest& r) {
  const bool phone = r.path == "/api/user/otp" || r.path == "/api/user/otp/validate";
  const bool email = r.path == "/api/user/email/otp" || r.path == "/api/user/email/validate";
  if (phone || email) {
    const json::Value body = body_of(r);
    // Both steps of a sign-in build the login in the same way, and the code is filed under it.
    // Lower-casing lets a code asked for as Ann@x be redeemed as ann@x.
    const std::string login = phone ? text_field(body, "phone") : lower(text_field(body, "email"));
    if (login.empty()) return error_reply(400, phone ? "invalid_phone" : "invalid_email");
    if (r.path == "/api/user/otp" || r.path == "/api/user/email/otp") {
      // An email request with "send" set to false only asks about the account: no code is made,
      // and an earlier one stays in force.
      const json::Value* send = body.find("send");
      if (email && send && send->is_bool() && !send->as_bool())
        return json_reply(200, json::Value::object().set("existingUser", 1).set("hasPassword", false));
      PendingCode code{new_sign_in_code(), std::chrono::steady_clock::now() + kCodeLife};
      // Printed before the move below, which gives the code's text away.
      if (print_) print_("Sign-in code for " + login + ": " + code.code);
      // A new request replaces the earlier code for this login, together with its expiry and its
      // remaining tries.
      codes_[login] = std::move(code);
      if (email)
        return json_reply(200,
                          json::Value::object().set("existingUser", 1).set("hasPassword", false).set("email", login));
      return json_reply(200, json::Value::object()
                                 .set("sms", json::Value::object().set("message", "\u0645\u0648\u0641\u0642"))
                                 .set("newSignup", false)
                                 .set("phone", login));
    }
    const std::string given = text_field(body, phone ? "otp" : "code");
    auto it = codes_.find(login);
    if (it == codes_.end()) return error_reply(400, "invalid_code");
    // The expired entry is removed, so a second try with it is answered as an invalid code.
    if (std::chrono::steady_clock::now() > it->second.expires) {
      codes_.erase(it);
      return error_reply(400, "code_expired");
    }
    const std::string& wanted = it->second.code;
    // The lengths must agree first, because sodium_memcmp reads wanted.size() bytes from both
    // sides. Its running time does not depend on where the codes differ.
    if (given.size() != wanted.size() || sodium_memcmp(given.data(), wanted.data(), wanted.size()) != 0) {
      // The count drops before it is tested, so the wrong try that brings it to 0 removes the
      // code, and a new one has to be requested.
      if (--it->second.tries_left > 0) return error_reply(400, "invalid_code");
      codes_.erase(it);
      return error_reply(400, "too_many_attempts");
    }
    // A code works once, and it is used up even if the store fails below. The reference wanted
    // points into this entry and must not be used after the erase.
    codes_.erase(it);
    auto account = store_.account(login);
    const std::string token = random_token();
    // The token is handed out only after the store has accepted it; otherwise the client would
    // hold one that account_of cannot find.
    if (!account || !store_.add_sign_in(token, *account)) return error_reply(500, "state_unavailable");
    return json_reply(200, json::Value::object().set("token", token));
  }
  // Password sign-in is refused whatever is sent, in line with the "hasPassword" false in the code
  // answers.
  if (r.path == "/api/user/email/login") return error_reply(401, "wrong_password");
  if (r.path == "/api/v3/user/validate") {
    const auto account = account_of(r);
    if (!account) return json_reply(401, json::Value::object().set("valid", false));
    // The form of the login picks the field below: with an "@" it goes out as "email", else as
    // "phone". A login that cannot be found becomes empty and so lands under "phone".
    const std::string login = store_.login_of(*account).value_or("");
    return json_reply(
        200, json::Value::object()
                 .set("valid", true)
                 .set("user", json::Array{json::Value::object()
                                              .set("id", *account)
                                              .set("name", login)
                                              .set(login.find('@') == std::string::npos ? "phone" : "email", login)}));
  }
  return std::nullopt;
}

// The tags give one spelling of each name, which fills both the plain field and its Fa twin.
json::Value LocalService::album_item(const LocalAlbum& a) const {
  return json::Value::object()
      .set("kind", "album")
      .set("id", a.id)
      .set("name", a.name)
      .set("nameFa", a.name)
      .set("imageUrl", cover_url(a.id))
      .set("artistNames", a.artist)
      .set("artistNamesFa", a.artist);
}

json::Value LocalService::artist_json(const LocalArtist& a) const {
  const auto sources = [this](const std::string& id) {
    return json::Value::object().set("sources", json::Array{json::Value::object().set("url", cover_url(id))});
  };
  json::Value albums = json::Value::array();
  for (const auto& id : a.albums) {
    // The scan records an album id for an artist in the same pass that creates the album, so this
    // lookup finds it and needs no null check.
    const LocalAlbum* al = catalog_.album(id);
    json::Value release = json::Value::object()
                              .set("id", al->id)
                              .set("uri", "spotify:album:" + al->id)
                              .set("name", al->name)
                              .set("type", "ALBUM")
                              .set("coverArt", sources(al->id));
    // A year of 0 means unknown, and the date is then left out instead of being sent as 0.
    if (al->year > 0) release.set("date", json::Value::object().set("year", al->year));
    albums.push(json::Value::object().set("releases", json::Value::object().set("items", json::Array{release})));
  }
  // Sections the folder cannot fill are sent as empty lists and not left out.
  const auto none = [] { return json::Value::object().set("items", json::Value::array()); };
  return json::Value::object()
      .set("artistUnion",
           json::Value::object()
               .set("id", a.id)
               .set("uri", "spotify:artist:" + a.id)
               .set("profile", json::Value::object().set("name", a.name).set("verified", false))
               .set("visuals", json::Value::object().set("avatarImage", sources(a.id)))
               .set("stats", json::Value::object().set("monthlyListeners", 0))
               .set("discography", json::Value::object()
                                       .set("topTracks", none())
                                       .set("albums", json::Value::object().set("items", std::move(albums)))
                                       .set("singles", none())
                                       .set("compilations", none()))
               .set("relatedContent", json::Value::object().set("relatedArtists", none())))
      .set("inMorvinkCatalog", true);
}

std::optional<Reply> LocalService::catalogue_answer(const RecordedRequest& r) {
  const std::string& path = r.path;
  // Both pages carry the same sections; they differ only in the "page" value, taken from the end
  // of the path.
  if (path == "/api/v3/sections/home" || path == "/api/v3/sections/new") {
    json::Value albums = json::Value::array(), songs = json::Value::array();
    for (const auto& a : catalog_.albums()) albums.push(album_item(a));
    for (const auto& s : catalog_.songs()) {
      json::Value item = browse_.track_json(s.id);
      item.set("kind", "track").set("artistNames", s.artist).set("artistNamesFa", s.artist);
      songs.push(std::move(item));
    }
    json::Value sections = json::Value::array();
    // Each section is added only when it has items, so an empty folder gives a valid page with an
    // empty section list.
    if (!albums.as_array().empty())
      sections.push(testing::catalogue_section("albums", "Albums", "\u0622\u0644\u0628\u0648\u0645\u200c\u0647\u0627",
                                               "SQUARE_V1", std::move(albums)));
    if (!songs.as_array().empty())
      sections.push(testing::catalogue_section("songs", "Songs", "\u0622\u0647\u0646\u06af\u200c\u0647\u0627",
                                               "TRACK_GRID_V1", std::move(songs)));
    json::Value artists = json::Value::array();
    for (const auto& a : catalog_.artists())
      artists.push(json::Value::object()
                       .set("kind", "artist")
                       .set("id", a.id)
                       .set("name", a.name)
                       .set("nameFa", a.name)
                       .set("imageUrl", cover_url(a.id)));
    if (!artists.as_array().empty())
      sections.push(testing::catalogue_section("artists", "Artists", "\u0647\u0646\u0631\u0645\u0646\u062f\u0627\u0646",
                                               "CIRCLE_V1", std::move(artists)));
    return json_reply(200, json::Value::object()
                               .set("schemaVersion", 4)
                               .set("page", path.substr(path.rfind('/') + 1))
                               .set("revision", 1)
                               .set("degraded", false)
                               .set("sections", std::move(sections)));
  }
  if (path.starts_with("/api/v3/album/")) {
    // the album's uri "spotify:album:ID" in the path's JSON segment, or the bare id as the segment
    const std::string id = record_id(std::string_view(path).substr(14), "album");
    const LocalAlbum* a = catalog_.album(id);
    if (!a) return json_reply(404, json::Value::object().set("success", false).set("error", "not found"));
    json::Value tracks = json::Value::array();
    for (const auto& s : a->songs) tracks.push(browse_.track_json(s));
    json::Value album =
        json::Value::object()
            .set("id", a->id)
            .set("name", a->name)
            .set("album_type", "album")
            .set("inMorvinkCatalog", true)
            .set("images", json::Array{json::Value::object().set("url", cover_url(a->id))})
            .set("artists", json::Array{json::Value::object().set("id", a->artist_id).set("name", a->artist)});
    if (a->year > 0) album.set("release_date", std::to_string(a->year));
    return json_reply(200, json::Value::object().set("album", std::move(album)).set("tracks", std::move(tracks)));
  }
  if (constexpr std::string_view kArtist = "/api/v3/artist/"; path.starts_with(kArtist)) {
    const LocalArtist* a = catalog_.artist(record_id(std::string_view(path).substr(kArtist.size()), "artist"));
    if (!a) return json_reply(404, json::Value::object().set("success", false).set("error", "not found"));
    return json_reply(200, artist_json(*a));
  }
  if (constexpr std::string_view kSongs = "/api/morvink/artists/tracks/"; path.starts_with(kSongs)) {
    // This path carries the bare id, so the segment is decoded but not searched for a uri.
    const LocalArtist* a = catalog_.artist(testing::url_decode(std::string_view(path).substr(kSongs.size())));
    if (!a) return json_reply(404, json::Value::object().set("success", false).set("error", "not found"));
    // Pointers into the catalogue are sorted here, which leaves the artist's own list in album
    // order for the next request.
    std::vector<const LocalSong*> list;
    for (const auto& id : a->songs) list.push_back(catalog_.song(id));
    // "addedAt": the newest files first; any other order (the folder knows no play counts) is the album order
    if (testing::query_param(r.query, "sortBy") == "addedAt") {
      // Anything but "asc", a missing value included, means newest first. The sort is stable, so
      // files with equal times keep their album order.
      const bool newest = testing::query_param(r.query, "sortOrder") != "asc";
      std::stable_sort(list.begin(), list.end(), [newest](const LocalSong* x, const LocalSong* y) {
        return newest ? x->added_at > y->added_at : x->added_at < y->added_at;
      });
    }
    const int64_t limit = number_param(r.query, "limit", 50);
    // Pages count from 1: page 2 with a limit of 50 starts at index 50. A page past the end gives
    // no tracks, while "total" still tells the full length.
    const int64_t first = (number_param(r.query, "page", 1) - 1) * limit;
    json::Value tracks = json::Value::array();
    for (int64_t i = first; i < static_cast<int64_t>(list.size()) && i < first + limit; ++i)
      tracks.push(browse_.track_json(list[static_cast<size_t>(i)]->id));
    return json_reply(200, json::Value::object()
                               .set("success", true)
                               .set("tracks", std::move(tracks))
                               .set("total", static_cast<int64_t>(list.size())));
  }
  if (constexpr std::string_view kSong = "/api/mp3/"; path.starts_with(kSong)) {
    // The id is only a key into the catalogue; the path that gets opened comes from the scan, not
    // from the request.
    const LocalSong* s = catalog_.song(path.substr(kSong.size()));
    if (!s) return Reply::text(404, "not found");
    // only the bytes the answer carries are read: a range of a long song costs that range
    const int fd = open_regular_file(s->path);
    struct stat st {};
    // The size is asked of the open descriptor, not of the path, so it belongs to the very file
    // that is read below, even if the path is replaced meanwhile.
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return Reply::text(404, "not found");
    }
    // The callback borrows fd, which is closed as soon as this call returns, so its reading has to
    // happen within the call.
    auto reply = Reply::ranged(
        static_cast<uint64_t>(st.st_size),
        [fd](uint64_t first, uint64_t count) -> std::optional<std::string> {
          std::string bytes(count, '\0');
          // A failed read gives nothing, so the client gets an error instead of a buffer padded
          // with zeros.
          if (!read_exact_at(fd, first, bytes.data(), bytes.size())) return std::nullopt;
          return bytes;
        },
        r);
    ::close(fd);
    if (!reply) return Reply::text(500, "the song could not be read");
    reply->headers.emplace_back("Content-Type", audio_type(s->path));
    return reply;
  }
  if (constexpr std::string_view kCover = "/api/local/cover/"; path.starts_with(kCover)) {
    auto picture = catalog_.cover(path.substr(kCover.size()));
    if (!picture) return Reply::text(404, "not found");
    Reply reply = Reply::text(200, std::move(picture->bytes), picture->mime);
    // Clients may keep a cover for an hour. The catalogue does not change while the service runs,
    // though a picture in a file can.
    reply.headers.emplace_back("Cache-Control", "max-age=3600");
    return reply;
  }
  if (path == "/api/morvink/search/summary") {
    const Matches m = matches(testing::query_param(r.query, "query"));
    json::Value results = json::Value::array();
    for (const LocalAlbum* a : m.albums)
      results.push(json::Value::object().set("kind", "album").set("name", a->name).set("href", "/album/" + a->id));
    for (const LocalSong* s : m.songs)
      results.push(json::Value::object().set("kind", "track").set("name", s->title).set("href", "/track/" + s->id));
    // Counted here because the next statement moves results away.
    const auto n = static_cast<int>(results.as_array().size());
    return json_reply(200, json::Value::object().set("results", std::move(results)).set("totalResults", n));
  }
  if (constexpr std::string_view kAll = "/api/spot/search/all/"; path.starts_with(kAll)) {
    // the search page's answer: the first album found on top, then the songs
    auto asked = json::parse(testing::url_decode(path.substr(kAll.size())));
    // A segment that is not a JSON object, or that lacks the term, searches for empty text, which
    // finds the whole catalogue.
    const Matches m = matches(asked && asked->is_object() ? text_field(*asked, "searchTerm") : std::string());
    json::Value top = json::Value::array(), songs = json::Value::array();
    if (!m.albums.empty())
      top.push(json::Value::object().set(
          "item", json::Value::object().set(
                      "data", json::Value::object()
                                  .set("__typename", "Album")
                                  .set("uri", "spotify:album:" + m.albums[0]->id)
                                  .set("name", m.albums[0]->name)
                                  .set("coverArt", json::Value::object().set(
                                                       "sources", json::Array{json::Value::object().set(
                                                                      "url", cover_url(m.albums[0]->id))})))));
    for (const LocalSong* s : m.songs)
      songs.push(json::Value::object().set("item", json::Value::object().set("data", browse_.track_json(s->id))));
    return json_reply(
        200, json::Value::object().set("searchV2",
                                       json::Value::object()
                                           .set("topResultsV2", json::Value::object().set("itemsV2", std::move(top)))
                                           .set("tracksV2", json::Value::object().set("items", std::move(songs)))));
  }
  // Answered by the shared model, so no account is needed here.
  if (path == "/api/morvink/tracks/search") return browse_.answer(r, false);
  if (path == "/api/v3/search") {
    // the DJ browser's search: the songs whose title or artist holds the words
    json::Value results = json::Value::array();
    // Looping over the member keeps the whole temporary result alive until the loop ends; the
    // songs themselves belong to catalog_.
    for (const LocalSong* s : matches(testing::query_param(r.query, "q")).songs)
      results.push(browse_.track_json(s->id).set("kind", "track").set("durationMs", s->duration_ms));
    return json_reply(200, json::Value::object().set("results", std::move(results)));
  }
  return std::nullopt;
}

LocalService::Matches LocalService::matches(const std::string& query) const {
  // albums by their name or artist, songs by their title or artist, ignoring case
  const std::string q = lower(trim(query));
  const auto holds = [&q](const std::string& a, const std::string& b) {
    return lower(a).find(q) != std::string::npos || lower(b).find(q) != std::string::npos;
  };
  Matches m;
  for (const auto& a : catalog_.albums())
    if (holds(a.name, a.artist)) m.albums.push_back(&a);
  for (const auto& s : catalog_.songs())
    if (holds(s.title, s.artist)) m.songs.push_back(&s);
  return m;
}

CatalogModel& LocalService::model_of(int64_t account) {
  // A model is built on the account's first request and then kept, so changes made in memory carry
  // over from one request to the next.
  auto it = models_.find(account);
  if (it != models_.end()) return it->second;
  CatalogModel& model = models_.emplace(account, CatalogModel(std::to_string(account))).first->second;
  model.set_songs(songs_);
  if (auto state = store_.library(account)) {
    if (auto parsed = json::parse(*state)) model.restore(*parsed);
    // Remembering the stored text lets library_answer see that a request changed nothing and skip
    // the write.
    saved_state_[account] = *state;
  }
  return model;
}

json::Value LocalService::song_list(const json::Value& saved_rows) const {
  json::Value tracks = json::Value::array();
  // A value that is no array gives an empty list, and a row without a text id is skipped, so one
  // odd row does not spoil the others.
  if (!saved_rows.is_array()) return tracks;
  for (const auto& row : saved_rows.as_array()) {
    const json::Value* id = row.find("trackId");
    if (!id || !id->is_string()) continue;
    auto it = songs_.find(id->as_string());
    if (it == songs_.end()) continue;  // a song no longer in the folder
    // Only the id comes from the saved row. Title, artist, cover and length are those of the
    // latest scan, so changed tags show up after a restart.
    tracks.push(json::Value::object()
                    .set("id", it->first)
                    .set("kind", "track")
                    .set("name", it->second.name)
                    .set("artists", json::Array{json::Value::object().set("name", it->second.artist)})
                    .set("playUrl", "/api/mp3/" + it->first)
                    .set("imageUrl", it->second.image)
                    .set("durationMs", it->second.duration_ms)
                    .set("audioFeatures", json::Value()));
  }
  return tracks;
}

json::Value LocalService::recently_played(int64_t account) {
  // songs with what the folder says of them now (a song no longer there is left out), other things as reported
  json::Value rows = json::Value::array();
  for (const std::string& text : store_.plays(account, 50)) {
    auto entry = json::parse(text);
    // Reports that do not parse and songs that are gone are dropped without a replacement, so
    // fewer rows can come back than the store returned.
    if (!entry || !entry->is_object()) continue;
    const std::string type = text_field(*entry, "itemType"), id = text_field(*entry, "itemId");
    if (type == "TRACK") {
      if (catalog_.song(id)) rows.push(json::Value::object().set("type", "track").set("track", browse_.track_json(id)));
      // Also reached when the song is gone, which keeps a missing track out of the general branch
      // below.
      continue;
    }
    json::Value row = json::Value::object().set("type", lower(type)).set("id", id);
    // Copied only when the report carried them, so an absent key stays absent instead of becoming
    // null.
    for (const char* key : {"name", "images", "item"})
      if (const json::Value* v = entry->find(key)) row.set(key, *v);
    rows.push(std::move(row));
  }
  return rows;
}

std::optional<Reply> LocalService::library_answer(const RecordedRequest& r) {
  const std::string& path = r.path;
  const bool mine = path == "/api/v3/user/library" || path == "/api/v3/library" || path == "/api/user/recentlyPlay";
  // This has to come before the account check, or a path that belongs to nobody would be answered
  // with 401 instead of being passed on.
  if (!mine && !CatalogModel::is_user_path(path)) return std::nullopt;
  const auto account = account_of(r);
  if (!account) return json_reply(401, json::Value::object().set("success", false).set("error", "no token"));
  CatalogModel& model = model_of(*account);
  if (path == "/api/v3/recently-played") {
    // The account comes from the cookie alone; the id in the query merely has to agree with it and
    // cannot select another account's rows.
    if (testing::query_param(r.query, "userId") != std::to_string(*account))
      return json_reply(403, json::Value::object().set("success", false).set("error", "user mismatch"));
    return json_reply(200, json::Value::object().set("rows", recently_played(*account)));
  }
  if (path == "/api/user/recentlyPlay") {
    const json::Value body = body_of(r);
    const json::Value* user = body.find("userId");
    // The id may come as text or as a number: "7" and 7 both give 7. A missing one gives an empty
    // text and is refused below.
    const std::string given = !user ? std::string() : user->is_string() ? user->as_string() : user->dump();
    if (given != std::to_string(*account))
      return json_reply(403, json::Value::object().set("success", false).set("error", "user mismatch"));
    const std::string type = text_field(body, "itemType"), id = text_field(body, "itemId");
    // The kinds are compared as written, so "track" is refused. recently_played depends on this
    // when it tests for "TRACK".
    if (id.empty() || (type != "TRACK" && type != "ALBUM" && type != "PLAYLIST" && type != "ARTIST"))
      return error_reply(400, "invalid_item");
    // The record is built from chosen keys, so whatever else the body holds is not stored.
    json::Value entry = json::Value::object().set("itemId", id).set("itemType", type);
    for (const char* key : {"name", "images", "item"})
      if (const json::Value* v = body.find(key)) entry.set(key, *v);
    // The kind is part of the key, so an album and a song with the same id stay apart. The dumped
    // entry is the text that recently_played parses again.
    if (!store_.add_play(*account, type + ":" + id, entry.dump())) return error_reply(500, "state_unavailable");
    return json_reply(200, json::Value::object().set("success", true));
  }
  if (path == "/api/v3/user/library") {
    json::Value fields = model.library_fields();
    json::Value tracks = json::Value::array();
    const json::Value saved = song_list(*fields.find("track"));
    // The unchecked lookups hold because song_list gives each item an id, a name and an artists
    // array with one entry.
    for (const auto& t : saved.as_array())
      tracks.push(json::Value::object()
                      .set("id", *t.find("id"))
                      .set("trackName", *t.find("name"))
                      .set("artist", *t.find("artists")->as_array()[0].find("name"))
                      .set("audioFeatures", json::Value()));
    // The saved rows stay under "track", while "tracks" holds the same songs with their names,
    // less those no longer in the folder.
    fields.set("tracks", std::move(tracks));
    return json_reply(200, fields);
  }
  if (path == "/api/v3/library") {
    json::Value sections = model.playlist_sections();
    sections.set("tracks", song_list(*model.library_fields().find("track")));
    return json_reply(200, json::Value::object().set("sections", std::move(sections)));
  }
  // The model has to handle the request before the snapshot is taken, or the change would be
  // missing from the saved text.
  auto reply = model.answer(r, true);
  // a change is written at once, so that it outlives the process
  const std::string state = model.snapshot().dump();
  // Comparing the whole text finds a change without knowing which requests make one, and a plain
  // read costs no write. An account with nothing saved compares against an empty string, so its
  // first snapshot is stored.
  if (saved_state_[*account] != state) {
    // On failure the remembered text stays as it was, so the next request that gets this far tries
    // the write again; the change itself is already in the model.
    if (!store_.save_library(*account, state)) return error_reply(500, "state_unavailable");
    saved_state_[*account] = state;
  }
  return reply;
}

}  // namespace morvink::localservice
