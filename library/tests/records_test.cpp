// Look-ups and records by track id.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "fixtures.hpp"
#include "library/records.hpp"

namespace morvink::library {
namespace {

using namespace testing;

class Records : public ::testing::Test {
 protected:
  LibraryFixture fx;
  RecordingSink& sink() { return *fx.sink; }
};

TEST_F(Records, LookUpsByTrackId) {
  fs::path dir = fx.dir / "x.htdemucs";
  fs::create_directories(dir);
  write_file(fx.dir / "file.htdemucs", "not a folder");
  // The folder row comes first because local_tracks refers to it. The analysis rows cover an older
  // version, text after the JSON value and blanks around it.
  fx.exec(
      "INSERT INTO folders VALUES (1, '/m', 'm', 0);"
      "INSERT INTO local_tracks VALUES ('local:a', 1, '/moved/away.mp3', 'a', '', '', NULL, 0, 0);"
      "INSERT INTO stems VALUES ('s:dir', '" +
      dir.string() + "', 0), ('s:file', '" + (fx.dir / "file.htdemucs").string() +
      "', 0), ('s:gone', '/nowhere.htdemucs', 0);"
      "INSERT INTO analysis VALUES ('a:v1', '{\"version\":1,\"x\":[1,2]}', 1, 0), ('a:bad', '{\"x\":1} trailing', 2, "
      "0),"
      " ('a:spaced', ' {\"y\":2}\r\n\t ', 2, 0);");

  EXPECT_EQ(track_path_by_id(fx.lib(), "local:a"), fs::path("/moved/away.mp3"));  // not checked on disk
  EXPECT_FALSE(track_path_by_id(fx.lib(), "local:none"));

  // A stored stems folder is answered only while it exists as a directory: a plain file, a missing
  // path and an unknown id give nothing.
  EXPECT_EQ(stems_dir_by_track(fx.lib(), "s:dir"), dir);
  EXPECT_FALSE(stems_dir_by_track(fx.lib(), "s:file"));
  EXPECT_FALSE(stems_dir_by_track(fx.lib(), "s:gone"));
  EXPECT_FALSE(stems_dir_by_track(fx.lib(), "s:none"));

  // The stored version is no obstacle here, and blanks around the value are accepted, but further
  // text after it makes the row count as absent.
  EXPECT_EQ(analysis_json_by_track(fx.lib(), "a:v1")->dump(), "{\"version\":1,\"x\":[1,2]}");
  EXPECT_EQ(analysis_json_by_track(fx.lib(), "a:spaced")->dump(), "{\"y\":2}");
  EXPECT_FALSE(analysis_json_by_track(fx.lib(), "a:bad"));
  EXPECT_FALSE(analysis_json_by_track(fx.lib(), "a:none"));
  EXPECT_TRUE(sink().events().empty());
}

// Counts the statements that run, with their text.
std::vector<std::string> traced;
// SQLite calls this as a statement starts, with the statement as third argument. sqlite3_sql
// answers its text with the placeholders still as question marks, which lets the test count the
// ids bound per statement. A plain function pointer cannot carry captures, hence the shared
// `traced`.
int trace(unsigned, void*, void* stmt, void*) {
  traced.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

TEST_F(Records, AnalysisForTracksReadsFourHundredIdsPerStatement) {
  fx.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO analysis SELECT 'id' || i, '{\"features\":{\"bpm\":' || i || '}}', 2, 0 FROM n;"
      "INSERT INTO analysis VALUES ('nofeat', '{\"version\":2}', 2, 0), ('nullfeat', '{\"features\":null}', 2, 0),"
      " ('bad', '{', 2, 0), ('array', '[1]', 2, 0);");
  {
    // The guard ends with this block, so the connection is free again when analysis_for_tracks
    // needs it. The trace stays on the connection.
    auto g = fx.lib().conn.lock();
    sqlite3_trace_v2((*g)->handle(), SQLITE_TRACE_STMT, trace, nullptr);
  }
  auto ids_upto = [](int n) {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) ids.push_back("id" + std::to_string(i));
    return ids;
  };
  auto placeholders = [] {
    std::vector<size_t> out;
    for (const auto& s : traced) out.push_back(static_cast<size_t>(std::count(s.begin(), s.end(), '?')));
    return out;
  };
  // The number of ids asked for and the placeholders expected per statement: 401 ids take one
  // statement of 400 and one of 1, 1000 take 400, 400 and 200, and no ids run no statement at all.
  struct Case {
    int ids;
    std::vector<size_t> statements;
  } cases[] = {{0, {}}, {1, {1}}, {400, {400}}, {401, {400, 1}}, {1000, {400, 400, 200}}};
  for (const auto& c : cases) {
    traced.clear();
    auto m = analysis_for_tracks(fx.lib(), ids_upto(c.ids));
    EXPECT_EQ(placeholders(), c.statements) << c.ids;
    EXPECT_EQ(m.size(), static_cast<size_t>(c.ids));
    if (c.ids) { EXPECT_EQ(m.at("id" + std::to_string(c.ids)).dump(), "{\"bpm\":" + std::to_string(c.ids) + "}"); }
  }
  EXPECT_EQ(traced.empty() ? "" : traced.front().substr(0, 55),
            "SELECT track_id, data FROM analysis WHERE track_id IN (");

  // A record without a features key is left out, while an explicit null is kept as null. Broken
  // JSON, an array and an unknown id are left out too, and the repeated id7 gives one entry, so
  // two remain.
  auto m = analysis_for_tracks(fx.lib(), {"nofeat", "nullfeat", "bad", "array", "missing", "id7", "id7"});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.at("nullfeat").is_null());
  EXPECT_EQ(m.at("id7").dump(), "{\"bpm\":7}");
  auto g = fx.lib().conn.lock();
  sqlite3_trace_v2((*g)->handle(), 0, nullptr, nullptr);
}

TEST_F(Records, WritesReplaceRowsAndAnnounceThem) {
  // Analysis records keep the order in which their keys were set, version before features, unlike
  // playlist tracks, whose keys are stored sorted.
  json::Value record = json::Value::object();
  record.set("version", 2).set("features", json::Value::object().set("bpm", 128.5).set("key", "8A"));
  ASSERT_TRUE(store_analysis(fx.lib(), sink(), "svc:123", record, 2).ok());
  EXPECT_EQ(fx.query("SELECT data || ',' || version FROM analysis"),
            "{\"version\":2,\"features\":{\"bpm\":128.5,\"key\":\"8A\"}},2");
  // Sets the time far back, so a replaced row with a fresh time can be told from one that kept its
  // old time, even within the same second.
  fx.exec("UPDATE analysis SET made_at = 1");
  ASSERT_TRUE(store_analysis(fx.lib(), sink(), "svc:123", json::Value::object().set("v", 3), 3).ok());
  EXPECT_EQ(fx.query("SELECT data || ',' || version || ',' || (made_at > 1) FROM analysis"), "{\"v\":3},3,1");

  store_stems_dir(fx.lib(), sink(), "local:a", "/s/one.htdemucs");
  store_stems_dir(fx.lib(), sink(), "local:a", "/s/two.htdemucs");
  EXPECT_EQ(fx.query("SELECT dir FROM stems"), "/s/two.htdemucs");
  // Two analysis and two stems writes; the three clears below bring the count to seven.
  EXPECT_EQ(sink().payloads("library-known"), std::vector<std::string>(4, "null"));

  clear_stems_rows(fx.lib(), sink());
  clear_analysis_rows(fx.lib(), sink());
  clear_analysis_rows(fx.lib(), sink());  // empty tables still announce
  EXPECT_EQ(fx.query("SELECT (SELECT COUNT(*) FROM stems) + (SELECT COUNT(*) FROM analysis)"), "0");
  EXPECT_EQ(sink().count("library-known"), 7u);
}

TEST_F(Records, PoisonedLockFindsNothingWritesNothing) {
  // The id has a row in each table read below, so an empty answer can only come from the lock.
  fx.exec(
      "INSERT INTO folders VALUES (1, '/m', 'm', 0);"
      "INSERT INTO local_tracks VALUES ('local:a', 1, '/a.mp3', 'a', '', '', NULL, 0, 0);"
      "INSERT INTO analysis VALUES ('local:a', '{\"features\":{}}', 2, 0);"
      "INSERT INTO stems VALUES ('local:a', '" +
      fx.dir.str() + "', 0);");
  fx.lib().conn.set_poisoned(true);
  EXPECT_FALSE(track_path_by_id(fx.lib(), "local:a"));
  EXPECT_FALSE(analysis_json_by_track(fx.lib(), "local:a"));
  EXPECT_FALSE(stems_dir_by_track(fx.lib(), "local:a"));
  EXPECT_TRUE(analysis_for_tracks(fx.lib(), {"local:a"}).empty());
  // Neither failed write sends an event, whereas the clears below announce themselves although the
  // rows stay.
  EXPECT_FALSE(store_analysis(fx.lib(), sink(), "local:b", json::Value::object(), 2).ok());
  store_stems_dir(fx.lib(), sink(), "local:b", "/x.htdemucs");
  EXPECT_EQ(sink().count("library-known"), 0u);
  clear_stems_rows(fx.lib(), sink());
  clear_analysis_rows(fx.lib(), sink());
  EXPECT_EQ(sink().count("library-known"), 2u);
  fx.lib().conn.set_poisoned(false);
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM analysis"), "1");
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM stems"), "1");
}

}  // namespace
}  // namespace morvink::library
