// The local service over a real folder of songs (made by sox, tagged by
// ffmpeg), a real SQLite state file and real HTTP on loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "localservice/local_service.hpp"
#include "platform/core/json.hpp"
#include "platform/http/http.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_server.hpp"

namespace morvink::localservice {
namespace {

namespace fs = std::filesystem;

// True only when the shell command exits with 0. A program that is not installed makes the shell
// exit with another status, so it counts as a failure like any other. Both output streams are
// discarded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Binary mode keeps every byte as it is on disk, which the body comparisons in the tests need. A
// file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One song to make. `file` is relative to the music folder. An empty `album` leaves out both the
// album and the track tag, so `track` is then unused.
struct Tagged {
  std::string file, title, artist, album;
  int track;
  bool cover;
};

// A folder of short tones: three songs of one album (tracks given out of
// order, the second holding a picture), one of another album, one with no
// album tag.
class MusicFolder {
 public:
  // Makes the picture first, then each song as a plain tone that is encoded and tagged. The first
  // failing command leaves `ok_` false and ends the loop, and the fixture then skips its tests.
  MusicFolder() {
    // The tools do not create missing folders, so this comes before them. The inner folder makes
    // the scan prove that it descends: without that, "Third Wave" would be missing.
    fs::create_directories(dir_.path() / "music" / "deeper");
    // The picture lies beside the music folder, not in it, so a scan can meet it only through the
    // song that embeds it.
    cover_ = dir_.path() / "cover.png";
    ok_ = run("ffmpeg -nostdin -y -f lavfi -i color=c=0x3a7bd5:s=32x32 -frames:v 1 '" + cover_.string() + "'");
    const std::vector<Tagged> songs = {
        {"b.mp3", "Second Wave", "Tara Vale", "Harbour Lights", 2, true},
        {"a.mp3", "First Wave", "Tara Vale", "Harbour Lights", 1, false},
        {"deeper/c.mp3", "Third Wave", "Tara Vale", "Harbour Lights", 3, false},
        {"d.mp3", "Night Bus", "Omid Rahn", "Late Lines", 1, false},
        {"e.mp3", "Loose Song", "Omid Rahn", "", 0, false},
    };
    for (size_t i = 0; ok_ && i < songs.size(); ++i) {
      const Tagged& s = songs[i];
      const fs::path tone = dir_.path() / ("tone" + std::to_string(i) + ".wav");
      // Each tone lasts 1.5 seconds and has its own pitch, from 300 Hz for song 0 to 500 Hz for
      // song 4, so no two songs hold the same sound.
      ok_ = run("sox -n -r 44100 -c 2 '" + tone.string() + "' synth 1.5 sine " + std::to_string(300 + 50 * i));
      std::string cmd = "ffmpeg -nostdin -y -i '" + tone.string() + "'";
      // The two maps take the sound from the first input and the picture from the second. Copying
      // the picture stream instead of encoding it again keeps its bytes equal to the PNG file, on
      // which the cover comparisons rest.
      if (s.cover) cmd += " -i '" + cover_.string() + "' -map 0 -map 1 -c:v copy -metadata:s:v comment='Cover (front)'";
      // Tag values and paths stand between single quotes in a shell command, so none of them may
      // hold a single quote itself.
      cmd += " -c:a libmp3lame -b:a 96k -id3v2_version 3 -metadata title='" + s.title + "' -metadata artist='" +
             s.artist + "'";
      if (!s.album.empty()) cmd += " -metadata album='" + s.album + "' -metadata track=" + std::to_string(s.track);
      // When the tone could not be made, `ok_` is already false and the encoder is not run, so a
      // later success cannot hide the earlier failure.
      ok_ = ok_ && run(cmd + " '" + (dir_.path() / "music" / s.file).string() + "'");
    }
  }
  bool ok() const { return ok_; }
  std::string music() const { return (dir_.path() / "music").string(); }
  fs::path file(const std::string& name) const { return dir_.path() / "music" / name; }
  std::string cover_bytes() const { return read_bytes(cover_); }

 private:
  testing::TempDir dir_;
  fs::path cover_;
  bool ok_ = false;
};

// What came back from one request. Status 0 means that no HTTP answer arrived, and `body` then
// holds the error text, which the assertions print.
struct Answer {
  int status = 0;
  std::string body;
  http::Headers headers;
  // A body that does not parse gives a default value, so a test sees missing fields instead of a
  // parse error.
  json::Value json() const {
    auto v = json::parse(body);
    return v ? *v : json::Value();
  }
};

// Sends one request and waits for its whole body. Failures are folded into the answer, so callers
// can compare `status` directly.
Answer fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "",
             http::Headers headers = {}) {
  // Made at the first call and shared by all later ones, across tests and across the services they
  // start.
  static http::Client client;
  http::Request r = http::Request::get(url);
  r.method = method;
  r.body = body;
  r.headers = std::move(headers);
  // Set only when there is a body, so plain GET requests carry just the headers the caller gave.
  if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  auto response = client.send(std::move(r));
  if (!response) return {0, response.error(), {}};
  Answer a{response->status(), {}, response->headers()};
  auto all = response->read_all();
  // If reading the body fails, the status and headers are kept and the body stays empty.
  if (all) a.body = *all;
  return a;
}

// A running service whose printed lines are kept.
class Running {
 public:
  // Scans the folder and starts a service on the given state file. Two objects given the same
  // `state` path, one after the other, act as a restart.
  Running(const std::string& music, const std::string& state) {
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the service opens its state.
    fs::create_directories(fs::path(state).parent_path());
    auto catalog = FolderCatalog::scan(music);
    EXPECT_TRUE(catalog) << (catalog ? "" : catalog.error());
    // A failed scan is reported above and the service then starts with an empty catalogue. The
    // callback holds `this`, so the object must stay where it is while the service lives; the
    // mutex member already rules out copying and moving.
    auto s = LocalService::start(catalog ? std::move(*catalog) : FolderCatalog(), state, [this](const std::string& l) {
      // Pairs with the lock in lines(), so a line can be printed while the test reads the earlier
      // ones.
      std::lock_guard<std::mutex> g(mutex_);
      lines_.push_back(l);
    });
    // A fatal assertion returns from its function and cannot be used in a constructor, so a failed
    // start is only recorded here. service() and url() need a service that did start.
    EXPECT_TRUE(s) << (s ? "" : s.error());
    if (s) service_ = std::move(*s);
  }
  LocalService& service() { return *service_; }
  std::string url(const std::string& path) const { return service_->url(path); }
  // Returns a copy, so the caller can walk the lines without holding the lock.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mutex_);
    return lines_;
  }
  // The code the service printed last for `login`.
  std::string printed_code(const std::string& login) {
    // Has to match the wording of the service's printed line exactly. The code is whatever follows
    // this prefix.
    const std::string prefix = "Sign-in code for " + login + ": ";
    const std::vector<std::string> seen = lines();
    // Walks from the newest line back, since a login that asked twice has two lines and the later
    // one counts. With no matching line the result is empty, which one test uses to show that
    // nothing was sent.
    for (auto l = seen.rbegin(); l != seen.rend(); ++l)
      if (l->starts_with(prefix)) return l->substr(prefix.size());
    return {};
  }
  // Asks for a code and signs in with the printed one; answers the token.
  std::string sign_in(const std::string& phone) {
    // The code must be asked for before printed_code() is read, and the login must be spelt as the
    // service prints it.
    const Answer asked = fetch(url("/api/user/otp"), "POST", "{\"phone\":\"" + phone + "\"}");
    EXPECT_EQ(asked.status, 200) << asked.body;
    const Answer done = fetch(url("/api/user/otp/validate"), "POST",
                              "{\"phone\":\"" + phone + "\",\"otp\":\"" + printed_code(phone) + "\"}");
    EXPECT_EQ(done.status, 200) << done.body;
    const json::Value answer = done.json();
    const json::Value* token = answer.find("token");
    // An answer without a text token gives an empty string, which the caller can check.
    return token && token->is_string() ? token->as_string() : std::string();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last so that it is destroyed first: the service is gone before the lines and the
  // mutex its callback uses.
  std::unique_ptr<LocalService> service_;
};

http::Headers with_token(const std::string& token) { return {{"Cookie", "token=" + token}}; }

// Collects the text under `key` from each entry of a list, in order. Entries without such a text
// are skipped and a value that is not a list gives nothing, so comparing the result also checks
// the count.
std::vector<std::string> names(const json::Value& list, std::string_view key = "name") {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& v : list.as_array())
      if (const json::Value* n = v.find(key); n && n->is_string()) out.push_back(n->as_string());
  return out;
}

// One folder of songs for every test (making it takes seconds); each test
// has a state file of its own.
class LocalServiceTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so `folder_` can bind to the object when each
  // fixture is constructed.
  static void SetUpTestSuite() { shared_ = new MusicFolder(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without the tools
    // reports skipped tests, not failed ones.
    if (!folder_.ok()) GTEST_SKIP() << "sox or ffmpeg could not make the songs";
  }
  // Gives the same path throughout one test, so a second service there finds the first one's
  // state. The "data" folder does not exist until something creates it.
  std::string state() const { return (state_dir_.path() / "data" / "state.sqlite").string(); }

  static MusicFolder* shared_;
  const MusicFolder& folder_ = *shared_;
  testing::TempDir state_dir_;
};

MusicFolder* LocalServiceTest::shared_ = nullptr;

// Checks the scan alone, without a service: grouping by tags, order within an album, covers, and a
// song that belongs to no album.
TEST_F(LocalServiceTest, CatalogueGroupsTheFolderByItsTags) {
  auto c = FolderCatalog::scan(folder_.music());
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->songs().size(), 5u);
  // The five songs give two albums: the song without an album tag does not form one of its own.
  ASSERT_EQ(c->albums().size(), 2u);
  const LocalAlbum& harbour = c->albums()[0];
  EXPECT_EQ(harbour.name, "Harbour Lights");
  EXPECT_EQ(harbour.artist, "Tara Vale");
  std::vector<std::string> titles;
  // An album holds song ids, not songs, so each title is looked up through the catalogue.
  for (const auto& id : harbour.songs) titles.push_back(c->song(id)->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"First Wave", "Second Wave", "Third Wave"}));  // by track number
  EXPECT_EQ(c->albums()[1].name, "Late Lines");
  // the picture embedded in the second song is the album's cover; the other album has a drawn one
  auto cover = c->cover(harbour.id);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime, "image/png");
  // Equal byte for byte, because the fixture embedded the picture without encoding it again.
  EXPECT_EQ(cover->bytes, folder_.cover_bytes());
  auto drawn = c->cover(c->albums()[1].id);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->mime, "image/svg+xml");
  EXPECT_NE(drawn->bytes.find("LL"), std::string::npos);  // the album's initials
  EXPECT_FALSE(c->cover("nothing"));
  // the song with no album tag is a song of its artist only
  const LocalSong* loose = nullptr;
  // Looks the song up by title, so nothing here depends on the order of songs().
  for (const auto& s : c->songs())
    if (s.title == "Loose Song") loose = &s;
  ASSERT_NE(loose, nullptr);
  EXPECT_TRUE(loose->album_id.empty());
  // "Night Bus" and "Loose Song" share one artist, so a missing album tag does not cut a song off
  // from its artist.
  EXPECT_EQ(c->artist(loose->artist_id)->songs.size(), 2u);
  // The tone is 1500 ms long. The bound shows that a real length was read without fixing the
  // encoder's exact figure.
  EXPECT_GT(loose->duration_ms, 1000);
}

// Follows the links a client would follow, from the home page to an album, a cover and a stream,
// then searches. No request carries a token, so none of these pages needs a sign-in.
TEST_F(LocalServiceTest, ServesTheCatalogueCoversAndStreamsOverHttp) {
  Running s(folder_.music(), state());
  const json::Value home = fetch(s.url("/api/v3/sections/home")).json();
  const json::Value* sections = home.find("sections");
  // Fatal, because the lines below index into the list. `sections` and `albums` point into `home`,
  // which therefore has to stay alive.
  ASSERT_TRUE(sections && sections->is_array()) << home.dump();
  ASSERT_EQ(sections->as_array().size(), 3u);  // albums, songs, artists
  const json::Value& albums = *sections->as_array()[0].find("items");
  EXPECT_EQ(names(albums), (std::vector<std::string>{"Harbour Lights", "Late Lines"}));
  EXPECT_EQ(names(*sections->as_array()[1].find("items")).size(), 5u);

  // the album page, asked as the interface asks it
  const std::string id = albums.as_array()[0].find("id")->as_string();
  const Answer album =
      fetch(s.url("/api/v3/album/" + http::url_encode("{\"uri\":\"spotify:album:" + id +
                                                      "\",\"offset\":0,\"locale\":\"\",\"limit\":50}")));
  ASSERT_EQ(album.status, 200) << album.body;
  // A copy, not a reference: json() returns a temporary, and a reference into it would dangle
  // after this statement.
  const json::Value tracks = *album.json().find("tracks");
  EXPECT_EQ(names(tracks), (std::vector<std::string>{"First Wave", "Second Wave", "Third Wave"}));
  EXPECT_EQ(fetch(s.url("/api/v3/album/" + http::url_encode("{\"uri\":\"spotify:album:zz\"}"))).status, 404);
  // the play control of a card asks by the bare id
  EXPECT_EQ(names(*fetch(s.url("/api/v3/album/" + id)).json().find("tracks")), names(tracks));

  // the cover the cards show is the embedded picture
  const std::string image = albums.as_array()[0].find("imageUrl")->as_string();
  const Answer cover = fetch(image);
  EXPECT_EQ(cover.status, 200);
  EXPECT_EQ(cover.body, folder_.cover_bytes());

  // a song's stream is its file, whole or in part
  const std::string link = tracks.as_array()[0].find("downloadLink")->as_string();
  const std::string bytes = read_bytes(folder_.file("a.mp3"));
  const Answer whole = fetch(s.url(link));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(*http::find_header(whole.headers, "content-type"), "audio/mpeg");
  // Both ends of a range are included: 1099 - 100 + 1 = 1000 bytes, the length of the substr()
  // below.
  const Answer part = fetch(s.url(link), "GET", "", {{"Range", "bytes=100-1099"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes.substr(100, 1000));
  // A range that starts past the end of the file is refused with 416 instead of being answered
  // with an empty body.
  EXPECT_EQ(fetch(s.url(link), "GET", "", {{"Range", "bytes=99999999-"}}).status, 416);
  EXPECT_EQ(fetch(s.url("/api/mp3/unknown")).status, 404);
  // search finds the folder's songs and albums, by title or artist, ignoring case
  const json::Value found =
      fetch(s.url("/api/spot/search/all/" + http::url_encode("{\"searchTerm\":\"wave\",\"limit\":10}"))).json();
  const json::Value& v2 = *found.find("searchV2");
  std::vector<std::string> songs;
  // Each hit lies two levels down, under "item" and then "data".
  for (const auto& item : v2.find("tracksV2")->find("items")->as_array())
    songs.push_back(item.find("item")->find("data")->find("name")->as_string());
  EXPECT_EQ(songs, (std::vector<std::string>{"First Wave", "Second Wave", "Third Wave"}));
  EXPECT_TRUE(v2.find("topResultsV2")->find("itemsV2")->as_array().empty());
  // A second search path, asked in capitals, has to find the same three songs and give the same
  // stream link as the album page.
  const json::Value dj = fetch(s.url("/api/v3/search?q=WAVE")).json();
  EXPECT_EQ(names(*dj.find("results")), (std::vector<std::string>{"First Wave", "Second Wave", "Third Wave"}));
  EXPECT_EQ(dj.find("results")->as_array()[0].find("downloadLink")->as_string(), link);
  const json::Value summary = fetch(s.url("/api/morvink/search/summary?query=omid")).json();
  // "omid" occurs in no title, so these hits come from the artist name. The album is listed before
  // the songs.
  EXPECT_EQ(names(*summary.find("results")), (std::vector<std::string>{"Late Lines", "Night Bus", "Loose Song"}));
  // the stand-in's own control paths are not part of this service
  EXPECT_EQ(fetch(s.url("/__standin/requests")).status, 404);
}

TEST_F(LocalServiceTest, ArtistPagesComeFromTheFolder) {
  Running s(folder_.music(), state());
  const json::Value home = fetch(s.url("/api/v3/sections/home")).json();
  const json::Value* artists = nullptr;
  // Finds the section by its id, so its place on the home page does not matter here.
  for (const auto& sec : home.find("sections")->as_array())
    if (sec.find("id")->as_string() == "artists") artists = sec.find("items");
  ASSERT_NE(artists, nullptr) << home.dump();
  // Fixes the order the indexes below rely on: 0 is Tara Vale and 1 is Omid Rahn.
  EXPECT_EQ(names(*artists), (std::vector<std::string>{"Tara Vale", "Omid Rahn"}));
  const std::string omid = artists->as_array()[1].find("id")->as_string();

  // the record, asked as the interface asks it: the artist's albums, its picture
  const Answer page =
      fetch(s.url("/api/v3/artist/" + http::url_encode("{\"uri\":\"spotify:artist:" + omid +
                                                       "\",\"locale\":\"\",\"includePrerelease\":true}")));
  ASSERT_EQ(page.status, 200) << page.body;
  const json::Value record = page.json();
  const json::Value& artist = *record.find("artistUnion");
  EXPECT_EQ(artist.find("profile")->find("name")->as_string(), "Omid Rahn");
  std::vector<std::string> releases;
  // Each album entry wraps a list of releases, and the name is read from the first of them.
  for (const auto& e : artist.find("discography")->find("albums")->find("items")->as_array())
    releases.push_back(e.find("releases")->find("items")->as_array()[0].find("name")->as_string());
  EXPECT_EQ(releases, std::vector<std::string>{"Late Lines"});
  const std::string avatar =
      artist.find("visuals")->find("avatarImage")->find("sources")->as_array()[0].find("url")->as_string();
  EXPECT_EQ(*http::find_header(fetch(avatar).headers, "content-type"), "image/svg+xml");  // no picture in its files
  const std::string tara = artists->as_array()[0].find("id")->as_string();
  // The cover path takes an artist's id as well as an album's. Tara Vale's picture is the one
  // embedded in "Second Wave".
  EXPECT_EQ(fetch(s.url("/api/local/cover/" + tara)).body, folder_.cover_bytes());  // the album's picture
  EXPECT_EQ(fetch(s.url("/api/v3/artist/" + http::url_encode("{\"uri\":\"spotify:artist:nobody\"}"))).status, 404);

  // its songs: all of them, newest file first for "recently added", in pages
  const fs::path older = folder_.file("d.mp3");
  const auto kept = fs::last_write_time(older);
  // Both of this artist's files were made moments apart. Moving "Night Bus" back by 48 hours makes
  // "Loose Song" clearly the newer one.
  fs::last_write_time(older, kept - std::chrono::hours(48));
  Running later(folder_.music(), state());  // the times are read when the folder is
  // Restored at once because all tests share the folder. `later` has already scanned it and keeps
  // the older time.
  fs::last_write_time(older, kept);
  const auto songs = [&](const std::string& query) {
    const Answer a = fetch(later.url("/api/morvink/artists/tracks/" + omid + "?" + query));
    EXPECT_EQ(a.status, 200) << a.body;
    return names(*a.json().find("tracks"));
  };
  EXPECT_EQ(songs("page=1&limit=500&sortBy=addedAt&sortOrder=desc"),
            (std::vector<std::string>{"Loose Song", "Night Bus"}));
  // The reverse of the order by date, which shows that `sortBy` is obeyed and not ignored.
  EXPECT_EQ(songs("page=1&limit=500&sortBy=playcount&sortOrder=desc"),
            (std::vector<std::string>{"Night Bus", "Loose Song"}));
  // With one song a page, the date order "Loose Song", "Night Bus" puts "Night Bus" on page 2.
  EXPECT_EQ(songs("page=2&limit=1&sortBy=addedAt&sortOrder=desc"), std::vector<std::string>{"Night Bus"});
  EXPECT_EQ(fetch(later.url("/api/morvink/artists/tracks/nobody?page=1")).status, 404);
}

// What the process has read through system calls so far (files and
// sockets alike).
uint64_t bytes_read() {
  // Linux keeps these counters as pairs of a name and a number, which the loop reads until it
  // meets the wanted one. If it is not found, the result is 0.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Measures the bytes read by the whole process around one request, since a service that loaded the
// entire file would still give the right answer.
TEST_F(LocalServiceTest, AStreamReadsOnlyTheRangeItAnswers) {
  // one song of 16 MiB: its tones, then silence that no decoder minds
  testing::TempDir dir;
  fs::create_directories(dir / "music");
  const fs::path song = dir / "music" / "long.mp3";
  // Works on a copy in a folder of its own, so the songs shared with the other tests keep their
  // size.
  fs::copy_file(folder_.file("a.mp3"), song);
  {
    // The inner block closes the stream, so everything is on disk before the file is read back and
    // scanned. 16 writes of 1 MiB follow the tones.
    std::ofstream out(song, std::ios::binary | std::ios::app);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 16; ++i) out << zeros;
  }
  const std::string bytes = read_bytes(song);
  Running s((dir / "music").string(), state());
  const std::string link = "/api/mp3/" + s.service().catalog().songs()[0].id;
  // Taken after the file was read for comparison and after the service scanned it, so neither is
  // counted.
  const uint64_t before = bytes_read();
  const Answer part = fetch(s.url(link), "GET", "", {{"Range", "bytes=10000000-10099999"}});
  const uint64_t read = bytes_read() - before;
  ASSERT_EQ(part.status, 206) << part.body;
  EXPECT_EQ(part.body, bytes.substr(10000000, 100000));
  EXPECT_EQ(*http::find_header(part.headers, "content-range"),
            "bytes 10000000-10099999/" + std::to_string(bytes.size()));
  // Client and service share this process, so the 100000 bytes may count twice, from the file and
  // from the socket. That is about 200 kB, well below the limit, while reading the whole file
  // would exceed 16 MiB.
  EXPECT_LT(read, 1u << 20) << "a 100-kB range of a 16-MiB file";
  // the last bytes by a suffix range, and the whole file without one
  EXPECT_EQ(fetch(s.url(link), "GET", "", {{"Range", "bytes=-10"}}).body, bytes.substr(bytes.size() - 10));
  EXPECT_EQ(fetch(s.url(link)).body, bytes);
}

// Takes a phone number through refusal, sign-in, reuse and too many tries, then does a shorter
// round with an address.
TEST_F(LocalServiceTest, SignsInOnlyWithTheCodeItPrinted) {
  Running s(folder_.music(), state());
  const std::string phone = "09120000001";
  ASSERT_EQ(fetch(s.url("/api/user/otp"), "POST", "{\"phone\":\"" + phone + "\"}").status, 200);
  const std::string code = s.printed_code(phone);
  ASSERT_EQ(code.size(), 5u);
  // Always differs from the real code, even when that happens to be "00000".
  const std::string wrong = code == "00000" ? "00001" : "00000";
  const auto validate = [&](const std::string& otp) {
    return fetch(s.url("/api/user/otp/validate"), "POST", "{\"phone\":\"" + phone + "\",\"otp\":\"" + otp + "\"}");
  };
  // A wrong code, an empty one and one that is a character too long. These are three tries, fewer
  // than the five that spend a code, so the right one still works afterwards.
  for (const std::string& refused : {wrong, std::string(""), code + "0"}) {
    const Answer a = validate(refused);
    EXPECT_EQ(a.status, 400) << refused;
    EXPECT_EQ(a.json().find("error")->as_string(), "invalid_code");
  }
  const Answer ok = validate(code);
  ASSERT_EQ(ok.status, 200) << ok.body;
  const std::string token = ok.json().find("token")->as_string();
  EXPECT_GE(token.size(), 32u);
  EXPECT_EQ(validate(code).status, 400) << "a code signs in once";

  const Answer me = fetch(s.url("/api/v3/user/validate"), "GET", "", with_token(token));
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json().find("user")->as_array()[0].find("phone")->as_string(), phone);
  EXPECT_EQ(fetch(s.url("/api/v3/user/validate"), "GET", "", with_token("made-up")).status, 401);
  EXPECT_EQ(fetch(s.url("/api/v3/library"), "GET", "", with_token("made-up")).status, 401);

  // five wrong tries spend a code; each new ask gets a fresh one
  ASSERT_EQ(fetch(s.url("/api/user/otp"), "POST", "{\"phone\":\"" + phone + "\"}").status, 200);
  const std::string second = s.printed_code(phone);
  const std::string miss = second == "00000" ? "00001" : "00000";
  // Four misses get the ordinary error and the fifth says that the code is spent. After that even
  // the right code is refused.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(validate(miss).json().find("error")->as_string(), "invalid_code");
  EXPECT_EQ(validate(miss).json().find("error")->as_string(), "too_many_attempts");
  EXPECT_EQ(validate(second).status, 400);
  // codes are drawn at random: twenty asks do not all print one code
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(fetch(s.url("/api/user/otp"), "POST", "{\"phone\":\"" + phone + "\"}").status, 200);
    seen.insert(s.printed_code(phone));
  }
  EXPECT_GT(seen.size(), 1u);
  // an address signs in the same way, by a code sent to it (there are no passwords)
  const std::string address = "dj@example.org";
  // With "send" false the service only tells about the address. The capitals matter for the later
  // ask: its code is printed under the lower-case form, so both spellings are one login.
  const Answer about = fetch(s.url("/api/user/email/otp"), "POST", "{\"email\":\"DJ@example.org\",\"send\":false}");
  EXPECT_EQ(about.json().find("hasPassword")->as_bool(), false);
  EXPECT_TRUE(s.printed_code(address).empty()) << "asking about an address sends no code";
  EXPECT_EQ(fetch(s.url("/api/user/email/login"), "POST", "{\"email\":\"dj@example.org\",\"password\":\"x\"}").status,
            401);
  ASSERT_EQ(fetch(s.url("/api/user/email/otp"), "POST", "{\"email\":\"DJ@example.org\"}").status, 200);
  const std::string mailed = s.printed_code(address);
  ASSERT_EQ(mailed.size(), 5u);
  const Answer by_mail =
      fetch(s.url("/api/user/email/validate"), "POST", "{\"email\":\"dj@example.org\",\"code\":\"" + mailed + "\"}");
  ASSERT_EQ(by_mail.status, 200) << by_mail.body;
  const Answer mail_user =
      fetch(s.url("/api/v3/user/validate"), "GET", "", with_token(by_mail.json().find("token")->as_string()));
  EXPECT_EQ(mail_user.json().find("user")->as_array()[0].find("email")->as_string(), address);
  // nothing but the code lines reach the terminal: no token is printed
  for (const auto& l : s.lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;
}

// Fills the state through one service, inspects the file directly, then starts a second service on
// it. What the second one answers about accounts can come only from the file.
TEST_F(LocalServiceTest, SignInsAndLibrariesOutliveARestart) {
  // Declared outside the block, since they are needed after the first service is gone.
  std::string token, song, playlist, user_id;
  {
    Running s(folder_.music(), state());
    token = s.sign_in("09120000002");
    ASSERT_FALSE(token.empty());
    const Answer validated = fetch(s.url("/api/v3/user/validate"), "GET", "", with_token(token));
    ASSERT_EQ(validated.status, 200) << validated.body;
    const json::Value me = validated.json();
    const std::string user = std::to_string(me.find("user")->as_array()[0].find("id")->as_i64());
    song = s.service().catalog().songs()[1].id;
    ASSERT_EQ(
        fetch(s.url("/api/user/save/track?userId=" + user + "&trackId=" + song), "GET", "", with_token(token)).status,
        200);
    // Here the user id is sent as a JSON text, while the plays below send it as a bare number. The
    // service has to accept both forms.
    const Answer made = fetch(s.url("/api/user/createPlaylistV2"), "POST",
                              "{\"userId\":\"" + user + "\",\"title\":\"Road trip\"}", with_token(token));
    ASSERT_EQ(made.status, 200) << made.body;
    playlist = made.json().find("playlist")->find("id")->as_string();
    ASSERT_EQ(fetch(s.url("/api/morvink/tracks/addToPlaylist"), "POST",
                    "{\"playlistId\":\"" + playlist + "\",\"trackIds\":[\"" + song + "\"]}", with_token(token))
                  .status,
              200);
    // plays as the player reports them: a song, an album, the song again (now the latest)
    const std::string album = s.service().catalog().albums()[0].id;
    // Reports one play and gives back the status. `as` names another user id, and when it is empty
    // the signed-in account's own id is sent.
    const auto played = [&](const std::string& type, const std::string& id, const std::string& as = "") {
      return fetch(s.url("/api/user/recentlyPlay"), "POST",
                   "{\"userId\":" + (as.empty() ? user : as) + ",\"itemId\":\"" + id + "\",\"itemType\":\"" + type +
                       "\",\"name\":\"x\",\"images\":\"\"}",
                   with_token(token))
          .status;
    };
    ASSERT_EQ(played("TRACK", song), 200);
    ASSERT_EQ(played("ALBUM", album), 200);
    // Repeats the first play. It must move that song to the top and not add a row, so two rows are
    // expected after the restart.
    ASSERT_EQ(played("TRACK", song), 200);
    EXPECT_EQ(played("TRACK", song, "999"), 403) << "plays for another account";
    EXPECT_EQ(played("SHOW", song), 400);
    // another account has a library and plays of its own
    const std::string other = s.sign_in("09120000003");
    const json::Value theirs = fetch(s.url("/api/v3/library"), "GET", "", with_token(other)).json();
    EXPECT_TRUE(theirs.find("sections")->find("playlistsOwned")->as_array().empty());
    const json::Value their_user =
        fetch(s.url("/api/v3/user/validate"), "GET", "", with_token(other)).json().find("user")->as_array()[0];
    const Answer their_plays =
        fetch(s.url("/api/v3/recently-played?userId=" + std::to_string(their_user.find("id")->as_i64())), "GET", "",
              with_token(other));
    EXPECT_TRUE(their_plays.json().find("rows")->as_array().empty()) << their_plays.body;
    user_id = user;
  }
  // the state is in a real SQLite file
  sqlite3* db = nullptr;
  // Opened read-only, so this check can neither create a missing file nor change the state the
  // second service will read.
  ASSERT_EQ(sqlite3_open_v2(state().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM accounts", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 2);
  sqlite3_finalize(st);
  // Looks for the plain token in the column meant for its digest. A count of 0 shows that it was
  // not stored there as it is.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sign_ins WHERE token_digest = ?", -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, token.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0) << "the token itself is not stored";
  // Each statement is finalized before the connection closes, because sqlite3_close() refuses to
  // close while one is still open.
  sqlite3_finalize(st);
  sqlite3_close(db);

  Running again(folder_.music(), state());
  // The token from before the restart is still accepted, with no new sign-in.
  EXPECT_EQ(fetch(again.url("/api/v3/user/validate"), "GET", "", with_token(token)).status, 200);
  const json::Value library = fetch(again.url("/api/v3/library"), "GET", "", with_token(token)).json();
  const json::Value& sections = *library.find("sections");
  EXPECT_EQ(names(*sections.find("playlistsOwned")), std::vector<std::string>{"Road trip"});
  EXPECT_EQ(names(*sections.find("tracks"), "id"), std::vector<std::string>{song});
  const Answer listed =
      fetch(again.url("/api/morvink/playlist/get?id=" + http::url_encode(playlist)), "GET", "", with_token(token));
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(names(*listed.json().find("tracks"), "id"), std::vector<std::string>{song});
  // the plays, the latest first, each thing once; the song as the folder has it
  const Answer recent = fetch(again.url("/api/v3/recently-played?userId=" + user_id), "GET", "", with_token(token));
  ASSERT_EQ(recent.status, 200) << recent.body;
  const json::Value played = recent.json();
  const auto& rows = played.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 2u) << recent.body;
  // The play was reported with the name "x", so the real title shows that the row is filled from
  // the catalogue.
  EXPECT_EQ(rows[0].find("track")->find("name")->as_string(), again.service().catalog().songs()[1].title);
  EXPECT_EQ(rows[1].find("type")->as_string(), "album");
  // Knowing the user id is not enough: without the token the plays are refused.
  EXPECT_EQ(fetch(again.url("/api/v3/recently-played?userId=" + user_id)).status, 401);
}

// Starts two services on one port. The first must get exactly that port, and the second must fail
// with an error that names it.
TEST_F(LocalServiceTest, ListensOnTheGivenPortWhileItIsFree) {
  uint16_t port = 0;
  {
    // The probe has to be gone before the port is used again, hence the inner block.
    testing::TestServer probe;  // a port free a moment ago
    port = probe.port();
  }
  auto catalog = FolderCatalog::scan(folder_.music());
  ASSERT_TRUE(catalog) << catalog.error();
  fs::create_directories(fs::path(state()).parent_path());
  // The catalogue is passed as a copy, so it is still there for the second start.
  auto first = LocalService::start(*catalog, state(), {}, port);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->url(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(fetch((*first)->url("/api/v3/sections/home")).status, 200);
  // `first` is still alive and holds the port, which is what makes this start fail.
  auto second = LocalService::start(*catalog, state(), {}, port);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("port " + std::to_string(port)), std::string::npos) << second.error();
}

}  // namespace
}  // namespace morvink::localservice
