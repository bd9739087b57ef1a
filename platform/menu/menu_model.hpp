// A menu as plain data: submenus, own items with ids, check items,
// separators and standard items with a role. The application builds the
// tree; platform code turns it into native menus.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvink::menu {

enum class Kind { Submenu, Item, Check, Separator, Standard };

// Standard items that the menu service labels and performs itself.
enum class Role {
  None,
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
};

std::string_view role_name(Role r);

// What the about box shows; every other field of it stays empty.
struct AboutInfo {
  std::string name;
  std::string version;
  std::string website;
};

struct Node {
  Kind kind = Kind::Item;
  std::string id;           // own items and check items
  std::string label;        // submenus and own items; standard items: only About
  std::string accelerator;  // accelerator text such as "CmdOrCtrl+Shift+D"; empty for none
  bool checked = false;     // check items
  bool enabled = true;
  Role role = Role::None;          // standard items
  std::optional<AboutInfo> about;  // the About item
  std::vector<Node> children;      // submenus

  static Node submenu(std::string label, std::vector<Node> children);
  static Node item(std::string id, std::string label, std::string accelerator = {});
  static Node check(std::string id, std::string label, bool checked);
  static Node separator();
  static Node standard(Role role);
};

// The menu bar: its submenus in order, and the writing direction of the
// language it was built in.
struct MenuBar {
  std::vector<Node> menus;
  bool right_to_left = false;

  // Depth-first search by id; nullptr when absent.
  const Node* find(std::string_view id) const;
};

// An accelerator text split into its modifiers and key. "CmdOrCtrl" (and
// "CommandOrControl", "Ctrl", "Control") mean the Control key here.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // "D", ",", "=", "-", "0", "Left", "Up", ...
};

// Fails (nullopt) on an empty text, an unknown modifier or a missing key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace morvink::menu
