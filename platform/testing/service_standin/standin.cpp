/*
 * Answers HTTP requests out of in-memory tables of songs, files, tracks, analysis records and
 * faults, which the add_ and set_ methods fill from any thread. A request goes to the front
 * handler first, then waits out a fault's hold, and then answer() walks one chain of path tests in
 * which the first match wins. The matched branch builds a Reply, and the end of answer() shapes it
 * with the path's fault. One mutex guards the tables, the inbox sets and the catalogue model; it
 * is not recursive, so the private helpers called from answer() count on it being held and must
 * not lock it again.
 */
#include "platform/testing/service_standin/standin.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.hpp"

namespace morvink::testing {

namespace {

// Signed in means that the Cookie header contains "token=" somewhere. The value is not compared
// with kStandinToken, so a test may send "token=x" and still be the user.
bool has_token_cookie(const RecordedRequest& r) {
  auto cookie = r.header("cookie");
  return cookie && cookie->find("token=") != std::string::npos;
}

Reply json_reply(int status, std::string body) { return Reply::text(status, std::move(body), "application/json"); }

// The sign-in paths: any phone or address gets a code, and kStandinCode (or
// kStandinPassword) is the right one; a right answer carries kStandinToken.
std::optional<Reply> sign_in_answer(const RecordedRequest& r) {
  const std::string token = "{\"token\":" + json_string(kStandinToken) + "}";
  // The quotes are part of the searched text, so the code must be a whole JSON string in the body:
  // "123456" does not pass for "12345", and neither does the bare number 12345.
  const auto has = [&r](std::string_view text) { return r.body.find(text) != std::string::npos; };
  if (r.path == "/api/user/otp")
    return json_reply(200, "{\"sms\":{\"message\":\"\u0645\u0648\u0641\u0642\"},\"newSignup\":false}");
  if (r.path == "/api/user/email/otp") return json_reply(200, "{\"existingUser\":1,\"hasPassword\":true}");
  if (r.path == "/api/user/otp/validate" || r.path == "/api/user/email/validate")
    return has("\"" + std::string(kStandinCode) + "\"") ? json_reply(200, token)
                                                        : json_reply(400, "{\"error\":\"invalid_code\"}");
  if (r.path == "/api/user/email/login")
    return has("\"" + std::string(kStandinPassword) + "\"") ? json_reply(200, token)
                                                            : json_reply(401, "{\"error\":\"wrong_password\"}");
  // No value tells answer() to go on with its next path test.
  return std::nullopt;
}

// The profile pages' records: two devices (this one current), two import
// requests (one half done, one failed on a missing file) and one report; a
// new report is accepted and not kept.
std::optional<Reply> profile_answer(const RecordedRequest& r) {
  if (r.path == "/api/v3/user/devices")
    return json_reply(200,
                      "{\"devices\":[{\"id\":\"d1\",\"deviceName\":\"Desk\",\"platform\":\"linux\",\"lastSeenAt\":"
                      "\"2026-01-02T10:00:00Z\",\"current\":true},{\"id\":\"d2\",\"deviceName\":\"Phone\","
                      "\"platform\":\"android\",\"lastSeenAt\":\"2026-01-01T08:00:00Z\",\"current\":false}]}");
  if (r.path == "/api/user/download-requests")
    return json_reply(200,
                      "{\"success\":true,\"requests\":[{\"id\":\"q1\",\"type\":\"album\",\"status\":\"running\","
                      "\"entity\":{\"name\":\"First Light\"},\"total\":4,\"done\":2},{\"id\":\"q2\",\"type\":"
                      "\"track\",\"status\":\"failed\",\"entity\":{\"name\":\"Lost Song\"},\"total\":1,\"done\":0,"
                      "\"trackErrors\":[{\"code\":\"TRACK_FILE_MISSING\"}]}]}");
  if (r.path == "/api/user/feedback")
    return json_reply(200, r.method == "POST" ? "{\"success\":true}"
                                              : "{\"success\":true,\"items\":[{\"id\":\"f1\",\"title\":\"Skips on "
                                                "resume\",\"category\":\"PLAYBACK\",\"status\":\"RESOLVED\"}]}");
  return std::nullopt;
}

}  // namespace

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// The handler captures this, so the object has to stay where it is for as long as the server runs.
ServiceStandin::ServiceStandin(const TlsFiles& tls, Front front, uint16_t port)
    : front_(std::move(front)), server_(tls, port) {
  server_.otherwise([this](const RecordedRequest& r) {
    // The front handler runs without mutex_, so it may call set_fault() or add_song() itself
    // without a deadlock.
    if (front_)
      if (auto reply = front_(r)) return std::move(*reply);
    // Each connection has its own thread: a held answer waits outside the lock.
    if (const auto hold = hold_for(r); hold.count() > 0) std::this_thread::sleep_for(hold);
    return answer(r);
  });
}

// Gives the wait by value and releases the lock before the caller sleeps. answer() looks the fault
// up again afterwards, so a fault changed or cleared during the wait takes effect in its new
// state.
std::chrono::milliseconds ServiceStandin::hold_for(const RecordedRequest& r) const {
  std::lock_guard<std::mutex> g(mutex_);
  const auto it = faults_.find(r.path);
  // An empty hold_method matches every method. With "POST" set, a GET of the same path gets zero
  // here and goes straight on, though the rest of the fault still applies to it.
  if (it == faults_.end() || (!it->second.hold_method.empty() && it->second.hold_method != r.method)) return {};
  return it->second.hold;
}

ServiceStandin::~ServiceStandin() = default;

// The key is the whole request path, so answer() can look r.path up directly. An ID added twice
// keeps the later bytes. The song does not enter the search or library lists; add_track() does
// that.
void ServiceStandin::add_song(const std::string& id, std::string bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  songs_["/api/mp3/" + id] = std::move(bytes);
}

// The text is pasted unparsed into the analysis answer, so it must be a complete JSON value.
void ServiceStandin::add_analysis(const std::string& id, std::string record_json) {
  std::lock_guard<std::mutex> g(mutex_);
  analyses_[id] = std::move(record_json);
}

// Songs are looked up before files, so a file added under the path of an existing song is not
// reached.
void ServiceStandin::add_file(const std::string& path, std::string bytes, std::string content_type) {
  std::lock_guard<std::mutex> g(mutex_);
  files_[path] = {std::move(bytes), std::move(content_type)};
}

void ServiceStandin::add_track(StandinTrack track) {
  std::lock_guard<std::mutex> g(mutex_);
  tracks_.push_back(std::move(track));
}

// Replaces the path's earlier fault as a whole; fields of the two are not merged.
void ServiceStandin::set_fault(const std::string& path, Fault fault) {
  std::lock_guard<std::mutex> g(mutex_);
  faults_[path] = std::move(fault);
}

void ServiceStandin::clear_fault(const std::string& path) {
  std::lock_guard<std::mutex> g(mutex_);
  faults_.erase(path);
}

// Holds the lock from the first lookup to the finished reply. The order of the tests matters: a
// redirect or status fault comes before the tables and so works on paths nothing else serves, and
// added songs and files come before the fixed paths. A branch that returns directly skips the
// fault shaping at the end.
Reply ServiceStandin::answer(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(mutex_);
  std::optional<Fault> fault;
  if (auto it = faults_.find(r.path); it != faults_.end()) fault = it->second;
  // A redirect beats a status in the same fault, and its reply leaves without the fault's headers
  // or framing.
  if (fault && fault->redirect.size()) {
    Reply redirect = Reply::text(302, "");
    redirect.headers.emplace_back("Location", fault->redirect);
    return redirect;
  }
  Reply reply;
  if (fault && fault->status) {
    // raw_body is tested for presence, not content: set to an empty string it sends no bytes at
    // all, while an empty body falls back to the text "fault".
    if (fault->raw_body)
      reply = Reply::text(*fault->status, *fault->raw_body, "");
    else
      reply = fault->body.empty() ? Reply::text(*fault->status, "fault") : json_reply(*fault->status, fault->body);
  } else if (auto song = songs_.find(r.path); song != songs_.end()) {
    if (fault && fault->always_416) {
      reply = Reply::text(416, "");
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(song->second.size()));
    } else if (fault && fault->ignore_range) {
      reply = Reply::text(200, song->second, "audio/mpeg");
    } else if (r.method == "HEAD" && !r.header("range")) {
      // The length alone: a body built only to be dropped costs an
      // hour-long song a copy of all its bytes (well over 100 ms).
      reply = Reply::text(200, "", "audio/mpeg");
      // The reply's own body is empty here, so the song's real length has to be given by hand.
      reply.headers.emplace_back("Content-Length", std::to_string(song->second.size()));
      reply.headers.emplace_back("Accept-Ranges", "bytes");
    } else {
      reply = Reply::ranged(song->second, r);
      reply.headers.emplace_back("Content-Type", "audio/mpeg");
      reply.headers.emplace_back("Accept-Ranges", "bytes");
    }
  } else if (auto file = files_.find(r.path); file != files_.end()) {
    reply = Reply::ranged(file->second.first, r);
    reply.headers.emplace_back("Content-Type", file->second.second);
  } else if (r.path == "/api/v3/search" || r.path == "/api/v3/user/library") {
    if (r.path == "/api/v3/user/library" && !has_token_cookie(r)) return json_reply(401, "{\"error\":\"no token\"}");
    std::string body = "{\"tracks\":[";
    for (size_t i = 0; i < tracks_.size(); ++i) {
      if (i) body += ",";
      body += "{\"id\":" + json_string(tracks_[i].id) + ",\"trackName\":" + json_string(tracks_[i].name) +
              ",\"artist\":" + json_string(tracks_[i].artist) + ",\"audioFeatures\":null}";
    }
    body += "]";
    // the search's own results: the song list, each with its address
    if (r.path == "/api/v3/search") body += ",\"results\":" + song_list().dump();
    if (r.path == "/api/v3/user/library") {
      // the library rows of the catalogue model follow the song list
      const std::string rows = catalog_.library_fields().dump();
      // The rows are an object of their own, so the outer braces are cut off and the fields joined
      // to the open one: {"album":[]} adds ,"album":[] to the body. An empty object is the two
      // characters {} and adds nothing, which avoids a trailing comma.
      if (rows.size() > 2) body += "," + rows.substr(1, rows.size() - 2);
    }
    reply = json_reply(200, body + "}");
  } else if (r.path == "/api/v3/library") {
    if (!has_token_cookie(r)) return json_reply(401, "{\"error\":\"no token\"}");
    reply = json_reply(200, dj_library_json());
  } else if (r.path == "/__standin/catalog") {
    reply = json_reply(200, catalog_.state_json());
  } else if (r.path == "/api/v3/user/validate") {
    reply = has_token_cookie(r) ? json_reply(200, "{\"valid\":true,\"user\":[{\"id\":1,\"name\":\"Standin\"}]}")
                                : json_reply(401, "{\"valid\":false}");
  } else if (auto signin = sign_in_answer(r)) {
    reply = std::move(*signin);
  } else if (r.path == "/api/notifications/endpoints" || r.path == "/api/notifications/inbox") {
    reply = inbox_answer(r);
  } else if (r.path == "/api/network/origin") {
    reply = json_reply(200, "{\"origin\":\"127.0.0.1\"}");
  } else if (r.path == "/api/playback/analysis") {
    reply = json_reply(200, analysis_json(r.query));
  } else if (r.path == "/api/app/config") {
    reply = json_reply(200,
                       "{\"update\":{\"currentVersion\":\"0.0.0\",\"forceUpdate\":false,\"uptodate\":true,"
                       "\"description\":\"\"},\"playback\":{\"adsEnabled\":true,\"playAfterTracks\":3,"
                       "\"playAdsAfterPodcastMinutes\":20,\"podcastSkipSeconds\":15}}");
  } else if (auto profile = profile_answer(r)) {
    reply = std::move(*profile);
  } else if (auto player = player_answer(r)) {
    reply = std::move(*player);
  } else if (auto catalog = catalog_.answer(r, has_token_cookie(r))) {
    // The catalogue model is asked last, so it sees only paths that no earlier test has taken.
    reply = std::move(*catalog);
  } else {
    // This return also passes by the shaping below, so a fault without a status or redirect does
    // not change the answer for an unknown path.
    return Reply::text(404, "not found");
  }
  if (fault) {
    // The headers are appended, not replaced: one that the reply already has goes in a second
    // time.
    for (const auto& h : fault->headers) reply.headers.push_back(h);
    if (fault->no_length) reply.framing = Framing::CloseDelimited;
    // Comes after the close-delimited test, so chunked wins when a fault sets both.
    if (fault->chunked) reply.framing = Framing::Chunked;
    reply.stop_after = fault->cut_after;
    reply.stall = fault->stall;
    reply.stall_before_headers = fault->stall_before_headers;
    reply.burst_bytes = fault->burst_bytes;
    reply.burst_gap = fault->burst_gap;
  }
  return reply;
}

std::optional<Reply> ServiceStandin::player_answer(const RecordedRequest& r) {
  if (r.path == "/api/v3/continue") return json_reply(200, "{\"tracks\":[],\"hasMore\":false}");
  if (r.path == "/api/playback/events") return json_reply(200, "{}");
  if (constexpr std::string_view lyrics = "/api/spot/lyrics/"; r.path.starts_with(lyrics)) {
    const std::string id = r.path.substr(lyrics.size());
    if (!songs_.contains("/api/mp3/" + id)) return Reply::text(404, "not found");
    std::string lines = "[";
    for (int i = 0; i < 4; ++i)
      lines += (i ? "," : "") + std::string("{\"startTimeMs\":\"") + std::to_string(i * 10000) +
               "\",\"words\":" + json_string("Line " + std::to_string(i + 1) + " of " + id) + "}";
    return json_reply(200, "{\"lines\":" + lines + "],\"language\":\"en\"}");
  }
  if (r.path == "/api/removeVocals") {
    // The song's id is the last segment of the trackUrl query value.
    const std::string_view q = r.query;
    // The query is searched while still escaped, so trackUrl=%2Fapi%2Fmp3%2Fs1 gives "s1".
    // Everything after the last %2F counts as the ID, so trackUrl has to be the last parameter.
    // Without a %2F the ID stays empty and the answer is 404.
    const size_t at = q.rfind("%2F");
    const std::string id = at == std::string_view::npos ? std::string() : std::string(q.substr(at + 3));
    const std::string vocal = "/api/mp3/" + id + "-vocal", rest = "/api/mp3/" + id + "-accompaniment";
    if (id.empty() || !songs_.contains(vocal) || !songs_.contains(rest))
      return json_reply(404, "{\"error\":\"no stems\"}");
    return json_reply(200, "{\"vocal\":" + json_string(vocal) + ",\"accompaniment\":" + json_string(rest) + "}");
  }
  return std::nullopt;
}

std::string ServiceStandin::analysis_json(std::string_view query) const {
  // Every "id=" of the query that has a record, each once (ids are plain).
  std::string body = "{\"tracks\":{";
  std::set<std::string, std::less<>> given;
  for (size_t at = 0; at < query.size();) {
    size_t amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view part = query.substr(at, amp - at);
    at = amp + 1;
    if (!part.starts_with("id=")) continue;
    const std::string id(part.substr(3));
    auto record = analyses_.find(id);
    // The order of the two tests matters: an ID without a record must not enter the set, because
    // the set's size decides the comma. With records for a and b, id=a&id=x&id=b&id=a gives a,
    // then a comma and b, and nothing for x or the second a.
    if (record == analyses_.end() || !given.insert(id).second) continue;
    body += (given.size() > 1 ? "," : "") + json_string(id) + ":" + record->second;
  }
  return body + "}}";
}

json::Value ServiceStandin::song_list() const {
  // The stand-in's song list, each playing from its "/api/mp3/" path.
  json::Value tracks = json::Value::array();
  // Lists the added tracks in the order they came, whether or not add_song() has given bytes for
  // them; playing one without bytes is a separate request with its own answer.
  for (const auto& t : tracks_)
    tracks.push(json::Value::object()
                    .set("id", t.id)
                    .set("kind", "track")
                    .set("name", t.name)
                    .set("artists", json::Array{json::Value::object().set("name", t.artist)})
                    .set("playUrl", "/api/mp3/" + t.id)
                    .set("audioFeatures", json::Value()));
  return tracks;
}

std::string ServiceStandin::dj_library_json() const {
  // The user's songs are the song list; the playlists are the catalogue model's.
  json::Value sections = catalog_.playlist_sections();
  sections.set("tracks", song_list());
  return json::Value::object().set("sections", std::move(sections)).dump();
}

Reply ServiceStandin::inbox_answer(const RecordedRequest& r) {
  // The body's "address" string (the interface sends it without escapes).
  std::string address;
  const std::string key = "\"address\":\"";
  if (size_t at = r.body.find(key); at != std::string::npos) {
    at += key.size();
    // When the closing quote is missing, the length becomes very large and substr() cuts it to the
    // rest of the body.
    address = r.body.substr(at, r.body.find('"', at) - at);
  }
  if (r.path == "/api/notifications/endpoints") {
    // DELETE forgets the registration but not the delivery, so an address registered again finds
    // its inbox empty. Methods other than DELETE register, except for an empty address, which
    // therefore stays unknown to the inbox.
    if (r.method == "DELETE")
      inbox_registered_.erase(address);
    else if (!address.empty())
      inbox_registered_.insert(address);
    return json_reply(200, "{}");
  }
  if (!inbox_registered_.contains(address)) return json_reply(404, "{\"error\":\"unknown endpoint\"}");
  // insert() both tests and marks the address: its first request succeeds and gets the two
  // notifications, later ones find it present and get an empty list.
  if (!inbox_delivered_.insert(address).second) return json_reply(200, "{\"notifications\":[],\"hasMore\":false}");
  return json_reply(200,
                    "{\"notifications\":[{\"payload\":{\"title\":\"First\",\"body\":\"one\"}},"
                    "{\"payload\":{\"title\":\"Second\",\"body\":\"two\"}}],\"hasMore\":false}");
}

// Runs ffmpeg through the shell and waits for it, then reads the whole file into memory before the
// temporary directory object goes out of scope. At a constant 128 kbit/s a second takes about
// 16,000 bytes, so ten seconds come to roughly 160,000.
std::string make_song_with_ffmpeg(double seconds, int frequency) {
  TempDir dir;
  const auto out = dir.path() / "song.mp3";
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
      ":duration=" + std::to_string(seconds) + ":sample_rate=44100 -ac 2 -b:a 128k '" + out.string() + "'";
  // A nonzero result covers both a failed run and an ffmpeg that is not installed; callers
  // recognise either by the empty string.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace morvink::testing
