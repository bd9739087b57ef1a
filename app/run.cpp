#include "app/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <gtk/gtk.h>
#include "app/dispatch.hpp"
#include "app/downloads_wiring.hpp"
#include "app/shell_commands.hpp"

#include "app/menu/app_menu.hpp"
#include "app/storage/library_storage.hpp"
#include "app/storage/stats.hpp"
#include "app/update/update_check.hpp"
#include "app/update/update_host.hpp"
#include "audio/decode/decode.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "library/tags.hpp"
#include "platform/core/threads.hpp"
#include "platform/http/endpoints.hpp"
#include "platform/menu/gtk_menu.hpp"
#include "platform/shell/launcher_entry.hpp"
#include "platform/shell/shell.hpp"
#include "platform/updater/package.hpp"
#include "service/api.hpp"

namespace morvink::app {

namespace {

// The desktop services over the GTK shell.
class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(shell::Shell& s) : shell_(s) {}

  void emit(std::string_view event, const json::Value& payload) override { shell_.emit(event, payload); }
  Status notify(const std::string& title, const std::string& body) override { return shell_.notify(title, body); }
  Status open_uri(const std::string& uri) override { return shell_.open_uri(uri); }
  void request_exit(int code) override { shell_.request_exit(code); }
  ChannelPtr channel(const json::Value& ref) override { return shell_.channel_from_reference(ref); }

  void builtin(const std::string& command, const json::Value& args,
               std::function<void(bool, json::Value)> resolve) override {
    const std::string family = command.substr(7, command.find('|') - 7);
    const std::string op = command.substr(command.find('|') + 1);
    auto ok = [&](json::Value v) { resolve(true, std::move(v)); };
    if (family == "window") {
      if (op == "minimize") {
        shell_.minimize();
        return ok(nullptr);
      }
      if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        shell_.toggle_maximize();
        return ok(nullptr);
      }
      if (op == "close") {
        shell_.close_window();
        return ok(nullptr);
      }
      if (op == "start_dragging") {
        shell_.start_dragging();
        return ok(nullptr);
      }
      if (op == "is_maximized") return ok(shell_.is_maximized());
      if (op == "title") return ok(config::kProductName);
      if (op == "is_decorated") return ok(false);
    }
    if (family == "app") {
      if (op == "name") return ok(config::kProductName);
      if (op == "version") return ok(config::kVersion);
      if (op == "identifier") return ok(config::kIdentifier);
    }
    if (family == "notification") {
      if (op == "is_permission_granted") return ok(true);
      if (op == "request_permission" || op == "permission_state") return ok("granted");
      if (op == "notify" || op == "show") {
        const json::Value* o = args.is_object() ? args.find("options") : nullptr;
        const json::Value& src = o ? *o : args;
        auto text = [&](const char* k) {
          const json::Value* v = src.is_object() ? src.find(k) : nullptr;
          return v && v->is_string() ? v->as_string() : std::string();
        };
        auto r = shell_.notify(text("title"), text("body"));
        if (!r) return resolve(false, r.error());
        return ok(nullptr);
      }
    }
    if (family == "dialog") {
      if (op == "open") {
        const json::Value* o = args.is_object() ? args.find("options") : nullptr;
        shell_.open_dialog(o ? *o : json::Value::object(), [resolve](json::Value v) { resolve(true, std::move(v)); });
        return;
      }
      if (op == "message") {
        auto text = [&](const char* k, const char* def) {
          const json::Value* v = args.is_object() ? args.find(k) : nullptr;
          return v && v->is_string() ? v->as_string() : std::string(def);
        };
        std::string buttons = text("buttons", "Ok");
        std::vector<std::string> labels = buttons == "OkCancel" ? std::vector<std::string>{"Ok", "Cancel"}
                                          : buttons == "YesNo"  ? std::vector<std::string>{"Yes", "No"}
                                                                : std::vector<std::string>{"Ok"};
        shell_.message_dialog(text("title", config::kProductName), text("message", ""), labels,
                              [resolve](std::string choice) { resolve(true, choice); });
        return;
      }
    }
    resolve(false, command + " is not available on this system");
  }

 private:
  shell::Shell& shell_;
};

// The menu's needs of the window and web view.
class GtkMenuHost final : public menu::MenuHost {
 public:
  explicit GtkMenuHost(shell::Shell& s) : shell_(s) {}
  void set_controller(menu::MenuController* c) { controller_ = c; }

  bool main_window_exists() override { return shell_.has_window(); }
  Status set_main_zoom(double factor) override {
    shell_.set_zoom(factor);
    return {};
  }
  Status popup_menu(const menu::MenuBar& bar, double x, double y) override {
    auto* view = static_cast<GtkWidget*>(shell_.native_web_view());
    if (!view) return Err("no window");
    menu_gtk::Handlers h;
    h.item = [this](const std::string& id) {
      if (controller_) controller_->handle_menu_event(id);
    };
    h.role = [this](menu::Role role) {
      if (role == menu::Role::Quit) {
        shell_.request_exit(0);
        return;
      }
      menu_gtk::perform_standard_role(static_cast<GtkWindow*>(shell_.native_window()),
                                      static_cast<GtkWidget*>(shell_.native_web_view()), role);
    };
    return menu_gtk::popup_at(view, bar, x, y, std::move(h));
  }
  // The window has no frame of its own, so the menu is not shown as a bar;
  // it stays the menu of record and opens as the pop-up.
  Status set_application_menu(const menu::MenuBar& bar) override {
    app_menu_ = bar;
    return {};
  }
  Status open_link(const std::string& url) override { return shell_.open_uri(url); }

 private:
  shell::Shell& shell_;
  menu::MenuController* controller_ = nullptr;
  std::optional<menu::MenuBar> app_menu_;
};

// The update check's dialogs, notifications and restart.
class GtkUpdateHost final : public update::UpdateHost {
 public:
  explicit GtkUpdateHost(shell::Shell& s) : shell_(s) {}

  std::string version() override { return config::kVersion; }
  std::string service_base_url() override { return http::service_base_url(); }
  updater::Config updater_settings() override {
    config::UpdaterSettings u = config::updater_settings();
    updater::Config c;
    c.endpoints = u.endpoints;
    c.pubkey = u.pubkey;
    if (auto t = updater::running_install_target()) c.target = *t;
    return c;
  }
  void show_message(const std::string& title, const std::string& message, const std::string& button) override {
    shell::Shell* sh = &shell_;
    shell::Shell::post(
        [sh, title, message, button] { sh->message_dialog(title, message, {button}, [](std::string) {}); });
  }
  void ask(const update::AskDialog& d, std::function<void(bool)> answer) override {
    shell::Shell* sh = &shell_;
    shell::Shell::post([sh, d, answer = std::move(answer)] {
      sh->message_dialog(d.title, d.message, {d.confirm_label, d.cancel_label},
                         [d, answer](std::string choice) { answer(choice == d.confirm_label); });
    });
  }
  Status notify(const std::string& title, const std::string& body) override {
    shell::Shell* sh = &shell_;
    if (shell::Shell::on_main_thread()) return sh->notify(title, body);
    auto result = std::make_shared<std::promise<Status>>();
    auto fut = result->get_future();
    shell::Shell::post([sh, title, body, result] { result->set_value(sh->notify(title, body)); });
    return fut.get();
  }
  Status restart_app() override {
    auto target = updater::running_install_target();
    if (!target) return Err(target.error());
    if (auto r = updater::relaunch(*target, {}); !r) return r;
    shell_.request_exit(0);
    return {};
  }

 private:
  shell::Shell& shell_;
};

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void log_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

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

  // The configuration is built on a thread of its own with an 8 MiB stack.
  Result<config::AppContext> context = Err("not built");
  {
    auto t = NativeThread::start("morvink-context-builder", 8u << 20,
                                 [&] { context = config::build_app_context(&config::embedded_assets()); });
    if (!t) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", t.error().c_str());
      return 101;
    }
    t->join();
  }
  if (!context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", context.error().c_str());
    return 101;
  }

  auto paths = AppPaths::from_environment(config::kIdentifier);
  if (!paths) {
    std::fprintf(stderr, "build app: %s\n", paths.error().c_str());
    return 1;
  }

  shell::ShellOptions opts;
  opts.window = context->config.windows.at(0);
#ifdef MORVINK_DEV_BUILD
  opts.start_url = context->config.dev_url;
#else
  opts.start_url = std::string(config::kAppOrigin) + "/" + opts.window.url;
#endif
  if (selftest_mode()) {
    // The test driver's page globals, set before the main script runs.
    if (const char* init = std::getenv("MORVINK_SELFTEST_INIT"); init && *init)
      opts.extra_scripts.push_back(read_text_file(init));
  }
  auto created = shell::Shell::create(std::move(opts));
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
  const library::ArtProbe probe_art = [](std::vector<uint8_t>&& bytes) -> std::optional<library::CoverArt> {
    auto pic = audio::probe_embedded_art(std::move(bytes));
    if (!pic) return std::nullopt;
    return library::CoverArt{pic->mime_type, std::move(pic->data)};
  };
  app.downloads = new_downloads(
      app.paths, desktop,
      {shell::Shell::post,
       [uri = shell::launcher_app_uri(config::kIdentifier)](std::optional<uint32_t> progress, uint64_t count) {
         shell::update_launcher_entry(uri, progress, count);
       },
       probe_art});
  // No output opens and no engine thread runs until the page names outputs.
  app.audio = new_audio_state(audio::new_audio_engine(audio::kDefaultBufferRequest));

  const config::PermissionAuthority& authority = context->authority;
  const config::AssetTable* assets = context->assets;

  sh.register_scheme(config::kAppScheme, [assets](shell::SchemeRequest req, shell::SchemeResponder respond) {
    config::AssetAnswer a = config::answer_asset_request(*assets, req.url);
    shell::SchemeResponse r;
    r.status = a.status;
    r.headers = {{"content-type", a.content_type}, {"access-control-allow-origin", config::kAppOrigin}};
    r.body = std::move(a.body);
    if (a.status == 500) log_line("[shell] asset not found: " + req.url);
    respond(std::move(r));
  });
  sh.register_scheme(config::kApiScheme, [&app](shell::SchemeRequest req, shell::SchemeResponder respond) {
    // Built on the first request, after the setup step opened the library.
    static const std::shared_ptr<const service::ApiContext> api = [&app] {
      auto c = service::make_api_context(app.library ? app.library->library : nullptr);
      if (app.library) c->probe_art = app.library->probe_art;
      c->downloads = download_lookups(app.downloads);
      return c;
    }();
    service::api_scheme_handler(
        api, {std::move(req.method), std::move(req.url), std::move(req.headers), {req.body.begin(), req.body.end()}},
        [respond = std::move(respond)](service::ApiAnswer a) {
          respond({a.status, "", std::move(a.headers), {a.body.begin(), a.body.end()}});
        });
  });

  sh.on_call([&app, &authority, &desktop](shell::BridgeCall call) {
    bool own = config::is_app_origin(call.page_url);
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
  });

  sh.on_page_load([&app](const std::string& url, bool started) { reset_on_page_load(app, url, started); });

  // The setup step runs once the window exists, before any command or
  // page-load event.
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

  // The shell's event sink lives as long as the process.
  std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>(), &desktop);
  auto setup = [&]() -> Status {
    size_worker_pool();
    auto lib = library::open_library(app.paths);
    if (!lib) return Err(lib.error());
    library::LibraryApp state;
    state.library = *lib;
    state.events = events;
    state.paths = app.paths;
    state.probe_art = probe_art;
    app.library = std::move(state);
    library_storage = std::make_unique<storage::LibraryStorage>(*app.library->library, desktop);
    app.library_storage = library_storage.get();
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
  Runtime::set_global(nullptr);
  return code;
}

}  // namespace morvink::app
