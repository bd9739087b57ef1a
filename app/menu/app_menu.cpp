/*
 * Builds the menu tree for a language and acts on chosen items. An id is either handled here,
 * through the host or the update callback, or emitted to the page as a `menu` event; an id that
 * fits neither is dropped. The Persian flag is atomic and kept apart from the locale string, which
 * has its own mutex. The zoom factor has another, held while the host applies it.
 */
#include "app/menu/app_menu.hpp"

#include <algorithm>

#include "app/menu/menu_labels.hpp"

namespace morvink::menu {

MenuBar build_app_menu(std::string_view language, const MenuSettings& settings) {
  const bool fa = language == "fa";
  auto label = [&](size_t row) { return std::string(menu_label(row, fa)); };
  auto item = [&](const char* id, size_t row, const char* accel = "") { return Node::item(id, label(row), accel); };
  auto sep = [] { return Node::separator(); };
  auto std_item = [](Role r) { return Node::standard(r); };

  // The about item keeps its standard role but gets its label from the table and the product
  // details from the settings.
  Node about = Node::standard(Role::About);
  about.label = label(kAbout);
  about.about = AboutInfo{settings.product_name, settings.version, settings.website};

  MenuBar bar;
  bar.right_to_left = fa;
  // The first title is the product name, and the two language names are literals, so these stay
  // the same in both languages. Items built without a third argument, such as `play`, carry an
  // empty accelerator.
  bar.menus = {
      Node::submenu(
          settings.product_name,
          {about, item("check-updates", kCheckUpdates), sep(), item("settings", kSettings, "CmdOrCtrl+,"),
           Node::submenu(label(kLanguage),
                         {Node::check("lang-en", "English", !fa), Node::check("lang-fa", "فارسی", fa)}),
           sep(), item("log-out", kLogOut, "CmdOrCtrl+Shift+W"), sep(), std_item(Role::Services), sep(),
           std_item(Role::Hide), std_item(Role::HideOthers), std_item(Role::ShowAll), sep(), std_item(Role::Quit)}),
      Node::submenu(label(kFile),
                    {item("search", kSearch, "CmdOrCtrl+L"), item("downloads", kDownloads, "CmdOrCtrl+Shift+D"),
                     item("dj", kDj, "CmdOrCtrl+D"), sep(), item("add-folder", kAddFolder, "CmdOrCtrl+O"), sep(),
                     std_item(Role::CloseWindow)}),
      Node::submenu(label(kEdit), {std_item(Role::Undo), std_item(Role::Redo), sep(), std_item(Role::Cut),
                                   std_item(Role::Copy), std_item(Role::Paste), std_item(Role::SelectAll)}),
      Node::submenu(label(kView),
                    {item("zoom-reset", kActualSize, "CmdOrCtrl+0"), item("zoom-in", kZoomIn, "CmdOrCtrl+="),
                     item("zoom-out", kZoomOut, "CmdOrCtrl+-"), sep(), item("back", kGoBack, "Alt+CmdOrCtrl+Left"),
                     item("forward", kGoForward, "Alt+CmdOrCtrl+Right"), sep(), std_item(Role::FullScreen)}),
      Node::submenu(
          label(kPlayback),
          {item("play", kPlayPause), sep(), item("next", kNext, "CmdOrCtrl+Right"),
           item("previous", kPrevious, "CmdOrCtrl+Left"), item("seek-forward", kSeekForward, "Shift+CmdOrCtrl+Right"),
           item("seek-backward", kSeekBackward, "Shift+CmdOrCtrl+Left"), sep(),
           item("shuffle", kShuffle, "CmdOrCtrl+S"), item("repeat", kRepeat, "CmdOrCtrl+R"), sep(),
           item("volume-up", kVolumeUp, "CmdOrCtrl+Up"), item("volume-down", kVolumeDown, "CmdOrCtrl+Down"),
           item("mute", kMute, "Shift+CmdOrCtrl+Down")}),
      Node::submenu(label(kWindow),
                    {std_item(Role::Minimize), std_item(Role::Maximize), sep(), std_item(Role::CloseWindow)}),
      Node::submenu(label(kHelp), {item("website", kWebsite), item("support", kSupport)}),
  };
  return bar;
}

// The host and the event sink are kept as references and must outlive the controller; the settings
// and the callback become its own.
MenuController::MenuController(MenuHost& host, EventSink& events, MenuSettings settings,
                               std::function<void(bool)> start_update_check)
    : host_(host),
      events_(events),
      settings_(std::move(settings)),
      start_update_check_(std::move(start_update_check)) {}

Status MenuController::menu_popup(double x, double y) {
  std::string locale = menu_locale();
  if (locale.empty()) locale = "en";
  MenuBar bar = build_app_menu(locale, settings_);
  if (!host_.main_window_exists()) return Err("no window");
  // The page measures in its own pixels, which the web view's zoom scales.
  const double zoom = main_zoom();
  // At zoom 1.5 the page point (12, 36) becomes (18, 54) in the window.
  return host_.popup_menu(bar, x * zoom, y * zoom);
}

void MenuController::menu_language(std::string locale) {
  // The comparison has to come before the move below, which leaves `locale` unspecified.
  persian_.exchange(locale == "fa");
  std::lock_guard<std::mutex> l(locale_mutex_);
  locale_ = std::move(locale);
}

std::string MenuController::menu_locale() const {
  std::lock_guard<std::mutex> l(locale_mutex_);
  return locale_;
}

double MenuController::main_zoom() const {
  std::lock_guard<std::mutex> l(zoom_mutex_);
  return zoom_;
}

// A step adds `delta` to the current factor and clamps the sum: 1.95 plus 0.1 gives 2.0. A reset
// ignores `delta`.
void MenuController::zoom_main_webview(Zoom mode, double delta) {
  std::lock_guard<std::mutex> l(zoom_mutex_);
  zoom_ = mode == Zoom::Reset ? 1.0 : std::min(kZoomMax, std::max(kZoomMin, zoom_ + delta));
  // The factor is stored even when there is no window or the host fails, so later steps build on
  // it. The host must not call back into main_zoom or the zoom items from here, as the mutex is
  // not recursive.
  if (host_.main_window_exists()) (void)host_.set_main_zoom(zoom_);
}

// Ids are compared whole and with case. The branches return, so an item handled here is not also
// forwarded.
void MenuController::handle_menu_event(std::string_view id) {
  if (id == "zoom-in") return zoom_main_webview(Zoom::Step, kZoomStep);
  if (id == "zoom-out") return zoom_main_webview(Zoom::Step, -kZoomStep);
  if (id == "zoom-reset") return zoom_main_webview(Zoom::Reset, 0);
  if (id == "website") {
    (void)host_.open_link(settings_.website);
    return;
  }
  if (id == "support") {
    (void)host_.open_link("mailto:" + settings_.support_email);
    return;
  }
  if (id == "lang-en" || id == "lang-fa") {
    // Drops the five characters of "lang-", so "lang-fa" gives "fa".
    std::string lang(id.substr(5));
    persian_.exchange(lang == "fa");
    // Only the flag, the page and the application menu learn of the choice here. `locale_` stays
    // as it was, so the pop-up changes language only once menu_language is called.
    events_.emit("menu", json::Value("lang:" + lang));
    (void)host_.set_application_menu(build_app_menu(lang, settings_));
    return;
  }
  if (id == "check-updates") {
    // True marks the check as asked for by the user; with an empty callback the item does nothing.
    if (start_update_check_) start_update_check_(true);
    return;
  }
  // A new item of our own needs an entry in kForwardedIds or a branch above, otherwise choosing it
  // has no effect.
  if (std::find(std::begin(kForwardedIds), std::end(kForwardedIds), id) != std::end(kForwardedIds))
    events_.emit("menu", json::Value(id));
}

}  // namespace morvink::menu
