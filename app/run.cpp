#include "app/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/dispatch.hpp"
#include "app/shell_commands.hpp"
#include "audio/decode/decode.hpp"
#include "library/tags.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "core/threads.hpp"
#include "shell/shell.hpp"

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
      if (op == "minimize") { shell_.minimize(); return ok(nullptr); }
      if (op == "toggle_maximize" || op == "internal_toggle_maximize") { shell_.toggle_maximize(); return ok(nullptr); }
      if (op == "close") { shell_.close_window(); return ok(nullptr); }
      if (op == "start_dragging") { shell_.start_dragging(); return ok(nullptr); }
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

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void log_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

shell::SchemeResponse text_response(int status, const std::string& text) {
  shell::SchemeResponse r;
  r.status = status;
  r.headers = {{"content-type", "text/plain; charset=utf-8"}};
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

void size_worker_pool() {
  unsigned threads = worker_pool_size(available_processors());
  (void)WorkerPool::install(threads);  // a second install is ignored
}

int run() {
  std::signal(SIGPIPE, SIG_IGN);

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
  sh.register_scheme(config::kApiScheme, [](shell::SchemeRequest req, shell::SchemeResponder respond) {
    shell::SchemeResponse r = text_response(503, "the local API is not available in this build");
    const std::string* origin = req.header("origin");
    r.headers.emplace_back("access-control-allow-origin", origin ? *origin : "*");
    respond(std::move(r));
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

  sh.on_page_load([](const std::string&, bool started) {
    if (!started) return;
    // The engine and MIDI inputs go back to idle on every page load.
  });

  // The setup step runs once the window exists, before any command or
  // page-load event.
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
    state.probe_art = [](std::vector<uint8_t>&& bytes) -> std::optional<library::CoverArt> {
      auto pic = audio::probe_embedded_art(std::move(bytes));
      if (!pic) return std::nullopt;
      return library::CoverArt{pic->mime_type, std::move(pic->data)};
    };
    app.library = std::move(state);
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
