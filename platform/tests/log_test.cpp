#include "platform/core/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ffmpeg_log.hpp"
#include "platform/testing/stderr_capture.hpp"

extern "C" {
#include <libavutil/log.h>
}

using namespace morvink;
using morvink::testing::StderrCapture;

namespace {

const char* item_name(void*) { return "probe"; }
AVClass probe_class() {
  AVClass c{};
  c.class_name = "probe";
  c.item_name = item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass kClass = probe_class();
struct Context {
  const AVClass* cls = &kClass;
};

}  // namespace

TEST(LogLine, OneLineBehindItsPrefix) {
  StderrCapture cap;
  log_line("[x] ", "plain");
  log_line("[x] ", "ends with breaks\n\r\n");
  log_line("[x] ", "inner\nbreak");
  log_line("[x] ", "\n");  // nothing left: nothing written
  log_line("[x] ", std::string(5000, 'a'));
  auto lines = cap.take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[x] plain");
  EXPECT_EQ(lines[1], "[x] ends with breaks");
  EXPECT_EQ(lines[2], "[x] inner break");
  EXPECT_EQ(lines[3], "[x] " + std::string(kMaxLogLine - 5, 'a'));  // cut to fit, line break included
}

TEST(FfmpegLog, WarningsAndWorseOnlyWholeLinesWithTheirContext) {
  route_ffmpeg_log();
  Context ctx;
  StderrCapture cap;
  av_log(nullptr, AV_LOG_INFO, "an info line\n");
  av_log(nullptr, AV_LOG_WARNING, "a warning %d\n", 1);
  av_log(&ctx, AV_LOG_ERROR, "an error in ");
  av_log(&ctx, AV_LOG_ERROR, "two parts\n");
  av_log(&ctx, AV_LOG_DEBUG, "a debug line\n");
  av_log(nullptr, AV_LOG_TRACE, "a trace line %s\n", "x");
  av_log(nullptr, AV_LOG_FATAL, "fatal\n");
  auto lines = cap.take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ffmpeg] a warning 1");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[ffmpeg\] \[probe @ 0x[0-9a-f]+\] an error in two parts)")))
      << lines[1];
  EXPECT_EQ(lines[2], "[ffmpeg] fatal");
}

TEST(FfmpegLog, LinesOfManyThreadsNeverInterleave) {
  route_ffmpeg_log();
  constexpr int kThreads = 8, kLines = 400;
  StderrCapture cap;
  {
    std::vector<std::jthread> crew;
    for (int t = 0; t < kThreads; ++t)
      crew.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          av_log(nullptr, AV_LOG_INFO, "chatter %d\n", i);  // dropped
          av_log(nullptr, AV_LOG_ERROR, "thread %d ", t);
          av_log(nullptr, AV_LOG_ERROR, "line %d of %d\n", i, kLines);
        }
      });
  }
  auto lines = cap.take();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex shape(R"(\[ffmpeg\] thread (\d+) line (\d+) of 400)");
  std::set<std::pair<int, int>> seen;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    seen.insert({std::stoi(m[1]), std::stoi(m[2])});
  }
  EXPECT_EQ(seen.size(), lines.size());
}
