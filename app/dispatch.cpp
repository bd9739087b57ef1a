/*
 * Turns a command name and its JSON arguments into a call of the module that owns the command. The
 * modules' rows are gathered once into a static table, each wrapped so that it builds its module's
 * context from the application handle when called. Lookup goes through an index of that table by
 * name length. dispatch then runs the command in place or as a task and passes its result to the
 * resolver. A separate check compares a table with the modules' own rows.
 */
#include "app/dispatch.hpp"

#include <array>
#include <cstring>
#include <set>

#include "analysis/commands.hpp"
#include "app/shell_commands.hpp"
#include "control/commands.hpp"
#include "library/command_rows.hpp"
#include "midi/commands.hpp"
#include "service/downloads/commands.hpp"
#include "stems/commands.hpp"

namespace morvink::app {

namespace {

using args::Payload;
using json::Value;

ControlContext control_context(AppHandle& a) {
  ControlContext c;
  c.audio = a.audio.get();
  c.channel = channel_lookup(a);
  if (a.library) c.deck_load.sources.library = a.library->library;
  c.deck_load.sources.runtime = a.runtime;
  if (a.downloads)
    c.deck_load.sources.finished_download = [d = a.downloads](std::string_view source) {
      return service::downloaded_file_for_source(*d, source);
    };
  c.deck_load.paths = a.paths;
  return c;
}

// Points into the handle's own library, not a copy; null until the library has been registered.
library::LibraryContext library_context(AppHandle& a) { return {a.library ? &*a.library : nullptr}; }

midi::MidiContext midi_context(AppHandle& a) {
  midi::MidiContext c;
  c.midi = &a.midi;
  if (a.audio) c.audio = {a.audio->desk, a.audio->engine};
  c.channel = channel_lookup(a);
  return c;
}

// Where background jobs send their events: the desktop, else the library's sink.
std::shared_ptr<EventSink> job_events(AppHandle& a) {
  // Aliasing an empty shared_ptr gives a non-null pointer that owns nothing, so dropping the last
  // copy does not delete the desktop.
  if (a.desktop)
    return std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), a.desktop);  // lives as long as the process
  if (a.library) return a.library->events;
  return nullptr;
}

analysis::AnalysisEnv analysis_context(AppHandle& a) {
  analysis::AnalysisEnv e;
  e.events = job_events(a);
  // A pointer to the handle's switch, so a job already running sees a later pause. The handle must
  // outlive the job.
  e.paused = &a.switches.analysis_paused;
  if (a.library) e.sources.library = a.library->library;
  e.sources.runtime = a.runtime;
  e.data_dir = [data = a.paths.data]() -> Result<std::filesystem::path> { return data; };
  return e;
}

stems::StemsEnv stems_context(AppHandle& a) {
  stems::StemsEnv e;
  e.events = job_events(a);
  e.audio = a.audio;
  e.generation = a.switches.stem_job_generation;
  e.paused = a.switches.stem_job_paused;
  if (a.library) e.library = a.library->library;
  // Taken from the control context, so stem jobs find songs through the same library, runtime and
  // finished downloads as the decks.
  e.sources = control_context(a).deck_load.sources;
  e.paths = a.paths;
  return e;
}

service::DownloadsContext downloads_context(AppHandle& a) { return {a.downloads}; }

AppHandle& app_context(AppHandle& a) { return a; }

// Appends a module's rows; each call builds the module's context from the
// handle and runs the row's body with it.
template <class Context, class Make>
void append(std::vector<Command>& table, const CommandRows<Context>& rows, Make make) {
  for (const CommandRow<Context>& row : rows) {
    // Copied so that the stored lambda does not refer to `row` once the loop has moved on.
    auto body = row.body;
    table.push_back(Command{row.name, row.runs, [body, make](AppHandle& a, const Payload& p) -> Result<Value> {
                              // Built at call time, so a library or desktop set after the table
                              // was made is still seen. decltype(auto) keeps the reference that
                              // app_context returns; plain auto would try to copy the handle,
                              // whose atomics cannot be copied.
                              decltype(auto) context = make(a);
                              return body(context, p);
                            }});
  }
}

// Calls `visit(rows, make_context)` for each module, in table order: the
// one list from which both the table and its expected counts come.
template <class Visit>
void each_module(Visit visit) {
  visit(shell_commands(), app_context);
  visit(control_commands(), control_context);
  visit(library::library_commands(), library_context);
  visit(analysis::analysis_commands(), analysis_context);
  visit(stems::stems_commands(), stems_context);
  visit(midi::midi_commands(), midi_context);
  visit(service::downloads_commands(), downloads_context);
}

std::vector<Command> build_table() {
  std::vector<Command> t;
  each_module([&t](const auto& rows, auto make) { append(t, rows, make); });
  return t;
}

std::vector<Command>& table_storage() {
  // Built on first use, once, even when several threads ask together. The length index keeps
  // pointers into this vector, so it must not grow or be reordered afterwards.
  static std::vector<Command> t = build_table();
  return t;
}

// Candidates by name length.
struct ByLength {
  // One group for each length from 0 to 32. A longer name is left out and could not be found,
  // which is why command_alphabet refuses names of 33 characters or more.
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

bool command_alphabet(std::string_view name) {
  // The empty test comes first because front() and back() need at least one character.
  if (name.empty() || name.front() == '_' || name.back() == '_' || name.size() >= 33) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  // Single underscores inside a name are fine: "a_b" passes, while "a__b", "_a" and "a2" do not.
  return name.find("__") == std::string_view::npos;
}

}  // namespace

const std::vector<Command>& command_table() { return table_storage(); }

CommandCounts module_command_counts() {
  CommandCounts n;
  each_module([&n](const auto& rows, auto) {
    for (const auto& row : rows) (row.runs == Runs::Main ? n.main : n.task)++;
  });
  return n;
}

Status check_command_table(const std::vector<Command>& table) {
  std::set<std::string_view> seen;
  size_t main = 0, task = 0;
  for (const Command& c : table) {
    if (!command_alphabet(c.name)) return Err("command `" + std::string(c.name) + "` has no valid name");
    if (!seen.insert(c.name).second) return Err("command `" + std::string(c.name) + "` is in the table twice");
    if (!c.body) return Err("command `" + std::string(c.name) + "` has no body");
    (c.runs == Runs::Main ? main : task)++;
  }
  // Counted from the modules' rows and not from `table`, so a lost row is noticed. Both kinds are
  // compared, so a row switched from main to task fails too, although the total stays the same.
  static const CommandCounts expected = module_command_counts();
  if (main != expected.main || task != expected.task)
    return Err("the command table has " + std::to_string(main) + " main-thread and " + std::to_string(task) +
               " task commands, not " + std::to_string(expected.main) + " and " + std::to_string(expected.task));
  return {};
}

const Command* find_command(std::string_view name) {
  // Keeps the index into the 33 groups in range. Every candidate in a group has the same length as
  // `name`, so comparing that many bytes is enough.
  if (name.size() >= 33) return nullptr;
  for (const Command* c : by_length().groups[name.size()])
    if (std::memcmp(c->name.data(), name.data(), name.size()) == 0) return c;
  return nullptr;
}

bool dispatch(AppHandle& app, const std::string& name, Value args, bool raw_bytes, Resolve resolve) {
  const Command* cmd = find_command(name);
  // An unknown name returns false without touching `resolve`, leaving the answer to the caller.
  if (!cmd) return false;
  // The arguments and resolver are moved in because a task can run after this function has
  // returned. `cmd` points into the static table, but `app` is held by reference and must outlive
  // the task.
  auto run = [&app, cmd, args = std::move(args), raw_bytes, resolve = std::move(resolve)]() {
    // Raw calls get a null instead of the arguments. Otherwise the payload points at the lambda's
    // own copy, valid only during this run.
    Payload payload(std::string(cmd->name), raw_bytes ? nullptr : &args, raw_bytes);
    Result<Value> r = Err("");
    // Only the body is guarded. The resolver runs after the try block, so an exception it throws
    // is not turned into a second answer.
    try {
      r = cmd->body(app, payload);
    } catch (const std::exception& e) { r = Err(std::string("command failed: ") + e.what()); }
    if (r.ok())
      resolve(true, std::move(r).value());
    else
      resolve(false, Value(r.error()));
  };
  // Without a runtime a task command runs right here, and the resolver has been called before
  // dispatch returns.
  if (cmd->runs == Runs::Task && app.runtime)
    app.runtime->spawn(std::move(run));
  else
    run();
  return true;
}

ChannelLookup channel_lookup(AppHandle& app) {
  // Copies the pointer as it is now, so the lookup does not need the handle later, but it will not
  // notice a desktop set afterwards. Without a desktop each lookup gives nullptr.
  Desktop* desktop = app.desktop;
  return [desktop](const Value& v) -> ChannelPtr { return desktop ? desktop->channel(v) : nullptr; };
}

Result<Value> unavailable(std::string_view what) { return Err(std::string(what) + " is not available in this build"); }

}  // namespace morvink::app
