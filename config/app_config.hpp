// The application's configuration, fixed when the executable is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/permissions.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::config {

inline constexpr const char* kProductName = "Morvink";
inline constexpr const char* kPackageName = "morvink-desktop";
inline constexpr const char* kVersion = "0.3.9";
// Names the per-user data and cache folders.
inline constexpr const char* kIdentifier = "app.morvink.desktop";
inline constexpr const char* kDevServerUrl = "http://localhost:1420/";
inline constexpr const char* kFrontendDist = "../dist";
// The schemes the web view reaches as SCHEME://localhost/...
inline constexpr const char* kAppScheme = "morvink";
inline constexpr const char* kApiScheme = "morvink-api";
inline constexpr const char* kAppOrigin = "morvink://localhost";
inline constexpr const char* kDevOrigin = "http://localhost:1420";

struct Rgba {
  uint8_t r, g, b, a;
};

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = kProductName;
  double width = 1440, height = 900;
  double min_width = 1024, min_height = 640;
  std::optional<double> max_width, max_height, x, y;
  bool center = false;
  bool decorations = false;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool transparent = false;
  Rgba background_color{17, 18, 20, 255};
  bool drag_drop_enabled = true;
  std::string additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --enable-gpu-rasterization --enable-zero-copy";
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false, content_protected = false,
       visible_on_all_workspaces = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool browser_extensions_enabled = false;
  bool general_autofill_enabled = true;
  std::string scroll_bar_style = "default";
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static Result<SemVer> parse(const std::string& text);
  std::string str() const;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a two-line minisign public key; never shown or logged
  std::string install_mode = "passive";
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string dev_url;  // parsed and normalised
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  json::Value plugins;  // {"updater": {...}}
  UpdaterSettings updater;
};

struct WindowIcon {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::optional<WindowIcon> default_icon;
  PackageDetails package;
  bool isolated_pattern = false;  // the plain pattern
  PermissionAuthority authority;
};

// The updater settings of this build: compiled-in defaults, which a test
// build lets MORVINK_UPDATER_ENDPOINT and MORVINK_UPDATER_PUBKEY replace.
UpdaterSettings updater_settings();

// Builds the context (run on its own 8 MiB thread at start-up).
Result<AppContext> build_app_context(const AssetTable* files);

// Parses an absolute http(s) URL into its normalised text (scheme and host
// lower-case, an empty path becoming "/"). Fails on anything else.
Result<std::string> parse_url(const std::string& text);

}  // namespace morvink::config
