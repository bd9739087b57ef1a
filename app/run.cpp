#include "app/run.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/desktop_adapters.hpp"
#include "app/dispatch.hpp"
#include "app/downloads_wiring.hpp"
#include "app/menu/app_menu.hpp"
#include "app/shell_commands.hpp"
#include "app/storage/library_storage.hpp"
#include "app/storage/stats.hpp"
#include "app/update/update_check.hpp"
#include "audio/decode/decode.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "library/tags.hpp"
#include "platform/core/threads.hpp"
#include "platform/shell/launcher_entry.hpp"
#include "platform/shell/shell.hpp"
#include "service/api.hpp"
#include "service/media_server.hpp"

namespace morvink::app {

namespace {

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void log_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The configuration, built on a thread of its own with an 8 MiB stack.
// Nothing, after printing why, when it cannot be built.
std::optional<config::AppContext> build_context() {
  Result<config::AppContext> context = Err("not built");
  auto t = NativeThread::start("morvink-context-builder", 8u << 20,
                               [&] { context = config::build_app_context(&config::embedded_assets()); });
  if (!t) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", t.error().c_str());
    return std::nullopt;
  }
  t->join();
  if (!context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", context.error().c_str());
    return std::nullopt;
  }
  return std::move(*context);
}

// The shell's window and first page from the main window's settings.
shell::ShellOptions shell_options(const config::AppConfig& c) {
  const config::WindowSettings& w = c.windows.at(0);
  shell::ShellOptions o;
  o.app_name = c.product_name;
  o.window.title = w.title;
  o.window.width = static_cast<int>(w.width);
  o.window.height = static_cast<int>(w.height);
  o.window.min_width = static_cast<int>(w.min_width);
  o.window.min_height = static_cast<int>(w.min_height);
  if (w.x && w.y) {
    o.window.x = static_cast<int>(*w.x);
    o.window.y = static_cast<int>(*w.y);
  }
  o.window.center = w.center;
  o.window.decorations = w.decorations;
  o.window.resizable = w.resizable;
  o.window.closable = w.closable;
  o.window.always_on_top = w.always_on_top;
  o.window.skip_taskbar = w.skip_taskbar;
  o.window.maximized = w.maximized;
  o.window.visible = w.visible;
  o.window.focus = w.focus;
  o.window.javascript = !w.javascript_disabled;
  const config::Rgba& bg = w.background_color;
  o.window.background[0] = bg.r;
  o.window.background[1] = bg.g;
  o.window.background[2] = bg.b;
  o.window.background[3] = bg.a;
#ifdef MORVINK_DEV_BUILD
  o.start_url = c.dev_url;
#else
  o.start_url = std::string(config::kAppOrigin) + "/" + w.url;
#endif
  o.own_page = [](const std::string& url) { return config::is_app_origin(url); };
  o.may_record_audio = [](const std::string& url) { return config::is_app_origin(url); };
  if (selftest_mode()) {
    // The test driver's page globals, set before the main script runs.
    if (const char* init = std::getenv("MORVINK_SELFTEST_INIT"); init && *init)
      o.extra_scripts.push_back(read_text_file(init));
  }
  return o;
}

// [main] The local API's context: built on the first request, after the
// setup step opened the library, and stopped at exit while the state its
// requests read still exists.
class LocalApi {
 public:
  explicit LocalApi(AppHandle& app) : app_(app) {}
  ~LocalApi() { stop(); }
  LocalApi(const LocalApi&) = delete;
  LocalApi& operator=(const LocalApi&) = delete;

  const std::shared_ptr<const service::ApiContext>& context() {
    if (!ctx_) {
      auto c = service::make_api_context(app_.library ? app_.library->library : nullptr);
      if (app_.library) c->probe_art = app_.library->probe_art;
      c->downloads = download_lookups(app_.downloads);
      ctx_ = std::move(c);
    }
    return ctx_;
  }

  // [main] The loopback media address (started on first use); empty when
  // it cannot listen. A secret: never log it.
  std::string media_base() {
    if (!media_) {
      auto started = service::MediaServer::start(context());
      if (!started) {
        log_line("[proxy] " + started.error());
        return {};
      }
      media_ = std::move(*started);
    }
    return media_->base();
  }

  // Requests and song fills under way get a few seconds to end.
  void stop() {
    if (media_) media_->stop();
    if (!ctx_) return;
    if (!service::stop_local_api(*ctx_, std::chrono::seconds(3))) {
      // One still runs and may hold the last reference: the context lives
      // until the process ends, so that thread never frees it during exit.
      (void)new std::shared_ptr<const service::ApiContext>(ctx_);
    }
    ctx_.reset();
  }

 private:
  AppHandle& app_;
  std::shared_ptr<const service::ApiContext> ctx_;
  std::unique_ptr<service::MediaServer> media_;
};

// The application's own files, and the local API.
void register_schemes(shell::Shell& sh, const config::AssetTable* assets, LocalApi& local_api) {
  sh.register_scheme(config::kAppScheme, [assets](shell::SchemeRequest req, shell::SchemeResponder respond) {
    config::AssetAnswer a = config::answer_asset_request(*assets, req.url);
    shell::SchemeResponse r;
    r.status = a.status;
    r.headers = {{"content-type", a.content_type}, {"access-control-allow-origin", config::kAppOrigin}};
    r.body = std::move(a.body);
    if (a.status == 500) log_line("[shell] asset not found: " + req.url);
    respond(std::move(r));
  });
  sh.register_scheme(config::kApiScheme, [&local_api](shell::SchemeRequest req, shell::SchemeResponder respond) {
    service::api_scheme_handler(
        local_api.context(),
        {std::move(req.method), std::move(req.url), std::move(req.headers), {req.body.begin(), req.body.end()}},
        [respond = std::move(respond)](service::ApiAnswer a) {
          const std::string_view bytes = a.bytes();
          respond({a.status, "", std::move(a.headers), {bytes.begin(), bytes.end()}});
        });
  });
}

// One bridge call: refused, served by the desktop as a built-in command, or
// handed to the command table.
void route_call(AppHandle& app, const config::PermissionAuthority& authority, Desktop& desktop,
                shell::BridgeCall call) {
  // Only the top frame of the application's own page counts as its own.
  bool own = call.top_frame && config::is_app_origin(call.page_url);
  auto route = authority.authorize(call.command, call.window_label, own);
  if (!route) return call.resolve(false, route.error());
  if (*route == config::CallRoute::BuiltIn) {
    desktop.builtin(call.command, call.args, call.resolve);
    return;
  }
  std::string name = call.command;
  auto resolve = call.resolve;
  if (!dispatch(app, name, std::move(call.args), call.raw_bytes, resolve))
    resolve(false, "Command " + name + " not found");
}

// The cover picture embedded in a song's bytes, for the library and the
// downloads.
std::optional<library::CoverArt> probe_cover(std::vector<uint8_t>&& bytes) {
  auto pic = audio::probe_embedded_art(std::move(bytes));
  if (!pic) return std::nullopt;
  return library::CoverArt{pic->mime_type, std::move(pic->data)};
}

// Opens the music library and its storage view over `desktop`.
Status open_library(AppHandle& app, Desktop& desktop, std::unique_ptr<storage::LibraryStorage>& storage) {
  auto lib = library::open_library(app.paths);
  if (!lib) return Err(lib.error());
  library::LibraryApp state;
  state.library = *lib;
  // The shell's event sink lives as long as the process.
  state.events = std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &desktop);
  state.paths = app.paths;
  state.probe_art = probe_cover;
  app.library = std::move(state);
  storage = std::make_unique<storage::LibraryStorage>(*app.library->library, desktop);
  app.library_storage = storage.get();
  return {};
}

}  // namespace

void size_worker_pool() {
  unsigned threads = worker_pool_size(available_processors());
  (void)WorkerPool::install(threads);  // a second install is ignored
}

int run() {
  std::signal(SIGPIPE, SIG_IGN);
  // The modules' rows must make the table the interface relies on.
  if (Status table = check_command_table(command_table()); !table) {
    std::fprintf(stderr, "the command table is broken: %s\n", table.error().c_str());
    return 1;
  }

  std::optional<config::AppContext> context = build_context();
  if (!context) return 101;
  auto paths = AppPaths::from_environment(config::kIdentifier);
  if (!paths) {
    std::fprintf(stderr, "build app: %s\n", paths.error().c_str());
    return 1;
  }
  // The page's media address comes from the local API, which exists once
  // the shell does; the page asks only after setup.
  LocalApi* local_api_for_media = nullptr;
  shell::ShellOptions options = shell_options(context->config);
  options.media_base = [&local_api_for_media](const std::string& url) {
    return local_api_for_media && config::is_app_origin(url) ? local_api_for_media->media_base() : std::string();
  };
  auto created = shell::Shell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "build app: %s\n", created.error().c_str());
    return 1;
  }
  shell::Shell& sh = **created;
  GtkDesktop desktop(sh);
  Runtime runtime(4, 4);
  Runtime::set_global(&runtime);

  AppHandle app;
  app.paths = *paths;
  app.desktop = &desktop;
  app.runtime = &runtime;
  // The downloads queue comes first among the managed states; its saved
  // queue is loaded in the setup step, once the library is open.
  app.downloads = new_downloads(
      app.paths, desktop,
      {shell::Shell::post,
       [uri = shell::launcher_app_uri(config::kIdentifier)](std::optional<uint32_t> progress, uint64_t count) {
         shell::update_launcher_entry(uri, progress, count);
       },
       probe_cover});

  LocalApi local_api(app);
  local_api_for_media = &local_api;
  register_schemes(sh, context->assets, local_api);
  const config::PermissionAuthority& authority = context->authority;
  sh.on_call([&](shell::BridgeCall call) { route_call(app, authority, desktop, std::move(call)); });
  sh.on_page_load([&app](const std::string& url, bool started) { reset_on_page_load(app, url, started); });

  // The shell's own modules.
  GtkMenuHost menu_host(sh);
  GtkUpdateHost update_host(sh);
  menu::MenuController* menu_ptr = nullptr;
  update::UpdateController updates(update_host, runtime,
                                   [&menu_ptr] { return menu_ptr && menu_ptr->interface_language(); });
  menu::MenuSettings menu_settings;
  menu_settings.version = config::kVersion;
  menu::MenuController menu(menu_host, desktop, menu_settings,
                            [&updates](bool manual) { updates.start_update_check(manual); });
  menu_ptr = &menu;
  menu_host.set_controller(&menu);
  storage::Stats stats;
  std::unique_ptr<storage::LibraryStorage> library_storage;
  app.menu = &menu;
  app.updates = &updates;
  app.stats = &stats;
  // A package that the user chose to install later goes in at exit.
  sh.on_exit([&updates] { updates.install_pending_update(); });

  // Runs once the window exists and the page has begun loading, before any
  // command or page-load event: what it does overlaps the page's start-up.
  auto setup = [&]() -> Status {
    // No output opens and no engine thread runs until the page names outputs.
    app.audio = new_audio_state(audio::new_audio_engine(audio::kDefaultBufferRequest));
    size_worker_pool();
    if (Status s = open_library(app, desktop, library_storage); !s) return s;
    service::load_downloads_queue(app.downloads);
    // No automatic update check in self-test mode, whatever the variable holds.
    if (!selftest_mode()) updates.startup_update_check();
    return {};
  };
  if (Status s = sh.start(setup); !s) {
    std::fprintf(stderr, "error while running the application: %s\n", s.error().c_str());
    return 1;
  }
  int code = sh.run();
  // The queue's last state goes to its file before the process ends; the
  // page is gone, so no more events.
  service::stop_downloads(*app.downloads);
  // Their threads end before the state they read goes away.
  local_api.stop();
  runtime.shutdown();
  Runtime::set_global(nullptr);
  return code;
}

}  // namespace morvink::app
