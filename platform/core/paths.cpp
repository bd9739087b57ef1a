/*
 * Turns environment variables into folder paths without creating or checking the folders. Both
 * public functions go through base(), which prefers an absolute XDG value to a folder under HOME;
 * the download folder then comes from a line of user-dirs.dirs, if one fits.
 */
#include "platform/core/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace morvink {

namespace {
Result<std::filesystem::path> base(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // An empty or relative value counts as unset: XDG_DATA_HOME=data gives $HOME/.local/share.
  if (v && *v && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Err(std::string("could not resolve ") + var + ": HOME is not set");
  return std::filesystem::path(home) / fallback;
}
}  // namespace

Result<AppPaths> AppPaths::from_environment(std::string_view identifier) {
  auto d = base("XDG_DATA_HOME", ".local/share");
  if (!d) return Err(d.error());
  auto c = base("XDG_CACHE_HOME", ".cache");
  if (!c) return Err(c.error());
  AppPaths p;
  p.data = *d / std::string(identifier);
  p.cache = *c / std::string(identifier);
  return p;
}

Result<std::filesystem::path> user_download_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Err("could not resolve the download folder: HOME is not set");
  std::filesystem::path h(home);
  // user-dirs.dirs holds lines like XDG_DOWNLOAD_DIR="$HOME/Downloads".
  auto cfg = base("XDG_CONFIG_HOME", ".config");
  if (cfg) {
    std::ifstream in(*cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOWNLOAD_DIR=\"";
      if (line.rfind(key, 0) != 0) continue;
      std::string v = line.substr(key.size());
      if (!v.empty() && v.back() == '"') v.pop_back();
      // "$HOME" is 5 characters, so with HOME=/home/u the value $HOME/Downloads becomes
      // /home/u/Downloads. A value that is still not absolute is passed over and later lines are
      // tried.
      if (v.rfind("$HOME", 0) == 0) v = h.string() + v.substr(5);
      if (!v.empty() && v[0] == '/') return std::filesystem::path(v);
    }
  }
  return h / "Downloads";
}

}  // namespace morvink
