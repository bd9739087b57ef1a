/*
 * Runs folder scans over real files in a temporary folder and checks the rows they store, the
 * progress events they send and the counts they answer. SetUp makes the folder and its row; a test
 * then arranges files, calls scan() and compares the paths from rows(), the ScanStats or the
 * recorded payloads with what it expects. Many tests scan the same folder twice, as a file whose
 * stored size and time still match is not read again. Events add up in the sink, so a test that
 * compares all payloads of a later scan clears it first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "fixtures.hpp"
#include "library/commands.hpp"
#include "library/records.hpp"
#include "library/scan.hpp"
#include "library/tags.hpp"
#include "platform/testing/stderr_capture.hpp"
#include "tag_writer.hpp"

namespace morvink::library {
namespace {

using namespace testing;

class Scan : public ::testing::Test {
 protected:
  LibraryFixture fx;
  fs::path root = fx.dir / "music";
  int64_t folder = 0;

  void SetUp() override {
    fs::create_directories(root);
    // The scan needs a folder row, as track rows refer to it by a foreign key; its id is the one
    // in the payloads.
    fx.exec("INSERT INTO folders (path, name, added_at) VALUES ('" + root.string() + "', 'music', 0)");
    folder = std::stoll(fx.query("SELECT id FROM folders"));
  }
  ScanStats scan() {
    auto r = scan_folder(fx.app, folder, root.string());
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? *r : ScanStats{};
  }
  std::string progress(uint64_t done, uint64_t total, bool finished) {
    return "{\"folder_id\":" + std::to_string(folder) + ",\"done\":" + std::to_string(done) +
           ",\"total\":" + std::to_string(total) + ",\"finished\":" + (finished ? "true" : "false") + "}";
  }
  // Paths relative to the root, joined by "|". SQL counts characters from 1, so the 2 steps over
  // the slash as well: under "/tmp/m", of length 6, the text starts at character 8.
  std::string rows() {
    return fx.query("SELECT substr(path, " + std::to_string(root.string().size() + 2) +
                    ") FROM local_tracks ORDER BY path");
  }
  // Counts the rows changed on this connection since it was opened, so it moves even when a write
  // stores the same values again.
  int total_changes() {
    auto g = fx.lib().conn.lock();
    return sqlite3_total_changes((*g)->handle());
  }
};

TEST_F(Scan, ProgressEveryTwentyFiveFilesThenFinished) {
  // A message goes out at file 0 and at every 25th after it: 26 files give 0 and 25, 51 give 0, 25
  // and 50. An empty folder sends only the finished one.
  struct Case {
    int files;
    std::vector<uint64_t> progress_done;
  } cases[] = {{0, {}}, {1, {0}}, {26, {0, 25}}, {51, {0, 25, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    fs::remove_all(root);
    fs::create_directories(root);
    for (int i = 0; i < c.files; ++i) make_audio(root / ("t" + std::to_string(100 + i) + ".wav"));
    fx.sink->clear();
    scan();
    std::vector<std::string> expected;
    for (auto d : c.progress_done) expected.push_back(progress(d, c.files, false));
    expected.push_back(progress(c.files, c.files, true));
    EXPECT_EQ(fx.sink->payloads("library-scan"), expected);
    EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), std::to_string(c.files));
  }
}

// Progress reaches the page before the files it announces are read: a
// folder read within one batch still shows its scan while it is read.
TEST_F(Scan, ProgressBeforeTheFirstFileIsRead) {
  // Pairs a payload with the number of rows stored at the moment it is sent, which shows whether
  // telling comes before writing.
  struct RowsAtEvents final : EventSink {
    LibraryFixture* fx = nullptr;
    std::vector<std::string> seen;
    void emit(std::string_view event, const json::Value& payload) override {
      if (event == "library-scan")
        seen.push_back(payload.dump() + " " + fx->query("SELECT COUNT(*) FROM local_tracks"));
    }
  };
  auto sink = std::make_shared<RowsAtEvents>();
  sink->fx = &fx;
  fx.app.events = sink;
  for (int i = 0; i < 30; ++i) make_audio(root / ("s" + std::to_string(i) + ".wav"));
  scan();
  ASSERT_EQ(sink->seen.size(), 3u);
  EXPECT_EQ(sink->seen[0], progress(0, 30, false) + " 0");
  EXPECT_EQ(sink->seen[2], progress(30, 30, true) + " 30");
}

TEST_F(Scan, KeepsAudioExtensionsSkipsHiddenNamesAndSortsByComponent) {
  // Left out are other extensions, names without one, and hidden files and folders; the letter
  // case of an extension does not matter. A folder named like a song is walked, not listed.
  for (const char* f : {"Song.MP3", "a.Flac", "song.mp4", "song", ".mp3", ".cache/x.mp3", "set.flac/inner.wav",
                        "A/x.mp3", "A B/y.mp3", "A.mp3", "A/sub/z.ogg", "B.opus", "notes.txt"})
    write_file(root / f, "x");
  auto files = walk_audio_files(root.string());
  ASSERT_TRUE(files.ok());
  std::vector<std::string> rel;
  for (const auto& f : *files) rel.push_back(f.substr(root.string().size() + 1));
  // Comparing whole path strings would put "A B/y.mp3" and "A.mp3" before "A/x.mp3", because blank
  // and dot sort before the slash. Compared by component, "A" comes before both. Capitals sort
  // before small letters.
  EXPECT_EQ(rel, (std::vector<std::string>{"A/sub/z.ogg", "A/x.mp3", "A B/y.mp3", "A.mp3", "B.opus", "Song.MP3",
                                           "a.Flac", "set.flac/inner.wav"}));
}

TEST_F(Scan, UnchangedRescanReadsNoTagsAndWritesNothing) {
  for (int i = 0; i < 30; ++i) make_audio(root / ("s" + std::to_string(i) + ".mp3"));
  ScanStats first = scan();
  EXPECT_EQ(first.tags_read, 30u);
  EXPECT_EQ(first.written, 30u);
  std::string before = fx.query("SELECT id || path || title || size || modified FROM local_tracks ORDER BY path");
  // Taken after the first scan; the equality below catches a write that changes no value, which
  // comparing the rows would miss.
  int changes = total_changes();
  fx.sink->clear();

  ScanStats again = scan();
  EXPECT_EQ(again.tags_read, 0u);
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(again.deleted, 0u);
  EXPECT_EQ(total_changes(), changes);
  EXPECT_EQ(fx.query("SELECT id || path || title || size || modified FROM local_tracks ORDER BY path"), before);
  EXPECT_EQ(fx.sink->payloads("library-scan"),
            (std::vector<std::string>{progress(0, 30, false), progress(25, 30, false), progress(30, 30, true)}));
}

TEST_F(Scan, ChangedRenamedAndRemovedFiles) {
  make_audio(root / "keep.mp3");
  make_audio(root / "retag.mp3");
  make_audio(root / "old name.mp3");
  make_audio(root / "sub/gone.mp3");
  scan();
  std::string keep_id = fx.query("SELECT id FROM local_tracks WHERE path LIKE '%keep.mp3'");

  // Same size, other modification time: read again.
  write_tag(root / "retag.mp3", TagKind::Id3v1, {.title = "Retagged"});
  auto size = fs::file_size(root / "retag.mp3");
  set_mtime(root / "retag.mp3", 1000000000);
  ASSERT_EQ(fs::file_size(root / "retag.mp3"), size);
  fs::rename(root / "old name.mp3", root / "new name.mp3");
  fs::remove_all(root / "sub");

  // The retagged file and the new name are read; the old name and sub/gone.mp3 lose their rows. A
  // rename is thus a deletion and a new row, with an id made from the new path.
  ScanStats s = scan();
  EXPECT_EQ(s.tags_read, 2u);
  EXPECT_EQ(s.deleted, 2u);
  EXPECT_EQ(rows(), "keep.mp3|new name.mp3|retag.mp3");
  EXPECT_EQ(fx.query("SELECT title || ',' || modified FROM local_tracks WHERE path LIKE '%retag.mp3'"),
            "Retagged,1000000000");
  EXPECT_EQ(fx.query("SELECT id FROM local_tracks WHERE path LIKE '%new name.mp3'"),
            local_track_id((root / "new name.mp3").string()));
  EXPECT_EQ(fx.query("SELECT id FROM local_tracks WHERE path LIKE '%keep.mp3'"), keep_id);
}

TEST_F(Scan, VanishedSubfolderAndBrokenLink) {
  make_audio(root / "ok.mp3");
  make_audio(root / "locked/inside.mp3");
  scan();
  ASSERT_EQ(rows(), "locked/inside.mp3|ok.mp3");
  // A subfolder that can no longer be listed loses its rows; a broken link to an
  // audio name is stored with size and time 0.
  fs::remove_all(root / "locked");
  fs::create_symlink(fx.dir / "nowhere.mp3", root / "dangling.mp3");
  // What is missing below the root counts as removed, whereas a root that cannot itself be listed
  // keeps its rows.
  scan();
  EXPECT_EQ(rows(), "dangling.mp3|ok.mp3");
  EXPECT_EQ(
      fx.query("SELECT title || ',' || size || ',' || modified FROM local_tracks WHERE path LIKE '%dangling.mp3'"),
      "dangling,0,0");
}

// A named pipe or a device under a song's name is no song: its read would
// never end, and neither would the scan.
TEST_F(Scan, PipesAndDevicesUnderSongNamesAreNoSongs) {
  make_audio(root / "good.mp3");
  make_endless_files(root);
  returns_within("the scan of a folder holding a named pipe and device links", [&] { scan(); });
  // A total of 1 shows that the endless files are dropped while walking, before the songs are
  // counted.
  EXPECT_EQ(fx.sink->payloads("library-scan"), (std::vector<std::string>{progress(0, 1, false), progress(1, 1, true)}));
  EXPECT_EQ(rows(), "good.mp3");
}

TEST_F(Scan, RootThatCannotBeListedKeepsItsTracks) {
  make_audio(root / "a.mp3");
  make_audio(root / "b/c.mp3");
  scan();
  fs::rename(root, fx.dir / "unplugged");
  fx.sink->clear();

  ::testing::internal::CaptureStderr();
  // Called directly, so the scan has ended and its message is written when the capture is read.
  // The failure is told twice, on standard error and in a finished event with an error.
  scan_thread_main(fx.app, folder, root.string());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[library] scan " + root.string() + ": cannot list the folder: No such file or directory\n");
  EXPECT_EQ(fx.sink->payloads("library-scan"),
            (std::vector<std::string>{"{\"folder_id\":" + std::to_string(folder) +
                                      ",\"done\":0,\"total\":0,\"finished\":true,\"error\":\"cannot list the "
                                      "folder: No such file or directory\"}"}));
  // The scan stops before deleting, so an unplugged drive does not empty the library; the list
  // below marks the folder as missing and still counts its two tracks.
  EXPECT_EQ(rows(), "a.mp3|b/c.mp3");

  auto listed = library_folders(fx.lib());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->dump(), "[{\"id\":" + std::to_string(folder) + ",\"path\":\"" + root.string() +
                                "\",\"name\":\"music\",\"tracks\":2,\"missing\":true}]");
}

TEST_F(Scan, LinksAreFollowedAndEveryRealFolderWalkedOnce) {
  TempDir outside;
  make_audio(outside / "c.mp3");
  make_audio(root / "a.mp3");
  make_audio(root / "sub/b.mp3");
  fs::create_directory_symlink(root, root / "sub/loop");        // back to an ancestor
  fs::create_directory_symlink(root / "sub", root / "alias");   // into the tree itself
  fs::create_directory_symlink(outside.path(), root / "ext");   // out of the tree
  fs::create_directory_symlink(outside.path(), root / "ext2");  // the same folder again
  // A folder is known by what it is, not by its path. `alias` sorts before `sub`, yet the file
  // appears under `sub`, so here the real folder wins over the link to it; of the two links to the
  // outside folder, the first by name is used.
  ScanStats s = scan();
  EXPECT_EQ(s.total, 3u);
  EXPECT_EQ(rows(), "a.mp3|ext/c.mp3|sub/b.mp3");
}

TEST_F(Scan, FilesOfAnotherFolderKeepTheirRows) {
  make_audio(root / "dropped.mp3");
  // Dropping the file first stores it under the drop's folder. The scan reads it because that row
  // is not among its own, but leaves its folder_id alone.
  auto drop = library_drop(fx.lib(), {(root / "dropped.mp3").string()});
  ASSERT_TRUE(drop.ok());
  std::string dropped_folder = fx.query("SELECT folder_id FROM local_tracks");
  for (int i = 0; i < 2; ++i) {
    ScanStats s = scan();
    EXPECT_EQ(s.tags_read, 1u);  // not in this folder's snapshot: read on every scan
    EXPECT_EQ(fx.query("SELECT folder_id FROM local_tracks"), dropped_folder);
  }
}

TEST_F(Scan, FolderRemovedBeforeTheScanWritesFailsTheScan) {
  make_audio(root / "a.mp3");
  // Removes the row, not the files: the walk still finds one song, and its insert fails on the
  // missing folder. Hence done 0 of total 1.
  ASSERT_TRUE(library_remove_folder(fx.lib(), folder).ok());
  auto r = scan_folder(fx.app, folder, root.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(fx.sink->payloads("library-scan").back(),
            "{\"folder_id\":" + std::to_string(folder) +
                ",\"done\":0,\"total\":1,\"finished\":true,\"error\":\"FOREIGN KEY constraint failed\"}");
  fx.lib().conn.set_poisoned(true);
  auto p = scan_folder(fx.app, folder, root.string());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "poisoned lock: another task failed inside");
}

TEST_F(Scan, TenThousandFilesComplete) {
  // Small files that are no valid audio: the scan's own cost with the tag
  // reader's quickest answer (the benchmark times real tagged files).
  for (int d = 0; d < 100; ++d) {
    fs::path sub = root / ("d" + std::to_string(d));
    fs::create_directories(sub);
    for (int i = 0; i < 100; ++i) write_file(sub / ("f" + std::to_string(i) + ".mp3"), "");
  }
  ScanStats first = scan();
  EXPECT_EQ(first.written, 10000u);
  EXPECT_EQ(fx.sink->payloads("library-scan").back(), progress(10000, 10000, true));
  ScanStats again = scan();
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), "10000");
}

TEST_F(Scan, ProgressKeepsFileOrderAcrossBatchesOfChangedAndUnchangedFiles) {
  // More files than one transaction takes and than the readers may hold.
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i)
    write_file(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".mp3"), "");
  auto expected_progress = [&] {
    // 100 messages, from 0 to 2475 in steps of 25, then the finished one. 2500 is not sent as
    // plain progress.
    std::vector<std::string> p;
    for (int d = 0; d < kFiles; d += 25) p.push_back(progress(d, kFiles, false));
    p.push_back(progress(kFiles, kFiles, true));
    return p;
  };
  // Each row carries its own file's id and title (the stem, as the files hold no tags).
  auto rows_match_their_files = [&] {
    // A row holding another file's title would not end in "/title.mp3", so this catches a reader's
    // result landing in the wrong row.
    EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks WHERE path NOT LIKE '%/' || title || '.mp3'"), "0");
    auto g = fx.lib().conn.lock();
    ASSERT_TRUE(g.ok());
    auto st = (*g)->prepare("SELECT id, path FROM local_tracks");
    ASSERT_TRUE(st.ok());
    size_t wrong = 0;
    st->each_row([&](const Statement& r) { wrong += *r.text(0) != local_track_id(*r.text(1)); });
    EXPECT_EQ(wrong, 0u);
  };
  ScanStats first = scan();
  EXPECT_EQ(first.written, static_cast<uint64_t>(kFiles));
  EXPECT_EQ(fx.sink->payloads("library-scan"), expected_progress());
  rows_match_their_files();

  // Every seventh file changes its time: read again among unchanged ones.
  auto files = walk_audio_files(root.string());
  ASSERT_TRUE(files.ok());
  // Steps from index 0, so 2500 files give 358 changed ones: (2500 + 6) / 7, the division rounded
  // up.
  for (size_t i = 0; i < files->size(); i += 7) set_mtime((*files)[i], 1000000000);
  fx.sink->clear();
  ScanStats again = scan();
  EXPECT_EQ(again.tags_read, (files->size() + 6) / 7);
  EXPECT_EQ(again.written, (files->size() + 6) / 7);
  // Unchanged files count towards progress in their own place, so the messages are the same as
  // when all were read.
  EXPECT_EQ(fx.sink->payloads("library-scan"), expected_progress());
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks WHERE modified = 1000000000"),
            std::to_string((files->size() + 6) / 7));
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), std::to_string(kFiles));
  rows_match_their_files();
}

TEST_F(Scan, TaggedAacFilesKeepTheirExactTitles) {
  const std::vector<std::string> titles = {"First Song", std::string(120, 'y'), "\xD8\xA2\xD9\x87\xD9\x86\xDA\xAF"};
  for (size_t i = 0; i < titles.size(); ++i)
    make_tagged_aac(root / ("t" + std::to_string(i) + ".aac"), titles[i], "Artist " + std::to_string(i), "Album");
  scan();
  EXPECT_EQ(fx.query("SELECT title FROM local_tracks ORDER BY path"), titles[0] + "|" + titles[1] + "|" + titles[2]);
  EXPECT_EQ(fx.query("SELECT artist FROM local_tracks ORDER BY path"), "Artist 0|Artist 1|Artist 2");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks WHERE duration_ms > 100"), "3");
}

// The user's files are opened for reading only, by every reader (the tag
// reader by name and by content, the container reader, the cover search):
// as root a mode of 0444 stops nothing, so the kernel's own account of each
// open tells it (a file opened for writing closes with IN_CLOSE_WRITE).
TEST_F(Scan, EveryFileIsOpenedReadOnly) {
  std::vector<std::string> names = {"a.mp3", "a.flac", "a.ogg", "a.opus", "a.m4a", "a.wav", "a.aiff"};
  for (const auto& n : names) make_audio(root / n);
  make_tagged_aac(root / "t.aac", "Title", "Artist", "Album");
  make_audio(root / "flac-as.mp3", "flac");
  names.push_back("t.aac");
  names.push_back("flac-as.mp3");
  for (const auto& n : names)
    fs::permissions(root / n, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch starts after the files are made, as writing them would show as IN_CLOSE_WRITE. It
  // covers only files directly in the root, which is where all of these are.
  ASSERT_GE(::inotify_add_watch(fd, root.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
  scan();
  // The cover search opens the files on its own, so it must run before the events are read.
  for (const auto& n : names) local_cover_art(fx.lib(), local_track_id((root / n).string()));
  std::map<std::string, uint32_t> seen;
  alignas(inotify_event) char buf[65536];
  // The descriptor does not block: once the queue is empty the read answers -1 and the loop ends.
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Events about the folder itself carry no name. A file's masks are joined, so one open for
      // writing among many stays visible.
      if (e->len) seen[e->name] |= e->mask;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  ::close(fd);
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), std::to_string(names.size()));
  for (const auto& n : names) {
    // Without a recorded open, the missing IN_CLOSE_WRITE would prove nothing.
    EXPECT_TRUE(seen[n] & IN_OPEN) << n;
    EXPECT_TRUE(seen[n] & IN_CLOSE_NOWRITE) << n;
    EXPECT_FALSE(seen[n] & IN_CLOSE_WRITE) << n << " was opened for writing";
  }
}

// A name that is not valid UTF-8 is listed with U+FFFD and its id hashes
// that text; the row leads back to the file's own bytes. A file that another
// name would read the same as is left out, with its line on standard error.
TEST_F(Scan, NamesThatAreNotUtf8AreListedAndLeadBackToTheirFiles) {
  const std::string fffd = "\xEF\xBF\xBD";
  make_audio(root / "bad\xFF\xFEname.mp3");
  make_audio(root / "dir\xFF" / "inner.wav");
  fs::create_directory_symlink(root / "dir\xFF", root / "link\xFE");  // walked once, as dir\xFF
  make_audio(root / "twin\xFF.mp3");
  make_audio(root / "twin\xFE.mp3");
  make_audio(root / ("lit" + fffd + ".mp3"));  // a valid name that reads like the next one
  make_audio(root / "lit\xFF.mp3");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    morvink::testing::StderrCapture cap;
    ScanStats s = scan();
    auto lines = cap.take();
    // Three of six files remain. Both twins read the same and are left out; of the two `lit` names
    // the valid one stays. An invalid byte becomes one U+FFFD here, so `bad` carries two.
    EXPECT_EQ(s.total, 3u);
    // The second pass writes nothing, so rows under replaced names are still matched with their
    // files.
    EXPECT_EQ(s.written, pass == 0 ? 3u : 0u);
    EXPECT_EQ(rows(), "bad" + fffd + fffd + "name.mp3|dir" + fffd + "/inner.wav|lit" + fffd + ".mp3");
    std::vector<std::string> left_out;
    for (const auto& l : lines)
      if (l.find("left out") != std::string::npos) left_out.push_back(l);
    std::sort(left_out.begin(), left_out.end());
    const std::string head = "[library] scan " + root.string() + ": left out " + root.string() + "/";
    const std::string tail = ": its name is not valid UTF-8 and another name reads the same";
    EXPECT_EQ(left_out,
              (std::vector<std::string>{head + "lit" + fffd + ".mp3" + tail, head + "twin" + fffd + ".mp3" + tail,
                                        head + "twin" + fffd + ".mp3" + tail}));
  }
  struct Case {
    std::string text;
    fs::path file;
  } cases[] = {
      {(root / ("bad" + fffd + fffd + "name.mp3")).string(), root / "bad\xFF\xFEname.mp3"},
      {(root / ("dir" + fffd) / "inner.wav").string(), root / "dir\xFF" / "inner.wav"},
      {(root / ("lit" + fffd + ".mp3")).string(), root / ("lit" + fffd + ".mp3")},
  };
  for (const auto& c : cases) {
    auto path = track_path_by_id(fx.lib(), local_track_id(c.text));
    ASSERT_TRUE(path) << c.text;
    // Compares the files themselves, as the text in the first two rows is not the name on disk.
    EXPECT_TRUE(fs::equivalent(*path, c.file)) << c.text;
    EXPECT_EQ(read_file(*path), read_file(c.file)) << c.text;
  }
}

}  // namespace
}  // namespace morvink::library
