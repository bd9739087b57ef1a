/*
 * Turns named commands with JSON arguments into calls of the library and playlist bodies. A
 * handler first takes the managed library from the context through app_of, then decodes the
 * arguments it needs by key, and last calls one body and hands on that body's Result unchanged.
 * The table in library_commands ties the handlers to the names callers use, so changing a name
 * there or an argument key here changes what callers must send. Handlers keep no state and take no
 * lock; the bodies do their own locking.
 */
#include "library/command_rows.hpp"

#include "library/commands.hpp"

namespace morvink::library {

namespace {

using args::Payload;
using json::Value;

// Both the context's pointer and the shared pointer inside it are tested, so a handler can
// dereference lib and lib->library without checks of its own. The payload goes along for the error
// text.
Result<const LibraryApp*> app_of(LibraryContext& c, const Payload& p) {
  if (!c.app || !c.app->library) return state_not_managed("library", p);
  return c.app;
}

// Takes one value, like args::to_i64, so it can be handed to p.req as the decoder of a whole list
// of texts.
auto strings(const Value& v) { return args::to_list(v, args::to_string); }

Result<Value> add_folder(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(path, p.req("path", args::to_string));
  return library_add_folder(*lib, path);
}

// The body gets only the database, since removing rows needs neither the event sink nor a scan.
Result<Value> remove_folder(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("folderId", args::to_i64));
  return library_remove_folder(*lib->library, id);
}

Result<Value> rescan(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("folderId", args::to_i64));
  return library_rescan(*lib, id);
}

Result<Value> folders(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  return library_folders(*lib->library);
}

// Both arguments go through p.opt and stay optionals down to library_tracks, so leaving out the
// folder or the query is no error here.
Result<Value> tracks(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(folder, p.opt("folderId", args::to_i64));
  MORVINK_TRY(query, p.opt("query", args::to_string));
  return library_tracks(*lib->library, folder, query);
}

Result<Value> drop(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(paths, p.req("paths", strings));
  return library_drop(*lib->library, paths);
}

Result<Value> known(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  return library_known(*lib->library);
}

Result<Value> analysis(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(ids, p.req("ids", strings));
  return library_analysis(*lib->library, ids);
}

Result<Value> clear_stems(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(track, p.req("track", args::to_string));
  return stems_clear(*lib, track);
}

Result<Value> create(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(name, p.req("name", args::to_string));
  return playlist_create(*lib, name);
}

Result<Value> list(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  return playlists_list(*lib->library);
}

Result<Value> rename(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_i64));
  MORVINK_TRY(name, p.req("name", args::to_string));
  return playlist_rename(*lib, id, name);
}

Result<Value> remove_playlist(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_i64));
  return playlist_delete(*lib, id);
}

// The entries stay undecoded JSON. playlist_add judges them one by one and skips those without a
// usable id, so one bad entry does not reject the call.
Result<Value> add_tracks(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_i64));
  MORVINK_TRY(entries, p.req("tracks", [](const Value& v) { return args::to_list(v, args::to_value); }));
  return playlist_add(*lib, id, entries);
}

// The playlist id is an integer and the track ids are texts, as in the columns of the
// playlist_tracks table.
Result<Value> remove_tracks(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_i64));
  MORVINK_TRY(ids, p.req("trackIds", strings));
  return playlist_remove(*lib, id, ids);
}

Result<Value> playlist_entries(LibraryContext& c, const Payload& p) {
  MORVINK_TRY(lib, app_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_i64));
  return playlist_tracks(*lib->library, id);
}

}  // namespace

const CommandRows<LibraryContext>& library_commands() {
  // Built on the first call and kept for the life of the process, which the returned reference
  // relies on.
  static const CommandRows<LibraryContext> rows = {
      {"library_add_folder", Runs::Task, add_folder},
      {"library_remove_folder", Runs::Task, remove_folder},
      {"library_rescan", Runs::Task, rescan},
      {"library_folders", Runs::Task, folders},
      {"library_tracks", Runs::Task, tracks},
      {"library_drop", Runs::Task, drop},
      {"library_known", Runs::Task, known},
      {"library_analysis", Runs::Task, analysis},
      {"stems_clear", Runs::Task, clear_stems},
      {"playlist_create", Runs::Task, create},
      {"playlists_list", Runs::Task, list},
      {"playlist_rename", Runs::Task, rename},
      {"playlist_delete", Runs::Task, remove_playlist},
      {"playlist_add", Runs::Task, add_tracks},
      {"playlist_remove", Runs::Task, remove_tracks},
      {"playlist_tracks", Runs::Task, playlist_entries},
  };
  return rows;
}

}  // namespace morvink::library
