/*
 * Opens the library database and brings it to the current schema version before anyone else can
 * use it. open_library makes the data folder, opens the file, runs the schema batch, and then
 * compares the stored user_version with kSchemaVersion. An older database has its tags read again
 * from the audio files before the new version is written. Only after all steps succeed is the
 * connection moved into a shared Library, so the work here needs no lock.
 */
#include "library/library.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "library/tags.hpp"

namespace morvink::library {

// clang-format off
const char* const kLibrarySchema =
    "PRAGMA journal_mode = WAL;\n"
    "             CREATE TABLE IF NOT EXISTS folders (\n"
    "               id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, added_at INTEGER NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS local_tracks (\n"
    "               id TEXT PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,\n"
    "               path TEXT NOT NULL UNIQUE, title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,\n"
    "               duration_ms INTEGER, size INTEGER NOT NULL, modified INTEGER NOT NULL);\n"
    "             CREATE INDEX IF NOT EXISTS local_tracks_folder ON local_tracks(folder_id);\n"
    "             CREATE TABLE IF NOT EXISTS stems (\n"
    "               track_id TEXT PRIMARY KEY, dir TEXT NOT NULL, made_at INTEGER NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS analysis (\n"
    "               track_id TEXT PRIMARY KEY, data TEXT NOT NULL, version INTEGER NOT NULL, made_at INTEGER NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS playlists (\n"
    "               id INTEGER PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS playlist_tracks (\n"
    "               playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE, track_id TEXT NOT NULL,\n"
    "               position INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (playlist_id, track_id));\n"
    "             PRAGMA foreign_keys = ON;";
// clang-format on

namespace {

// SQLite keeps this number in the database file and starts a new file at 0, so a fresh database
// also takes the upgrade path, with no tracks to reread.
Result<int64_t> user_version(Db& db) {
  auto row = db.first_row("PRAGMA user_version");
  if (!row) return Err(row.error());
  if (!*row) return Err(kNoRows);
  return (*row)->integer(0);
}

// Versions below 2 stored tags read by an older reader: read them again.
Status reread_tags(Db& db) {
  // All rows are collected first, and the inner block finalises the SELECT before the updates
  // change the table it walks.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto st = db.prepare("SELECT id, path FROM local_tracks");
    if (!st) return Err(st.error());
    st->each_row([&](const Statement& r) {
      auto id = r.text(0);
      auto path = r.text(1);
      if (id && path) rows.emplace_back(std::move(*id), std::move(*path));
    });
  }
  for (const auto& [id, path] : rows) {
    // COALESCE in the update keeps the stored duration when the reader finds none: with 215000
    // stored and no new value, 215000 stays. Title, artist and album are always overwritten. A
    // failed update is passed over so that the other tracks still get theirs.
    TrackTags t = read_track_tags(track_file_path(path));
    (void)db.execute(
        "UPDATE local_tracks SET title = ?2, artist = ?3, album = ?4, duration_ms = COALESCE(?5, duration_ms) WHERE id "
        "= ?1",
        id, t.title, t.artist, t.album, t.duration_ms);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<Library>> open_library(const AppPaths& paths) {
  std::error_code ec;
  // A folder that already exists is no error, so this runs unchanged at every start.
  std::filesystem::create_directories(paths.data, ec);
  if (ec) return Err(ec.message());
  if (!std::filesystem::is_directory(paths.data, ec))
    return Err(std::make_error_code(std::errc::not_a_directory).message());
  auto db = Db::open(paths.library_db().string());
  if (!db) return Err(db.error());
  // Must come before the version check, since rereading tags needs local_tracks. The tables use IF
  // NOT EXISTS, so existing data stays. The batch also matters for old databases, because SQLite
  // holds foreign_keys per connection and not in the file.
  if (auto s = db->execute_batch(kLibrarySchema); !s) return Err(s.error());
  // The write-ahead log keeps the database consistent through a crash; a
  // commit need not wait for the disk, which keeps a scan's batched commits
  // cheap. A power cut may at worst lose the last commits.
  if (auto s = db->execute_batch("PRAGMA synchronous = NORMAL;"); !s) return Err(s.error());
  auto version = user_version(*db);
  if (!version) return Err(version.error());
  if (*version < kSchemaVersion) {
    if (auto s = reread_tags(*db); !s) return Err(s.error());
    // Written last: if the process ends during the rereading, the old version is still stored and
    // the next start does it again. The literal has to match kSchemaVersion; were it lower, each
    // start would reread every file.
    if (auto s = db->execute_batch("PRAGMA user_version = 2"); !s) return Err(s.error());
  }
  return std::make_shared<Library>(std::move(*db));
}

}  // namespace morvink::library
