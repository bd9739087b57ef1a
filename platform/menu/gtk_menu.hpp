// Turns a menu tree into GTK 3 menus. Accelerators are shown beside their
// items but not bound: the page maps the keys itself and reaches the same
// handler through `menu_action`, so a bound accelerator would act twice.
//
// Standard items without a GTK counterpart (Services, Hide, Hide Others,
// Show All) are left out, together with the separators they would leave
// doubled.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/menu/menu_model.hpp"

namespace morvink::menu_gtk {

struct Handlers {
  // An own item or check item was chosen; the argument is its id.
  std::function<void(const std::string& id)> item;
  // A standard item other than About was chosen (About shows its box here).
  std::function<void(menu::Role role)> role;
};

// False for the roles that are left out on this platform.
bool role_supported(menu::Role role);
// The label GTK menus show for a standard item (the same in every language).
std::string standard_label(menu::Role role);

// A GtkMenuBar (floating reference) holding the tree's submenus.
GtkWidget* build_menu_bar(const menu::MenuBar& bar, Handlers handlers);
// A GtkMenu (floating reference) whose items open the tree's submenus.
GtkWidget* build_popup(const menu::MenuBar& bar, Handlers handlers);

// Builds the tree as a pop-up and shows it at (x, y), in logical pixels of
// `anchor` (the main window's web view). The menu destroys itself when it
// closes; choices arrive through `handlers` on the main thread.
Status popup_at(GtkWidget* anchor, const menu::MenuBar& bar, double x, double y, Handlers handlers);

// Performs the standard roles that act on a window and its web view:
// the editing commands, Full Screen, Minimize, Maximize and Close Window.
// Answers false for the roles it leaves to the caller (Quit, About).
bool perform_standard_role(GtkWindow* window, GtkWidget* web_view, menu::Role role);

// The about box: program name, version and website; nothing else.
void show_about(GtkWindow* parent, const menu::AboutInfo& about);

// The GDK key and modifiers of an accelerator text; false when it has none.
bool accelerator_key(const std::string& text, guint* key, GdkModifierType* mods);

}  // namespace morvink::menu_gtk
