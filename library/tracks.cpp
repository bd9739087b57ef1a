// Track queries, dropped files, the known sets, and the stored analysis and
// stems commands.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "library/commands.hpp"
#include "library/internal.hpp"
#include "library/tags.hpp"
#include "library/text.hpp"
#include "platform/core/files.hpp"

namespace morvink::library {

namespace fs = std::filesystem;

namespace {

// read_library_track reads these columns by position: five texts, the duration, then the folder
// id. The listing query in library_tracks spells out the same list, so a change of columns touches
// all three places.
constexpr std::string_view kTrackColumns =
    "SELECT id, path, title, artist, album, duration_ms, folder_id FROM local_tracks";

// The LIKE pattern of a search: the trimmed text with the escape character,
// "%" and "_" escaped, between two "%".
std::string like_pattern(std::string_view query) {
  std::string p = "%";
  // The escaped characters are ASCII and cannot occur inside a multi-byte character, so going byte
  // by byte is enough. Searching for 50% gives %50\%%, and blank text gives %%, which matches any
  // text that is not NULL.
  for (char c : trim_unicode_space(query)) {
    if (c == '\\' || c == '%' || c == '_') p.push_back('\\');
    p.push_back(c);
  }
  p.push_back('%');
  return p;
}

json::Value array_of(const std::vector<std::string>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

// Track ids of a one-column or (id, dir) query; rows that cannot be read are
// left out and a failing step ends the list.
Result<std::vector<std::string>> collect_ids(Db& db, std::string_view sql, bool only_existing_dirs) {
  auto st = db.prepare(sql);
  if (!st) return Err(st.error());
  std::vector<std::string> ids;
  st->each_row([&](const Statement& r) {
    auto id = r.text(0);
    if (!id) return;
    // Column 1 is read in this mode alone, so a one-column query has to pass false. A row whose
    // folder is gone from the disk is left out.
    if (only_existing_dirs) {
      auto dir = r.text(1);
      if (!dir || !is_folder(*dir)) return;
    }
    ids.push_back(std::move(*id));
  });
  return ids;
}

// A stems folder this application made: its name ends in "htdemucs" and it
// lies inside the application's own stems folder.
bool is_own_stems_folder(const std::string& recorded, const fs::path& stems_root) {
  // The test is on the extension, so "song.htdemucs" qualifies while a folder called just
  // "htdemucs" has no extension and is refused.
  auto name = file_name(recorded);
  if (!name) return false;
  auto ext = name_extension(*name);
  if (!ext || *ext != "htdemucs") return false;
  fs::path p = fs::path(recorded).lexically_normal();
  // A trailing slash leaves an empty last component after normalising. Without this step the
  // parent taken below would be the recorded folder itself.
  if (p.filename().empty()) p = p.parent_path();
  if (!p.is_absolute()) return false;
  std::error_code ec;
  // Both sides are resolved so that links cannot disguise where the folder lies, and an error on
  // either side counts as not ours. Only the parent of the recorded path is resolved, so a link is
  // judged by its own place, not by its target.
  fs::path root = fs::canonical(stems_root, ec);
  if (ec) return false;
  fs::path parent = fs::canonical(p.parent_path(), ec);
  if (ec) return false;
  // With the root /d/stems, the parent /d/stems/a gives "a" and passes, the root itself gives "."
  // and passes, and /d/x gives "../x" and is refused.
  fs::path rel = parent.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Status store_track(Db& db, const std::string& id, int64_t folder_id, const std::string& path, const TrackTags& tags,
                   int64_t size, int64_t modified) {
  // The arguments are bound in this order, so they have to change together with the text of
  // kUpsertTrack.
  auto r = db.execute_kept(kUpsertTrack, id, folder_id, path, tags.title, tags.artist, tags.album, tags.duration_ms,
                           size, modified);
  if (!r) return Err(r.error());
  return {};
}

json::Value to_json(const LibraryTrack& t) {
  json::Value v = json::Value::object();
  v.set("id", t.id).set("path", t.path).set("title", t.title).set("artist", t.artist).set("album", t.album);
  // An unknown duration goes out as an explicit null, which keeps it apart from a length of 0.
  v.set("duration_ms", t.duration_ms ? json::Value(*t.duration_ms) : json::Value(nullptr));
  v.set("folder_id", t.folder_id);
  return v;
}

Result<LibraryTrack> read_library_track(const Statement& st) {
  LibraryTrack t;
  // This order ties columns 0 to 4 to their fields. The first column that cannot be read ends the
  // call with its error, so no half-filled track gets out.
  std::string* texts[] = {&t.id, &t.path, &t.title, &t.artist, &t.album};
  for (int i = 0; i < 5; ++i) {
    auto v = st.text(i);
    if (!v) return Err(v.error());
    *texts[i] = std::move(*v);
  }
  auto duration = st.optional_integer(5);
  if (!duration) return Err(duration.error());
  t.duration_ms = *duration;
  auto folder = st.integer(6);
  if (!folder) return Err(folder.error());
  t.folder_id = *folder;
  return t;
}

Result<json::Value> library_tracks(Library& library, std::optional<int64_t> folder_id,
                                   const std::optional<std::string>& query) {
  std::optional<std::string> pattern;
  // Without a query the pattern stays unset and is bound as NULL, which switches the text
  // condition off; folder_id works the same way.
  if (query) pattern = like_pattern(*query);
  json::Array out;
  {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    auto st = (*g)->prepare(
        "SELECT id, path, title, artist, album, duration_ms, folder_id FROM local_tracks\n"
        "         WHERE (?1 IS NULL OR folder_id = ?1)\n"
        "           AND (?2 IS NULL OR title LIKE ?2 ESCAPE '\\' OR artist LIKE ?2 ESCAPE '\\' OR album LIKE ?2 "
        "ESCAPE '\\')\n"
        "         ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE LIMIT 5000");
    if (!st) return Err(st.error());
    if (auto b = st->bind_all(folder_id, pattern); !b) return Err(b.error());
    // Unreadable rows are passed over and the query stops at 5000, so the list can be shorter than
    // the set of matches.
    st->each_row([&](const Statement& r) {
      if (auto t = read_library_track(r)) out.push_back(to_json(*t));
    });
  }
  return json::Value(std::move(out));
}

Result<json::Value> library_drop(Library& library, const std::vector<std::string>& paths) {
  // Sorted and read before the lock, so that a slow disk holds up no other
  // library command. A file whose metadata cannot be read stops the drop
  // there: the files before it are stored all the same.
  struct Read {
    // Points into the caller's vector, which stays alive and unchanged for the whole call.
    const std::string* path;
    int64_t size;
    int64_t modified;
    TrackTags tags;
  };
  std::vector<std::string> folders;
  std::vector<Read> files;
  std::optional<std::string> failed;
  for (const auto& p : paths) {
    if (is_folder(p)) {
      folders.push_back(p);
      continue;
    }
    // After a failure the loop goes on, but later audio files are skipped: of a.mp3, a missing
    // b.mp3 and c.mp3, only a.mp3 is stored.
    if (!has_audio_extension(p) || failed) continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      failed = std::strerror(errno);
      continue;
    }
    // A named pipe or a device under an audio name is no song, and reading
    // it would never end: it is passed over like any other file that is not
    // audio.
    if (!S_ISREG(st.st_mode)) continue;
    int64_t modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec);
    files.push_back({&p, static_cast<int64_t>(st.st_size), modified, read_track_tags(p)});
  }
  json::Array tracks;
  {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    // A drop of nothing but folders leaves the database alone; the caller gets their paths back.
    if (!files.empty() || failed) {
      Db& db = **g;
      // A repeated drop finds the row already there and the insert is ignored. The id is therefore
      // selected by path, since an ignored insert yields no new row id.
      auto ins = db.execute(
          "INSERT OR IGNORE INTO folders (path, name, added_at) VALUES (?1, '', strftime('%s','now'))", kDroppedFolder);
      if (!ins) return Err(ins.error());
      auto row = db.first_row("SELECT id FROM folders WHERE path = ?1", kDroppedFolder);
      if (!row) return Err(row.error());
      if (!*row) return Err(kNoRows);
      auto dropped_id = (*row)->integer(0);
      if (!dropped_id) return Err(dropped_id.error());

      for (const Read& f : files) {
        auto up = store_track(db, local_track_id(*f.path), *dropped_id, *f.path, f.tags, f.size, f.modified);
        if (!up) return Err(up.error());
        // Reading the row back makes the answer show what the table holds after the upsert rather
        // than what was sent to it.
        auto back = db.first_row(std::string(kTrackColumns) + " WHERE path = ?1", *f.path);
        if (!back) return Err(back.error());
        if (!*back) return Err(kNoRows);
        auto track = read_library_track(**back);
        if (!track) return Err(track.error());
        tracks.push_back(to_json(*track));
      }
      // Raised after the loop, so the tracks stored above stay in the table even though the caller
      // receives the error and not their list.
      if (failed) return Err(std::move(*failed));
    }
  }
  json::Value out = json::Value::object();
  out.set("folders", array_of(folders)).set("tracks", json::Value(std::move(tracks)));
  return out;
}

Result<json::Value> library_known(Library& library) {
  std::vector<std::string> stems, analysed;
  {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    // Stems count as known only while their folder exists; an analysis lives in the database
    // itself, so its ids are taken as they are.
    auto s = collect_ids(**g, "SELECT track_id, dir FROM stems", true);
    if (!s) return Err(s.error());
    auto a = collect_ids(**g, "SELECT track_id FROM analysis", false);
    if (!a) return Err(a.error());
    stems = std::move(*s);
    analysed = std::move(*a);
  }
  json::Value out = json::Value::object();
  out.set("stems", array_of(stems)).set("analysed", array_of(analysed));
  return out;
}

Result<json::Value> library_analysis(Library& library, const std::vector<std::string>& ids) {
  json::Value out = json::Value::object();
  auto g = library.conn.lock();
  if (!g) return Err(g.error());
  for (const auto& id : ids) {
    auto row = (*g)->first_row("SELECT data FROM analysis WHERE track_id = ?1", id);
    if (!row) return Err(row.error());
    // An id with no analysis, or with data that does not parse, is missing from the result,
    // whereas a failing query ends the whole call.
    if (!*row) continue;
    auto data = (*row)->text(0);
    if (!data) return Err(data.error());
    auto record = json::parse(*data);
    if (!record) continue;
    // An id asked for twice replaces its earlier entry, so the object holds each key once.
    if (json::Value* existing = out.find(id))
      *existing = std::move(*record);
    else
      out.set(id, std::move(*record));
  }
  return out;
}

Result<json::Value> stems_clear(const LibraryApp& app, const std::string& track) {
  std::optional<std::string> dir;
  {
    auto g = app.library->conn.lock();
    if (!g) return Err(g.error());
    auto row = (*g)->first_row("SELECT dir FROM stems WHERE track_id = ?1", track);
    if (!row) return Err(row.error());
    if (*row) {
      auto d = (*row)->text(0);
      if (!d) return Err(d.error());
      dir = std::move(*d);
    }
    // The row goes before the folder, and the folder after the lock is released: a slow removal
    // holds up no other command, and a failed one leaves no row pointing at a half-emptied folder.
    if (auto r = (*g)->execute("DELETE FROM stems WHERE track_id = ?1", track); !r) return Err(r.error());
  }
  if (dir && is_own_stems_folder(*dir, app.paths.stems())) {
    std::error_code ec;
    // A folder that fails the ownership test stays on disk and loses just its row. Removal errors
    // are dropped, and the event below is sent in either case.
    fs::remove_all(*dir, ec);
  }
  emit(app.events.get(), "library-known", nullptr);
  return json::Value(nullptr);
}

}  // namespace morvink::library
