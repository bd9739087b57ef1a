/*
 * Checks creating, renaming, listing, filling and deleting playlists against a real database in a
 * temporary folder. Commands that change something take the app, which leads to both the library
 * and the sink, while plain reads take the library alone. The tests compare the JSON a command
 * answers, the rows read by SQL and the `playlists` events recorded since the sink was last
 * cleared.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "library/commands.hpp"

namespace morvink::library {
namespace {

using namespace testing;

std::string dump(const Result<json::Value>& r) { return r ? r->dump() : "error: " + r.error(); }

// The keys stand unsorted, z before a and name before id, which lets a test see that stored tracks
// come back with sorted keys. Id and name go into the JSON text unescaped, so they must not hold
// quotes or backslashes.
json::Value track(const std::string& id, const std::string& name = "") {
  auto v = json::parse("{\"name\":\"" + (name.empty() ? id : name) + "\",\"id\":\"" + id +
                       "\",\"features\":{\"z\":1,\"a\":2},\"durationMs\":1000}");
  return *v;
}

class Playlists : public ::testing::Test {
 protected:
  LibraryFixture fx;
  int64_t create(const std::string& name) {
    auto r = playlist_create(fx.app, name);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? r->as_i64() : -1;
  }
  std::string ids(int64_t playlist) {
    auto r = playlist_tracks(fx.lib(), playlist);
    std::string out;
    for (const auto& t : r->as_array()) out += (out.empty() ? "" : ",") + t.find("id")->as_string();
    return out;
  }
  // Reads the table itself, for example "x@1|z@3", so gaps in the positions stay visible, as do
  // rows that ids() misses because their data cannot be parsed.
  std::string positions(int64_t playlist) {
    return fx.query("SELECT track_id || '@' || position FROM playlist_tracks WHERE playlist_id = " +
                    std::to_string(playlist) + " ORDER BY position");
  }
};

TEST_F(Playlists, NamesAreTrimmedCutAndRequired) {
  int64_t a = create(" \t Mix \t");
  EXPECT_EQ(fx.query("SELECT name FROM playlists WHERE id = " + std::to_string(a)), "Mix");
  // 130 bytes, but 129 characters once the first two bytes become one letter. A cut after 120
  // bytes would leave 119 characters, which the expected length of 120 rules out.
  std::string long_name(130, 'n');
  long_name.replace(0, 2, "\xC3\xA9");  // a two-byte letter counts as one
  int64_t b = create(long_name);
  EXPECT_EQ(fx.query("SELECT length(name) FROM playlists WHERE id = " + std::to_string(b)), "120");
  EXPECT_NE(create("Mix"), a);  // names need not be unique
  for (std::string blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    EXPECT_EQ(dump(playlist_create(fx.app, blank)), "error: a playlist needs a name");
    EXPECT_EQ(dump(playlist_rename(fx.app, a, blank)), "error: a playlist needs a name");
  }
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM playlists"), "3");
  EXPECT_EQ(fx.sink->count("playlists"), 3u);  // failures send nothing

  EXPECT_EQ(dump(playlist_rename(fx.app, a, " Renamed ")), "null");
  // An unknown id is no error for a rename and is announced like a real one, which makes five
  // events: three creations and two renames.
  EXPECT_EQ(dump(playlist_rename(fx.app, 999, "Nobody")), "null");
  EXPECT_EQ(fx.query("SELECT name FROM playlists WHERE id = " + std::to_string(a)), "Renamed");
  EXPECT_EQ(fx.sink->count("playlists"), 5u);
}

TEST_F(Playlists, ListIsSortedWithoutCaseAndCountsEntries) {
  EXPECT_EQ(dump(playlists_list(fx.lib())), "[]");
  int64_t b = create("b");
  int64_t a = create("A");
  int64_t c = create("c");
  ASSERT_TRUE(playlist_add(fx.app, b, {track("x"), track("y")}).ok());
  EXPECT_EQ(dump(playlists_list(fx.lib())),
            "[{\"id\":" + std::to_string(a) + ",\"name\":\"A\",\"tracks\":0},{\"id\":" + std::to_string(b) +
                ",\"name\":\"b\",\"tracks\":2},{\"id\":" + std::to_string(c) + ",\"name\":\"c\",\"tracks\":0}]");
}

TEST_F(Playlists, AddKeepsFirstEntriesAndUsesUpPositions) {
  int64_t p = create("p");
  fx.sink->clear();
  EXPECT_EQ(dump(playlist_add(fx.app, p, {track("x"), track("y")})), "2");
  EXPECT_EQ(positions(p), "x@1|y@2");
  // The repeated y takes position 3 without being stored, so z lands on 4. The answer counts only
  // the stored tracks.
  EXPECT_EQ(dump(playlist_add(fx.app, p, {track("y", "second y"), track("z")})), "1");
  EXPECT_EQ(positions(p), "x@1|y@2|z@4");
  // A repeat within one call is dropped too. The position it used up at the end is not remembered:
  // v below gets 6, the one after w's 5.
  EXPECT_EQ(dump(playlist_add(fx.app, p, {track("w"), track("w")})), "1");
  EXPECT_EQ(ids(p), "x,y,z,w");

  auto stored = playlist_tracks(fx.lib(), p);
  EXPECT_EQ(stored->as_array()[1].dump(),
            "{\"durationMs\":1000,\"features\":{\"a\":2,\"z\":1},\"id\":\"y\",\"name\":\"y\"}");  // keys sorted

  // Elements without a usable id are skipped and use no position.
  std::vector<json::Value> unusable = {*json::parse("{\"name\":\"no id\"}"), *json::parse("{\"id\":5}"),
                                       *json::parse("{\"id\":\"\"}"), json::Value("text"), json::Value(nullptr)};
  EXPECT_EQ(dump(playlist_add(fx.app, p, unusable)), "0");
  EXPECT_EQ(dump(playlist_add(fx.app, p, {track("v")})), "1");
  EXPECT_EQ(positions(p), "x@1|y@2|z@4|w@5|v@6");
  EXPECT_EQ(fx.sink->count("playlists"), 5u);

  EXPECT_EQ(dump(playlist_add(fx.app, 999, {track("x")})), "error: no such playlist");
  EXPECT_EQ(fx.sink->count("playlists"), 5u);
  EXPECT_EQ(fx.query("SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = 999"), "0");
}

TEST_F(Playlists, RemoveDeleteAndReadBack) {
  int64_t p = create("p");
  int64_t other = create("other");
  ASSERT_TRUE(playlist_add(fx.app, p, {track("x"), track("y"), track("z")}).ok());
  ASSERT_TRUE(playlist_add(fx.app, other, {track("x")}).ok());
  fx.sink->clear();

  EXPECT_EQ(dump(playlist_remove(fx.app, p, {"y", "not-there"})), "null");
  EXPECT_EQ(dump(playlist_remove(fx.app, p, {})), "null");
  EXPECT_EQ(positions(p), "x@1|z@3");
  // New entries go after the highest position still in use, so y returns at 4 and the gap at 2
  // stays.
  EXPECT_EQ(dump(playlist_add(fx.app, p, {track("y", "again")})), "1");
  EXPECT_EQ(positions(p), "x@1|z@3|y@4");
  EXPECT_EQ(playlist_tracks(fx.lib(), p)->as_array()[2].find("name")->as_string(), "again");

  // A damaged row is passed over when reading but stays in the table, so the readable list has two
  // tracks and the row count is three.
  fx.exec("UPDATE playlist_tracks SET data = 'not json' WHERE track_id = 'z' AND playlist_id = " + std::to_string(p));
  EXPECT_EQ(ids(p), "x,y");
  EXPECT_EQ(fx.query("SELECT tracks FROM (SELECT COUNT(*) AS tracks FROM playlist_tracks WHERE playlist_id = " +
                     std::to_string(p) + ")"),
            "3");

  EXPECT_EQ(dump(playlist_delete(fx.app, p)), "null");
  EXPECT_EQ(dump(playlist_delete(fx.app, p)), "null");
  EXPECT_EQ(dump(playlist_tracks(fx.lib(), p)), "[]");
  EXPECT_EQ(ids(other), "x");
  // Two removals, one add and two deletions; those that found nothing to remove are announced too.
  EXPECT_EQ(fx.sink->payloads("playlists"), std::vector<std::string>(5, "null"));
}

}  // namespace
}  // namespace morvink::library
