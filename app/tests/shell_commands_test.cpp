/*
 * Runs the small shell commands against a recording desktop and a temporary folder, then reads
 * what was logged, printed, opened or switched. The fixture gives the app handle paths inside that
 * folder and a stdout hook that appends to a string, so nothing reaches the real desktop.
 * Self-test mode hangs on an environment variable shared by the whole process, so it is cleared
 * before and after each test.
 */
#include "app/shell_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/tests/test_desktop.hpp"
#include "control/audio_state.hpp"
#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::app;
namespace fs = std::filesystem;

namespace {

class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.paths.data = dir / "data";
    app.paths.cache = dir / "cache";
    app.desktop = &desktop;
    app.write_stdout = [this](const std::string& s) { out += s; };
    ::unsetenv("MORVINK_SELFTEST");
  }
  void TearDown() override { ::unsetenv("MORVINK_SELFTEST"); }

  morvink::testing::TempDir dir;
  // Declared ahead of app, which keeps a pointer to it, so it is destroyed after app.
  test::RecordingDesktop desktop;
  AppHandle app;
  std::string out;
};

}  // namespace

TEST_F(ShellCommands, AppLogCreatesTheFolderAndAppendsLinesUnchanged) {
  app_log(app, "GET /api/v3/x 404");
  app_log(app, "");
  app_log(app, "two\nlines");
  // Three calls give four line ends: the empty message still writes one, and the break inside the
  // third message is kept as it is.
  EXPECT_EQ(morvink::testing::read_file(app.paths.logs() / "app.log"), "GET /api/v3/x 404\n\ntwo\nlines\n");
  EXPECT_EQ(out, "");  // no echo outside self-test mode
}

TEST_F(ShellCommands, SelfTestModeEchoesEvenWhenTheFileCannotBeOpened) {
  ::setenv("MORVINK_SELFTEST", "", 1);                   // an empty value counts
  fs::create_directories(app.paths.logs() / "app.log");  // a folder where the file should be
  app_log(app, "hello");
  EXPECT_EQ(out, "APPLOG hello\n");
}

TEST_F(ShellCommands, SelfTestLinesAndExit) {
  selftest_log(app, "start");
  selftest_report(app, "{\n \"origin\": \"x\"\n}");
  // The prefix stands once per call, so the later lines of a report that spans several lines carry
  // none.
  EXPECT_EQ(out, "LOG start\nSELFTEST {\n \"origin\": \"x\"\n}\n");
  EXPECT_TRUE(desktop.exits.empty());  // outside self-test mode the app keeps running
  ::setenv("MORVINK_SELFTEST", "1", 1);
  selftest_report(app, "{}");
  ASSERT_EQ(desktop.exits.size(), 1u);
  EXPECT_EQ(desktop.exits[0], 0);
}

TEST_F(ShellCommands, OnlyHttpsLinksOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {{"https://", true},
                        {"https://example.com/a?b", true},
                        {"http://example.com", false},
                        {"HTTPS://example.com", false},
                        {"mailto:a@b.c", false},
                        {"/relative", false},
                        {"https:/", false},
                        {"", false}};
  for (const auto& c : cases) {
    auto r = open_in_browser(app, c.url);
    EXPECT_EQ(r.ok(), c.opens) << c.url;
    if (!c.opens) { EXPECT_EQ(r.error(), "only https links open outside the app"); }
  }
  // Refused links must not reach the desktop, so just the two accepted ones are listed, in call
  // order.
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://", "https://example.com/a?b"}));
}

TEST_F(ShellCommands, NotifyPassesTextsAndTheServiceError) {
  EXPECT_TRUE(notify(app, "", "body").ok());
  EXPECT_EQ(desktop.notifications.back(), (std::pair<std::string, std::string>{"", "body"}));
  desktop.notify_error = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown";
  auto r = notify(app, "t", "b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), desktop.notify_error);
}

TEST_F(ShellCommands, StemSwitches) {
  stems_pause(app, 1, true);
  EXPECT_TRUE(app.switches.stem_job_paused[1]);
  // A cancel also lifts the pause, and it raises the deck's generation from 0 to 1.
  stems_cancel(app, 1);
  EXPECT_FALSE(app.switches.stem_job_paused[1]);
  EXPECT_EQ(app.switches.stem_job_generation[1], 1u);
  // Deck numbers past the last deck are ignored and must not spill over onto deck 0.
  stems_cancel(app, 2);
  stems_pause(app, 7, true);
  EXPECT_EQ(app.switches.stem_job_generation[0], 0u);
  EXPECT_FALSE(app.switches.stem_job_paused[0]);
  EXPECT_EQ(stems_models(), json::Value::array({"htdemucs"}));
}

TEST_F(ShellCommands, OnlyAStartedPageLoadResets) {
  midi::ListenedInput in;
  // Copied out first, because the input is moved into the map and the reset then removes its
  // entry.
  auto stop = in.stop;
  (**app.midi.input_connections.lock())["pads#1"] = std::move(in);
  (**app.midi.output_connections.lock())["pads#1"] = nullptr;
  app.audio = new_audio_state(audio::new_audio_engine());
  reset_on_page_load(app, "morvink://localhost/dj", false);
  EXPECT_FALSE(stop->load());
  EXPECT_EQ(app.audio->load_generation[0].load(), 0u);
  reset_on_page_load(app, "morvink://localhost/dj", true);
  EXPECT_TRUE(stop->load());
  // The engine release moves both load generations, so a load still
  // decoding drops its result.
  EXPECT_EQ(app.audio->load_generation[0].load(), 1u);
  EXPECT_EQ(app.audio->load_generation[1].load(), 1u);
  EXPECT_TRUE((**app.midi.input_connections.lock()).empty());
  // The reset drops the inputs but leaves the output connections in place.
  EXPECT_EQ((**app.midi.output_connections.lock()).size(), 1u);
}
