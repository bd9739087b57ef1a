// Download names and their places in the Downloads folder, on a real
// temporary folder.
#include "platform/shell/downloads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace morvink::shell;
namespace fs = std::filesystem;

// Separators and control bytes are replaced one for one, so "../../.bashrc" keeps its dots but
// loses both slashes and can no longer climb out. Names that are empty or mean a folder become
// "download".
TEST(DownloadNames, StayInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"morvink-dj-ddj-400.json", "morvink-dj-ddj-400.json"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b", "a_b"},
      {"line\nbreak\x7f", "line_break_"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"Ünïcode mix.json", "Ünïcode mix.json"},
  };
  for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_download_name(suggested), safe) << suggested;
}

TEST(DownloadNames, ATakenNameGetsTheNextNumber) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("morvink-downloads-" + std::to_string(::getpid()));
  // Files left by an earlier run with the same process id would shift the expected numbers.
  fs::remove_all(folder);
  fs::create_directories(folder);
  { std::ofstream(folder / "mix.json") << "kept"; }
  const std::string dir = folder.string();
  // Nothing is written between these calls, so "(3)" shows that reserving already takes the name
  // in the folder.
  EXPECT_EQ(reserve_download_path(dir, "mix.json"), dir + "/mix (2).json");
  EXPECT_EQ(reserve_download_path(dir, "mix.json"), dir + "/mix (3).json");
  EXPECT_EQ(reserve_download_path(dir, "notes"), dir + "/notes");
  EXPECT_EQ(reserve_download_path(dir, "notes"), dir + "/notes (2)");
  // A leading dot starts no extension, so the number goes at the end.
  EXPECT_EQ(reserve_download_path(dir, ".hidden"), dir + "/.hidden");
  EXPECT_EQ(reserve_download_path(dir, ".hidden"), dir + "/.hidden (2)");
  // A name taken by a link is taken too; nothing is written through it.
  fs::create_symlink(folder / "elsewhere", folder / "link.txt");
  EXPECT_EQ(reserve_download_path(dir, "link.txt"), dir + "/link (2).txt");
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  std::ifstream kept(folder / "mix.json");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
  // A missing folder gives an empty path.
  EXPECT_EQ(reserve_download_path((folder / "missing").string(), "x"), "");
  fs::remove_all(folder);
}
