// The application's folders, from the XDG base directories.
//   data  = $XDG_DATA_HOME/<identifier>  (library.sqlite, models, stems, downloads, logs)
//   cache = $XDG_CACHE_HOME/<identifier> (the decks' song copies in stems/)
// Both default as the XDG base-directory rules say ($HOME/.local/share, $HOME/.cache).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace morvink {

struct AppPaths {
  std::filesystem::path data;   // roaming application data on the original platform
  std::filesystem::path cache;  // local cache
  std::filesystem::path logs() const { return data / "logs"; }
  std::filesystem::path models() const { return data / "models"; }
  std::filesystem::path stems() const { return data / "stems"; }
  std::filesystem::path downloads() const { return data / "downloads"; }
  // The downloads queue keeps its record beside the songs, as this name and
  // its ".tmp" and ".bad" siblings; none of them is a download.
  static bool is_downloads_queue_file(const std::filesystem::path& name) {
    const std::string n = name.filename().string();
    return n == "queue.json" || n == "queue.json.tmp" || n == "queue.json.bad";
  }
  std::filesystem::path library_db() const { return data / "library.sqlite"; }
  std::filesystem::path song_copies() const { return cache / "stems"; }

  // Resolves from the environment; fails when neither the XDG variable nor
  // HOME is set.
  static Result<AppPaths> from_environment(std::string_view identifier);
};

// The user's download folder (XDG user dirs, else $HOME/Downloads).
Result<std::filesystem::path> user_download_folder();

}  // namespace morvink
