// Playlists: named, ordered lists of the interface's own track objects.
#include "library/commands.hpp"
#include "library/internal.hpp"
#include "library/text.hpp"

namespace morvink::library {

namespace {

// Counted in code points, not bytes: 120 of them can take up to 480 bytes in UTF-8.
constexpr size_t kMaxNameLength = 120;

// Trimming comes before the length cut, so leading space does not use up the limit, and a name
// made only of space is refused as empty.
Result<std::string> playlist_name(std::string_view raw) {
  auto trimmed = trim_unicode_space(raw);
  if (trimmed.empty()) return Err("a playlist needs a name");
  return std::string(first_code_points(trimmed, kMaxNameLength));
}

// The value with the members of every object in byte order of their keys,
// one member per key (the last one written).
json::Value sorted_members(const json::Value& v) {
  // Objects are rebuilt at every depth, so equal tracks are stored as the same text whatever order
  // their keys came in: {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
  if (v.is_object()) {
    json::Value o = json::Value::object();
    for (const json::Member* m : v.sorted_unique_members()) o.set(m->first, sorted_members(m->second));
    return o;
  }
  // Order carries meaning in an array, so the elements keep their places and only their insides
  // are sorted.
  if (v.is_array()) {
    json::Array a;
    a.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) a.push_back(sorted_members(e));
    return json::Value(std::move(a));
  }
  return v;
}

// For queries that give one number for one id. An aggregate such as COUNT gives a row even when
// nothing matches, so kNoRows is not the normal answer for an unknown id.
Result<int64_t> single_integer(Db& db, std::string_view sql, int64_t id) {
  auto row = db.first_row(sql, id);
  if (!row) return Err(row.error());
  if (!*row) return Err(kNoRows);
  return (*row)->integer(0);
}

// Runs `body` under the lock; a success is announced with `playlists` once
// the lock is released.
template <class F>
Result<json::Value> changing(const LibraryApp& app, F body) {
  // The lambda is called on the spot so that its guard is destroyed on return. A listener that
  // answers the event by reading playlists then finds the lock free.
  Result<json::Value> r = [&]() -> Result<json::Value> {
    auto g = app.library->conn.lock();
    if (!g) return Err(g.error());
    return body(**g);
  }();
  if (r) emit(app.events.get(), "playlists", nullptr);
  return r;
}

}  // namespace

json::Value to_json(const Playlist& p) {
  json::Value v = json::Value::object();
  v.set("id", p.id).set("name", p.name).set("tracks", p.tracks);
  return v;
}

// Names need not be unique; the answer is the new id. Reading last_insert_rowid under the same
// lock as the insert keeps another insert from changing it in between.
Result<json::Value> playlist_create(const LibraryApp& app, const std::string& name) {
  return changing(app, [&](Db& db) -> Result<json::Value> {
    auto n = playlist_name(name);
    if (!n) return Err(n.error());
    auto r = db.execute("INSERT INTO playlists (name, created_at) VALUES (?1, ?2)", *n, unix_now());
    if (!r) return Err(r.error());
    return json::Value(db.last_insert_rowid());
  });
}

Result<json::Value> playlists_list(Library& library) {
  std::vector<Playlist> lists;
  {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    auto st = (*g)->prepare(
        "SELECT p.id, p.name, (SELECT COUNT(*) FROM playlist_tracks t WHERE t.playlist_id = p.id) FROM playlists p "
        "ORDER BY p.name COLLATE NOCASE");
    if (!st) return Err(st.error());
    // Rows are only copied under the lock; the JSON is built after its release. A row with an
    // unreadable column is skipped.
    st->each_row([&](const Statement& r) {
      auto id = r.integer(0);
      auto name = r.text(1);
      auto tracks = r.integer(2);
      if (id && name && tracks) lists.push_back({*id, std::move(*name), *tracks});
    });
  }
  json::Array out;
  out.reserve(lists.size());
  for (const auto& p : lists) out.push_back(to_json(p));
  return json::Value(std::move(out));
}

// An unknown id changes no row, yet counts as success: the answer is null and `playlists` is still
// sent.
Result<json::Value> playlist_rename(const LibraryApp& app, int64_t id, const std::string& name) {
  return changing(app, [&](Db& db) -> Result<json::Value> {
    auto n = playlist_name(name);
    if (!n) return Err(n.error());
    if (auto r = db.execute("UPDATE playlists SET name = ?2 WHERE id = ?1", id, *n); !r) return Err(r.error());
    return json::Value(nullptr);
  });
}

Result<json::Value> playlist_delete(const LibraryApp& app, int64_t id) {
  return changing(app, [&](Db& db) -> Result<json::Value> {
    // The entries go first, as they refer to the playlist row.
    if (auto r = db.execute("DELETE FROM playlist_tracks WHERE playlist_id = ?1", id); !r) return Err(r.error());
    if (auto r = db.execute("DELETE FROM playlists WHERE id = ?1", id); !r) return Err(r.error());
    return json::Value(nullptr);
  });
}

Result<json::Value> playlist_add(const LibraryApp& app, int64_t id, const std::vector<json::Value>& tracks) {
  return changing(app, [&](Db& db) -> Result<json::Value> {
    // Checked first so that an unknown playlist gets a clear refusal. Without it, an empty track
    // list would succeed with 0.
    auto n = single_integer(db, "SELECT COUNT(*) FROM playlists WHERE id = ?1", id);
    if (!n) return Err(n.error());
    if (*n == 0) return Err("no such playlist");
    // New entries go after the highest position in use, not after the count, because removals
    // leave gaps: with positions 1, 2 and 5 the next is 6. An empty playlist gives 0, so its first
    // entry gets 1.
    auto p = single_integer(db, "SELECT COALESCE(MAX(position), 0) FROM playlist_tracks WHERE playlist_id = ?1", id);
    if (!p) return Err(p.error());
    int64_t position = *p;

    int64_t added = 0;
    for (const auto& track : tracks) {
      const json::Value* tid = track.is_object() ? track.find("id") : nullptr;
      // Entries that are not objects, or whose id is absent, not a text or empty, are skipped
      // without using up a position.
      if (!tid || !tid->is_string() || tid->as_string().empty()) continue;
      ++position;
      auto r = db.execute(
          "INSERT OR IGNORE INTO playlist_tracks (playlist_id, track_id, position, data) VALUES (?1, ?2, ?3, ?4)", id,
          tid->as_string(), position, sorted_members(track).dump());
      if (!r) return Err(r.error());
      // A track already in the playlist is ignored by the insert and adds 0, keeping its old
      // position and data. Adding A, B, A to an empty playlist answers 2; the second A uses up
      // position 3, which does no harm since only the order counts.
      added += *r;
    }
    return json::Value(added);
  });
}

// The remaining entries keep their positions, so their order holds without renumbering. Ids not in
// the playlist are passed over.
Result<json::Value> playlist_remove(const LibraryApp& app, int64_t id, const std::vector<std::string>& track_ids) {
  return changing(app, [&](Db& db) -> Result<json::Value> {
    for (const auto& t : track_ids)
      if (auto r = db.execute("DELETE FROM playlist_tracks WHERE playlist_id = ?1 AND track_id = ?2", id, t); !r)
        return Err(r.error());
    return json::Value(nullptr);
  });
}

// Gives back the track objects stored by playlist_add, not rows of local_tracks, so tracks outside
// the library are listed too. An unknown playlist gives an empty array.
Result<json::Value> playlist_tracks(Library& library, int64_t id) {
  json::Array out;
  auto g = library.conn.lock();
  if (!g) return Err(g.error());
  auto st = (*g)->query("SELECT data FROM playlist_tracks WHERE playlist_id = ?1 ORDER BY position", id);
  if (!st) return Err(st.error());
  st->each_row([&](const Statement& r) {
    auto data = r.text(0);
    if (!data) return;
    // Stored text that does not parse is left out, and the rest of the playlist still loads.
    if (auto v = json::parse(*data)) out.push_back(std::move(*v));
  });
  return json::Value(std::move(out));
}

}  // namespace morvink::library
