/*
 * Converts a tree of menu nodes into GTK 3 widgets and routes choices back to the caller's
 * callbacks. build_menu_bar and build_popup both go through own_shell, which stores the Handlers
 * on the outermost widget and starts the recursion between build_node and build_menu. Items carry
 * their id or role as object data; on activation, on_item_activate reads it and climbs the widget
 * chain to the Handlers. popup_at adds what a free-standing menu needs: an attach widget, a
 * trigger event and destruction after closing.
 */
#include "platform/menu/gtk_menu.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "platform/core/text.hpp"

namespace morvink::menu_gtk {

using menu::Kind;
using menu::Node;
using menu::Role;

namespace {

// Object data is untyped, so what is stored under a key must match the cast where it is read, in
// find_handlers and on_item_activate.
constexpr const char* kHandlersKey = "morvink-menu-handlers";
constexpr const char* kIdKey = "morvink-menu-id";
constexpr const char* kRoleKey = "morvink-menu-role";
constexpr const char* kAboutKey = "morvink-menu-about";

// Destroy notifiers: the widget owns the heap copy, and GObject calls these when the data is
// replaced or the widget goes away.
void free_handlers(gpointer p) { delete static_cast<Handlers*>(p); }
void free_about(gpointer p) { delete static_cast<menu::AboutInfo*>(p); }

// The handlers live on the outermost widget of the built menu; every item
// finds them by walking up through parent menus and their attach widgets.
Handlers* find_handlers(GtkWidget* w) {
  // From a nested item the climb goes item, its GtkMenu, the item that opens that menu, and so on
  // up to the shell that own_shell tagged.
  while (w) {
    if (auto* h = static_cast<Handlers*>(g_object_get_data(G_OBJECT(w), kHandlersKey))) return h;
    // A GtkMenu sits in a pop-up window of its own; its owner is the
    // widget it is attached to.
    w = GTK_IS_MENU(w) ? gtk_menu_get_attach_widget(GTK_MENU(w)) : gtk_widget_get_parent(w);
  }
  return nullptr;
}

// The application window the menu belongs to (through pop-up attachments).
GtkWindow* owner_window(GtkWidget* w) {
  while (w) {
    GtkWidget* parent = GTK_IS_MENU(w) ? gtk_menu_get_attach_widget(GTK_MENU(w)) : gtk_widget_get_parent(w);
    // Stops before w turns null, so w stays the topmost widget reached for the checks below.
    if (!parent) break;
    w = parent;
  }
  if (w && GTK_IS_WINDOW(w)) return GTK_WINDOW(w);
  if (w) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    if (GTK_IS_WINDOW(top)) return GTK_WINDOW(top);
  }
  return nullptr;
}

// Shared by own, check and standard items. The presence of an id, not the node's kind, marks an
// own item; an empty id is still a non-null string and takes this path too.
void on_item_activate(GtkMenuItem* item, gpointer) {
  GtkWidget* w = GTK_WIDGET(item);
  Handlers* h = find_handlers(w);
  if (const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey))) {
    // Calling an empty std::function throws, so a caller may leave either callback unset.
    if (h && h->item) h->item(id);
    return;
  }
  auto role = static_cast<Role>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kRoleKey)));
  // About is settled here and does not reach the role callback, even when the item carries no
  // AboutInfo.
  if (role == Role::About) {
    if (auto* about = static_cast<menu::AboutInfo*>(g_object_get_data(G_OBJECT(item), kAboutKey)))
      show_about(owner_window(w), *about);
    return;
  }
  if (h && h->role) h->role(role);
}

// GTK does not pass a direction from parent to child; a widget without one uses the process-wide
// default. Hence the calls on shells, items and their labels alike.
void set_direction(GtkWidget* w, bool rtl) { gtk_widget_set_direction(w, rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR); }

// gtk_menu_item_new_with_label takes underscores literally and puts a GtkAccelLabel inside the
// item. Setting key and modifiers on that label draws the hint without binding the key. A text
// that accelerator_key rejects just leaves the item without a hint.
GtkWidget* labelled_item(const std::string& label, const std::string& accelerator, bool rtl) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  guint key = 0;
  GdkModifierType mods{};
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (!accelerator.empty() && accelerator_key(accelerator, &key, &mods) && GTK_IS_ACCEL_LABEL(child))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
  if (child) set_direction(child, rtl);
  set_direction(item, rtl);
  return item;
}

// Declared early because build_node and build_menu call each other, once per level of submenus.
GtkWidget* build_menu(const std::vector<Node>& nodes, bool rtl);

// Returns a floating, already shown item that the menu shell takes over on append. Each Kind has a
// case, so item is set before the common calls at the end; a new Kind needs one as well.
GtkWidget* build_node(const Node& n, bool rtl) {
  GtkWidget* item = nullptr;
  switch (n.kind) {
    case Kind::Separator:
      item = gtk_separator_menu_item_new();
      break;
    case Kind::Submenu:
      item = labelled_item(n.label, {}, rtl);
      // This also attaches the new menu to the item, which is the link find_handlers and
      // owner_window follow upwards.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(n.children, rtl));
      break;
    case Kind::Item:
      item = labelled_item(n.label, n.accelerator, rtl);
      // The id is copied because the widgets outlive the tree, which is read only while building.
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(n.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
      break;
    case Kind::Check: {
      item = gtk_check_menu_item_new_with_label(n.label.c_str());
      set_direction(item, rtl);
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item))) set_direction(child, rtl);
      // Set the state before connecting: set_active emits "activate".
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), n.checked);
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(n.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
      break;
    }
    case Kind::Standard: {
      // Only About may bring its own label, such as "About Test"; with an empty one it falls back
      // to "About". Labels set on other standard nodes are ignored.
      std::string label = n.role == Role::About && !n.label.empty() ? n.label : standard_label(n.role);
      item = labelled_item(label, {}, rtl);
      // The role is packed into the pointer value itself, so there is nothing to free.
      g_object_set_data(G_OBJECT(item), kRoleKey, GINT_TO_POINTER(static_cast<int>(n.role)));
      if (n.about) g_object_set_data_full(G_OBJECT(item), kAboutKey, new menu::AboutInfo(*n.about), free_about);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
      break;
    }
  }
  gtk_widget_set_sensitive(item, n.enabled);
  // New widgets start hidden, and opening a menu does not show its items.
  gtk_widget_show(item);
  return item;
}

// The nodes that this platform shows: unsupported standard items dropped,
// no leading, trailing or doubled separators.
std::vector<const Node*> visible_nodes(const std::vector<Node>& nodes) {
  // The result points into the caller's vector, so it is valid only while that vector stays
  // unchanged.
  std::vector<const Node*> out;
  for (const auto& n : nodes) {
    // Roles are dropped before separators are compared, so separators on both sides of a dropped
    // item count as neighbours: Check, separator, Services, separator, Quit becomes Check,
    // separator, Quit.
    if (n.kind == Kind::Standard && !role_supported(n.role)) continue;
    if (n.kind == Kind::Separator && (out.empty() || out.back()->kind == Kind::Separator)) continue;
    out.push_back(&n);
  }
  while (!out.empty() && out.back()->kind == Kind::Separator) out.pop_back();
  return out;
}

GtkWidget* build_menu(const std::vector<Node>& nodes, bool rtl) {
  GtkWidget* m = gtk_menu_new();
  set_direction(m, rtl);
  for (const Node* n : visible_nodes(nodes)) gtk_menu_shell_append(GTK_MENU_SHELL(m), build_node(*n, rtl));
  return m;
}

// Drops the reference taken in on_popup_deactivate after destroying the menu; that reference keeps
// the pointer valid until this turn. Returning G_SOURCE_REMOVE makes it run once.
gboolean destroy_later(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

void on_popup_deactivate(GtkMenuShell* menu, gpointer) {
  // The chosen item is activated after this signal; destroy on the next
  // idle turn so its handler still finds the menu.
  g_idle_add(destroy_later, g_object_ref(menu));
}

}  // namespace

// Roles are shown unless listed here, so a new Role also needs a text in standard_label or its
// item appears blank. None covers a standard node whose role was not set.
bool role_supported(Role role) {
  switch (role) {
    case Role::Services:
    case Role::Hide:
    case Role::HideOthers:
    case Role::ShowAll:
    case Role::None:
      return false;
    default:
      return true;
  }
}

std::string standard_label(Role role) {
  switch (role) {
    case Role::About:
      return "About";
    case Role::Quit:
      return "Quit";
    case Role::CloseWindow:
      return "Close Window";
    case Role::Undo:
      return "Undo";
    case Role::Redo:
      return "Redo";
    case Role::Cut:
      return "Cut";
    case Role::Copy:
      return "Copy";
    case Role::Paste:
      return "Paste";
    case Role::SelectAll:
      return "Select All";
    case Role::FullScreen:
      return "Toggle Full Screen";
    case Role::Minimize:
      return "Minimize";
    case Role::Maximize:
      return "Maximize";
    default:
      return {};
  }
}

// Writes key and mods only on success. "CmdOrCtrl+Shift+D" gives GDK_KEY_d with the Control and
// Shift masks.
bool accelerator_key(const std::string& text, guint* key, GdkModifierType* mods) {
  auto a = menu::parse_accelerator(text);
  if (!a) return false;
  guint k = 0;
  if (a->key.size() == 1) {
    // Lowercased because Shift is carried by the modifier mask, not by the key value. The cast
    // keeps a byte above 127 from turning negative.
    k = gdk_unicode_to_keyval(static_cast<unsigned char>(ascii_lower(a->key[0])));
  } else {
    static const struct {
      const char* name;
      const char* gdk;
    } aliases[] = {{"Enter", "Return"},  {"Return", "Return"}, {"Esc", "Escape"},
                   {"Escape", "Escape"}, {"Space", "space"},   {"Plus", "plus"},
                   {"Tab", "Tab"},       {"Delete", "Delete"}, {"Backspace", "BackSpace"}};
    // GDK key names are case-sensitive. The table accepts its names in either case and translates
    // them; others, such as "Left", must already have GDK's spelling.
    const char* name = a->key.c_str();
    // Needs no break: after a hit, name holds the GDK spelling, and a later match such as Return
    // maps to itself.
    for (const auto& al : aliases)
      if (g_ascii_strcasecmp(al.name, name) == 0) name = al.gdk;
    k = gdk_keyval_from_name(name);
  }
  // An unknown name comes back as GDK_KEY_VoidSymbol, not as 0.
  if (k == 0 || k == GDK_KEY_VoidSymbol) return false;
  // Collected in an int because C++ does not allow |= on a plain C enum without a cast.
  int m = 0;
  if (a->ctrl) m |= GDK_CONTROL_MASK;
  if (a->shift) m |= GDK_SHIFT_MASK;
  if (a->alt) m |= GDK_MOD1_MASK;
  if (a->super) m |= GDK_SUPER_MASK;
  *key = k;
  *mods = static_cast<GdkModifierType>(m);
  return true;
}

namespace {
// Moves the callbacks to the heap and ties them to the shell, so whatever they capture must live
// as long as the widget. The top level goes straight through build_node; visible_nodes applies to
// the submenus below it.
GtkWidget* own_shell(GtkWidget* shell, const menu::MenuBar& bar, Handlers handlers) {
  set_direction(shell, bar.right_to_left);
  g_object_set_data_full(G_OBJECT(shell), kHandlersKey, new Handlers(std::move(handlers)), free_handlers);
  for (const auto& n : bar.menus) gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_node(n, bar.right_to_left));
  return shell;
}
}  // namespace

// The items are shown but the bar itself is not yet.
GtkWidget* build_menu_bar(const menu::MenuBar& bar, Handlers handlers) {
  return own_shell(gtk_menu_bar_new(), bar, std::move(handlers));
}

GtkWidget* build_popup(const menu::MenuBar& bar, Handlers handlers) {
  return own_shell(gtk_menu_new(), bar, std::move(handlers));
}

// The checks come before anything is built, so an error leaves no widget behind.
Status popup_at(GtkWidget* anchor, const menu::MenuBar& bar, double x, double y, Handlers handlers) {
  if (!anchor) return Err("no window");
  GtkWidget* top = gtk_widget_get_toplevel(anchor);
  // For a widget outside a window, get_toplevel returns its topmost ancestor or the widget itself,
  // hence the type check. An unrealized window has no GdkWindow to place the menu on.
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_realized(top)) return Err("the window is not shown");
  int tx = 0, ty = 0;
  // The rectangle below is relative to the window, not the anchor: (20, 36) in an anchor that
  // starts 30 pixels down becomes (20, 66).
  if (!gtk_widget_translate_coordinates(anchor, top, static_cast<int>(x), static_cast<int>(y), &tx, &ty)) {
    tx = static_cast<int>(x);
    ty = static_cast<int>(y);
  }
  GtkWidget* menu = build_popup(bar, std::move(handlers));
  // Gives owner_window a way from the menu to the application window.
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
  GdkRectangle rect{tx, ty, 1, 1};
  GdkWindow* gw = gtk_widget_get_window(top);
  // The request comes from the page, not from an input event: lend GTK a
  // pointer press on the window so it can take its grab.
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    trigger->button.window = GDK_WINDOW(g_object_ref(gw));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 1;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw)))
      gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  // gtk_get_current_event returns a copy, so the event is ours to free in both cases.
  gdk_event_free(trigger);
  return {};
}

// Editing roles come first because they need no window. They count as handled even without a web
// view, when nothing is executed.
bool perform_standard_role(GtkWindow* window, GtkWidget* web_view, Role role) {
  auto edit = [&](const char* command) {
    if (web_view && WEBKIT_IS_WEB_VIEW(web_view))
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(web_view), command);
    return true;
  };
  switch (role) {
    case Role::Undo:
      return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case Role::Redo:
      return edit(WEBKIT_EDITING_COMMAND_REDO);
    case Role::Cut:
      return edit(WEBKIT_EDITING_COMMAND_CUT);
    case Role::Copy:
      return edit(WEBKIT_EDITING_COMMAND_COPY);
    case Role::Paste:
      return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case Role::SelectAll:
      return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    default:
      break;
  }
  // With no window, Minimize and the like are answered as handled though nothing happens, while
  // Quit and About still go back to the caller.
  if (!window) return role != Role::Quit && role != Role::About;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  switch (role) {
    case Role::FullScreen:
      // The toggle reads the actual window state instead of a stored flag, so changes made through
      // the window manager are respected. Before realization gw is null and the window is asked to
      // go full screen.
      if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      return true;
    case Role::Minimize:
      gtk_window_iconify(window);
      return true;
    case Role::Maximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      return true;
    case Role::CloseWindow:
      // Acts like the title bar's close button, so a delete-event handler can still refuse.
      gtk_window_close(window);
      return true;
    default:
      return false;
  }
}

void show_about(GtkWindow* parent, const menu::AboutInfo& about) {
  GtkWidget* d = gtk_about_dialog_new();
  GtkAboutDialog* a = GTK_ABOUT_DIALOG(d);
  gtk_about_dialog_set_program_name(a, about.name.c_str());
  gtk_about_dialog_set_version(a, about.version.c_str());
  if (!about.website.empty()) gtk_about_dialog_set_website(a, about.website.c_str());
  // A null name makes GTK use the default window icon as the logo.
  gtk_about_dialog_set_logo_icon_name(a, nullptr);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  // The dialog does not block: show_about returns at once, and any response, closing included,
  // destroys it.
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
}

}  // namespace morvink::menu_gtk
