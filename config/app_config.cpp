/*
 * Assembles the application's fixed configuration from the constants in the header, and holds the
 * version and URL parsers it relies on. build_app_context passes the development address through
 * parse_url and the version through SemVer::parse, and returns an error if either refuses its
 * text. The updater settings are read once and feed both the typed field and the JSON plugin
 * settings, so the two agree.
 */
#include "config/app_config.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/core/text.hpp"

namespace morvink::config {

namespace {
// Accepts digits only and refuses a leading zero: "0" and "10" pass, "" and "01" do not.
bool is_number(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !(s.size() > 1 && s[0] == '0');
}

// The default public key of the updater: a two-line minisign key in Base64.
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTkyRjNBNDA4NUVFMTFBNQpSV1NsRWU2RlFEb3ZXV3cwVWZjK1k5N0hxU3Ri"
    "OWVBRnA1eUwyQzBkZVJoUEpNYVhUNVNXZytjZAo=";
constexpr const char* kUpdaterEndpoint = "https://dl.morvink.app/downloads/desktop/latest.json";
}  // namespace

Result<SemVer> SemVer::parse(const std::string& text) {
  SemVer v;
  std::string core = text;
  // The build part is cut off before the dash is looked for, because it may hold dashes itself:
  // "1.2.3+a-b" has build "a-b" and no pre-release.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (v.build.empty()) return Err("invalid version `" + text + "`: empty build metadata");
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (v.pre.empty()) return Err("invalid version `" + text + "`: empty pre-release");
  }
  std::string parts[3];
  size_t n = 0, start = 0;
  for (;;) {
    size_t dot = core.find('.', start);
    if (n == 3) return Err("invalid version `" + text + "`: too many parts");
    parts[n++] = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (n != 3) return Err("invalid version `" + text + "`: expected major.minor.patch");
  uint64_t* dst[3] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    // Nineteen digits stay below 2^64, so std::stoull cannot throw out of range. An empty part, as
    // in "1..3", fails is_number.
    if (!is_number(parts[i]) || parts[i].size() > 19) return Err("invalid version `" + text + "`: bad number");
    *dst[i] = std::stoull(parts[i]);
  }
  return v;
}

// Gives back the text that parse accepted: the pre-release must come before the build, since parse
// takes everything after the first '+' as build.
std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<std::string> parse_url(const std::string& text) {
  auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return Err("relative URL without a base");
  std::string scheme = text.substr(0, sep);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return Err("invalid scheme");
    c = ascii_lower(c);
  }
  std::string rest = text.substr(sep + 3);
  // The host ends at the first of these characters, so a port stays with it. With none, slash is
  // npos and the whole rest is the host.
  size_t slash = rest.find_first_of("/?#");
  std::string host = rest.substr(0, slash);
  std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
  if (host.empty()) return Err("empty host");
  for (char& c : host) {
    if (std::isspace(static_cast<unsigned char>(c))) return Err("invalid domain character");
    c = ascii_lower(c);
  }
  if (tail.empty() || tail[0] != '/') tail = "/" + tail;
  return scheme + "://" + host + tail;
}

UpdaterSettings updater_settings() {
  UpdaterSettings u;
  u.endpoints = {kUpdaterEndpoint};
  u.pubkey = kUpdaterPubkey;
  u.install_mode = "passive";
#ifdef MORVINK_TEST_BUILD
  // A variable that is set but empty leaves the default in place; a non-empty one replaces the
  // whole endpoint list.
  if (const char* e = std::getenv("MORVINK_UPDATER_ENDPOINT"); e && *e) u.endpoints = {e};
  if (const char* k = std::getenv("MORVINK_UPDATER_PUBKEY"); k && *k) u.pubkey = k;
#endif
  return u;
}

Result<AppContext> build_app_context(const AssetTable* files) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(WindowSettings{});
  auto dev = parse_url(kDevServerUrl);
  if (!dev) return Err("invalid development server address: " + dev.error());
  c.dev_url = *dev;
  c.frontend_dist = kFrontendDist;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.updater = updater_settings();
  // Built from c.updater, so values replaced in a test build show up here too.
  json::Value endpoints = json::Value::array();
  for (const auto& e : c.updater.endpoints) endpoints.push(e);
  c.plugins = json::Value::object(
      {{"updater",
        json::Value::object({{"endpoints", endpoints},
                             {"pubkey", c.updater.pubkey},
                             {"windows", json::Value::object({{"installMode", c.updater.install_mode}})}})}});
  auto version = SemVer::parse(kVersion);
  if (!version) return Err(version.error());
  ctx.package = PackageDetails{kProductName, *version, "", "", kPackageName};
  // Only the pointer is kept, so the table must outlive the context.
  ctx.assets = files;
  ctx.isolated_pattern = false;
  ctx.authority = PermissionAuthority();
  return ctx;
}

}  // namespace morvink::config
