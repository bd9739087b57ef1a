// The command line: help, version and wrong arguments are answered without
// starting the application.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/args.hpp"
#include "config/app_config.hpp"
#include "platform/core/paths.hpp"
#include "platform/http/endpoints.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::app {
namespace {

// Each row gives the arguments without the program name, the expected exit code and the exact text
// of both streams. An empty code means the command line was not answered, so the caller goes on.
TEST(Args, HelpVersionAndWrongArguments) {
  const std::string version = std::string("Morvink ") + MORVINK_PROJECT_VERSION + "\n";
  const std::string usage = usage_text();
  struct Case {
    std::vector<const char*> args;
    std::optional<int> code;
    std::string out, err;
  } cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      {{"--help", "--version"}, 0, usage, ""},
      {{"--verbose"}, 2, "", "morvink: unknown option --verbose\n\n" + usage},
      {{"song.mp3"}, 2, "", "morvink: unknown option song.mp3\n\n" + usage},
      {{"-"}, 2, "", "morvink: unknown option -\n\n" + usage},
  };
  // In the row with both `--help` and `--version` only the usage is expected, so the first
  // argument decides.
  for (const auto& c : cases) {
    std::ostringstream out, err;
    const auto code = handle_command_line(c.args, out, err);
    // The trace names the failing row; `args[0]` may be read only when the row has an argument.
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// The usage names the folders the application opens in this environment
// and the settings it reads.
TEST(Args, UsageNamesTheRealFoldersAndSettings) {
  testing::TempDir dir;
  const std::string data = (dir.path() / "data").string(), cache = (dir.path() / "cache").string();
  // `usage_text` has to run while both variables are set, since its folders come from the
  // environment at the time of the call.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string usage = usage_text();
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CACHE_HOME");
  const AppPaths paths{dir.path() / "data" / config::kIdentifier, dir.path() / "cache" / config::kIdentifier};
  // The newline closes the match, so a longer path that merely begins with the expected one does
  // not pass.
  EXPECT_NE(usage.find("  data   " + paths.data.string() + "\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  cache  " + paths.cache.string() + "\n"), std::string::npos) << usage;
  // The space after the first name keeps `MORVINK_SELFTEST_INIT` from matching in its place.
  for (const char* name : {"MORVINK_SELFTEST ", "MORVINK_SELFTEST_INIT"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  // Only a test build reads the service and updater settings.
  for (const char* name : {"MORVINK_SERVICE_URL", "MORVINK_DOWNLOAD_URL", "MORVINK_CA_FILE", "MORVINK_RESOLVE",
                           "MORVINK_UPDATER_ENDPOINT", "MORVINK_UPDATER_PUBKEY"})
    EXPECT_EQ(usage.find(name) != std::string::npos, http::endpoint_overrides_allowed()) << name;
}

struct Ran {
  // Stays -1 when `popen` fails or the command does not exit normally, a value no real exit code
  // can equal.
  int code = -1;
  std::string out;
};

// Runs the executable with no display, so that an application that starts
// after all fails instead of opening a window.
Ran run_executable(const std::string& args) {
  // `2>&1` brings the error text into the same pipe, which the wrong-option check below needs.
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " MORVINK_EXECUTABLE " " + args + " 2>&1";
  Ran r;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // `pclose` returns a wait status, not the exit code, so it has to be unpacked before comparing
    // with 0 or 2.
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

TEST(Args, TheExecutableAnswersWithoutStarting) {
  ASSERT_TRUE(std::filesystem::exists(MORVINK_EXECUTABLE)) << MORVINK_EXECUTABLE << " is not built: build `morvink`";
  const Ran help = run_executable("--help");
  EXPECT_EQ(help.code, 0) << help.out;
  EXPECT_TRUE(help.out.starts_with("Usage: morvink")) << help.out;
  const Ran version = run_executable("--version");
  EXPECT_EQ(version.code, 0) << version.out;
  EXPECT_EQ(version.out, std::string("Morvink ") + MORVINK_PROJECT_VERSION + "\n");
  const Ran wrong = run_executable("--nonsense");
  EXPECT_EQ(wrong.code, 2) << wrong.out;
  // Only the start is compared, because the usage text follows the error.
  EXPECT_TRUE(wrong.out.starts_with("morvink: unknown option --nonsense\n")) << wrong.out;
}

}  // namespace
}  // namespace morvink::app
