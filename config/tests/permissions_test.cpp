/*
 * Pins down the allow list, the decision for each kind of call and the origin rule. The decision
 * cases vary command, window and origin one at a time around a granted call, so a failure points
 * to the condition that changed.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

using namespace morvink::config;

TEST(Permissions, AllowListHas116Commands) {
  PermissionAuthority a;
  // The total is 8+3+4+5+22+17+8+1+12+4+32 over the families. Map keys are unique, so a new name
  // that repeats an existing one would not raise it.
  EXPECT_EQ(a.allow_list().size(), 116u);
  for (const auto& [name, entries] : a.allow_list()) {
    EXPECT_EQ(name.rfind("plugin:", 0), 0u) << name;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].window_patterns, std::vector<std::string>{"main"});
  }
}

TEST(Permissions, DecidesEachCall) {
  PermissionAuthority a;
  struct Case {
    const char* cmd;
    const char* window;
    bool own;
    const char* expect;
  };
  // "window|maximize" is refused although "toggle_maximize" is granted, since names are compared
  // whole. "no_such_command" passes because application commands are not checked for existence
  // here.
  const Case cases[] = {
      {"plugin:window|toggle_maximize", "main", true, "builtin"},
      {"plugin:window|start_dragging", "main", true, "builtin"},
      {"plugin:dialog|open", "main", true, "builtin"},
      {"plugin:dialog|message", "main", true, "builtin"},
      {"plugin:notification|is_permission_granted", "main", true, "builtin"},
      {"plugin:window|maximize", "main", true, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:opener|open_url", "main", true, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:updater|check", "main", true, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:window|toggle_maximize", "other", true, "Command plugin:window|toggle_maximize not allowed by ACL"},
      {"plugin:window|toggle_maximize", "main", false, "Command plugin:window|toggle_maximize not allowed by ACL"},
      {"app_log", "main", true, "app"},
      {"no_such_command", "main", true, "app"},
      {"app_log", "main", false, "Command app_log not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = a.authorize(c.cmd, c.window, c.own);
    // The result is dereferenced only when it holds a route; otherwise the refusal text itself is
    // compared.
    std::string got = !r ? r.error() : (*r == CallRoute::AppCommand ? "app" : "builtin");
    EXPECT_EQ(got, c.expect) << c.cmd << " " << c.window << " " << c.own;
  }
}

TEST(Permissions, OnlyTheEmbeddedOriginIsOwn) {
  EXPECT_TRUE(is_app_origin("morvink://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("morvink://localhost/dj?x=1"));
  EXPECT_TRUE(is_app_origin_header("morvink://localhost"));
  // The local API relays outside pages: never the application's own origin.
  EXPECT_FALSE(is_app_origin("morvink-api://localhost/api/page"));
  EXPECT_FALSE(is_app_origin("http://morvink-api.localhost/"));
  EXPECT_FALSE(is_app_origin("http://evil.localhost/"));
  EXPECT_FALSE(is_app_origin("https://example.com/"));
  // The host begins with the right name but goes on, so this fails unless the whole origin is
  // compared.
  EXPECT_FALSE(is_app_origin("morvink://localhost.evil.com/"));
  EXPECT_FALSE(is_app_origin(""));
#ifndef MORVINK_DEV_BUILD
  // Left out of development builds, where a development origin is accepted as well.
  EXPECT_FALSE(is_app_origin("http://localhost:1420/"));
#endif
}
