// The music library database: `library.sqlite` in the application-data
// folder, its schema and migration, and the managed state `Library` through
// which every part of the application reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "library/sqlite.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"
#include "platform/core/sync.hpp"

namespace morvink::library {

// The one connection of the process behind the poisoned lock. Every holder
// prepares, runs and finalises its statements while it holds the lock; the
// statements the connection keeps prepared for its life (the scan's upsert)
// are used only under the lock too.
class Library {
 public:
  explicit Library(Db db) : conn(std::in_place, std::move(db)) {}
  Guarded<Db> conn;
};

// The schema batch run at every start (1,383 bytes).
extern const char* const kLibrarySchema;
// The schema version this build writes.
inline constexpr int64_t kSchemaVersion = 2;

// Opens, creates or migrates `library.sqlite` in `paths.data` (creating the
// folder and its parents). Failures are the message start-up ends with.
Result<std::shared_ptr<Library>> open_library(const AppPaths& paths);

struct CoverArt;
// Finds a picture in the whole bytes of an audio file (the audio engine's
// container probe); used when the tag reader finds none.
using ArtProbe = std::function<std::optional<CoverArt>(std::vector<uint8_t>&&)>;

// What the library reaches through the running application. Cheap to copy;
// a scan thread keeps a copy for its whole life.
struct LibraryApp {
  std::shared_ptr<Library> library;
  std::shared_ptr<EventSink> events;
  AppPaths paths;
  ArtProbe probe_art;  // may be empty: no fallback picture search
};

}  // namespace morvink::library
