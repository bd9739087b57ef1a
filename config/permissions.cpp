/*
 * Decides whether a page may call a command. The constructor turns a fixed list of names into a
 * map of grants, which nothing here changes afterwards. A call is first sorted by its "plugin:"
 * prefix: names without it depend on the page's origin alone, while names with it also need a
 * grant whose window pattern fits the calling window. Callers supply the origin as a flag, and the
 * two origin functions at the end work out such a flag from a page address or a header value.
 */
#include "config/permissions.hpp"

#include "config/app_config.hpp"

namespace morvink::config {

namespace {
// The resolved allow list: the default sets of the core families, dialog and
// notification, and four single window permissions.
const char* const kAllowed[] = {
    // app (8)
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",
    // dialog (3)
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    // event (4)
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // notification (17)
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    // path (8)
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources (1)
    "plugin:resources|close",
    // tray (12)
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // webview (4)
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (32)
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Works without recursion by remembering the latest star and retrying from it. A pattern without
// wildcards, such as "main", matches just that exact text.
bool glob_match(std::string_view pattern, std::string_view text) {
  // '*' matches any run, '?' one character.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star is first taken to cover nothing; mark records where the text after it begins.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes in one more character and matching resumes behind it. With
      // "ma*n" against "main", 'n' fails on 'i', mark goes from 2 to 3, and 'n' then matches the
      // last letter.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so whatever is left of the pattern may consist of stars alone:
  // "main*" accepts "main", "main?" does not.
  return p == pattern.size();
}

// The result is a view into url and lives no longer than its storage. Text without "://" gives an
// empty view.
std::string_view origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto path = url.find('/', scheme_end + 3);
  return path == std::string_view::npos ? url : url.substr(0, path);
}
}  // namespace

PermissionAuthority::PermissionAuthority() {
  // Every listed command gets one entry, for own-origin pages in the window labelled "main".
  // Indexing creates the empty vector on first use, so a name listed twice would hold two entries.
  for (const char* name : kAllowed) allowed_[name].push_back(GrantEntry{true, {"main"}});
}

// Returns copies of the matching entries; an unknown command and a known one without a fitting
// grant both give an empty vector, which authorize reads as a refusal.
std::vector<GrantEntry> PermissionAuthority::find_grants(std::string_view command, std::string_view window_label,
                                                         bool app_origin) const {
  std::vector<GrantEntry> out;
  // The map's std::less<> comparator allows this search with a string_view, without building a
  // std::string.
  auto it = allowed_.find(command);
  if (it == allowed_.end()) return out;
  for (const auto& e : it->second) {
    if (e.local_only && !app_origin) continue;
    for (const auto& pat : e.window_patterns)
      if (glob_match(pat, window_label)) {
        out.push_back(e);
        // One fitting pattern is enough; going on could add the same entry twice.
        break;
      }
  }
  return out;
}

Result<CallRoute> PermissionAuthority::authorize(std::string_view command, std::string_view window_label,
                                                 bool app_origin) const {
  // With a start position of 0, rfind tests the beginning of the name and nothing further along.
  bool builtin = command.rfind("plugin:", 0) == 0;
  // The name is not checked against any list here, so even an unknown command gets this route, and
  // the window label plays no part.
  if (!builtin && app_origin) return CallRoute::AppCommand;
  if (builtin && !find_grants(command, window_label, app_origin).empty()) return CallRoute::BuiltIn;
  // Three cases end here: an application command from an outside page, a built-in that is not
  // listed, and a listed one whose window or origin does not fit.
  return Err("Command " + std::string(command) + " not allowed by ACL");
}

bool is_app_origin_header(std::string_view origin) {
  if (origin == kAppOrigin) return true;
#ifdef MORVINK_DEV_BUILD
  if (origin == kDevOrigin) return true;
#endif
  return false;
}

// origin_of must run first, since a page address normally carries a path that would never equal a
// bare origin.
bool is_app_origin(std::string_view page_url) { return is_app_origin_header(origin_of(page_url)); }

}  // namespace morvink::config
