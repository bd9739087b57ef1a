/*
 * Checks the fixed application configuration value by value, then the version and URL parsers by
 * themselves. The configuration is built once from the embedded assets, and the parsers are given
 * both valid and malformed text.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

using namespace morvink::config;

TEST(Context, BuildsTheFixedConfiguration) {
  auto ctx = build_app_context(&embedded_assets());
  // Stops the test on failure, since everything below dereferences ctx.
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->package.name, "Morvink");
  EXPECT_EQ(ctx->package.version.str(), "0.3.9");
  EXPECT_EQ(ctx->package.package_name, "morvink-desktop");
  EXPECT_TRUE(ctx->package.authors.empty());
  EXPECT_TRUE(ctx->package.description.empty());
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Morvink");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.background_color.r, 17);
  EXPECT_EQ(w.background_color.g, 18);
  EXPECT_EQ(w.background_color.b, 20);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_EQ(ctx->config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(ctx->config.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx->config.updater.install_mode, "passive");
  ASSERT_EQ(ctx->config.updater.endpoints.size(), 1u);
  EXPECT_NE(ctx->config.updater.endpoints[0].find("/downloads/desktop/latest.json"), std::string::npos);
  // The install mode is also held in the generic plugin settings, so this looks it up there in
  // addition to the typed field checked above.
  const auto* upd = ctx->config.plugins.find("updater");
  ASSERT_NE(upd, nullptr);
  EXPECT_EQ(upd->find("windows")->find("installMode")->as_string(), "passive");
}

TEST(Context, SemanticVersions) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // Accepted versions must print back unchanged. The refused ones cover too few and too many
  // numbers, a leading zero, letters, an empty pre-release after the dash and empty text.
  const Case cases[] = {{"0.3.9", "0.3.9"},
                        {"1.2.3-beta.1", "1.2.3-beta.1"},
                        {"1.2.3+b5", "1.2.3+b5"},
                        {"1.2", "error"},
                        {"1.2.3.4", "error"},
                        {"01.2.3", "error"},
                        {"a.b.c", "error"},
                        {"1.2.3-", "error"},
                        {"", "error"}};
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    EXPECT_EQ(v ? v->str() : std::string("error"), c.expect) << c.text;
  }
}

TEST(Context, UrlParsing) {
  // Scheme and host are lowercased and an absent path becomes "/".
  EXPECT_EQ(parse_url("HTTP://LocalHost:1420").value(), "http://localhost:1420/");
  EXPECT_FALSE(parse_url("localhost:1420").ok());
  // A third slash straight after "//" leaves the host empty, which is refused.
  EXPECT_FALSE(parse_url("http:///x").ok());
}
