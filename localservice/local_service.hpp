// The local service: the paths the application asks of its web service,
// answered on 127.0.0.1 from one music folder and one state file.
//
//   sign-in     /api/user/otp, /api/user/email/otp: a fresh random code for
//               that phone number or address, handed to `print` (the
//               service's terminal), valid 10 minutes and for 5 tries;
//               /api/user/otp/validate, /api/user/email/validate take it
//               once and answer a new token; /api/user/email/login refuses
//               (there are no passwords); /api/v3/user/validate names the
//               token's account
//   catalogue   /api/v3/sections/home and /new (the albums, songs and
//               artists), /api/v3/album/..., /api/v3/artist/... and
//               /api/morvink/artists/tracks/ID (the artist's albums and
//               songs), /api/morvink/search/summary,
//               /api/spot/search/all/..., /api/morvink/tracks/search and
//               /api/v3/search (the DJ browser's), from the folder's tags
//   streams     /api/mp3/ID, the song's file with Range (only the range is
//               read); /api/local/cover/ID the album's, song's or artist's
//               picture (a generated one where the files hold none)
//   library     /api/v3/user/library, /api/v3/library, the saves, favourites,
//               pins and own playlists (CatalogModel's rules), per account,
//               kept in the state file after every change;
//               /api/user/recentlyPlay and /api/v3/recently-played, the
//               account's own plays, the latest first
// Every other path is the stand-in's (configuration, inbox, telemetry, ...),
// except its own /__standin/ paths, which are not served.
//
// Threads: requests arrive on the server's threads, answered under one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "localservice/folder_catalog.hpp"
#include "localservice/state_store.hpp"
#include "platform/testing/service_standin/standin.hpp"

namespace morvink::localservice {

using Printer = std::function<void(const std::string& line)>;

class LocalService {
 public:
  // Opens the state file and starts listening on the loopback port `port`
  // (0: a free one); a port that cannot be had is the error.
  static Result<std::unique_ptr<LocalService>> start(FolderCatalog catalog, const std::string& state_file,
                                                     Printer print, uint16_t port = 0);
  ~LocalService();

  std::string url(std::string_view path = "") const { return standin_->url(path); }
  const FolderCatalog& catalog() const { return catalog_; }
  // Forgets the requests the server recorded so far (it records them all).
  void forget_requests() { standin_->server().clear_requests(); }

 private:
  struct PendingCode {
    std::string code;
    std::chrono::steady_clock::time_point expires;
    int tries_left = 5;
  };

  LocalService(FolderCatalog catalog, StateStore store, Printer print);
  std::optional<testing::Reply> answer(const testing::RecordedRequest& r);
  // all under mutex_
  std::optional<testing::Reply> sign_in_answer(const testing::RecordedRequest& r);
  std::optional<testing::Reply> catalogue_answer(const testing::RecordedRequest& r);
  std::optional<testing::Reply> library_answer(const testing::RecordedRequest& r);
  std::optional<int64_t> account_of(const testing::RecordedRequest& r);
  testing::CatalogModel& model_of(int64_t account);
  struct Matches {
    std::vector<const LocalAlbum*> albums;
    std::vector<const LocalSong*> songs;
  };
  Matches matches(const std::string& query) const;
  json::Value album_item(const LocalAlbum& a) const;
  json::Value artist_json(const LocalArtist& a) const;
  json::Value recently_played(int64_t account);
  json::Value song_list(const json::Value& saved_rows) const;
  std::string cover_url(const std::string& id) const;

  std::mutex mutex_;
  FolderCatalog catalog_;
  StateStore store_;
  Printer print_;
  std::string base_;  // "http://127.0.0.1:PORT", set once the server listens
  std::map<std::string, testing::CatalogSong> songs_;
  testing::CatalogModel browse_;  // the catalogue answers of the model that need no account
  std::map<int64_t, testing::CatalogModel> models_;
  std::map<int64_t, std::string> saved_state_;        // as last written
  std::map<std::string, PendingCode> codes_;          // by login
  std::unique_ptr<testing::ServiceStandin> standin_;  // last: stops first
};

// A fresh random sign-in code of five digits.
std::string new_sign_in_code();

}  // namespace morvink::localservice
