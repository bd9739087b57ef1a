// The storage page's commands: how much each kind of stored data takes,
// and clearing one kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/folder_walk.hpp"
#include "platform/core/json.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"

namespace morvink::storage {

// One element of the `storage_usage` reply.
struct StorageUsage {
  std::string kind;  // "downloads", "stems", "analysis", "models"
  uint64_t bytes = 0;
  uint64_t items = 0;
};
json::Value to_json(const std::vector<StorageUsage>& usage);

// What storage needs of the music library.
class StorageLibrary {
 public:
  virtual ~StorageLibrary() = default;
  // Summed length and number of the stored analysis records, under the
  // library's lock; fails with the lock's or the database's text.
  virtual Result<Size> analysis_usage() = 0;
  // Forget every stems row / analysis row and announce `library-known`.
  virtual void clear_stems_rows() = 0;
  virtual void clear_analysis_rows() = 0;
};

// Clears the downloads queue and its files (stops running downloads,
// empties the queue, deletes the folder's files but queue.json, removing a
// link itself rather than what it leads to). Set by the downloads queue.
using ClearDownloads = std::function<Status()>;
inline constexpr const char* kDownloadsUnavailable = "the downloads queue is not available in this build";

struct StorageEnv {
  std::optional<AppPaths> paths;  // nothing when the folders cannot be resolved
  StorageLibrary* library = nullptr;
  ClearDownloads clear_downloads;  // empty until the downloads queue exists
};

// The extensions of finished downloads.
inline constexpr std::string_view kSongExtensions[] = {".mp3", ".m4a", ".flac", ".wav", ".ogg"};

// Every entry of the data folder's `stems`, then of the cache folder's.
std::vector<std::filesystem::path> stems_folder_entries(const std::optional<AppPaths>& paths);

// Four elements: "downloads", "stems", "analysis", "models", in this order.
Result<std::vector<StorageUsage>> storage_usage(const StorageEnv& env);

// `kind` is "stems", "models", "analysis" or "downloads"; anything else
// fails with "unknown kind". Links are removed, never what they lead to.
Status storage_clear(const StorageEnv& env, std::string_view kind);

}  // namespace morvink::storage
