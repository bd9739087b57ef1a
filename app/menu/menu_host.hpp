// What the menu needs of the desktop shell. The shell implements it over
// its window and web view; every call comes on the shell's main thread.
#pragma once

#include <string>

#include "platform/core/result.hpp"
#include "platform/menu/menu_model.hpp"

namespace morvink::menu {

class MenuHost {
 public:
  virtual ~MenuHost() = default;

  // Whether the window `main` exists.
  virtual bool main_window_exists() = 0;
  // Sets the zoom factor of the main window's web view.
  virtual Status set_main_zoom(double factor) = 0;
  // Shows `bar` as a pop-up of window `main` with its top-left corner at
  // (x, y) in logical pixels of the window's content. A chosen item comes
  // back later through MenuController::handle_menu_event with its id.
  virtual Status popup_menu(const MenuBar& bar, double x, double y) = 0;
  // Makes `bar` the application's menu, replacing any earlier one.
  virtual Status set_application_menu(const MenuBar& bar) = 0;
  // Opens an https or mailto link with the system's handler.
  virtual Status open_link(const std::string& url) = 0;
};

}  // namespace morvink::menu
