// The application menu: its tree in English or Persian, the pop-up and
// language commands, and the handler every chosen item ends in.
//
// Eight ids are handled here (zoom, website, support, the two languages,
// the update check); eighteen are forwarded to the page as the `menu`
// event. The controller also keeps the process-wide interface language
// that the update dialogs read.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/menu/menu_host.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/result.hpp"
#include "platform/menu/menu_model.hpp"

namespace morvink::menu {

struct MenuSettings {
  std::string product_name = "Morvink";
  std::string version;  // shown in the about box
  std::string website = "https://morvink.app/";
  std::string support_email = "support@morvink.app";
};

// The ids that go to the page as the `menu` event, in menu order.
inline constexpr std::string_view kForwardedIds[] = {
    "settings",      "log-out", "search", "downloads", "dj",          "add-folder",
    "back",          "forward", "play",   "next",      "previous",    "seek-forward",
    "seek-backward", "shuffle", "repeat", "volume-up", "volume-down", "mute"};

inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 2.0;
inline constexpr double kZoomStep = 0.1;

// The menu bar in the Persian table when `language` is exactly "fa",
// otherwise in English; the same test checks `lang-fa` or `lang-en`.
MenuBar build_app_menu(std::string_view language, const MenuSettings& settings);

class MenuController {
 public:
  // `start_update_check(manual)` starts an update check unless one runs.
  MenuController(MenuHost& host, EventSink& events, MenuSettings settings,
                 std::function<void(bool manual)> start_update_check);

  // `menu_popup`: the menu in the last locale given to menu_language
  // ("en" before any) as a pop-up of window `main` at (x, y) in the page's
  // pixels, scaled by the main zoom into window pixels. Fails with
  // "no window" when it is missing, or with the shell's text.
  Status menu_popup(double x, double y);
  // `menu_language`: Persian exactly for "fa"; remembers the locale for
  // the pop-up. Rebuilds nothing.
  void menu_language(std::string locale);
  // `menu_action`: runs an item by id as if it had been chosen.
  void menu_action(std::string_view id) { handle_menu_event(id); }
  // Every chosen item, however it was chosen.
  void handle_menu_event(std::string_view id);

  // The interface language: true for Persian. Read from any thread.
  bool interface_language() const { return persian_.load(); }
  std::string menu_locale() const;
  double main_zoom() const;

 private:
  enum class Zoom { Step, Reset };
  void zoom_main_webview(Zoom mode, double delta);

  MenuHost& host_;
  EventSink& events_;
  MenuSettings settings_;
  std::function<void(bool)> start_update_check_;

  std::atomic<bool> persian_{false};
  mutable std::mutex locale_mutex_;
  std::string locale_;
  // Held across the web-view call so that successive steps apply in order.
  mutable std::mutex zoom_mutex_;
  double zoom_ = 1.0;
};

}  // namespace morvink::menu
