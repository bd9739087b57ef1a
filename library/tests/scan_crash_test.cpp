// A scan killed part way, in a child process: what it committed stays, no
// row is half written, and the next scan completes the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "fixtures.hpp"
#include "library/scan.hpp"
#include "library/tags.hpp"
#include "tag_writer.hpp"

extern char** environ;

namespace morvink::library {
namespace {

using namespace testing;

// Must leave the child still scanning when it is killed, at 400 and then at 2000; a smaller number
// risks a scan that ends first.
constexpr int kFiles = 4000;

struct Expected {
  std::string title, artist, album;
};

// Holds the music folder, the tags expected for each path and the steps around a kill. The library
// is open in one process at a time: closed at the end of SetUp, reopened to check the rows, and
// closed again before the next child starts.
class ScanCrash : public ::testing::Test {
 protected:
  LibraryFixture fx;
  fs::path music = fx.dir / "music";
  std::map<std::string, Expected> expected;  // by path

  void SetUp() override {
    fs::path seed = fx.dir / "seed.mp3";
    make_audio(seed);
    // One seed file is copied and tagged 4000 times, which spares an ffmpeg run per file. The
    // files fill 40 folders of 100, and a folder is created at its first file.
    for (int i = 0; i < kFiles; ++i) {
      std::string folder = "Artist " + std::to_string(i / 100);
      fs::path p = music / folder / ("Track " + std::to_string(i) + ".mp3");
      if (i % 100 == 0) fs::create_directories(p.parent_path());
      fs::copy_file(seed, p);
      Expected e{"Title " + std::to_string(i), folder, "Album " + std::to_string(i / 100)};
      write_tag(p, TagKind::Id3v2, {.title = e.title, .artist = e.artist, .album = e.album});
      expected.emplace(p.string(), std::move(e));
    }
    fx.app.library.reset();  // the child has the database to itself
  }

  void reopen() {
    auto lib = open_library(fx.app.paths);
    ASSERT_TRUE(lib.ok()) << lib.error();
    fx.app.library = *lib;
  }

  // Starts the child scan and kills it once its progress reaches `kill_at`;
  // answers the last progress it reported.
  uint64_t scan_and_kill(uint64_t kill_at) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string data = fx.app.paths.data.string(), folder = music.string();
    // posix_spawn takes pointers to writable characters, so the two paths are kept in named
    // strings that outlive the call.
    char* argv[] = {const_cast<char*>(MORVINK_SCAN_CHILD), data.data(), folder.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, MORVINK_SCAN_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    EXPECT_EQ(rc, 0) << MORVINK_SCAN_CHILD;
    if (rc != 0) {
      ::close(out[0]);
      return 0;
    }

    uint64_t done = 0;
    bool killed = false, finished = false;
    std::string pending;
    char buf[4096];
    // The parent closed its own write end above, so a child that dies early shows as end of file
    // here and not as an endless wait.
    while (!killed && !finished) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      // A read may bring several lines or part of one; the unfinished rest stays in `pending`. The
      // 7 below skips the key "done" with its quotes and colon.
      for (size_t nl; !killed && (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        std::string line = pending.substr(0, nl);
        finished = line.find("\"finished\":true") != std::string::npos;
        if (finished) break;
        done = std::stoull(line.substr(line.find("\"done\":") + 7));
        if (done >= kill_at) killed = ::kill(pid, SIGKILL) == 0;
      }
    }
    ::close(out[0]);
    int status = 0;
    // Reaps the child, so it is gone, with its hold on the database, before the caller reopens the
    // library.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(finished) << "the scan finished before it could be killed";
    EXPECT_TRUE(killed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Lines still in the pipe at the kill are not read, so the answer may be lower than what the
    // child reached.
    return done;
  }

  // Checks the database as a fresh process finds it; answers its rows.
  size_t check_database() {
    EXPECT_EQ(fx.query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fx.query("PRAGMA foreign_key_check"), "");
    std::string folder = fx.query("SELECT id FROM folders WHERE path = '" + music.string() + "'");
    size_t rows = 0;
    auto g = fx.lib().conn.lock();
    EXPECT_TRUE(g.ok());
    if (!g) return 0;
    auto st = (*g)->prepare(
        "SELECT id, folder_id, path, title, artist, album, duration_ms, size, modified FROM local_tracks");
    EXPECT_TRUE(st.ok());
    if (!st) return 0;
    // An ASSERT in here ends only the call for this row, which has already been counted.
    st->each_row([&](const Statement& r) {
      ++rows;
      std::string path = *r.text(2);
      SCOPED_TRACE(path);
      auto e = expected.find(path);
      ASSERT_NE(e, expected.end());
      EXPECT_EQ(*r.text(0), local_track_id(path));
      EXPECT_EQ(std::to_string(*r.integer(1)), folder);
      EXPECT_EQ(*r.text(3), e->second.title);
      EXPECT_EQ(*r.text(4), e->second.artist);
      EXPECT_EQ(*r.text(5), e->second.album);
      auto duration = r.optional_integer(6);
      ASSERT_TRUE(duration.ok() && duration->has_value());
      EXPECT_GT(**duration, 0);
      // Size and whole-second time must match the file, as a later scan goes by them to skip it; a
      // wrong pair would have it read again.
      struct stat file {};
      ASSERT_EQ(::stat(path.c_str(), &file), 0);
      EXPECT_EQ(*r.integer(7), file.st_size);
      EXPECT_EQ(*r.integer(8), file.st_mtim.tv_sec);
    });
    return rows;
  }
};

TEST_F(ScanCrash, KilledMidScanKeepsWholeRowsAndTheNextScanCompletes) {
  size_t rows = 0;
  // The second child finds the first one's rows unchanged and goes on.
  for (uint64_t kill_at : {uint64_t{kFiles / 10}, uint64_t{kFiles / 2}}) {
    SCOPED_TRACE(kill_at);
    uint64_t done = scan_and_kill(kill_at);
    reopen();
    size_t now = check_database();
    EXPECT_GT(now, done);  // a file's progress is sent once its row and every one before it is committed
    EXPECT_GE(now, rows);
    // Fewer rows than files shows that the kill came mid-scan and leaves the last scan something
    // to write.
    EXPECT_LT(now, static_cast<size_t>(kFiles));
    rows = now;
    fx.app.library.reset();
  }

  reopen();
  std::string folder = fx.query("SELECT id FROM folders WHERE path = '" + music.string() + "'");
  auto r = scan_folder(fx.app, std::stoll(folder), music.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total, static_cast<uint64_t>(kFiles));
  // Only the files that the killed scans did not commit: with 2100 rows kept, 1900 are written.
  EXPECT_EQ(r->written, kFiles - rows);
  EXPECT_EQ(r->deleted, 0u);
  EXPECT_EQ(check_database(), static_cast<size_t>(kFiles));
}

}  // namespace
}  // namespace morvink::library
