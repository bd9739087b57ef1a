/*
 * Reads and writes what the library keeps per track id: file path, analysis record and stems
 * folder. Lookups fold every failure, from the lock to the parsing, into an empty answer, so a
 * caller cannot tell a missing record from a failed read. Writes go through store_row and
 * deletions of whole tables through clear_rows, and both announce themselves with `library-known`.
 * Each function takes the library lock itself, so callers must not already hold it.
 */
#include "library/records.hpp"

#include <algorithm>
#include <system_error>

#include "library/tags.hpp"
#include "library/text.hpp"

namespace morvink::library {

namespace {

// The text column of the first row of a one-id query, or nothing.
std::optional<std::string> text_by_id(Library& library, std::string_view sql, std::string_view id) {
  // Four cases end in nothing: no lock, a failed query, no row, and a column that cannot be read
  // as text.
  auto g = library.conn.lock();
  if (!g) return std::nullopt;
  auto row = (*g)->first_row(sql, id);
  if (!row || !*row) return std::nullopt;
  auto v = (*row)->text(0);
  if (!v) return std::nullopt;
  return std::move(*v);
}

bool is_directory(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// The statement's parameters must follow a fixed order: id, value, then the version if there is
// one, and the time last. So the time is ?4 with a version and ?3 without.
Status store_row(Library& library, EventSink& events, std::string_view sql, std::string_view id,
                 const std::string& value, const std::optional<int64_t>& version) {
  auto g = library.conn.lock();
  if (!g) return Err(g.error());
  Result<int> done =
      version ? (*g)->execute(sql, id, value, *version, unix_now()) : (*g)->execute(sql, id, value, unix_now());
  // Sent after a failed statement too; only a failure to get the lock returns before this point.
  events.emit("library-known", nullptr);
  if (!done) return Err(done.error());
  return {};
}

void clear_rows(Library& library, EventSink& events, std::string_view sql) {
  // The guard lives only as long as this if statement, so the lock is free when the event goes
  // out. The event is sent even if nothing could be deleted.
  if (auto g = library.conn.lock()) (void)(*g)->execute(sql);
  events.emit("library-known", nullptr);
}

}  // namespace

std::optional<std::filesystem::path> track_path_by_id(Library& library, std::string_view track_id) {
  auto p = text_by_id(library, "SELECT path FROM local_tracks WHERE id = ?1", track_id);
  if (!p) return std::nullopt;
  return std::filesystem::path(track_file_path(*p));
}

std::optional<json::Value> analysis_json_by_track(Library& library, std::string_view track_id) {
  auto data = text_by_id(library, "SELECT data FROM analysis WHERE track_id = ?1", track_id);
  if (!data) return std::nullopt;
  auto v = json::parse(*data);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The row alone is not enough: the folder may have been deleted from disk since it was stored, so
// it must still exist to be returned.
std::optional<std::filesystem::path> stems_dir_by_track(Library& library, std::string_view track_id) {
  auto g = library.conn.lock();
  if (!g) return std::nullopt;
  auto row = (*g)->first_row("SELECT dir FROM stems WHERE track_id = ?1", track_id);
  if (!row || !*row) return std::nullopt;
  auto dir = (*row)->text(0);
  if (!dir || !is_directory(*dir)) return std::nullopt;
  return std::filesystem::path(*dir);
}

// Maps track ids to the `features` member of their analysis. Ids without a record, or whose record
// lacks that member, are simply absent from the map.
std::unordered_map<std::string, json::Value> analysis_for_tracks(Library& library,
                                                                 const std::vector<std::string>& track_ids) {
  // SQLite limits the bound parameters of one statement, so long lists are split: 950 ids run as
  // queries of 400, 400 and 150.
  constexpr size_t kChunk = 400;
  std::unordered_map<std::string, json::Value> out;
  auto g = library.conn.lock();
  if (!g) return out;
  for (size_t from = 0; from < track_ids.size(); from += kChunk) {
    size_t n = std::min(kChunk, track_ids.size() - from);
    std::string sql = "SELECT track_id, data FROM analysis WHERE track_id IN (";
    // One placeholder per id, so 3 ids give "?,?,?". The ids themselves are bound, never pasted
    // into the SQL.
    for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    auto st = (*g)->prepare(sql);
    if (!st) continue;
    bool bound = true;
    // Parameters count from 1 while i counts from 0. A failed bind drops this chunk only; the
    // other chunks still run.
    for (size_t i = 0; i < n && bound; ++i) bound = st->bind(static_cast<int>(i + 1), track_ids[from + i]).ok();
    if (!bound) continue;
    st->each_row([&](const Statement& r) {
      auto id = r.text(0);
      auto data = r.text(1);
      if (!id || !data) return;
      auto record = json::parse(*data);
      if (!record || !record->is_object()) return;
      if (const json::Value* features = record->find("features")) out.insert_or_assign(std::move(*id), *features);
    });
  }
  return out;
}

// The track id is the primary key, so storing again replaces the whole earlier row, version and
// time included.
Status store_analysis(Library& library, EventSink& events, std::string_view track_id, const json::Value& record,
                      int64_t version) {
  return store_row(library, events,
                   "INSERT OR REPLACE INTO analysis (track_id, data, version, made_at) VALUES (?1, ?2, ?3, ?4)",
                   track_id, record.dump(), version);
}

// Passing no version selects the three-parameter form in store_row. The outcome is dropped, so a
// caller does not learn of a failure.
void store_stems_dir(Library& library, EventSink& events, std::string_view track_id, const std::filesystem::path& dir) {
  (void)store_row(library, events, "INSERT OR REPLACE INTO stems (track_id, dir, made_at) VALUES (?1, ?2, ?3)",
                  track_id, lossy_utf8(dir.native()), std::nullopt);
}

void clear_stems_rows(Library& library, EventSink& events) { clear_rows(library, events, "DELETE FROM stems"); }

void clear_analysis_rows(Library& library, EventSink& events) { clear_rows(library, events, "DELETE FROM analysis"); }

}  // namespace morvink::library
