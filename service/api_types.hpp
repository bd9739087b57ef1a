// The local API's request and answer, and the context every request runs
// with.
//
// Request: as the desktop shell delivers it (method, the URI
// "morvink-api://localhost/path?query", headers, body). Answer: a status,
// lower-case header names with byte values (set by replacing every earlier
// value of the name) and a body complete in memory (its own, or bytes it
// shares with the song cache).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/library.hpp"
#include "library/tags.hpp"
#include "service/client.hpp"
#include "service/executor.hpp"
#include "service/song_cache.hpp"

namespace morvink::service {

using ApiHeaders = std::vector<std::pair<std::string, std::string>>;

struct ApiRequest {
  std::string method;
  std::string uri;
  ApiHeaders headers;  // names in lower case once handle_api_request has them
  std::string body;
};

struct ApiAnswer {
  uint16_t status = 200;
  ApiHeaders headers;
  std::string body;
  // Song ranges: the bytes shared with the song cache instead of a copy in
  // `body`. Read an answer's bytes through bytes().
  SharedBytes shared_body;

  std::string_view bytes() const { return shared_body.owner ? shared_body.view : std::string_view(body); }

  const std::string* header(std::string_view name) const;
  // Replaces every value of `name` by `value`.
  void set_header(std::string name, std::string value);
  void remove_header(std::string_view name);
};

using ApiResponder = std::function<void(ApiAnswer)>;

// What the downloads queue answers; empty functions find nothing.
struct DownloadLookups {
  // The file of a finished download standing for this request path.
  std::function<std::optional<std::filesystem::path>(std::string_view path)> finished_file;
  // The saved cover picture of a download.
  std::function<std::optional<library::CoverArt>(std::string_view id)> art;
};

struct SongRangeTimes {
  std::chrono::milliseconds poll{15};
  std::chrono::milliseconds wait_limit{30000};
};

// The song type memo: song key to the audio type its first bytes showed.
// Grows, never shrinks. [any] thread, one lock.
class SongTypeMemo {
 public:
  // Stores the type sniffed from `first` when it holds at least 12 bytes;
  // returns the key's type, "audio/mpeg" when none is stored.
  std::string type_for(const std::string& key, std::optional<std::string_view> first);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> types_;
};

struct ApiContext {
  std::shared_ptr<library::Library> library;  // none: nothing stored locally
  library::ArtProbe probe_art;                // may be empty
  DownloadLookups downloads;
  ServiceEndpoint service;           // the shared client and service_base_url() by default
  std::vector<std::string> origins;  // the allowed `origin` values
  SongRangeTimes times;
  std::shared_ptr<ServiceExecutor> executor;
  std::shared_ptr<MediaCache> songs;
  std::shared_ptr<SongTypeMemo> song_types;
  // Background failure lines ("[proxy] ..."); empty: standard error.
  std::function<void(const std::string&)> log;
};

// The three allowed origins: the application's pages in the shell's scheme
// form and in the http form of the Windows web view, and the development
// server's origin.
std::vector<std::string> default_origins();

// A context with the defaults: default_origins(), a new executor, song cache
// and memo over `service`.
std::shared_ptr<ApiContext> make_api_context(std::shared_ptr<library::Library> library, ServiceEndpoint service = {});

}  // namespace morvink::service
