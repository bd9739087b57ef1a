// Unpacking and installing update packages on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/updater/package.hpp"
#include "platform/updater/testing/signing.hpp"

namespace morvink::updater {
namespace {

using namespace testing;

// Feeds tar.gz archives held in memory to unpack_tar_gz and install_package and checks the folders
// they leave on disk. Ordinary packages come from the tar program; entries it would not write are
// built with TarBuilder. The Unpack tests look at the files or the exact error text, while the
// Install tests start from an old version in a temporary folder and check that it is replaced as a
// whole or left alone. `bytes` copies nothing, so an archive made inside a call lasts just until
// that statement ends.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Lists files and folders at every depth, relative to `dir`: data/new.txt gives both "data" and
// "data/new.txt". Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Unpack, ArchivesMadeByTar) {
  // 6 + 120 + 9 = 135 characters, more than the 100-byte name field of a tar header, so the gnu
  // and posix runs must carry it by their long-name extensions.
  const std::string long_name = "share/" + std::string(120, 'n') + "/icon.png";
  for (const char* format : {"gnu", "posix", "ustar"}) {
    SCOPED_TRACE(format);
    TempDir tmp;
    // The sizes cover block padding: 70000 bytes fill 136 blocks of 512 and 368 bytes of another,
    // and the empty README has no data block at all.
    std::vector<std::pair<std::string, std::string>> files = {
        {"morvink", "#!/bin/sh\necho new\n"}, {"lib/libx.so", std::string(70000, 'L')}, {"README", ""}};
    if (std::string(format) != "ustar") files.push_back({long_name, "icon"});
    std::string archive = tar_gz_of(tmp.path(), files, "morvink", format);
    fs::path dest = tmp.path() / "out";
    fs::create_directory(dest);
    auto s = unpack_tar_gz(bytes(archive), dest);
    ASSERT_TRUE(s.ok()) << s.error();
    for (const auto& [name, text] : files) EXPECT_EQ(read_file(dest / name), text) << name;
    EXPECT_TRUE((fs::status(dest / "morvink").permissions() & fs::perms::owner_exec) != fs::perms::none);
  }
}

TEST(Unpack, UnsafeOrBrokenArchivesAreRefused) {
  auto ok_file = [](TarBuilder& t) -> TarBuilder& { return t.file("morvink", "x", 0755); };
  // An uncompressed archive of 2048 bytes: a header block, a content block and 1024 zero bytes.
  // Cutting it at 700 keeps the header and 188 bytes of the content block.
  std::string good = TarBuilder().file("morvink", "x").finish();
  struct Case {
    const char* what;
    std::string archive;  // tar.gz
    const char* error;
  } cases[] = {
      {"absolute", TarBuilder().file("/tmp/evil", "x").tar_gz(), "an entry name is absolute"},
      {"dot-dot", TarBuilder().file("a/../../evil", "x").tar_gz(), "an entry name leaves the folder"},
      {"symlink",
       [&] {
         TarBuilder t;
         return ok_file(t).entry("lib", '2', "", 0777, "/etc").tar_gz();
       }(),
       "it holds a link (lib)"},
      {"hard link", TarBuilder().entry("h", '1', "", 0644, "/etc/passwd").tar_gz(), "it holds a link (h)"},
      {"fifo", TarBuilder().entry("f", '6').tar_gz(), "it holds a special file (f)"},
      {"device", TarBuilder().entry("d", '3').tar_gz(), "it holds a special file (d)"},
      {"twice", TarBuilder().file("morvink", "a").file("./morvink", "b").tar_gz(), "it lists morvink twice"},
      {"checksum",
       [&] {
         std::string t = good;
         // The header checksum is not recomputed, but compression happens afterwards, so gzip's
         // own check passes and just the tar header is wrong.
         t[0] = 'M';
         return gzip(t);
       }(),
       "the archive is damaged"},
      {"truncated tar", gzip(good.substr(0, 700)), "the archive is truncated"},
      {"truncated gzip",
       [&] {
         std::string g = gzip(good);
         return g.substr(0, g.size() / 2);
       }(),
       "the archive is truncated"},
      {"not gzip", good, "the archive is not a valid gzip file"},
      {"too big", TarBuilder().file("big", std::string(5000, 'b')).tar_gz(), "the archive unpacks to too many bytes"},
  };
  UnpackLimits limits;
  // Below the 5000 bytes of the "too big" case; the other cases hold at most one byte per file and
  // stay under it.
  limits.max_bytes = 4096;
  for (const auto& c : cases) {
    TempDir tmp;
    auto s = unpack_tar_gz(bytes(c.archive), tmp.path(), limits);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), std::string("the update package cannot be used: ") + c.error) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST(Unpack, SetIdBitsAreDropped) {
  TempDir tmp;
  auto s = unpack_tar_gz(bytes(TarBuilder().file("morvink", "x", 06755).tar_gz()), tmp.path());
  ASSERT_TRUE(s.ok()) << s.error();
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "morvink").c_str(), &st), 0);
  // 06755 is set-user-id (04000) plus set-group-id (02000) plus 0755; the mask 07777 keeps those
  // bits visible, so a leftover one would fail here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// `tmp` must be declared before `target`, whose initializer uses its path. The mode 0750 set on
// the old folder lets a test tell a kept mode from a newly created one.
struct Install : ::testing::Test {
  TempDir tmp;
  InstallTarget target{tmp.path() / "opt" / "morvink", "morvink"};
  void SetUp() override {
    write_file(target.dir / "morvink", "old");
    write_file(target.dir / "old-only.txt", "old");
    fs::permissions(target.dir, fs::perms(0750));
  }
  // The tar work files go directly under `tmp`, outside `opt`, so they do not upset the entry
  // counts taken there.
  std::string package() { return tar_gz_of(tmp.path(), {{"morvink", "#!/bin/sh\n"}, {"data/new.txt", "new"}}); }
};

TEST_F(Install, ReplacesTheWholeFolder) {
  auto s = install_package(bytes(package()), target);
  ASSERT_TRUE(s.ok()) << s.error();
  // The exact list also shows that old-only.txt is gone: the new content replaces the folder and
  // is not merged into it.
  EXPECT_EQ(listing(target.dir), (std::vector<std::string>{"data", "data/new.txt", "morvink"}));
  EXPECT_EQ(read_file(target.dir / "morvink"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(target.dir).permissions(), fs::perms(0750)) << "the folder keeps its mode";
  // The listing of `opt` is recursive: the application's folder, data, data/new.txt and the
  // executable make four.
  EXPECT_EQ(listing(target.dir.parent_path()).size(), 4u) << "no staging folder is left behind";
}

TEST_F(Install, RefusedPackagesLeaveTheOldVersion) {
  struct Case {
    const char* what;
    std::string package;
  } cases[] = {
      {"no executable", TarBuilder().file("other", "x").tar_gz()},
      {"executable is a folder", TarBuilder().entry("morvink/", '5', "", 0755).tar_gz()},
      {"unsafe", TarBuilder().file("morvink", "x").file("../escape", "x").tar_gz()},
      {"garbage", "not a package"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(install_package(bytes(c.package), target).ok()) << c.what;
    EXPECT_EQ(listing(target.dir), (std::vector<std::string>{"morvink", "old-only.txt"})) << c.what;
    // Three entries are the application's folder and its two old files; a leftover staging folder
    // would add to them.
    EXPECT_EQ(listing(target.dir.parent_path()).size(), 3u) << c.what << ": staging left behind";
  }
  // Unpacking takes place in a folder beside the installed one, so "../escape" would have landed
  // here.
  EXPECT_FALSE(fs::exists(tmp.path() / "opt" / "escape"));
}

TEST_F(Install, FirstInstallAndRelaunch) {
  // `opt` itself remains, so this is an install with a parent folder but no old version to swap
  // with.
  fs::remove_all(target.dir);
  const fs::path marker = tmp.path() / "started";
  std::string script = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n";
  auto s = install_package(bytes(tar_gz_of(tmp.path(), {{"morvink", script}})), target);
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(relaunch(target, {"--after-update", "x y"}).ok());
  // The relaunched program runs in a session of its own, so the test polls for its output, for
  // about two seconds at most (200 times 10 ms).
  for (int i = 0; i < 200 && read_file(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(marker), "--after-update x y\n");

  InstallTarget missing{tmp.path() / "nowhere" / "app", "morvink"};
  EXPECT_FALSE(install_package(bytes(package()), missing).ok());
  EXPECT_FALSE(relaunch(missing, {}).ok());
}

}  // namespace
}  // namespace morvink::updater
