// app_stats: /proc readings, the 30-second disk total and its folder walk.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/storage/folder_walk.hpp"
#include "app/storage/stats.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::storage {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::TempDir;
using testing::write_file;

// The clock handed to stats reads `now` through `this`, so a test moves time by changing that
// member. The proc folder does not exist until write_proc is called; a test that skips it sees
// unreadable figures.
struct StatsFixture : ::testing::Test {
  TempDir tmp;
  fs::path proc = tmp.path() / "proc";
  AppPaths paths{tmp.path() / "data", tmp.path() / "cache"};
  Runtime runtime{1, 1};
  std::chrono::steady_clock::time_point now{};
  Stats stats{proc, [this] { return now; }};

  void write_proc(uint64_t user, uint64_t idle, uint64_t total_kib, uint64_t avail_kib) {
    fs::create_directories(proc);
    // Only user and idle are non-zero, so the load is user / (user + idle). The cpu0 line carries
    // other numbers that must not be mistaken for the total.
    std::ofstream(proc / "stat") << "cpu  " << user << " 0 0 " << idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\nintr 5\n";
    std::ofstream(proc / "meminfo") << "MemTotal:       " << total_kib << " kB\nMemFree:          100 kB\n"
                                    << "MemAvailable:   " << avail_kib << " kB\nBuffers:     1 kB\n";
  }
  AppStats call() {
    auto r = stats.app_stats(paths, runtime);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : AppStats{};
  }
};

TEST_F(StatsFixture, LoadIsTakenAgainstThePreviousReading) {
  write_proc(300, 700, 8000, 6000);
  AppStats first = call();
  // 300 busy of 300 + 700 ticks is 30 %.
  EXPECT_FLOAT_EQ(first.cpu, 30.0f) << "the first reading is the average since boot";
  EXPECT_EQ(first.memory_total, 8000u * 1024);
  EXPECT_EQ(first.memory, 2000u * 1024);

  write_proc(300 + 90, 700 + 10, 8000, 7000);
  AppStats second = call();
  // The load comes from the differences, 90 busy and 10 idle, not from the totals, which would
  // give 390 / 1100, about 35 %.
  EXPECT_FLOAT_EQ(second.cpu, 90.0f);
  EXPECT_EQ(second.memory, 1000u * 1024);

  // No time passed: the previous figure stands.
  EXPECT_FLOAT_EQ(call().cpu, 90.0f);
  EXPECT_EQ(to_json(second).dump(), R"({"cpu":90.0,"memory":1024000,"memory_total":8192000,"disk":0})");
}

// Missing readings do not fail the call: the load becomes NaN, which JSON shows as null, and the
// memory figures stay zero.
TEST_F(StatsFixture, UnreadableProcGivesNullLoad) {
  AppStats s = call();
  EXPECT_TRUE(std::isnan(s.cpu));
  EXPECT_EQ(s.memory_total, 0u);
  EXPECT_EQ(to_json(s).find("cpu")->kind(), json::Kind::Null);
}

TEST_F(StatsFixture, DiskTotalIsKeptForThirtySeconds) {
  write_proc(1, 1, 10, 5);
  write_file(paths.downloads() / "a.mp3", 1000);
  write_file(paths.song_copies() / "b.audio", 200);
  EXPECT_EQ(call().disk, 1200u);

  // This file goes unnoticed until the kept total is 30 s old; the new walk then finds 1200 + 50 =
  // 1250 bytes. The limit itself already counts as expired.
  write_file(paths.models() / "m.onnx", 50);
  now += seconds(10);
  EXPECT_EQ(call().disk, 1200u);
  now += seconds(19);
  EXPECT_EQ(call().disk, 1200u) << "29 s old";
  now += seconds(1);
  EXPECT_EQ(call().disk, 1250u) << "30 s old";
}

TEST_F(StatsFixture, OverlappingFoldersCountOnce) {
  write_proc(1, 1, 10, 5);
  // The cache folder is the data folder, and a link leads back into it.
  paths.cache = paths.data;
  write_file(paths.data / "library.sqlite", 300);
  fs::create_directories(paths.data / "logs");
  fs::create_directory_symlink(paths.data, paths.data / "logs" / "loop");
  EXPECT_EQ(call().disk, 300u);
  // The logs folder is listed on its own and is also reached from the data folder, and its loop
  // link leads back up, yet the 300 bytes are counted once.
  EXPECT_EQ(app_folders_size({paths.data, paths.data, paths.data / "logs"}), 300u);
}

TEST_F(StatsFixture, PoisonedStateRejects) {
  stats.poison();
  auto r = stats.app_stats(paths, runtime);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

TEST(StatsMachine, RealProcFigures) {
  Runtime runtime(1, 1);
  Stats stats;
  // Without paths there is nothing to walk, so the disk figure is zero and only the /proc readings
  // vary by machine.
  auto r = stats.app_stats(std::nullopt, runtime);
  ASSERT_TRUE(r.ok());
  EXPECT_GE(r->cpu, 0.0f);
  EXPECT_LE(r->cpu, 100.0f);
  EXPECT_GT(r->memory_total, 0u);
  EXPECT_LE(r->memory, r->memory_total);
  EXPECT_EQ(r->disk, 0u);
}

}  // namespace
}  // namespace morvink::storage
