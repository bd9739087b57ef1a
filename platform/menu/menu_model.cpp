/*
 * Builds and searches the menu tree and splits accelerator texts, without touching any toolkit.
 * The Node factories set just the fields their kind uses and leave the rest at the defaults, so
 * nodes start out enabled. MenuBar::find walks the finished tree through find_in.
 * parse_accelerator checks the modifiers but accepts any non-empty key, leaving it to the caller
 * to map the key to a real one.
 */
#include "platform/menu/menu_model.hpp"

#include "platform/core/text.hpp"

namespace morvink::menu {

std::string_view role_name(Role r) {
  switch (r) {
    case Role::None:
      return "none";
    case Role::About:
      return "about";
    case Role::Services:
      return "services";
    case Role::Hide:
      return "hide";
    case Role::HideOthers:
      return "hide-others";
    case Role::ShowAll:
      return "show-all";
    case Role::Quit:
      return "quit";
    case Role::CloseWindow:
      return "close-window";
    case Role::Undo:
      return "undo";
    case Role::Redo:
      return "redo";
    case Role::Cut:
      return "cut";
    case Role::Copy:
      return "copy";
    case Role::Paste:
      return "paste";
    case Role::SelectAll:
      return "select-all";
    case Role::FullScreen:
      return "fullscreen";
    case Role::Minimize:
      return "minimize";
    case Role::Maximize:
      return "maximize";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new role lacks a name.
  return "none";
}

Node Node::submenu(std::string label, std::vector<Node> children) {
  Node n;
  n.kind = Kind::Submenu;
  n.label = std::move(label);
  n.children = std::move(children);
  return n;
}

Node Node::item(std::string id, std::string label, std::string accelerator) {
  Node n;
  n.kind = Kind::Item;
  n.id = std::move(id);
  n.label = std::move(label);
  n.accelerator = std::move(accelerator);
  return n;
}

Node Node::check(std::string id, std::string label, bool checked) {
  Node n;
  n.kind = Kind::Check;
  n.id = std::move(id);
  n.label = std::move(label);
  n.checked = checked;
  return n;
}

Node Node::separator() {
  Node n;
  n.kind = Kind::Separator;
  return n;
}

// For About, the caller fills in label and about afterwards.
Node Node::standard(Role role) {
  Node n;
  n.kind = Kind::Standard;
  n.role = role;
  return n;
}

namespace {
// Returns a pointer into the tree, valid while the tree is unchanged. With duplicate ids the first
// in menu order wins.
const Node* find_in(const std::vector<Node>& nodes, std::string_view id) {
  for (const auto& n : nodes) {
    // The kind check keeps an empty id from matching separators or standard items.
    if ((n.kind == Kind::Item || n.kind == Kind::Check) && n.id == id) return &n;
    if (n.kind == Kind::Submenu)
      if (const Node* hit = find_in(n.children, id)) return hit;
  }
  return nullptr;
}
}  // namespace

const Node* MenuBar::find(std::string_view id) const { return find_in(menus, id); }

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Accelerator a;
  size_t start = 0;
  for (;;) {
    // For "Ctrl++" the first pass takes "Ctrl" and moves start to 5, where the remaining "+" is
    // the key. "Ctrl+" leaves an empty key and fails.
    size_t plus = text.find('+', start);
    // "+" as the last part is the key itself ("CmdOrCtrl++", "+").
    if (plus == std::string_view::npos || (plus == start && plus + 1 == text.size())) {
      std::string_view key = text.substr(start);
      if (key.empty()) return std::nullopt;
      a.key = std::string(key);
      return a;
    }
    std::string_view mod = text.substr(start, plus - start);
    if (iequals(mod, "CmdOrCtrl") || iequals(mod, "CommandOrControl") || iequals(mod, "Ctrl") ||
        iequals(mod, "Control"))
      a.ctrl = true;
    else if (iequals(mod, "Shift"))
      a.shift = true;
    else if (iequals(mod, "Alt") || iequals(mod, "Option"))
      a.alt = true;
    else if (iequals(mod, "Super") || iequals(mod, "Meta") || iequals(mod, "Cmd") || iequals(mod, "Command"))
      a.super = true;
    else
      return std::nullopt;
    start = plus + 1;
  }
}

}  // namespace morvink::menu
