// Which shell commands the interface may call.
//
// The application's own commands pass without an allow-list entry when the
// calling page is of the application's own origin; every built-in command
// ("plugin:FAMILY|COMMAND") needs an entry granted to the window.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::config {

struct GrantEntry {
  bool local_only = true;                    // valid for the application's own origin only
  std::vector<std::string> window_patterns;  // glob patterns of window labels
};

enum class CallRoute { AppCommand, BuiltIn };

class PermissionAuthority {
 public:
  PermissionAuthority();

  // The entries that grant `command` to a page of `window_label`, or none.
  std::vector<GrantEntry> find_grants(std::string_view command, std::string_view window_label, bool app_origin) const;

  // Decides one call: AppCommand for an application command from an own page,
  // BuiltIn for a granted built-in, otherwise the refusal text
  // "Command NAME not allowed by ACL".
  Result<CallRoute> authorize(std::string_view command, std::string_view window_label, bool app_origin) const;

  const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allow_list() const { return allowed_; }

 private:
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
};

// Whether a page address counts as the application's own origin: the
// embedded files, and in a development build the development server. The
// local API scheme relays outside pages and never counts.
bool is_app_origin(std::string_view page_url);

// The same rule for an Origin header value ("scheme://host[:port]").
bool is_app_origin_header(std::string_view origin);

}  // namespace morvink::config
