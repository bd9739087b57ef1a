// Folder commands: add, rescan, remove and list the watched folders.
#include "library/commands.hpp"
#include "library/internal.hpp"
#include "library/scan.hpp"
#include "library/text.hpp"
#include "platform/core/files.hpp"

namespace morvink::library {

namespace {
// Finds the id by path instead of asking for the last inserted rowid: after an ignored insert that
// rowid would belong to some earlier row. No matching row is an error.
Result<int64_t> folder_id_of(Db& db, const std::string& path) {
  auto row = db.first_row("SELECT id FROM folders WHERE path = ?1", path);
  if (!row) return Err(row.error());
  if (!*row) return Err(kNoRows);
  return (*row)->integer(0);
}
}  // namespace

json::Value to_json(const LibraryFolder& f) {
  json::Value v = json::Value::object();
  v.set("id", f.id).set("path", f.path).set("name", f.name).set("tracks", f.tracks).set("missing", f.missing);
  return v;
}

// Adding a folder that is already stored is no error: the row keeps its id, name and date, and the
// folder is scanned again.
Result<json::Value> library_add_folder(const LibraryApp& app, const std::string& path) {
  // Only absolute paths: a relative one would depend on the working folder
  // and could spell the name of the dropped-files pseudo folder.
  if (path.empty() || path[0] != '/' || !is_folder(path)) return Err("not a folder");
  // The last part of the path becomes the display name, made valid text by lossy_utf8; a path
  // without a last part is shown whole.
  auto last = file_name(path);
  std::string name = last ? lossy_utf8(*last) : path;
  int64_t id;
  {
    // The lock is held only for this block. The scan needs the same connection, so it must not
    // start while this call still holds it.
    auto g = app.library->conn.lock();
    if (!g) return Err(g.error());
    auto ins = (*g)->execute("INSERT OR IGNORE INTO folders (path, name, added_at) VALUES (?1, ?2, ?3)", path, name,
                             unix_now());
    if (!ins) return Err(ins.error());
    auto found = folder_id_of(**g, path);
    if (!found) return Err(found.error());
    id = *found;
  }
  if (auto s = start_scan(app, id, path); !s) return Err(s.error());
  return json::Value(id);
}

Result<json::Value> library_rescan(const LibraryApp& app, int64_t folder_id) {
  std::string path;
  {
    // Only the path is read under the lock; it is copied out so that the scan can start after the
    // release.
    auto g = app.library->conn.lock();
    if (!g) return Err(g.error());
    auto row = (*g)->first_row("SELECT path FROM folders WHERE id = ?1", folder_id);
    if (!row) return Err(row.error());
    if (!*row) return Err(kNoRows);
    auto p = (*row)->text(0);
    if (!p) return Err(p.error());
    path = std::move(*p);
  }
  // The dropped files live in no folder on disk; there is nothing to walk.
  if (path == kDroppedFolder) return Err("not a folder");
  if (auto s = start_scan(app, folder_id, std::move(path)); !s) return Err(s.error());
  return json::Value(nullptr);
}

// Tracks go before the folder they refer to. Stems, analysis and playlist entries carry no
// reference to the folder and stay. An id that matches nothing deletes nothing and still answers
// null.
Result<json::Value> library_remove_folder(Library& library, int64_t folder_id) {
  auto g = library.conn.lock();
  if (!g) return Err(g.error());
  if (auto r = (*g)->execute("DELETE FROM local_tracks WHERE folder_id = ?1", folder_id); !r) return Err(r.error());
  if (auto r = (*g)->execute("DELETE FROM folders WHERE id = ?1", folder_id); !r) return Err(r.error());
  return json::Value(nullptr);
}

Result<json::Value> library_folders(Library& library) {
  std::vector<LibraryFolder> folders;
  {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    auto st = (*g)->query(
        "SELECT f.id, f.path, f.name, (SELECT COUNT(*) FROM local_tracks t WHERE t.folder_id = f.id) FROM folders f "
        "WHERE f.path != ?1 ORDER BY f.name COLLATE NOCASE",
        kDroppedFolder);
    if (!st) return Err(st.error());
    st->each_row([&](const Statement& r) {
      auto id = r.integer(0);
      auto path = r.text(1);
      auto name = r.text(2);
      auto tracks = r.integer(3);
      // A row with an unreadable column is left out, so it does not fail the whole list.
      if (!id || !path || !name || !tracks) return;
      // Looked up on disk at each listing and not stored: a folder on an unmounted disk shows as
      // missing, with its track count intact, and recovers by itself once it is back.
      bool missing = !is_folder(*path);
      folders.push_back({*id, std::move(*path), std::move(*name), *tracks, missing});
    });
  }
  json::Array out;
  out.reserve(folders.size());
  for (const auto& f : folders) out.push_back(to_json(f));
  return json::Value(std::move(out));
}

}  // namespace morvink::library
