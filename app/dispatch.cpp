#include "app/dispatch.hpp"

#include <array>
#include <cstring>

#include "app/menu/app_menu.hpp"
#include "app/records.hpp"
#include "app/shell_commands.hpp"
#include "app/storage/stats.hpp"
#include "app/storage/storage.hpp"
#include "app/update/update_check.hpp"
#include "audio/io/output.hpp"
#include "audio/io/report.hpp"
#include "control/deck_load.hpp"
#include "control/device_commands.hpp"
#include "control/engine_commands.hpp"
#include "control/send.hpp"
#include "library/commands.hpp"

namespace morvink::app {

namespace {

using args::Payload;
using json::Value;

// A body for a command whose subsystem this build does not have yet. It
// decodes nothing more and never pretends to succeed.
Result<Value> unavailable(std::string_view what) { return Err(std::string(what) + " is not available in this build"); }

constexpr std::string_view kAnalysis = "track analysis";
constexpr std::string_view kStems = "stem separation";
constexpr std::string_view kMidi = "MIDI controller support";
constexpr std::string_view kDownloads = "the downloads queue";
constexpr std::string_view kMenu = "the application menu";
constexpr std::string_view kStats = "system statistics";
constexpr std::string_view kUpdater = "the update check";

// The managed library state; present from the setup step on.
Result<const library::LibraryApp*> lib_state(AppHandle& a, const Payload& p) {
  if (!a.library || !a.library->library) return Err("state `library` is not managed for command `" + p.command() + "`");
  return &*a.library;
}

storage::StorageEnv storage_env(AppHandle& a) {
  storage::StorageEnv env;
  if (!a.paths.data.empty()) env.paths = a.paths;
  env.library = a.library_storage;
  return env;
}

Result<AudioState*> audio_state(AppHandle& a, const Payload& p) {
  if (!a.audio) return Err("state `state` is not managed for command `" + p.command() + "`");
  return a.audio.get();
}

Result<Value> status_to_value(Status s) {
  if (!s) return Err(s.error());
  return Value();
}

// Decoders that need the handle.
auto channel_decoder(AppHandle& app) {
  return [&app](const Value& v) -> Result<ChannelPtr> {
    ChannelPtr ch = app.desktop ? app.desktop->channel(v) : nullptr;
    if (!ch) return Err("invalid type: " + json::describe(v) + ", expected a channel reference");
    return ch;
  };
}

// Record decoders: each answers the decoded record as JSON, keeping the
// field names, so bodies can read it without the wire form mattering.
Result<Value> decode_record(const Value& v, std::string_view name, std::vector<std::pair<std::string_view, bool>> keys,
                            std::vector<std::function<Result<Value>(const Value&)>> readers) {
  Value out = Value::object();
  std::vector<RecordField> fields;
  std::vector<Value> slots(keys.size());
  std::vector<bool> given(keys.size(), false);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto reader = readers[i];
    fields.push_back(RecordField{keys[i].first, keys[i].second, [&, i, reader](const Value& x) -> std::string {
                                   auto r = reader(x);
                                   if (!r) return r.error();
                                   slots[i] = std::move(r).value();
                                   given[i] = true;
                                   return {};
                                 }});
  }
  std::string e = read_record(v, name, fields);
  if (!e.empty()) return Err(e);
  for (size_t i = 0; i < keys.size(); ++i) out.set(std::string(keys[i].first), given[i] ? slots[i] : Value());
  return out;
}

template <class F>
std::function<Result<Value>(const Value&)> as_json(F dec) {
  return [dec](const Value& v) -> Result<Value> {
    auto r = dec(v);
    if (!r) return Err(r.error());
    return Value(std::move(r).value());
  };
}

Result<Value> decode_sample_cue(const Value& v) {
  return decode_record(v, "SampleCue", {{"deck", true}, {"seconds", true}},
                       {as_json(args::to_usize), as_json(args::to_f64)});
}

Result<Value> decode_analysis_item(const Value& v) {
  return decode_record(v, "AnalysisItem", {{"id", true}, {"source", true}},
                       {as_json(args::to_string), as_json(args::to_string)});
}

Result<Value> decode_new_item(const Value& v) {
  return decode_record(v, "NewItem",
                       {{"id", true}, {"title", true}, {"artist", true}, {"source", true}, {"track", true}},
                       {as_json(args::to_string), as_json(args::to_string), as_json(args::to_string),
                        as_json(args::to_string), as_json(args::to_value)});
}

Result<Value> decode_binding(const Value& v) {
  return decode_record(v, "Binding",
                       {{"key", true}, {"s", true}, {"n", true}, {"r", false}, {"l", false}, {"i", false}},
                       {as_json(args::to_string), as_json(args::to_u8), as_json(args::to_u8), as_json(args::to_string),
                        as_json(args::to_u8), as_json(args::to_u8)});
}

Result<Value> decode_status_pair(const Value& v) {
  if (!v.is_array()) return Err("invalid type: " + json::describe(v) + ", expected an array of length 2");
  const auto& a = v.as_array();
  Value out = Value::array();
  for (size_t i = 0; i < a.size() && i < 2; ++i) {
    auto b = args::to_u8(a[i]);
    if (!b) return Err(b.error());
    out.push(*b);
  }
  if (a.size() < 2) return Err("invalid length " + std::to_string(a.size()) + ", expected an array of length 2");
  if (a.size() > 2) return Err("invalid length " + std::to_string(a.size()) + ", expected 2 elements in sequence");
  return out;
}

Result<Value> decode_pads(const Value& v) {
  return decode_record(
      v, "Pads", {{"status", true}, {"cues", true}, {"shiftNote", true}, {"loop", false}, {"jump", false}},
      {decode_status_pair, as_json(args::to_u8), as_json(args::to_bool), as_json(args::to_u8), as_json(args::to_u8)});
}

template <class F>
auto list_of(F elem) {
  return [elem](const Value& v) { return args::to_list(v, elem); };
}

// Runs a decode step; on failure returns its error from the body.
#define TRY(var, expr)                       \
  auto var##_r = (expr);                     \
  if (!var##_r) return Err(var##_r.error()); \
  [[maybe_unused]] auto var = std::move(var##_r).value()

std::vector<Command> build_table() {
  std::vector<Command> t;
  auto add = [&](std::string_view name, Runs runs, Body body) { t.push_back(Command{name, runs, std::move(body)}); };

  // ---- shell
  add("app_log", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(line, p.req("line", args::to_string));
    return app_log(a, line);
  });
  add("app_stats", Runs::Task, [](AppHandle& a, const Payload&) -> Result<Value> {
    if (!a.stats || !a.runtime) return unavailable(kStats);
    std::optional<AppPaths> paths;
    if (!a.paths.data.empty()) paths = a.paths;
    TRY(stats, a.stats->app_stats(paths, *a.runtime));
    return storage::to_json(stats);
  });
  add("notify", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(title, p.req("title", args::to_string));
    TRY(body, p.req("body", args::to_string));
    return notify(a, title, body);
  });
  add("open_in_browser", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(url, p.req("url", args::to_string));
    return open_in_browser(a, url);
  });
  add("selftest_report", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(report, p.req("report", args::to_string));
    return selftest_report(a, report);
  });
  add("selftest_log", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(line, p.req("line", args::to_string));
    return selftest_log(a, line);
  });
  add("update_check", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(manual, p.req("manual", args::to_bool));
    if (!a.updates) return unavailable(kUpdater);
    a.updates->update_check(manual);
    return Value();
  });
  add("menu_action", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(id, p.req("id", args::to_string));
    if (a.menu) a.menu->menu_action(id);
    return Value();
  });
  add("menu_language", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(locale, p.req("locale", args::to_string));
    if (!a.menu) return unavailable(kMenu);
    a.menu->menu_language(locale);
    return Value();
  });
  add("menu_popup", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(x, p.req("x", args::to_f64));
    TRY(y, p.req("y", args::to_f64));
    if (!a.menu) return unavailable(kMenu);
    auto r = a.menu->menu_popup(x, y);
    if (!r) return Err(r.error());
    return Value();
  });
  add("storage_usage", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    (void)lib;
    TRY(usage, storage::storage_usage(storage_env(a)));
    return storage::to_json(usage);
  });
  add("storage_clear", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(kind, p.req("kind", args::to_string));
    auto r = storage::storage_clear(storage_env(a), kind);
    if (!r) return Err(r.error());
    return Value();
  });

  // ---- audio engine
  add("audio_status", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(engine, st->engine->lock());
    return audio::audio_status_snapshot(*engine).to_json();
  });
  add("audio_subscribe", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(ch, p.req("onReport", channel_decoder(a)));
    return status_to_value(audio_subscribe(*st, ch));
  });
  add("audio_send", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(message, parse_message(p));
    SendManyArgs batch;
    batch.messages.push_back(std::move(message));
    return status_to_value(audio_send_many(*st, batch));
  });
  add("audio_send_many", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(batch, read_send_many_args(p));
    return status_to_value(audio_send_many(*st, batch));
  });
  add("audio_set_devices", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(master, p.req("master", args::to_string));
    TRY(headset, p.req("headset", args::to_string));
    return audio_set_devices(*st, master, headset);
  });
  add("audio_release", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    return audio_release(*st);
  });
  add("audio_list_outputs", Runs::Task,
      [](AppHandle&, const Payload&) -> Result<Value> { return audio_list_outputs(); });
  add("deck_load", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(deck, p.req("deck", args::to_usize));
    TRY(source, p.req("source", args::to_string));
    TRY(ch, p.req("onProgress", channel_decoder(a)));
    DeckLoadEnv env;
    if (a.library) env.sources.library = a.library->library;
    env.sources.runtime = a.runtime;
    env.paths = a.paths;
    return deck_load(*st, env, deck, std::move(source), ch);
  });
  add("deck_cancel_load", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(deck, p.req("deck", args::to_usize));
    if (deck < audio::kDeckCount) st->load_generation[deck].fetch_add(1);
    return Value();
  });
  add("sampler_load", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(id, p.req("id", args::to_u32));
    TRY(rate, p.req("rate", args::to_u32));
    TRY(samples, p.req("samples", list_of(args::to_f32)));
    return sampler_load(*st, id, rate, std::move(samples));
  });
  add("sampler_play", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(id, p.req("id", args::to_u32));
    TRY(delay, p.req("delay", args::to_f32));
    TRY(period, p.opt("period", args::to_f32));
    TRY(deck, p.opt("deck", args::to_usize));
    TRY(cue, p.opt("cue", decode_sample_cue));
    std::optional<SampleCueArg> cue_arg;
    if (cue) cue_arg = SampleCueArg{cue->find("deck")->as_u64(), cue->find("seconds")->as_double()};
    return status_to_value(sampler_play(*st, id, delay, period, deck, cue_arg));
  });
  add("sampler_stop", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(id, p.req("id", args::to_u32));
    return status_to_value(sampler_stop(*st, id));
  });
  add("sampler_gain", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(id, p.req("id", args::to_u32));
    TRY(value, p.req("value", args::to_f32));
    return status_to_value(sampler_gain(*st, id, value));
  });
  add("sampler_volume", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(st, audio_state(a, p));
    TRY(value, p.req("value", args::to_f32));
    return status_to_value(sampler_volume(*st, value));
  });

  // ---- library
  add("library_add_folder", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(path, p.req("path", args::to_string));
    return library::library_add_folder(*lib, path);
  });
  add("library_remove_folder", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("folderId", args::to_i64));
    return library::library_remove_folder(*lib->library, id);
  });
  add("library_rescan", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("folderId", args::to_i64));
    return library::library_rescan(*lib, id);
  });
  add("library_folders", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    return library::library_folders(*lib->library);
  });
  add("library_tracks", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(folder, p.opt("folderId", args::to_i64));
    TRY(query, p.opt("query", args::to_string));
    return library::library_tracks(*lib->library, folder, query);
  });
  add("library_drop", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(paths, p.req("paths", list_of(args::to_string)));
    return library::library_drop(*lib->library, paths);
  });
  add("library_known", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    return library::library_known(*lib->library);
  });
  add("library_analysis", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(ids, p.req("ids", list_of(args::to_string)));
    return library::library_analysis(*lib->library, ids);
  });
  add("stems_clear", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(track, p.req("track", args::to_string));
    return library::stems_clear(*lib, track);
  });
  add("playlist_create", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(name, p.req("name", args::to_string));
    return library::playlist_create(*lib, name);
  });
  add("playlists_list", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    return library::playlists_list(*lib->library);
  });
  add("playlist_rename", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("id", args::to_i64));
    TRY(name, p.req("name", args::to_string));
    return library::playlist_rename(*lib, id, name);
  });
  add("playlist_delete", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("id", args::to_i64));
    return library::playlist_delete(*lib, id);
  });
  add("playlist_add", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("id", args::to_i64));
    TRY(tracks, p.req("tracks", list_of(args::to_value)));
    return library::playlist_add(*lib, id, tracks);
  });
  add("playlist_remove", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("id", args::to_i64));
    TRY(ids, p.req("trackIds", list_of(args::to_string)));
    return library::playlist_remove(*lib, id, ids);
  });
  add("playlist_tracks", Runs::Task, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(lib, lib_state(a, p));
    TRY(id, p.req("id", args::to_i64));
    return library::playlist_tracks(*lib->library, id);
  });

  // ---- analysis and stems
  add("analysis_queue", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(items, p.req("items", list_of(decode_analysis_item)));
    return unavailable(kAnalysis);
  });
  add("analysis_pause", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(paused, p.opt("paused", args::to_bool));
    return analysis_pause(a, paused);
  });
  add("stems_models", Runs::Main, [](AppHandle&, const Payload&) -> Result<Value> { return stems_models(); });
  add("stems_warm", Runs::Main, [](AppHandle&, const Payload&) -> Result<Value> { return unavailable(kStems); });
  add("stems_separate", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(deck, p.req("deck", args::to_usize));
    TRY(model, p.req("model", args::to_string));
    TRY(track, p.opt("track", args::to_string));
    TRY(processor, p.opt("processor", args::to_bool));
    return unavailable(kStems);
  });
  add("stems_use", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(deck, p.req("deck", args::to_usize));
    TRY(on, p.req("on", args::to_bool));
    TRY(forget, p.opt("forget", args::to_bool));
    return unavailable(kStems);
  });
  add("stems_cancel", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(deck, p.req("deck", args::to_usize));
    return stems_cancel(a, deck);
  });
  add("stems_pause", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(deck, p.req("deck", args::to_usize));
    TRY(paused, p.req("paused", args::to_bool));
    return stems_pause(a, deck, paused);
  });
  add("stems_export", Runs::Task, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(track, p.req("track", args::to_string));
    TRY(parts, p.req("parts", list_of(args::to_string)));
    TRY(dest, p.req("dest", args::to_string));
    TRY(title, p.req("title", args::to_string));
    return unavailable(kStems);
  });

  // ---- MIDI
  add("midi_ports", Runs::Main, [](AppHandle&, const Payload&) -> Result<Value> { return unavailable(kMidi); });
  add("midi_listen", Runs::Main, [](AppHandle& a, const Payload& p) -> Result<Value> {
    TRY(id, p.req("id", args::to_string));
    TRY(ch, p.req("onMessage", channel_decoder(a)));
    return unavailable(kMidi);
  });
  add("midi_route", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(id, p.req("id", args::to_string));
    TRY(bindings, p.req("bindings", list_of(decode_binding)));
    TRY(ticks, p.req("jogTicks", args::to_f64));
    TRY(pads, p.opt("pads", decode_pads));
    return unavailable(kMidi);
  });
  add("midi_send", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(id, p.req("id", args::to_string));
    TRY(bytes, p.req("bytes", list_of(args::to_u8)));
    return unavailable(kMidi);
  });
  add("midi_stop", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(id, p.req("id", args::to_string));
    return unavailable(kMidi);
  });

  // ---- downloads
  add("downloads_add", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(items, p.req("items", list_of(decode_new_item)));
    return unavailable(kDownloads);
  });
  add("downloads_list", Runs::Main,
      [](AppHandle&, const Payload&) -> Result<Value> { return unavailable(kDownloads); });
  add("downloads_pause", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(ids, p.opt("ids", list_of(args::to_string)));
    return unavailable(kDownloads);
  });
  add("downloads_resume", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(ids, p.opt("ids", list_of(args::to_string)));
    return unavailable(kDownloads);
  });
  add("downloads_remove", Runs::Main, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(ids, p.opt("ids", list_of(args::to_string)));
    return unavailable(kDownloads);
  });
  add("downloads_export", Runs::Task, [](AppHandle&, const Payload& p) -> Result<Value> {
    TRY(id, p.req("id", args::to_string));
    return unavailable(kDownloads);
  });
  return t;
}

std::vector<Command>& table_storage() {
  static std::vector<Command> t = build_table();
  return t;
}

// Candidates by name length.
struct ByLength {
  std::array<std::vector<const Command*>, 33> groups;
  explicit ByLength(const std::vector<Command>& t) {
    for (const auto& c : t)
      if (c.name.size() < groups.size()) groups[c.name.size()].push_back(&c);
  }
};

const ByLength& by_length() {
  static ByLength b(table_storage());
  return b;
}

}  // namespace

const std::vector<Command>& command_table() { return table_storage(); }

const Command* find_command(std::string_view name) {
  if (name.size() >= 33) return nullptr;
  for (const Command* c : by_length().groups[name.size()])
    if (std::memcmp(c->name.data(), name.data(), name.size()) == 0) return c;
  return nullptr;
}

bool dispatch(AppHandle& app, const std::string& name, Value args, bool raw_bytes, Resolve resolve) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  auto run = [&app, cmd, args = std::move(args), raw_bytes, resolve = std::move(resolve)]() {
    Payload payload(std::string(cmd->name), raw_bytes ? nullptr : &args, raw_bytes);
    Result<Value> r = Err("");
    try {
      r = cmd->body(app, payload);
    } catch (const std::exception& e) { r = Err(std::string("command failed: ") + e.what()); }
    if (r.ok())
      resolve(true, std::move(r).value());
    else
      resolve(false, Value(r.error()));
  };
  if (cmd->runs == Runs::Task && app.runtime)
    app.runtime->spawn(std::move(run));
  else
    run();
  return true;
}

}  // namespace morvink::app
