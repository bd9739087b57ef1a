/*
 * Answers the command line and builds the help text. The handler looks at the first argument and
 * either lets the application start or prints something and returns an exit code. The help text is
 * put together at each call, because the folders and the list of variables depend on the
 * environment and the build.
 */
#include "app/args.hpp"

#include <string_view>

#include "config/app_config.hpp"
#include "platform/core/paths.hpp"
#include "platform/http/endpoints.hpp"

namespace morvink::app {

namespace {

// A folder as this environment resolves it, or why it cannot be.
std::string folder(const Result<AppPaths>& paths, std::filesystem::path AppPaths::*which) {
  // A failed lookup is shown in parentheses in the folder's place, so the help still prints when
  // the environment is incomplete.
  if (!paths) return "(" + paths.error() + ")";
  return ((*paths).*which).string();
}

}  // namespace

std::string usage_text() {
  // Resolved once and used for both folders, so a failure shows the same reason at each.
  const auto paths = AppPaths::from_environment(config::kIdentifier);
  std::string text =
      "Usage: morvink [--help | --version]\n"
      "\n"
      "Morvink is a desktop DJ and music player: it plays and mixes songs from the\n"
      "Morvink service and from folders on this computer, on two decks with effects,\n"
      "stems and MIDI controllers.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help and exit\n"
      "      --version  print the version and exit\n"
      "\n"
      "Folders:\n"
      "  data   " +
      folder(paths, &AppPaths::data) +
      "\n"
      "         library.sqlite, downloads, stems, models and logs; from\n"
      "         $XDG_DATA_HOME, else ~/.local/share\n"
      "  cache  " +
      folder(paths, &AppPaths::cache) +
      "\n"
      "         copies of the songs on the decks; from $XDG_CACHE_HOME, else ~/.cache\n"
      "  Exported downloads go to XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs\n"
      "  (XDG_CONFIG_HOME else ~/.config), else ~/Downloads.\n"
      "\n"
      "Environment:\n"
      "  MORVINK_SELFTEST          set (to anything): self-test mode, no automatic\n"
      "                            update check, the page's log on standard output\n"
      "  MORVINK_SELFTEST_INIT     in self-test mode, a script file the page runs first\n";
  // These variables are listed only where the endpoint overrides are allowed, so the help does not
  // offer settings that the program would not accept.
  if (http::endpoint_overrides_allowed()) {
    text +=
        "  and, in this test build:\n"
        "  " +
        std::string(http::kServiceUrlVariable) +
        "       the music service's address, http(s)://HOST[:PORT]\n"
        "  " +
        std::string(http::kDownloadUrlVariable) +
        "      the download service's address (models, updates)\n"
        "  " +
        std::string(http::kCaFileVariable) +
        "           a PEM file of extra trusted certificate authorities\n"
        "  " +
        std::string(http::kResolveVariable) +
        "           host pins HOST:PORT:ADDRESS, separated by \",\"\n"
        "  MORVINK_UPDATER_ENDPOINT  the update manifest's address\n"
        "  MORVINK_UPDATER_PUBKEY    the key that update packages are signed with\n";
  }
  return text;
}

std::optional<int> handle_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  // Must come before args[0] is read, which an empty span does not have.
  if (args.empty()) return std::nullopt;
  // The view makes the comparisons below go by text; comparing the raw pointers with literals
  // would compare addresses.
  const std::string_view a(args[0]);
  if (a == "--help" || a == "-h") {
    out << usage_text();
    return 0;
  }
  if (a == "--version") {
    out << config::kProductName << " " << config::kVersion << "\n";
    return 0;
  }
  // An empty argument ends up here too. The usage goes to `err`, so a script reading standard
  // output gets nothing from a mistyped option.
  err << "morvink: unknown option " << a << "\n\n" << usage_text();
  return 2;
}

}  // namespace morvink::app
