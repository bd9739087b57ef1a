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

void GtkDesktop::builtin(const std::string& command, const json::Value& args,
                         std::function<void(bool, json::Value)> resolve) {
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

// ------------------------------------------------------------ menu

Status GtkMenuHost::set_main_zoom(double factor) {
  shell_.set_zoom(factor);
  return {};
}

Status GtkMenuHost::popup_menu(const menu::MenuBar& bar, double x, double y) {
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
  if (auto t = updater::running_install_target()) c.target = *t;
  return c;
}

void GtkUpdateHost::show_message(const std::string& title, const std::string& message, const std::string& button) {
  shell::Shell* sh = &shell_;
  shell::Shell::post(
      [sh, title, message, button] { sh->message_dialog(title, message, {button}, [](std::string) {}); });
}

void GtkUpdateHost::ask(const update::AskDialog& d, std::function<void(bool)> answer) {
  shell::Shell* sh = &shell_;
  shell::Shell::post([sh, d, answer = std::move(answer)] {
    sh->message_dialog(d.title, d.message, {d.confirm_label, d.cancel_label},
                       [d, answer](std::string choice) { answer(choice == d.confirm_label); });
  });
}

Status GtkUpdateHost::notify(const std::string& title, const std::string& body) {
  shell::Shell* sh = &shell_;
  if (shell::Shell::on_main_thread()) return sh->notify(title, body);
  auto result = std::make_shared<std::promise<Status>>();
  auto fut = result->get_future();
  shell::Shell::post([sh, title, body, result] { result->set_value(sh->notify(title, body)); });
  return fut.get();
}

Status GtkUpdateHost::restart_app() {
  auto target = updater::running_install_target();
  if (!target) return Err(target.error());
  if (auto r = updater::relaunch(*target, {}); !r) return r;
  shell_.request_exit(0);
  return {};
}

}  // namespace morvink::app
