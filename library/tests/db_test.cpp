/*
 * Opens library databases in temporary folders and checks what callers may count on: the tables
 * and settings of a fresh file, the upgrade of older ones, the reasons given for failures, the
 * cascades, and how kept statements and transactions behave. SQL runs through the fixture's exec
 * and query, which take the connection lock for each call, so the tests call them only while
 * holding no lock themselves. The upgrade is part of open_library, so its tests set user_version
 * back in a live database and then open it again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"
#include "library/library.hpp"
#include "tag_writer.hpp"

namespace morvink::library {
namespace {

using namespace testing;

TEST(LibraryDb, FreshDataFolderGetsTablesIndexAndVersion) {
  TempDir dir;
  AppPaths paths;
  // None of these three levels exists yet, so opening has to create the whole chain.
  paths.data = dir / "deep/nested/app";
  auto lib = open_library(paths);
  ASSERT_TRUE(lib.ok()) << lib.error();
  EXPECT_TRUE(fs::exists(paths.data / "library.sqlite"));
  // Pins the schema text by its length, so that no edit of it passes unnoticed. Whoever changes
  // the schema has to change this number too.
  EXPECT_EQ(std::strlen(kLibrarySchema), 1383u);

  LibraryFixture fx;  // same checks through the fixture's helpers
  EXPECT_EQ(fx.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "analysis|folders|local_tracks|playlist_tracks|playlists|stems");
  // SQLite makes indexes of its own for unique and primary keys and names them with the prefix
  // "sqlite_"; they are filtered out to leave the declared one.
  EXPECT_EQ(fx.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
            "local_tracks_folder");
  EXPECT_EQ(fx.query("PRAGMA user_version"), "2");
  EXPECT_EQ(fx.query("PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection and not in the file, so it is asked on the library's
  // own connection. Without it the cascades would do nothing.
  EXPECT_EQ(fx.query("PRAGMA foreign_keys"), "1");
}

class Migration : public ::testing::Test {
 protected:
  LibraryFixture fx;
  void reopen() {
    // The fixture gives up its library before the next one is opened, so it does not itself hold
    // two on the same file.
    fx.app.library.reset();
    auto lib = open_library(fx.app.paths);
    ASSERT_TRUE(lib.ok()) << lib.error();
    fx.app.library = *lib;
  }
  // Plants two rows and then marks the database with the wanted version. One track names a file
  // that does not exist but has a known duration of 1234; the other has its path stored as a blob
  // and not as text.
  void seed(int version) {
    fx.exec(
        "INSERT INTO folders (id, path, name, added_at) VALUES (1, '/m', 'm', 0);"
        "INSERT INTO local_tracks VALUES ('local:gone', 1, '/nowhere/Song Name.mp3', 'old', 'x', 'y', 1234, 1, 1);"
        "INSERT INTO local_tracks VALUES ('local:blob', 1, x'2f626c6f622e6d7033', 'blob', 'b', 'b', 5, 1, 1);"
        "PRAGMA user_version = " +
        std::to_string(version) + ";");
  }
};

TEST_F(Migration, VersionBelowTwoRereadsTagsAndKeepsDurations) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    // Both rounds use one database, so the rows of the round before are removed first; otherwise
    // seed would collide with their ids.
    fx.exec("DELETE FROM local_tracks; DELETE FROM folders;");
    seed(version);
    fs::path real = fx.dir / "real.mp3";
    make_audio(real);
    write_tag(real, TagKind::Id3v2, {.title = "Fresh", .artist = "Band", .album = "LP"});
    fx.exec("INSERT INTO local_tracks VALUES ('local:real', 1, '" + real.string() + "', 'stale', '', '', NULL, 1, 1);");
    reopen();
    EXPECT_EQ(fx.query("PRAGMA user_version"), "2");
    // The file is unreadable, so the title falls back to the file stem and artist and album become
    // empty. It yields no duration either, and the stored 1234 stays rather than being overwritten
    // by nothing.
    EXPECT_EQ(fx.query("SELECT title || ',' || artist || ',' || album || ',' || duration_ms FROM local_tracks "
                       "WHERE id = 'local:gone'"),
              "Song Name,,,1234");
    EXPECT_EQ(fx.query("SELECT title || ',' || artist || ',' || album FROM local_tracks WHERE id = 'local:real'"),
              "Fresh,Band,LP");
    // The row had no duration before, so here the value read from the real file fills it in.
    EXPECT_NE(fx.query("SELECT duration_ms FROM local_tracks WHERE id = 'local:real'"), "NULL");
    // A path that is not text does not stop the upgrade: the row is left as it was and the version
    // still rises to 2.
    EXPECT_EQ(fx.query("SELECT title FROM local_tracks WHERE id = 'local:blob'"), "blob");
  }
}

TEST_F(Migration, VersionTwoAndAboveAreLeftAlone) {
  // Version 5 stands for a file from a newer program; it must neither be upgraded nor have its
  // number lowered to 2.
  for (int version : {2, 5}) {
    SCOPED_TRACE(version);
    fx.exec("DELETE FROM local_tracks; DELETE FROM folders;");
    seed(version);
    reopen();
    reopen();
    EXPECT_EQ(fx.query("PRAGMA user_version"), std::to_string(version));
    EXPECT_EQ(fx.query("SELECT title FROM local_tracks WHERE id = 'local:gone'"), "old");
  }
}

TEST(LibraryDb, OpenFailuresCarryTheirReason) {
  TempDir dir;
  AppPaths as_file;
  as_file.data = dir / "taken";
  // An ordinary file sits where the data folder should be, so the folder cannot be created. The
  // test asks only for some reason, not for a certain wording.
  write_file(as_file.data, "not a folder");
  auto r = open_library(as_file);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());

  AppPaths db_is_folder;
  db_is_folder.data = dir / "app";
  // Here the data folder is fine, but a folder takes the place of the database file, so the
  // failure comes from SQLite and the path is added to its message.
  fs::create_directories(db_is_folder.data / "library.sqlite");
  auto r2 = open_library(db_is_folder);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "unable to open database file: " + (db_is_folder.data / "library.sqlite").string());
}

TEST(LibraryDb, DeletesCascadeOnlyWhereTheSchemaSays) {
  LibraryFixture fx;
  // Parents are inserted before their children because foreign keys are checked. Deleting the
  // folder takes its track and deleting the playlist takes its entry, while analysis and stems
  // rows outlive the track they name.
  fx.exec(
      "INSERT INTO folders VALUES (1, '/m', 'm', 0);"
      "INSERT INTO local_tracks VALUES ('local:a', 1, '/m/a.mp3', 'a', '', '', NULL, 1, 1);"
      "INSERT INTO analysis VALUES ('local:a', '{}', 2, 0);"
      "INSERT INTO stems VALUES ('local:a', '/s/a.htdemucs', 0);"
      "INSERT INTO playlists VALUES (1, 'p', 0);"
      "INSERT INTO playlist_tracks VALUES (1, 'local:a', 1, '{}');"
      "DELETE FROM folders; DELETE FROM playlists;");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM local_tracks"), "0");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM playlist_tracks"), "0");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM analysis"), "1");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM stems"), "1");

  auto g = fx.lib().conn.lock();
  ASSERT_TRUE(g.ok());
  (void)(*g)->execute("INSERT INTO playlists VALUES (2, 'q', 0)");
  // No local track 't' exists and the row is still accepted, so a playlist may hold tracks that
  // the library does not store.
  ASSERT_TRUE((*g)->execute("INSERT INTO playlist_tracks VALUES (2, 't', 1, '{}')").ok());
  // Only the position differs, 2 in place of 1, so the refusal shows that playlist and track
  // together form the key.
  auto dup = (*g)->execute("INSERT INTO playlist_tracks VALUES (2, 't', 2, '{}')");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: playlist_tracks.playlist_id, playlist_tracks.track_id");
  // SQLite by itself would treat the unbound ?2 as NULL and run the statement; the wrapper refuses
  // it.
  auto wrong = (*g)->execute("DELETE FROM playlists WHERE id = ?1 AND name = ?2", int64_t{2});
  ASSERT_FALSE(wrong.ok());  // a statement bound with too few values is refused
}

TEST(LibraryDb, KeptStatementsAndTransactions) {
  LibraryFixture fx;
  fx.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?1, ?2)";
  {
    // The inner scope frees the lock before the query at the end. The transactions are declared
    // after the guard and so are destroyed before it, which means that an uncommitted one is ended
    // while the lock is still held.
    auto g = fx.lib().conn.lock();
    ASSERT_TRUE(g.ok());
    Db& db = **g;
    auto first = db.kept(kInsert);
    auto again = db.kept(kInsert);
    ASSERT_TRUE(first.ok() && again.ok());
    EXPECT_EQ(*first, *again);  // prepared once

    // A failing row leaves the transaction open with the rows before it.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok()) << tx.error();
    EXPECT_EQ(*db.execute_kept(kInsert, int64_t{1}, "one"), 1);
    auto dup = db.execute_kept(kInsert, int64_t{1}, "again");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), "UNIQUE constraint failed: t.k");
    EXPECT_FALSE(db.execute_kept(kInsert, int64_t{3}).ok());  // too few values
    // The same kept statement works again after a failed row and after a call with too few values,
    // so neither leaves it unusable.
    EXPECT_EQ(*db.execute_kept(kInsert, int64_t{2}, "two"), 1);
    // The refused inner begin must not end the outer transaction, whose commit still has to
    // succeed.
    auto nested = Transaction::begin(db);
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction");
    ASSERT_TRUE(tx->commit().ok());

    // Dropped before its commit: nothing stays.
    auto dropped = Transaction::begin(db);
    ASSERT_TRUE(dropped.ok());
    EXPECT_EQ(*db.execute_kept(kInsert, int64_t{4}, "four"), 1);
  }
  // Keys 1 and 2 were committed, 3 was never bound in full, and 4 went away with its uncommitted
  // transaction.
  EXPECT_EQ(fx.query("SELECT k || v FROM t ORDER BY k"), "1one|2two");
}

}  // namespace
}  // namespace morvink::library
