// A stand-in for the maker's web service, over the loopback TestServer, for
// in-process tests and (as the executable `morvink-service-standin`) for
// end-to-end runs of the application and the interface.
//
// Paths served:
//   /api/v3/search            {"tracks":[track objects]} (id, trackName, artist, audioFeatures)
//   /api/mp3/ID               the song's bytes; Range (206, 416), HEAD
//   /api/v3/user/validate     {"valid":true,"user":[{"id":1,...}]} with a "token" cookie, else 401
//   /api/user/otp, /api/user/email/otp   a code was sent (any phone or address)
//   /api/user/otp/validate, /api/user/email/validate   {"token":kStandinToken} for
//                             kStandinCode, else 400 {"error":"invalid_code"}
//   /api/user/email/login     {"token":kStandinToken} for kStandinPassword, else 401
//   /api/network/origin       {"origin":"127.0.0.1"} (the connectivity probe)
//   /api/notifications/endpoints  POST registers the body's "address", DELETE forgets it
//   /api/notifications/inbox  404 for an address not registered; else the two
//                             notifications "First" and "Second" once, then none
//   /api/v3/user/library      {"tracks":[...]} with a "token" cookie, else 401
//   /api/v3/library           the DJ library with a "token" cookie, else 401:
//                             {"sections":{"tracks":[the song list, kind "track",
//                             playUrl "/api/mp3/ID"],"playlistsOwned":[...],"playlistsLiked":[...]}}
//   /api/playback/analysis    {"tracks":{ID:record,...}}: the records added with
//                             add_analysis() of every asked id (?id=A&id=B...), else {}
//   the catalogue and library paths of CatalogModel (catalog_model.hpp); the
//   library answer carries its rows, GET /__standin/catalog its whole state
//   /api/app/config           {"update":{...},"playback":{...}} (the web player's block)
//   /api/v3/continue          {"tracks":[],"hasMore":false} (no suggestions)
//   /api/playback/events      {} (the web player's telemetry is taken and dropped)
//   /api/spot/lyrics/ID       four timed lines for a song ID that exists, else 404
//   /api/removeVocals?trackUrl=...%2FID  the Sing pair "/api/mp3/ID-vocal" and
//                             "/api/mp3/ID-accompaniment" when both songs exist, else 404
//   /desktop/models/NAME      a model file added with add_file()
//   /downloads/desktop/latest.json  the updater manifest added with add_file()
// Faults are set per path (exact path, query not part of it) and apply to
// every later request of that path until cleared; a fault's headers and
// framing apply to its own `status` answer too. Every request is
// recorded. Given TLS files it speaks HTTPS (the test server's TLS mode).
// A front handler, when given, sees every request first; what it answers
// goes out as it is, and what it leaves (nullopt) the stand-in answers.
// All methods [any] thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/service_standin/catalog_model.hpp"

#include "platform/testing/test_server.hpp"

namespace morvink::testing {

inline constexpr std::string_view kStandinCode = "12345";
inline constexpr std::string_view kStandinPassword = "standin-password";
inline constexpr std::string_view kStandinToken = "standin-token";

struct Fault {
  std::optional<int> status{};  // answer this status (body "fault", or `body` as JSON, or `raw_body`)
  std::string body{};
  std::optional<std::string> raw_body{};  // with `status`: exactly these bytes, no content type
  bool stall = false;                     // send the headers, then nothing
  bool stall_before_headers = false;
  std::optional<size_t> cut_after{};  // close after this many body bytes
  bool no_length = false;             // close-delimited body
  bool chunked = false;               // chunked body; a Content-Length of `headers` goes along
  bool ignore_range = false;          // 200 with the whole body
  bool always_416 = false;
  std::string redirect{};  // 302 to this URL
  Headers headers{};       // added to the answer
  size_t burst_bytes = 0;
  std::chrono::milliseconds burst_gap{0};
  std::chrono::milliseconds hold{0};  // wait this long before answering (the other requests go on)
  std::string hold_method{};          // only requests of this method wait; empty: all
};

struct StandinTrack {
  std::string id;
  std::string name;
  std::string artist;
};

class ServiceStandin {
 public:
  using Front = std::function<std::optional<Reply>(const RecordedRequest&)>;

  // Listens on `port` when it is not 0, else on a free one (TestServer).
  explicit ServiceStandin(const TlsFiles& tls = {}, Front front = {}, uint16_t port = 0);
  ~ServiceStandin();

  TestServer& server() { return server_; }
  std::string url(std::string_view path = "") const { return server_.url(path); }

  // A song under "/api/mp3/ID" with these bytes.
  void add_song(const std::string& id, std::string bytes);
  // The analysis record (JSON object text) answered for song ID.
  void add_analysis(const std::string& id, std::string record_json);
  // A file under an exact path (models, the updater manifest).
  void add_file(const std::string& path, std::string bytes, std::string content_type = "application/octet-stream");
  // A track of the search answer.
  void add_track(StandinTrack track);
  void set_fault(const std::string& path, Fault fault);
  void clear_fault(const std::string& path);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_for(std::string_view path) const { return server_.requests_for(path); }

 private:
  Reply answer(const RecordedRequest& request);
  std::chrono::milliseconds hold_for(const RecordedRequest& request) const;
  Reply inbox_answer(const RecordedRequest& request);                  // under mutex_
  std::string dj_library_json() const;                                 // under mutex_
  json::Value song_list() const;                                       // under mutex_
  std::string analysis_json(std::string_view query) const;             // under mutex_
  std::optional<Reply> player_answer(const RecordedRequest& request);  // under mutex_

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> songs_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> analyses_;
  std::vector<StandinTrack> tracks_;
  std::map<std::string, Fault, std::less<>> faults_;
  std::set<std::string, std::less<>> inbox_registered_, inbox_delivered_;
  CatalogModel catalog_;
  Front front_;        // set before the server starts, never changed
  TestServer server_;  // last: stops before the tables it reads go
};

// `s` as a JSON string literal.
std::string json_string(std::string_view s);

// An MP3 of `seconds` of a sine tone made by ffmpeg; empty when ffmpeg fails.
std::string make_song_with_ffmpeg(double seconds, int frequency = 440);

}  // namespace morvink::testing
