// Which capture requests of the page the shell grants.
#include <gtest/gtest.h>

#include "platform/shell/shell.hpp"

using namespace morvink::shell;

TEST(MediaPermission, OnlyTheMicrophoneForTheApplicationsOwnDocument) {
  const auto own = [](const std::string& url) { return url.rfind("morvink://localhost/", 0) == 0; };
  const std::string app = "morvink://localhost/search", other = "https://example.com/";
  struct Case {
    bool audio, video, display;
    std::string url;
    bool granted;
  } cases[] = {
      {true, false, false, app, true},     // the microphone alone
      {true, true, false, app, false},     // with a camera
      {false, true, false, app, false},    // a camera
      {true, false, true, app, false},     // the screen with sound
      {false, false, true, app, false},    // the screen
      {false, false, false, app, false},   // nothing named
      {true, false, false, other, false},  // another origin's document
      {true, false, false, "", false},     // no document yet
  };
  for (const auto& c : cases) {
    MediaRequest r{c.audio, c.video, c.display, c.url};
    EXPECT_EQ(grant_media_request(r, own), c.granted) << c.audio << c.video << c.display << " " << c.url;
  }
  EXPECT_FALSE(grant_media_request(MediaRequest{true, false, false, app}, nullptr));
}
