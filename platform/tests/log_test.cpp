/*
 * Checks what reaches stderr from log_line and from the FFmpeg, JACK and ALSA libraries once their
 * messages are routed to the log. Each test provokes output while a StderrCapture is alive and
 * then compares the lines it took. Library tests call their route function before the capture
 * starts. The helpers for failed JACK and ALSA calls return the captured lines, so one
 * table-driven test can run both libraries through the same steps.
 */
#include "platform/core/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/alsa_log.hpp"
#include "platform/core/ffmpeg_log.hpp"
#include "platform/core/jack_log.hpp"
#include "platform/testing/stderr_capture.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <alsa/asoundlib.h>
#include <jack/jack.h>

using namespace morvink;
using morvink::testing::StderrCapture;

namespace {

const char* item_name(void*) { return "probe"; }
AVClass probe_class() {
  // Zeroed optional fields mean no parent context and no level offset.
  AVClass c{};
  c.class_name = "probe";
  c.item_name = item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass kClass = probe_class();
// FFmpeg treats a logging context as a struct whose first member points to its AVClass, so cls
// must stay first.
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
  // The limit counts the prefix and the line break: 4 bytes of "[x] ", kMaxLogLine - 5 letters and
  // 1 break make kMaxLogLine.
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
  // This part has no line break, so it must be held until the next call completes the line. The
  // context prefix then appears once, at the front.
  av_log(&ctx, AV_LOG_ERROR, "an error in ");
  av_log(&ctx, AV_LOG_ERROR, "two parts\n");
  av_log(&ctx, AV_LOG_DEBUG, "a debug line\n");
  av_log(nullptr, AV_LOG_TRACE, "a trace line %s\n", "x");
  av_log(nullptr, AV_LOG_FATAL, "fatal\n");
  auto lines = cap.take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ffmpeg] a warning 1");
  // The context's address changes between runs, hence a pattern instead of a fixed text.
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
          // The line is logged in two calls, so another thread can log in between; the halves of
          // one thread must still meet.
          av_log(nullptr, AV_LOG_ERROR, "thread %d ", t);
          av_log(nullptr, AV_LOG_ERROR, "line %d of %d\n", i, kLines);
        }
      });
  }
  auto lines = cap.take();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The 400 in the pattern has to match kLines.
  std::regex shape(R"(\[ffmpeg\] thread (\d+) line (\d+) of 400)");
  std::set<std::pair<int, int>> seen;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    seen.insert({std::stoi(m[1]), std::stoi(m[2])});
  }
  // A set drops repeats, so equal sizes mean that none of the 3200 lines came twice.
  EXPECT_EQ(seen.size(), lines.size());
}

namespace {

// JACK complains when it cannot reach a server: a client of a server that
// does not exist makes it write its errors.
std::vector<std::string> lines_of_a_failed_client() {
  StderrCapture cap;
  jack_status_t status{};
  // JackServerName makes the call read the server name from the extra argument, and
  // JackNoStartServer keeps it from launching a server, which could let the open succeed.
  jack_client_t* c =
      jack_client_open("morvink-log-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                       "morvink-no-such-server");
  if (c) jack_client_close(c);
  EXPECT_EQ(c, nullptr);
  return cap.take();
}

// ALSA complains about a PCM its configuration does not define.
std::vector<std::string> lines_of_a_failed_pcm(const char* name) {
  StderrCapture cap;
  snd_pcm_t* pcm = nullptr;
  EXPECT_LT(snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
  if (pcm) snd_pcm_close(pcm);
  return cap.take();
}

// Wraps a scoped Quiet object in a plain function, so that types as different as QuietJack and
// QuietAlsa fit one function pointer in the case table. The object lives until f returns.
template <class Quiet>
void quietly(const std::function<void()>& f) {
  Quiet quiet;
  f();
}

}  // namespace

TEST(LibraryLog, ErrorsGoToTheLogAndNothingWhileQuietOnThatThread) {
  struct Case {
    const char* library;
    void (*route)();
    std::vector<std::string> (*fails)();  // what a failed call writes
    void (*quietly)(const std::function<void()>&);
    const char* line;   // what each of its lines looks like
    const char* named;  // what one of them names
  } cases[] = {
      {"jack", route_jack_log, lines_of_a_failed_client, quietly<QuietJack>, R"(\[jack\] \S.*)", "server"},
      // ALSA's own words: the place in the library, the message.
      {"alsa", route_alsa_log, [] { return lines_of_a_failed_pcm("no_such_device_xyz"); }, quietly<QuietAlsa>,
       R"(\[alsa\] \S+\.c:\d+:\(\w+\) \S.*)", "no_such_device_xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    c.route();
    // These lines are the reference for the later calls, so a failing call has to write the same
    // text each time.
    const auto lines = c.fails();
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, std::regex(c.line))) << l;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(c.named) != l.npos; }));
    c.quietly([&] {
      EXPECT_EQ(c.fails(), std::vector<std::string>{});
      // Quiet on its own thread only.
      std::vector<std::string> elsewhere;
      // Joining before the comparison makes the other thread's result complete and free to read.
      std::thread([&] { elsewhere = c.fails(); }).join();
      EXPECT_EQ(elsewhere, lines);
    });
    // The quiet object is gone by now, so the messages must be back.
    EXPECT_EQ(c.fails(), lines);
  }
}

TEST(AlsaLog, AnOverlongMessageIsCutToOneLine) {
  route_alsa_log();
  const std::string name(3 * kMaxLogLine, 'p');
  const auto lines = lines_of_a_failed_pcm(name.c_str());
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("[alsa] ", 0), 0u) << l;
    EXPECT_LE(l.size(), kMaxLogLine - 1);
  }
  // The captured line has lost its break, so a message cut at the limit measures kMaxLogLine - 1.
  EXPECT_EQ(lines.back().size(), kMaxLogLine - 1);
}
