// storage_usage and storage_clear on real folders and a real SQLite file.
#include <gtest/gtest.h>

#include <map>

#include "app/storage/library_storage.hpp"
#include "app/storage/storage.hpp"
#include "library/records.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Records the announcements that clearing sends.
struct Announcements : EventSink {
  // Only the event names are kept, in order of arrival; the payloads are dropped.
  std::vector<std::string> events;
  void emit(std::string_view event, const json::Value&) override { events.emplace_back(event); }
};

// The member order matters: open() needs paths, library refers to the opened database and to
// announced, and env points at library. Each must be declared after what it uses. The downloads
// callback starts out empty.
struct Storage : ::testing::Test {
  TempDir tmp;
  AppPaths paths{tmp.path() / "data", tmp.path() / "cache"};
  std::shared_ptr<library::Library> db = open();
  Announcements announced;
  LibraryStorage library{*db, announced};
  StorageEnv env{paths, &library, {}};

  std::shared_ptr<library::Library> open() {
    auto l = library::open_library(paths);
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error());
    return *l;
  }
  // The assertions here end only this helper, not the test that called it; the test goes on with
  // the failure recorded.
  void exec(const std::string& sql) {
    auto conn = db->conn.lock();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->execute_batch(sql.c_str()).ok()) << sql;
  }
  // The table name is pasted into the SQL text, so it must be a fixed name from the test.
  int64_t count(const char* table) {
    auto conn = db->conn.lock();
    auto st = (*conn)->prepare(std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_TRUE(st.ok() && st->step().ok());
    return *st->integer(0);
  }
  // Lies beside the data and cache folders, so only links lead to it, but inside tmp, so it is
  // removed with the rest.
  fs::path outside = tmp.path() / "outside";

  // A populated installation; answers the expected sizes by kind.
  std::map<std::string, StorageUsage> seed() {
    auto dl = paths.downloads();
    for (const char* name : {"a.mp3", "b.m4a", "c.flac", "d.wav", "e.ogg"}) write_file(dl / name, 100);
    write_file(dl / "f.mp3.part", 50);  // partial: bytes only
    write_file(dl / "G.MP3", 10);       // upper case: bytes only
    write_file(dl / "cover-a.jpg", 20);
    write_file(dl / "queue.json", 5);  // the queue's own record: not a download
    write_file(dl / "queue.json.bad", 3);
    write_file(dl / "sub" / "x.mp3", 7);  // not directly inside
    // An empty folder with a song's extension adds neither bytes nor an item.
    fs::create_directories(dl / "odd.flac");

    auto song = paths.stems() / "0123.htdemucs";
    for (const char* stem : {"vocals.wav", "drums.wav", "bass.wav", "other.wav"}) write_file(song / stem, 1000);
    write_file(paths.song_copies() / "0123.audio", 300);

    exec("INSERT INTO analysis VALUES ('local:a', '{\"bpm\":120}', 1, 0), ('local:b', '{}', 1, 0)");
    exec("INSERT INTO stems VALUES ('local:a', '" + song.string() + "', 0)");

    // Unlike for downloads, partial and empty files count as model items: three files, 4000 + 400
    // + 0 bytes.
    write_file(paths.models() / "htdemucs-v2-fp16.onnx", 4000);
    write_file(paths.models() / "skey-v1.onnx.part", 400);
    write_file(paths.models() / "intel-gpu-trial", 0);

    // Something the application does not own, reached through links.
    write_file(outside / "keep.bin", 9);
    // Downloads are five songs of 100 bytes plus the partial, upper-case, cover and subfolder
    // files, 587 in all, without the two queue files. Stems are 4 × 1000 for the separated parts
    // plus 300 for the song copy, with one .htdemucs item. Analysis is the length of the two
    // record texts, 11 + 2.
    return {{"downloads", {"downloads", 500 + 50 + 10 + 20 + 7, 5}},
            {"stems", {"stems", 4300, 1}},
            {"analysis", {"analysis", 13, 2}},
            {"models", {"models", 4400, 3}}};
  }

  std::vector<StorageUsage> usage() {
    auto r = storage_usage(env);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::vector<StorageUsage>{};
  }
};

TEST_F(Storage, FreshInstallHasFourEmptyKinds) {
  EXPECT_EQ(to_json(usage()).dump(),
            R"([{"kind":"downloads","bytes":0,"items":0},{"kind":"stems","bytes":0,"items":0},)"
            R"({"kind":"analysis","bytes":0,"items":0},{"kind":"models","bytes":0,"items":0}])");
  // Folders that cannot be resolved count as empty too.
  env.paths.reset();
  EXPECT_EQ(usage().size(), 4u);
}

TEST_F(Storage, SeededFoldersCountBytesAndItems) {
  auto expected = seed();
  auto got = usage();
  ASSERT_EQ(got.size(), 4u);
  const char* order[] = {"downloads", "stems", "analysis", "models"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].kind, order[i]);
    EXPECT_EQ(got[i].bytes, expected[order[i]].bytes) << order[i];
    EXPECT_EQ(got[i].items, expected[order[i]].items) << order[i];
  }
}

TEST_F(Storage, LinkedFoldersCountOnceAndCyclesEnd) {
  auto expected = seed();
  auto song = paths.stems() / "0123.htdemucs";
  fs::create_directory_symlink(paths.stems(), song / "up");                        // a cycle
  fs::create_directory_symlink(song, paths.song_copies() / "again");               // the same folder twice
  fs::create_directory_symlink(outside, paths.stems() / "elsewhere");              // followed: counted
  fs::create_symlink(outside / "keep.bin", paths.stems() / "file-link");           // a link to a file: nothing
  fs::create_directory_symlink(paths.models() / "self", paths.models() / "self");  // dangling
  auto got = usage();
  ASSERT_EQ(got.size(), 4u);
  // Of all these links only the one to the outside folder adds anything, the 9 bytes of keep.bin,
  // giving 4309. The cycle and the second way to the song folder lead to files already counted.
  EXPECT_EQ(got[1].bytes, expected["stems"].bytes + 9);
  // None of the links ends in .htdemucs, so the item count stays at one.
  EXPECT_EQ(got[1].items, 1u);
  EXPECT_EQ(got[3].bytes, expected["models"].bytes);
  EXPECT_EQ(got[3].items, expected["models"].items);
}

TEST_F(Storage, ClearRemovesItsKindAndNothingElse) {
  struct Case {
    const char* kind;
    const char* emptied;  // the kind whose usage drops to zero
    int announced;        // library-known announcements
  } cases[] = {{"stems", "stems", 1}, {"models", "models", 0}, {"analysis", "analysis", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::error_code ec;
    // Each case starts from empty folders, empty tables and no recorded events, so that seed's
    // figures hold again and nothing left by the previous kind can pass for a result of this one.
    // The song copies go with the cache folder.
    for (const auto& dir : {paths.downloads(), paths.stems(), paths.models(), paths.cache, outside})
      fs::remove_all(dir, ec);
    exec("DELETE FROM analysis; DELETE FROM stems;");
    announced.events.clear();
    auto expected = seed();
    // Links into what the application does not own.
    fs::create_directory_symlink(outside, paths.stems() / "linked.htdemucs");
    fs::create_directory_symlink(outside, paths.models() / "linked");
    // This link sits inside a song folder, so it tests the recursive removal, where following it
    // would delete keep.bin.
    fs::create_directory_symlink(outside, paths.stems() / "0123.htdemucs" / "inner");

    ASSERT_TRUE(storage_clear(env, c.kind).ok());
    auto got = usage();
    ASSERT_EQ(got.size(), 4u);
    for (const auto& u : got) {
      // The stems and models folders hold links added after seed gave its figures, so when they
      // are not the cleared kind their sizes are not compared. Downloads and analysis have no
      // links and must match exactly.
      if (u.kind == c.emptied) {
        EXPECT_EQ(u.bytes, 0u) << u.kind;
        EXPECT_EQ(u.items, 0u) << u.kind;
      } else if (u.kind == "downloads" || u.kind == "analysis") {
        EXPECT_EQ(u.bytes, expected[u.kind].bytes) << u.kind;
      }
    }
    EXPECT_TRUE(fs::exists(outside / "keep.bin")) << "a link's target was removed";
    // The expected list is that many copies of the name: one for stems and for analysis, which
    // change library rows, and an empty list for models, which touches files only.
    EXPECT_EQ(announced.events, std::vector<std::string>(c.announced, "library-known"));
    // seed inserts one stems row and two analysis rows; only the cleared kind's table may be
    // emptied.
    EXPECT_EQ(count("stems"), std::string(c.kind) == "stems" ? 0 : 1);
    EXPECT_EQ(count("analysis"), std::string(c.kind) == "analysis" ? 0 : 2);
    if (std::string(c.kind) == "stems") {
      EXPECT_TRUE(fs::exists(paths.stems())) << "the folders themselves stay";
      EXPECT_TRUE(fs::is_empty(paths.stems()));
      EXPECT_TRUE(fs::is_empty(paths.song_copies()));
      EXPECT_TRUE(fs::exists(paths.models() / "htdemucs-v2-fp16.onnx"));
    }
    if (std::string(c.kind) == "models") {
      // Clearing models removes the folder itself, whereas clearing stems only empties its two
      // folders.
      EXPECT_FALSE(fs::exists(paths.models()));
      EXPECT_TRUE(fs::exists(paths.stems() / "0123.htdemucs" / "vocals.wav"));
    }
  }
  // Clearing what is not there succeeds.
  std::error_code ec;
  fs::remove_all(paths.models(), ec);
  fs::remove_all(paths.stems(), ec);
  EXPECT_TRUE(storage_clear(env, "models").ok());
  EXPECT_TRUE(storage_clear(env, "stems").ok());
}

TEST_F(Storage, DownloadsGoThroughTheQueue) {
  seed();
  auto r = storage_clear(env, "downloads");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kDownloadsUnavailable);
  EXPECT_TRUE(fs::exists(paths.downloads() / "a.mp3")) << "nothing is deleted behind the queue's back";

  int calls = 0;
  // Whatever the callback answers must come back unchanged, first an error and then success.
  env.clear_downloads = [&]() -> Status {
    ++calls;
    return Err("poisoned lock: another task failed inside");
  };
  r = storage_clear(env, "downloads");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  env.clear_downloads = [&]() -> Status {
    ++calls;
    return {};
  };
  EXPECT_TRUE(storage_clear(env, "downloads").ok());
  // Both calls with a callback set reached it; the first attempt had none to call.
  EXPECT_EQ(calls, 2);
}

TEST_F(Storage, UnknownKindsDeleteNothing) {
  auto expected = seed();
  // The kind is matched exactly: another letter case or a trailing space makes it unknown.
  for (const char* kind : {"Stems", "library", "", "models ", "all"}) {
    auto r = storage_clear(env, kind);
    ASSERT_FALSE(r.ok()) << kind;
    EXPECT_EQ(r.error(), "unknown kind");
  }
  auto got = usage();
  for (const auto& u : got) EXPECT_EQ(u.bytes, expected[u.kind].bytes) << u.kind;
  EXPECT_TRUE(announced.events.empty());
}

// Poisoning the database connection makes the analysis figures fail, and that error replaces the
// whole reply, including the folder sizes.
TEST_F(Storage, LibraryFailuresReject) {
  db->conn.set_poisoned(true);
  auto r = storage_usage(env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace morvink::storage
