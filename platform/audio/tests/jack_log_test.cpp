#include "platform/audio/jack_log.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include "platform/testing/stderr_capture.hpp"

namespace morvink::audio_device {
namespace {

using morvink::testing::StderrCapture;

// JACK complains when it cannot reach a server: a client of a server that
// does not exist makes it write its errors.
std::vector<std::string> lines_of_a_failed_client() {
  StderrCapture cap;
  jack_status_t status{};
  jack_client_t* c =
      jack_client_open("morvink-log-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                       "morvink-no-such-server");
  if (c) jack_client_close(c);
  EXPECT_EQ(c, nullptr);
  return cap.take();
}

TEST(JackLog, ErrorsGoToTheLogAndNothingWhileQuiet) {
  route_jack_log();
  auto lines = lines_of_a_failed_client();
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_EQ(l.rfind("[jack] ", 0), 0u) << l;
  {
    QuietJack quiet;
    EXPECT_EQ(lines_of_a_failed_client(), std::vector<std::string>{});
  }
  EXPECT_EQ(lines_of_a_failed_client(), lines);
}

}  // namespace
}  // namespace morvink::audio_device
