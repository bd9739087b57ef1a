// The application's hosts over the GTK shell: the desktop services that
// commands use, the menu's needs of the window and web view, and the update
// check's dialogs, notifications and restart. Each keeps a reference to the
// shell, which must outlive it.
//
// Threads: GtkDesktop::builtin and every GtkMenuHost method run on the main
// thread (they come from bridge calls and menu events); the rest of
// GtkDesktop follows the shell's rules. GtkUpdateHost may be called from any
// thread: its dialogs are posted to the main thread, and notify() called
// elsewhere waits for the main thread to show the notification.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/menu/menu_host.hpp"
#include "app/update/update_host.hpp"
#include "platform/shell/shell.hpp"

namespace morvink::menu {
class MenuController;
}

namespace morvink::app {

// The desktop services over the shell, and the built-in commands
// ("plugin:window|...", "plugin:app|...", notifications and dialogs).
class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(shell::Shell& s) : shell_(s) {}

  void emit(std::string_view event, const json::Value& payload) override { shell_.emit(event, payload); }
  Status notify(const std::string& title, const std::string& body) override { return shell_.notify(title, body); }
  Status open_uri(const std::string& uri) override { return shell_.open_uri(uri); }
  void request_exit(int code) override { shell_.request_exit(code); }
  ChannelPtr channel(const json::Value& ref) override { return shell_.channel_from_reference(ref); }
  // An unknown command answers "COMMAND is not available on this system".
  void builtin(const std::string& command, const json::Value& args,
               std::function<void(bool, json::Value)> resolve) override;

 private:
  shell::Shell& shell_;
};

// The window has no frame of its own, so the application menu is not shown
// as a bar: it stays the menu of record and opens as the pop-up.
class GtkMenuHost final : public menu::MenuHost {
 public:
  explicit GtkMenuHost(shell::Shell& s) : shell_(s) {}
  // The controller that receives the chosen items; set before any pop-up.
  void set_controller(menu::MenuController* c) { controller_ = c; }

  bool main_window_exists() override { return shell_.has_window(); }
  Status set_main_zoom(double factor) override;
  // Fails with "no window" when the window is gone.
  Status popup_menu(const menu::MenuBar& bar, double x, double y) override;
  Status set_application_menu(const menu::MenuBar& bar) override;
  Status open_link(const std::string& url) override { return shell_.open_uri(url); }

 private:
  shell::Shell& shell_;
  menu::MenuController* controller_ = nullptr;
  std::optional<menu::MenuBar> app_menu_;
};

class GtkUpdateHost final : public update::UpdateHost {
 public:
  explicit GtkUpdateHost(shell::Shell& s) : shell_(s) {}

  std::string version() override;
  std::string service_base_url() override;
  updater::Config updater_settings() override;
  void show_message(const std::string& title, const std::string& message, const std::string& button) override;
  void ask(const update::AskDialog& d, std::function<void(bool)> answer) override;
  Status notify(const std::string& title, const std::string& body) override;
  // Fails with the updater's text when this install cannot be relaunched.
  Status restart_app() override;

 private:
  shell::Shell& shell_;
};

}  // namespace morvink::app
