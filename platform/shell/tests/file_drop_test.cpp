// Which entries of a dropped URI list count as local files.
#include <gtest/gtest.h>

#include "platform/shell/file_drop.hpp"

using morvink::shell::local_paths;

TEST(FileDropPaths, KeepsLocalFilesOnlyInTheirOrder) {
  const std::vector<std::string> uris = {
      "file:///home/dj/Music/a%20b.mp3",  // escaped space
      "http://example.invalid/song.mp3",  // not a file
      "file://otherhost/srv/song.mp3",    // another machine
      "file://localhost/srv/Set%C3%A9",   // this machine by name, UTF-8 escaped
      "file:///tmp/x%00.mp3",             // escaped NUL
      "file:relative/song.mp3",           // no absolute path
      "",
      "file:///",
      "/home/dj/plain-path.mp3",  // a bare path is no URI
  };
  EXPECT_EQ(local_paths(uris), (std::vector<std::string>{"/home/dj/Music/a b.mp3", "/srv/Set\xC3\xA9", "/"}));
}

TEST(FileDropPaths, AnEmptyListGivesNone) { EXPECT_TRUE(local_paths({}).empty()); }
