// Folder, track, drop, known-set, stored-analysis and stems commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "library/commands.hpp"
#include "library/records.hpp"
#include "library/tags.hpp"
#include "tag_writer.hpp"

namespace morvink::library {
namespace {

using namespace testing;

// Folds both outcomes of a command into one string, so that a single comparison covers them: the
// JSON text on success, or "error: " and the reason on failure. A command that succeeds without an
// answer reads as "null".
std::string dump(const Result<json::Value>& r) { return r ? r->dump() : "error: " + r.error(); }

std::string q(const std::string& s) { return json::quote(s); }

// GoogleTest builds a new object for each test, so every test starts with its own empty library
// and an empty event record. Rows go in by raw SQL where a test needs a state that the commands
// themselves would not leave behind.
class Commands : public ::testing::Test {
 protected:
  LibraryFixture fx;

  // Waits for the `finished` event of `n` scans in all.
  void wait_scans(size_t n) {
    // Counts the finished scans instead of looking for one, because the sink keeps the events of
    // earlier scans until it is cleared: after two scans a test has to wait for 3. On a timeout
    // the ASSERT leaves this helper only, and the calling test goes on with the failure recorded.
    ASSERT_TRUE(fx.sink->wait_for([n](const std::vector<Event>& ev) {
      return static_cast<size_t>(std::count_if(ev.begin(), ev.end(), [](const Event& e) {
               return e.name == "library-scan" && e.payload.find("\"finished\":true") != std::string::npos;
             })) >= n;
    }));
  }
  int64_t add_folder(const fs::path& p) {
    // EXPECT and the -1 are used because an ASSERT may only stand in a function that returns void.
    auto r = library_add_folder(fx.app, p.string());
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? r->as_i64() : -1;
  }
  void add_row(int64_t folder, const std::string& id, const std::string& title, const std::string& artist,
               const std::string& album, const std::string& duration = "NULL") {
    // The texts are set between single quotes as they stand, so they must not hold an apostrophe.
    // The duration goes in bare, which lets NULL and a number such as 215000 share one parameter.
    // Foreign keys are on, so the folder row has to exist first.
    fx.exec("INSERT INTO local_tracks VALUES ('" + id + "', " + std::to_string(folder) + ", '/m/" + id + "', '" +
            title + "', '" + artist + "', '" + album + "', " + duration + ", 0, 0)");
  }
};

TEST_F(Commands, AddFolderAnswersItsIdAndScans) {
  fs::path music = fx.dir / "Music";
  make_audio(music / "a.mp3");
  int64_t id = add_folder(music);
  EXPECT_EQ(add_folder(music), id);  // the same path twice: same id, a second scan
  // The folder's answer counts its tracks, so both scans must be over before it is read. The count
  // of 1 also shows that scanning a.mp3 a second time adds no second row.
  wait_scans(2);
  EXPECT_EQ(dump(library_folders(fx.lib())), "[{\"id\":" + std::to_string(id) + ",\"path\":" + q(music.string()) +
                                                 ",\"name\":\"Music\",\"tracks\":1,\"missing\":false}]");
  // A folder really named like the dropped-files pseudo folder is an
  // ordinary folder; relative paths, files and missing paths are refused.
  fs::path odd = fx.dir / ":dropped:";
  fs::create_directories(odd);
  // The trailing slash must not reach the stored name: std::filesystem would give an empty last
  // component for such a path, yet the name expected below is ":dropped:".
  int64_t odd_id = add_folder(odd.string() + "/");
  wait_scans(3);
  EXPECT_EQ(fx.query("SELECT name FROM folders WHERE id = " + std::to_string(odd_id)), ":dropped:");
  // The working folder belongs to the whole process, so it is put back after the loop. The loop
  // uses EXPECT only, which never returns early, so a failed case still gets there.
  fs::path cwd = fs::current_path();
  fs::current_path(fx.dir.path());  // where a relative ":dropped:" would be found
  // With the working folder moved, ":dropped:" and "Music" both name existing folders. Their
  // refusal therefore comes from being relative, not from being absent.
  for (std::string bad : {std::string(":dropped:"), std::string("Music"), (music / "a.mp3").string(),
                          (fx.dir / "absent").string(), std::string("")}) {
    EXPECT_EQ(dump(library_add_folder(fx.app, bad)), "error: not a folder") << bad;
  }
  fs::current_path(cwd);
  // Only the music folder and the oddly named one are stored; the five refused paths left no row.
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM folders"), "2");
}

TEST_F(Commands, RescanRemoveAndList) {
  // An unknown id is an error for a rescan but not for a removal, which succeeds when there is
  // nothing to remove.
  EXPECT_EQ(dump(library_rescan(fx.app, 42)), "error: Query returned no rows");
  EXPECT_EQ(dump(library_remove_folder(fx.lib(), 42)), "null");
  EXPECT_EQ(dump(library_folders(fx.lib())), "[]");

  fs::path gone = fx.dir / "gone";
  make_audio(gone / "a.mp3");
  int64_t id = add_folder(gone);
  wait_scans(1);
  fs::remove_all(gone);
  // From here on the sink holds only what the rescan and later commands send, which both the next
  // wait and the count of 1 at the end rely on.
  fx.sink->clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dump(library_rescan(fx.app, id)), "null");
  // The wait lies between the start and the end of the stderr capture, so that anything the scan
  // prints about the absent folder is caught before the capture closes.
  wait_scans(1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), "1");  // kept while the folder is away

  // Removing the folder takes its track along but not the analysis stored under the track's id, so
  // the result is still there should the same id come back.
  fx.exec("INSERT INTO analysis VALUES ('" + fx.query("SELECT id FROM local_tracks") + "', '{}', 2, 0)");
  EXPECT_EQ(dump(library_remove_folder(fx.lib(), id)), "null");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), "0");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM analysis"), "1");

  // "beta" goes in first and is expected last, so the list is not in order of insertion. Which of
  // "Alpha" and "alpha" comes first is left open, and so it is not checked.
  for (const char* name : {"beta", "Alpha", "alpha"})
    fx.exec(std::string("INSERT INTO folders (path, name, added_at) VALUES ('/x/") + name + "', '" + name + "', 0)");
  // This fourth row must not be listed, which is why the size expected below is 3.
  fx.exec("INSERT INTO folders (path, name, added_at) VALUES (':dropped:', '', 0)");
  auto list = library_folders(fx.lib());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->as_array().size(), 3u);
  EXPECT_EQ(list->as_array()[2].find("name")->as_string(), "beta");
  // None of the "/x/..." folders exists on disk; such folders stay in the list and are marked as
  // missing.
  EXPECT_EQ(list->as_array()[0].find("missing")->as_bool(), true);

  auto dropped = fx.query("SELECT id FROM folders WHERE path = ':dropped:'");
  // The row exists, so this is not the "no rows" error of an unknown id: the lookup succeeds and
  // the stored path is then refused as a folder.
  EXPECT_EQ(dump(library_rescan(fx.app, std::stoll(dropped))), "error: not a folder");
  EXPECT_EQ(fx.sink->count("library-scan"), 1u);  // no command sends one itself
}

TEST_F(Commands, TrackQueriesMatchLiterallyAndSortWithoutCase) {
  fx.exec("INSERT INTO folders VALUES (1, '/a', 'a', 0), (2, '/b', 'b', 0)");
  // The rows are chosen so that each rule shows. "Abba" and "abba" are equal once case is folded,
  // so their titles decide and t3 comes second; a plain byte order would put t3 after all the
  // "Mid" rows. The word "hits" stands in albums only, so finding it shows that albums are
  // searched as well as titles.
  add_row(1, "t1", "Alpha Song", "zed", "First");
  add_row(1, "t2", "100% Love", "Abba", "Hits", "215000");
  add_row(1, "t3", "snake_case", "abba", "Code");
  add_row(2, "t4", "Back\\slash", "Mid", "B");
  add_row(2, "t5", "caf\xC3\xA9", "Mid", "Acc");
  add_row(2, "t6", "100 Love", "Mid", "Hits");
  // Reduces an answer to its ids in the order given, so one string checks both the selection and
  // the sorting. An empty answer gives an empty string.
  auto ids = [&](std::optional<int64_t> folder, std::optional<std::string> query) {
    auto r = library_tracks(fx.lib(), folder, query);
    EXPECT_TRUE(r.ok());
    std::string out;
    for (const auto& t : r->as_array()) out += (out.empty() ? "" : ",") + t.find("id")->as_string();
    return out;
  };
  // An absent folder means all folders, and an absent, empty or blank query means no filter. When
  // both are given, both must hold: "hits" alone finds t2 and t6, while with folder 2 only t6 is
  // left. An unknown folder gives an empty list, not an error.
  struct Case {
    std::optional<int64_t> folder;
    std::optional<std::string> query;
    std::string ids;
  } cases[] = {
      {std::nullopt, std::nullopt, "t2,t3,t6,t4,t5,t1"},  // by artist then title, ASCII case folded
      {std::nullopt, "", "t2,t3,t6,t4,t5,t1"},
      {std::nullopt, " \t ", "t2,t3,t6,t4,t5,t1"},
      {std::nullopt, "  ALPHA ", "t1"},
      {std::nullopt, "hits", "t2,t6"},
      {std::nullopt, "0%", "t2"},    // "%" is no wildcard
      {std::nullopt, "e_c", "t3"},   // neither is "_"
      {std::nullopt, "k\\s", "t4"},  // a backslash is matched as itself
      {std::nullopt, "\\", "t4"},
      {std::nullopt, "CAF\xC3\x89", ""},  // only ASCII letters fold
      {std::nullopt, "caf\xC3\xA9", "t5"},
      {2, "hits", "t6"},
      {1, std::nullopt, "t2,t3,t1"},
      {99, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.folder, c.query), c.ids) << c.query.value_or("<none>");

  EXPECT_EQ(dump(library_tracks(fx.lib(), 1, std::string("love"))),
            "[{\"id\":\"t2\",\"path\":\"/m/t2\",\"title\":\"100% Love\",\"artist\":\"Abba\",\"album\":\"Hits\","
            "\"duration_ms\":215000,\"folder_id\":1}]");
  // A track without a duration keeps the key with a JSON null, so readers can count on the same
  // fields in each row.
  EXPECT_EQ(dump(library_tracks(fx.lib(), 1, std::string("snake"))),
            "[{\"id\":\"t3\",\"path\":\"/m/t3\",\"title\":\"snake_case\",\"artist\":\"abba\",\"album\":\"Code\","
            "\"duration_ms\":null,\"folder_id\":1}]");
}

TEST_F(Commands, TrackListStopsAtFiveThousand) {
  // Makes 5003 rows, three more than the answer may hold. They share one artist, so the title
  // alone sorts them, and the titles are padded to five digits so that text order equals number
  // order; unpadded, "10" would come before "2".
  fx.exec(
      "INSERT INTO folders VALUES (1, '/a', 'a', 0);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
      "INSERT INTO local_tracks SELECT 'id' || i, 1, '/a/' || i, printf('%05d', i), 'artist', '', NULL, 0, 0 FROM n;");
  auto r = library_tracks(fx.lib(), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->as_array().size(), 5000u);
  EXPECT_EQ(r->as_array().front().find("title")->as_string(), "00001");
  EXPECT_EQ(r->as_array().back().find("title")->as_string(), "05000");
}

TEST_F(Commands, DropSortsFoldersFromFilesAndStoresTheFiles) {
  EXPECT_EQ(dump(library_drop(fx.lib(), {})), "{\"folders\":[],\"tracks\":[]}");
  fs::path dir = fx.dir / "Dropped Folder";
  fs::create_directories(dir);
  write_file(fx.dir / "notes.txt", "x");
  write_file(fx.dir / "cover.png", png_bytes());
  write_file(fx.dir / "noext", "x");
  // The content is real audio, but std::filesystem sees a name that is only a leading dot and
  // letters as having no extension, so the file is passed over by its name.
  make_audio(fx.dir / ".mp3", "mp3");
  // The folder is handed back to the caller and not stored, and the four files that do not count
  // as audio are left out without an error.
  EXPECT_EQ(dump(library_drop(fx.lib(), {dir.string(), (fx.dir / "notes.txt").string(), (fx.dir / "cover.png").string(),
                                         (fx.dir / "noext").string(), (fx.dir / ".mp3").string()})),
            "{\"folders\":[" + q(dir.string()) + "],\"tracks\":[]}");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM folders"), "0");  // no pseudo folder without files

  fs::path loud = fx.dir / "LOUD.MP3";
  make_audio(loud, "mp3");
  write_tag(loud, TagKind::Id3v2, {.title = "Loud", .artist = "Band"});
  // Dropping one file twice gives two equal answers, one for each path passed in, but a single row
  // in the table.
  auto r = library_drop(fx.lib(), {loud.string(), loud.string()});
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& tracks = r->find("tracks")->as_array();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0], tracks[1]);
  std::string dropped_id = fx.query("SELECT id FROM folders WHERE path = ':dropped:'");
  EXPECT_EQ(fx.query("SELECT name FROM folders WHERE path = ':dropped:'"), "");
  EXPECT_EQ(tracks[0].find("folder_id")->dump(), dropped_id);
  EXPECT_EQ(tracks[0].find("id")->as_string(), local_track_id(loud.string()));
  EXPECT_EQ(tracks[0].find("title")->as_string(), "Loud");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), "1");
  // The row that a drop answers must be the same, field by field, as the one a track list gives
  // later.
  EXPECT_EQ(dump(library_tracks(fx.lib(), std::stoll(dropped_id), std::nullopt)), "[" + tracks[0].dump() + "]");
  EXPECT_EQ(dump(library_folders(fx.lib())), "[]");

  // A file that a watched folder holds keeps that folder and its id.
  fs::path watched = fx.dir / "w";
  make_audio(watched / "in.wav");
  // The id 'local:old' is not one that local_track_id could give, so finding it in the answer
  // proves that the stored row was kept and not replaced under a computed id. The stale title
  // shows that the tags are nevertheless read again: the generated file carries none, so the title
  // becomes the file stem "in".
  fx.exec("INSERT INTO folders (id, path, name, added_at) VALUES (77, '" + watched.string() +
          "', 'w', 0);"
          "INSERT INTO local_tracks VALUES ('local:old', 77, '" +
          (watched / "in.wav").string() + "', 'stale', '', '', NULL, 0, 0)");
  auto again = library_drop(fx.lib(), {(watched / "in.wav").string()});
  ASSERT_TRUE(again.ok());
  const auto& t = again->find("tracks")->as_array()[0];
  EXPECT_EQ(t.find("id")->as_string(), "local:old");
  EXPECT_EQ(t.find("folder_id")->as_i64(), 77);
  EXPECT_EQ(t.find("title")->as_string(), "in");

  // A missing audio file fails the whole call; the files before it stay.
  fs::path first = fx.dir / "first.ogg";
  make_audio(first);
  // The order of the two paths matters: first.ogg is stored before the missing file is reached,
  // and the failure does not undo it.
  EXPECT_EQ(dump(library_drop(fx.lib(), {first.string(), (fx.dir / "missing.flac").string()})),
            "error: No such file or directory");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks WHERE path = '" + first.string() + "'"), "1");
  EXPECT_TRUE(fx.sink->events().empty());  // queries and drops send no event
}

// Dropped pipes and devices under song names are passed over at once, and
// the library is free for the next command.
TEST_F(Commands, DropPassesOverPipesAndDevices) {
  // The good file is dropped last, so it can only be stored once the three endless ones have been
  // passed over.
  fs::path good = fx.dir / "good.mp3";
  make_audio(good);
  std::vector<std::string> paths;
  for (const auto& p : make_endless_files(fx.dir / "odd")) paths.push_back(p.string());
  paths.push_back(good.string());
  std::string dropped, listed;
  // Opening a pipe that nobody writes to can block, and the devices never reach an end, so a wrong
  // read would hang and not fail. The time limit turns such a hang into a reported failure.
  returns_within("a drop of a named pipe and device links", [&] { dropped = dump(library_drop(fx.lib(), paths)); });
  // This has a limit of its own because a drop that still held the library's lock would block
  // here.
  returns_within("a track list after the drop", [&] { listed = dump(library_tracks(fx.lib(), {}, {})); });
  auto tracks = json::parse(listed);
  ASSERT_TRUE(tracks.ok()) << listed;
  ASSERT_EQ(tracks->as_array().size(), 1u) << listed;
  EXPECT_EQ(tracks->as_array()[0].find("path")->as_string(), good.string());
  EXPECT_EQ(dropped, "{\"folders\":[],\"tracks\":" + listed + "}");
}

TEST_F(Commands, KnownSetsAndStoredAnalysis) {
  EXPECT_EQ(dump(library_known(fx.lib())), "{\"stems\":[],\"analysed\":[]}");
  fs::path kept = fx.app.paths.stems() / "a.htdemucs";
  fs::create_directories(kept);
  // Only the first stems row names a folder that exists. The second is left out of the known set,
  // yet its row stays in the table, as the count of 2 below shows.
  fx.exec("INSERT INTO stems VALUES ('local:a', '" + kept.string() +
          "', 0), ('local:b', '/nowhere/b.htdemucs', 0);"
          "INSERT INTO analysis VALUES ('local:a', '{\"version\":2,\"features\":{\"bpm\":120}}', 2, 0),"
          " ('svc:9', '{\"version\":1}', 1, 0), ('local:bad', 'not json', 2, 0);");
  auto known = library_known(fx.lib());
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->find("stems")->dump(), "[\"local:a\"]");
  std::vector<std::string> analysed;
  for (const auto& v : known->find("analysed")->as_array()) analysed.push_back(v.as_string());
  // Sorted here because the test does not depend on the order of the answer. 'local:bad' belongs
  // to the set although its text is not JSON: the known set does not depend on the stored text
  // being readable.
  std::sort(analysed.begin(), analysed.end());
  EXPECT_EQ(analysed, (std::vector<std::string>{"local:a", "local:bad", "svc:9"}));
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM stems"), "2");

  EXPECT_EQ(dump(library_analysis(fx.lib(), {})), "{}");
  EXPECT_EQ(dump(library_analysis(fx.lib(), {"nobody"})), "{}");
  // The answer follows the order of the request, so "svc:9" comes before "local:a". An id asked
  // for twice appears once, and both unknown ids and texts that do not parse are left out.
  EXPECT_EQ(dump(library_analysis(fx.lib(), {"svc:9", "local:bad", "nobody", "local:a", "svc:9"})),
            "{\"svc:9\":{\"version\":1},\"local:a\":{\"version\":2,\"features\":{\"bpm\":120}}}");
  // A value of the wrong column type is treated differently from text that does not parse: it
  // fails the whole call, even though "local:a" could be answered.
  fx.exec("INSERT INTO analysis VALUES ('blob', x'00', 2, 0)");
  EXPECT_EQ(dump(library_analysis(fx.lib(), {"local:a", "blob"})).substr(0, 7), "error: ");
  EXPECT_TRUE(fx.sink->events().empty());
}

TEST_F(Commands, StemsClearRemovesOnlyOwnStemFolders) {
  fs::path stems = fx.app.paths.stems();
  TempDir elsewhere;
  // Covers both conditions for deleting a folder: it must lie inside the application's stems
  // folder, at any depth, and its name must end in the lower-case suffix. The "dotdot" path begins
  // with the stems folder as text but leads out of it, so comparing prefixes would not be enough.
  struct Case {
    std::string track;
    fs::path dir;
    bool removed;
  } cases[] = {
      {"own", stems / "0123456789abcdef.htdemucs", true},
      {"nested", stems / "sub" / "x.htdemucs", true},
      {"outside", elsewhere / "music.htdemucs", false},  // not the application's folder
      {"dotdot", stems / ".." / "up.htdemucs", false},
      {"capitals", stems / "x.HTDEMUCS", false},
      {"plain", stems / "songs", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.dir);
    // A file inside makes each folder non-empty, so it only goes away if its contents are removed
    // too.
    write_file(c.dir / "vocals.wav", "x");
    fx.exec("INSERT INTO stems VALUES ('" + c.track + "', '" + c.dir.string() + "', 0)");
  }
  fx.exec("INSERT INTO stems VALUES ('vanished', '" + (stems / "gone.htdemucs").string() +
          "', 0);"
          "INSERT INTO analysis VALUES ('own', '{}', 2, 0)");
  for (const auto& c : cases) {
    // Cleared in each round, so that the check below proves exactly one event for each call,
    // whether or not the folder was deleted.
    fx.sink->clear();
    EXPECT_EQ(dump(stems_clear(fx.app, c.track)), "null");
    EXPECT_EQ(fs::exists(c.dir), !c.removed) << c.track;
    EXPECT_EQ(fx.sink->payloads("library-known"), std::vector<std::string>{"null"});
  }
  EXPECT_EQ(dump(stems_clear(fx.app, "vanished")), "null");
  EXPECT_EQ(dump(stems_clear(fx.app, "never-stored")), "null");
  // One event is left from the last round of the loop, and the two calls above add one each,
  // although one had no folder to delete and the other not even a row.
  EXPECT_EQ(fx.sink->count("library-known"), 3u);
  // The rows are gone for the kept folders as well: the command always forgets the stems and
  // deletes files only where it may.
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM stems"), "0");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM analysis"), "1");
  EXPECT_TRUE(fs::exists(stems));
}

TEST_F(Commands, PoisonedLockRejectsEveryCommandAndSendsNothing) {
  fx.lib().conn.set_poisoned(true);
  std::vector<std::pair<const char*, Result<json::Value>>> results;
  // The path is an existing folder, so the error can only come from the lock and not from the
  // check of the path.
  results.emplace_back("add_folder", library_add_folder(fx.app, fx.dir.str()));
  results.emplace_back("rescan", library_rescan(fx.app, 1));
  results.emplace_back("remove_folder", library_remove_folder(fx.lib(), 1));
  results.emplace_back("folders", library_folders(fx.lib()));
  results.emplace_back("tracks", library_tracks(fx.lib(), std::nullopt, std::nullopt));
  // An empty drop would succeed with empty lists on a sound lock, so it too takes the lock before
  // looking at its input.
  results.emplace_back("drop", library_drop(fx.lib(), {}));
  results.emplace_back("known", library_known(fx.lib()));
  results.emplace_back("analysis", library_analysis(fx.lib(), {"x"}));
  results.emplace_back("stems_clear", stems_clear(fx.app, "x"));
  results.emplace_back("playlist_create", playlist_create(fx.app, "p"));
  results.emplace_back("playlists_list", playlists_list(fx.lib()));
  results.emplace_back("playlist_rename", playlist_rename(fx.app, 1, "p"));
  results.emplace_back("playlist_delete", playlist_delete(fx.app, 1));
  results.emplace_back("playlist_add", playlist_add(fx.app, 1, {}));
  results.emplace_back("playlist_remove", playlist_remove(fx.app, 1, {}));
  results.emplace_back("playlist_tracks", playlist_tracks(fx.lib(), 1));
  for (const auto& [name, r] : results) EXPECT_EQ(dump(r), "error: poisoned lock: another task failed inside") << name;
  EXPECT_TRUE(fx.sink->events().empty());
}

}  // namespace
}  // namespace morvink::library
