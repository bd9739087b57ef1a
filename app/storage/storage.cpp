/*
 * Adds up what each kind of stored data takes and deletes one kind on request. Both commands work
 * from a StorageEnv whose parts may be absent: without paths the folder figures are zero and
 * folder clears do nothing, without a library no rows are read or cleared, while a missing
 * downloads callback is an error. The stems figures and the stems clear share one entry list, so
 * they cover the same two folders.
 */
#include "app/storage/storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace morvink::storage {

namespace fs = std::filesystem;

json::Value to_json(const std::vector<StorageUsage>& usage) {
  json::Value out = json::Value::array();
  for (const auto& u : usage) out.push(json::Value::object({{"kind", u.kind}, {"bytes", u.bytes}, {"items", u.items}}));
  return out;
}

namespace {

// A missing or unreadable folder gives an empty list, and an error midway keeps what was read so
// far. The paths are collected first, so callers can delete entries without an open iterator on
// the folder.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// The match is case-sensitive and sees the last extension alone: "f.mp3.part" has ".part" and is
// no song. stat follows links, so a link to a regular file counts, while a folder named "odd.flac"
// does not.
bool is_song(const fs::path& entry) {
  std::string ext = entry.extension().string();
  if (std::find(std::begin(kSongExtensions), std::end(kSongExtensions), ext) == std::end(kSongExtensions)) return false;
  struct stat st {};
  return ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes an entry: a link itself, a folder with everything in it (links
// inside are removed, not followed), anything else as a file. Failures are
// ignored.
void remove_entry(const fs::path& entry) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is not a directory here and only
  // the link is removed.
  auto st = fs::symlink_status(entry, ec);
  if (ec) return;
  if (st.type() == fs::file_type::directory)
    fs::remove_all(entry, ec);
  else
    fs::remove(entry, ec);
}

}  // namespace

std::vector<fs::path> stems_folder_entries(const std::optional<AppPaths>& paths) {
  if (!paths) return {};
  auto out = entries_of(paths->stems());
  auto copies = entries_of(paths->song_copies());
  out.insert(out.end(), copies.begin(), copies.end());
  return out;
}

Result<std::vector<StorageUsage>> storage_usage(const StorageEnv& env) {
  const auto& paths = env.paths;
  StorageUsage downloads{"downloads"}, stems{"stems"}, analysis{"analysis"}, models{"models"};

  if (paths) {
    FolderWalk walk;
    for (const auto& entry : entries_of(paths->downloads()))
      if (!AppPaths::is_downloads_queue_file(entry)) downloads.bytes += walk.size_of(entry).bytes;
  }

  // One walk for both stems folders: what one reaches of the other counts once.
  FolderWalk stems_walk;
  for (const auto& entry : stems_folder_entries(paths)) {
    stems.bytes += stems_walk.size_of(entry).bytes;
    // Song copies add bytes but no items.
    if (entry.extension() == ".htdemucs") stems.items += 1;
  }

  if (env.library) {
    auto a = env.library->analysis_usage();
    // A library failure fails the whole reply, even though the folders could be measured.
    if (!a) return Err(a.error());
    analysis.bytes = a->bytes;
    analysis.items = a->files;
  }

  if (paths) {
    Size m = directory_size(paths->models());
    models.bytes = m.bytes;
    models.items = m.files;
    for (const auto& entry : entries_of(paths->downloads()))
      if (is_song(entry)) downloads.items += 1;
  }
  return std::vector<StorageUsage>{downloads, stems, analysis, models};
}

Status storage_clear(const StorageEnv& env, std::string_view kind) {
  if (kind == "stems") {
    for (const auto& entry : stems_folder_entries(env.paths)) remove_entry(entry);
    if (env.library) env.library->clear_stems_rows();
    return {};
  }
  if (kind == "models") {
    if (env.paths) remove_entry(env.paths->models());
    return {};
  }
  if (kind == "analysis") {
    if (env.library) env.library->clear_analysis_rows();
    return {};
  }
  if (kind == "downloads") {
    if (!env.clear_downloads) return Err(kDownloadsUnavailable);
    return env.clear_downloads();
  }
  return Err("unknown kind");
}

}  // namespace morvink::storage
