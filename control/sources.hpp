// Deck sources: the text with which the interface names a song, and its
// resolution into the song's whole file as bytes.
//
// Kinds, tried in this order by exact, case-sensitive prefix:
//   1. a finished download of the same source (the downloads queue)
//   2. "/api/..."          a song of the maker's service (GET base + source)
//   3. "local-track:ID"    the file of a library track
//   4. "file://PATH"       PATH taken verbatim (no escapes, no host part)
//   5. anything else       the text as a path
// Service songs come through service::fetch_service_audio (the shared
// client). Deck loading and the background jobs use the same routine; only deck
// loading follows a service song chunk by chunk with progress and can
// abandon it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.hpp"
#include "platform/core/result.hpp"
#include "platform/core/runtime.hpp"
#include "platform/http/http.hpp"

namespace morvink {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kSongNotInFolders = "this song is no longer in your folders";
// A service song may not exceed this; a declared length beyond it fails
// before any byte is read.
inline constexpr uint64_t kMaxSongBytes = uint64_t{1} << 30;
// At most this much is reserved up front from a declared length.
inline constexpr size_t kSongReserveCap = size_t{64} << 20;

// The file of a completed download whose source matches, if any. Until the
// downloads queue exists nothing is ever found (an empty function).
using FinishedDownloadLookup = std::function<std::optional<std::filesystem::path>(std::string_view source)>;

struct SourceServices {
  std::shared_ptr<library::Library> library;  // none: no track id is known
  FinishedDownloadLookup finished_download;   // empty: no finished downloads
  const http::Client* http = nullptr;         // nullptr: service::shared_http_client()
  std::string service_base;                   // empty: http::service_base_url()
  // File reads go to its blocking pool; nullptr: the calling thread.
  Runtime* runtime = nullptr;
};

enum class SourceKind { FinishedDownload, Service, LibraryTrack, FileUrl, PlainPath };

// Kinds 2 to 5, by prefix alone.
SourceKind source_kind_by_prefix(std::string_view source);

// Deck loading's view of a service song as it arrives.
struct SourceWatch {
  // Asked before each chunk is kept; false abandons the song.
  std::function<bool()> still_current;
  // The received fraction of the declared length, whenever it has grown by
  // more than 0.04 since the last report (never without a declared length).
  std::function<void(float)> progress;
};

// The song's bytes; nothing when `watch` abandoned it.
Result<std::optional<Bytes>> resolve_deck_source(const SourceServices& services, std::string_view source,
                                                 const SourceWatch& watch);

// The same for work outside a command (stem separation reading a song
// again): the whole service answer at once, no progress. Blocks.
Result<Bytes> resolve_source(const SourceServices& services, std::string_view source);

// The whole file; failures are the system's text ("No such file or
// directory (os error 2)").
Result<Bytes> read_whole_file(const std::filesystem::path& path);

}  // namespace morvink
