/*
 * Carries out the shell's small commands and lists those the page can call by name in one table. A
 * row decodes its arguments, checks for the part of AppHandle it depends on, then calls a function
 * above it or the object itself. run() fills those parts in step by step, so a null one means that
 * start-up has not reached it. Self-test text leaves through a single output path; the stem
 * functions and the page-load reset have no row here.
 */
#include "app/shell_commands.hpp"

#include "app/dispatch.hpp"
#include "app/menu/app_menu.hpp"
#include "app/storage/stats.hpp"
#include "app/storage/storage.hpp"
#include "app/update/update_check.hpp"
#include "control/engine_commands.hpp"
#include "stems/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace morvink::app {

// Only the variable's presence counts: an empty value or "0" turns the mode on as well.
bool selftest_mode() { return std::getenv("MORVINK_SELFTEST") != nullptr; }

namespace {
// The hook, when set, gets the whole text in one call and replaces standard output entirely.
void out_line(AppHandle& app, const std::string& text) {
  if (app.write_stdout) {
    app.write_stdout(text);
    return;
  }
  // A missing or closed standard output drops the line silently.
  size_t off = 0;
  // A write may take only part of the text: if 6 of 10 bytes go out, the next round sends the last
  // 4 from offset 6. run() ignores SIGPIPE, so a closed pipe ends the loop with -1 instead of
  // ending the process.
  while (off < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}
}  // namespace

// Answers null whether or not the line was stored. Without a data folder it returns at once, so
// the self-test echo is skipped too.
json::Value app_log(AppHandle& app, const std::string& line) {
  if (app.paths.data.empty()) return nullptr;
  std::error_code ec;
  // The error code only keeps this call from throwing; a folder that could not be made shows up as
  // a failed open below.
  std::filesystem::create_directories(app.paths.logs(), ec);
  std::string file = (app.paths.logs() / "app.log").string();
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    std::string text = line + "\n";
    // One write keeps the line whole against other appenders.
    if (::write(fd, text.data(), text.size()) < 0)
      std::fprintf(stderr, "[shell] cannot write %s: %s\n", file.c_str(), std::strerror(errno));
    ::close(fd);
  } else {
    // The page is never told; the failure still shows on standard error.
    std::fprintf(stderr, "[shell] cannot open %s: %s\n", file.c_str(), std::strerror(errno));
  }
  // The echo does not depend on the file: it goes out even when the open or the write failed.
  if (selftest_mode()) out_line(app, "APPLOG " + line + "\n");
  return nullptr;
}

Result<json::Value> notify(AppHandle& app, const std::string& title, const std::string& body) {
  if (!app.desktop) return Err("the notification service is not available");
  auto r = app.desktop->notify(title, body);
  if (!r) return Err(r.error());
  return json::Value();
}

Result<json::Value> open_in_browser(AppHandle& app, const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return Err("only https links open outside the app");
  if (!app.desktop) return Err("the link opener is not available");
  auto r = app.desktop->open_uri(url);
  if (!r) return Err(r.error());
  return json::Value();
}

json::Value selftest_log(AppHandle& app, const std::string& line) {
  out_line(app, "LOG " + line + "\n");
  return nullptr;
}

// The report is written before the exit is requested, so the text is out by the time the shell
// begins to close. Outside self-test mode the line is still printed, but the application keeps
// running.
json::Value selftest_report(AppHandle& app, const std::string& report) {
  out_line(app, "SELFTEST " + report + "\n");
  if (selftest_mode() && app.desktop) app.desktop->request_exit(0);
  return nullptr;
}

void reset_on_page_load(AppHandle& app, const std::string&, bool started) {
  if (!started) return;
  // The audio state is created in the setup step and is null until then; the MIDI inputs are
  // closed either way.
  if (app.audio) release_audio(*app.audio);
  midi::close_midi(app.midi);
}

json::Value stems_models() { return stems::stems_models(); }

json::Value stems_cancel(AppHandle& app, uint64_t deck) {
  // The deck number is unsigned, so this one comparison keeps the index at 0 or 1. Other decks are
  // ignored and still answer null.
  if (deck < 2) stems::next_job_generation(app.switches.stem_job_generation[deck], app.switches.stem_job_paused[deck]);
  return nullptr;
}

json::Value stems_pause(AppHandle& app, uint64_t deck, bool paused) {
  // Only the flag changes here; the call does not wait for a running job to notice it.
  if (deck < 2) app.switches.stem_job_paused[deck].store(paused);
  return nullptr;
}

namespace {

using args::Payload;
using json::Value;

constexpr std::string_view kMenu = "the application menu";
constexpr std::string_view kStats = "system statistics";
constexpr std::string_view kUpdater = "the update check";

// Built anew for each storage command, so it reflects what is open at that moment. The paths stay
// unset without a data folder, and the library pointer is null until the library has been opened.
// The callback holds its own copy of the downloads handle rather than a reference to the
// AppHandle.
storage::StorageEnv storage_env(AppHandle& a) {
  storage::StorageEnv env;
  if (!a.paths.data.empty()) env.paths = a.paths;
  env.library = a.library_storage;
  if (a.downloads) env.clear_downloads = [d = a.downloads] { return service::clear_downloads(d); };
  return env;
}

}  // namespace

const CommandRows<AppHandle>& shell_commands() {
  // Built once, on the first call, and shared afterwards. The statistics and storage rows are
  // marked Runs::Task, the others Runs::Main.
  static const CommandRows<AppHandle> rows = {
      {"app_log", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(line, p.req("line", args::to_string));
         return app_log(a, line);
       }},
      {"app_stats", Runs::Task,
       [](AppHandle& a, const Payload&) -> Result<Value> {
         if (!a.stats || !a.runtime) return unavailable(kStats);
         std::optional<AppPaths> paths;
         if (!a.paths.data.empty()) paths = a.paths;
         MORVINK_TRY(stats, a.stats->app_stats(paths, *a.runtime));
         return storage::to_json(stats);
       }},
      {"notify", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(title, p.req("title", args::to_string));
         MORVINK_TRY(body, p.req("body", args::to_string));
         return notify(a, title, body);
       }},
      {"open_in_browser", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(url, p.req("url", args::to_string));
         return open_in_browser(a, url);
       }},
      {"selftest_report", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(report, p.req("report", args::to_string));
         return selftest_report(a, report);
       }},
      {"selftest_log", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(line, p.req("line", args::to_string));
         return selftest_log(a, line);
       }},
      {"update_check", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(manual, p.req("manual", args::to_bool));
         if (!a.updates) return unavailable(kUpdater);
         a.updates->update_check(manual);
         return Value();
       }},
      {"menu_action", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(id, p.req("id", args::to_string));
         // Unlike the two menu rows below, a missing menu is no error here: the action is dropped
         // and the answer is null.
         if (a.menu) a.menu->menu_action(id);
         return Value();
       }},
      {"menu_language", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(locale, p.req("locale", args::to_string));
         if (!a.menu) return unavailable(kMenu);
         a.menu->menu_language(locale);
         return Value();
       }},
      {"menu_popup", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(x, p.req("x", args::to_f64));
         MORVINK_TRY(y, p.req("y", args::to_f64));
         if (!a.menu) return unavailable(kMenu);
         auto r = a.menu->menu_popup(x, y);
         if (!r) return Err(r.error());
         return Value();
       }},
      {"storage_usage", Runs::Task,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         // Usage needs an open library, so this is checked before the environment is built.
         if (!a.library || !a.library->library) return state_not_managed("library", p);
         MORVINK_TRY(usage, storage::storage_usage(storage_env(a)));
         return storage::to_json(usage);
       }},
      {"storage_clear", Runs::Task,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(kind, p.req("kind", args::to_string));
         auto r = storage::storage_clear(storage_env(a), kind);
         if (!r) return Err(r.error());
         return Value();
       }},

  };
  return rows;
}

}  // namespace morvink::app
