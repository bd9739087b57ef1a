/*
 * Connects the application's host interfaces to the GTK shell. Built-in commands are looked up by
 * full name in a constant table, and each row answers through the resolver it is given, at once or
 * when a dialog closes. Menu choices go to the controller or to a standard window role. The update
 * host posts its dialogs to the main thread, so its callers may be on other threads, and what it
 * posts carries copies of the texts.
 */
#include "app/desktop_adapters.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <vector>

#include "app/menu/app_menu.hpp"
#include "config/app_config.hpp"
#include "platform/http/endpoints.hpp"
#include "platform/menu/gtk_menu.hpp"
#include "platform/updater/package.hpp"

namespace morvink::app {

// ------------------------------------------------------------ desktop

namespace {

using BuiltinResolve = std::function<void(bool, json::Value)>;

// A built-in command's body: the shell, the call's arguments and its answer.
struct Builtin {
  // The full command name, family included, matched exactly.
  std::string_view name;
  // A plain function pointer, so a row can hold a function or a lambda without captures; what a
  // body needs must come in through its parameters.
  void (*run)(shell::Shell& sh, const json::Value& args, const BuiltinResolve& resolve);
};

// The string member `key` of an object, else `fallback`.
std::string text_member(const json::Value& v, const char* key, const char* fallback) {
  // A member of the wrong type counts as missing: a title given as a number yields the fallback.
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? m->as_string() : std::string(fallback);
}

// A window action that answers null.
template <void (shell::Shell::*action)()>
void window_action(shell::Shell& sh, const json::Value&, const BuiltinResolve& r) {
  (sh.*action)();
  r(true, nullptr);
}

void notify(shell::Shell& sh, const json::Value& args, const BuiltinResolve& r) {
  // The texts may sit inside "options" or directly in the arguments; both shapes are accepted, and
  // "options" wins when present.
  const json::Value* o = args.is_object() ? args.find("options") : nullptr;
  const json::Value& src = o ? *o : args;
  auto shown = sh.notify(text_member(src, "title", ""), text_member(src, "body", ""));
  if (!shown) return r(false, shown.error());
  r(true, nullptr);
}

void open_dialog(shell::Shell& sh, const json::Value& args, const BuiltinResolve& r) {
  const json::Value* o = args.is_object() ? args.find("options") : nullptr;
  // The resolver is copied into the callback, because the dialog can answer after this function
  // has returned and the reference `r` is gone. Without options the shell gets an empty object.
  sh.open_dialog(o ? *o : json::Value::object(), [r](json::Value v) { r(true, std::move(v)); });
}

void message_dialog(shell::Shell& sh, const json::Value& args, const BuiltinResolve& r) {
  const std::string buttons = text_member(args, "buttons", "Ok");
  // Any other value of "buttons" falls back to a single Ok, so an unknown set still gives a dialog
  // that can be closed. The answer is the chosen label itself.
  std::vector<std::string> labels = buttons == "OkCancel" ? std::vector<std::string>{"Ok", "Cancel"}
                                    : buttons == "YesNo"  ? std::vector<std::string>{"Yes", "No"}
                                                          : std::vector<std::string>{"Ok"};
  sh.message_dialog(text_member(args, "title", config::kProductName), text_member(args, "message", ""), labels,
                    [r](std::string choice) { r(true, choice); });
}

// A body that answers `value` and touches nothing.
#define MORVINK_BUILTIN_VALUE(value) [](shell::Shell&, const json::Value&, const BuiltinResolve& r) { r(true, value); }

// Several names may share one body, as the two maximize toggles and the two notification commands
// do. The permission rows answer "granted" without asking anybody.
const Builtin kBuiltins[] = {
    {"plugin:window|minimize", window_action<&shell::Shell::minimize>},
    {"plugin:window|toggle_maximize", window_action<&shell::Shell::toggle_maximize>},
    {"plugin:window|internal_toggle_maximize", window_action<&shell::Shell::toggle_maximize>},
    {"plugin:window|close", window_action<&shell::Shell::close_window>},
    {"plugin:window|start_dragging", window_action<&shell::Shell::start_dragging>},
    {"plugin:window|is_maximized",
     [](shell::Shell& sh, const json::Value&, const BuiltinResolve& r) { r(true, sh.is_maximized()); }},
    {"plugin:window|title", MORVINK_BUILTIN_VALUE(config::kProductName)},
    {"plugin:window|is_decorated", MORVINK_BUILTIN_VALUE(false)},
    {"plugin:app|name", MORVINK_BUILTIN_VALUE(config::kProductName)},
    {"plugin:app|version", MORVINK_BUILTIN_VALUE(config::kVersion)},
    {"plugin:app|identifier", MORVINK_BUILTIN_VALUE(config::kIdentifier)},
    {"plugin:notification|is_permission_granted", MORVINK_BUILTIN_VALUE(true)},
    {"plugin:notification|request_permission", MORVINK_BUILTIN_VALUE("granted")},
    {"plugin:notification|permission_state", MORVINK_BUILTIN_VALUE("granted")},
    {"plugin:notification|notify", notify},
    {"plugin:notification|show", notify},
    {"plugin:dialog|open", open_dialog},
    {"plugin:dialog|message", message_dialog},
};

#undef MORVINK_BUILTIN_VALUE

}  // namespace

void GtkDesktop::builtin(const std::string& command, const json::Value& args,
                         std::function<void(bool, json::Value)> resolve) {
  // The row's body now owes the answer. It receives `resolve` by reference, so a body that answers
  // later must keep its own copy.
  for (const Builtin& b : kBuiltins)
    if (b.name == command) return b.run(shell_, args, resolve);
  resolve(false, command + " is not available on this system");
}

// ------------------------------------------------------------ menu

Status GtkMenuHost::set_main_zoom(double factor) {
  shell_.set_zoom(factor);
  return {};
}

Status GtkMenuHost::popup_menu(const menu::MenuBar& bar, double x, double y) {
  auto* view = static_cast<GtkWidget*>(shell_.native_web_view());
  if (!view) return Err("no window");
  // Both handlers capture this host, which must therefore live for as long as the menu can still
  // call them.
  menu_gtk::Handlers h;
  h.item = [this](const std::string& id) {
    if (controller_) controller_->handle_menu_event(id);
  };
  h.role = [this](menu::Role role) {
    // Quit ends the whole application through the shell. The other roles act on the window and web
    // view, which are fetched again when the item is chosen instead of reusing the ones from
    // opening time.
    if (role == menu::Role::Quit) {
      shell_.request_exit(0);
      return;
    }
    menu_gtk::perform_standard_role(static_cast<GtkWindow*>(shell_.native_window()),
                                    static_cast<GtkWidget*>(shell_.native_web_view()), role);
  };
  return menu_gtk::popup_at(view, bar, x, y, std::move(h));
}

Status GtkMenuHost::set_application_menu(const menu::MenuBar& bar) {
  app_menu_ = bar;
  return {};
}

// ------------------------------------------------------------ update check

std::string GtkUpdateHost::version() { return config::kVersion; }

std::string GtkUpdateHost::service_base_url() { return http::service_base_url(); }

updater::Config GtkUpdateHost::updater_settings() {
  config::UpdaterSettings u = config::updater_settings();
  updater::Config c;
  c.endpoints = u.endpoints;
  c.pubkey = u.pubkey;
  // When the install target cannot be determined, the config keeps its default and the reason is
  // dropped here; restart_app is where that reason reaches the caller.
  if (auto t = updater::running_install_target()) c.target = *t;
  return c;
}

void GtkUpdateHost::show_message(const std::string& title, const std::string& message, const std::string& button) {
  // The posted work captures the shell and not this host, so it depends only on the shell still
  // being there. The call returns without waiting for the dialog.
  shell::Shell* sh = &shell_;
  shell::Shell::post(
      [sh, title, message, button] { sh->message_dialog(title, message, {button}, [](std::string) {}); });
}

void GtkUpdateHost::ask(const update::AskDialog& d, std::function<void(bool)> answer) {
  shell::Shell* sh = &shell_;
  shell::Shell::post([sh, d, answer = std::move(answer)] {
    // Anything but the confirm label counts as no. The two labels must differ, or choosing cancel
    // would read as a yes.
    sh->message_dialog(d.title, d.message, {d.confirm_label, d.cancel_label},
                       [d, answer](std::string choice) { answer(choice == d.confirm_label); });
  });
}

Status GtkUpdateHost::notify(const std::string& title, const std::string& body) {
  shell::Shell* sh = &shell_;
  // On the main thread the call has to be direct: posting and then waiting would block the very
  // thread that must run the posted work.
  if (shell::Shell::on_main_thread()) return sh->notify(title, body);
  // Shared between both threads, so the promise stays alive until set_value has finished, even if
  // the waiting side returns first. It also lets the lambda be copied, which a promise held by
  // value would not.
  auto result = std::make_shared<std::promise<Status>>();
  auto fut = result->get_future();
  shell::Shell::post([sh, title, body, result] { result->set_value(sh->notify(title, body)); });
  // Blocks until the main loop gets to the posted work, so the main thread must not be waiting for
  // this caller meanwhile.
  return fut.get();
}

Status GtkUpdateHost::restart_app() {
  auto target = updater::running_install_target();
  if (!target) return Err(target.error());
  // The exit is requested only after the relaunch has succeeded; on failure this process keeps
  // running and the caller gets the error.
  if (auto r = updater::relaunch(*target, {}); !r) return r;
  shell_.request_exit(0);
  return {};
}

}  // namespace morvink::app
