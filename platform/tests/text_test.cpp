#include "platform/core/text.hpp"

#include <gtest/gtest.h>

using namespace morvink;

// Only 'A'..'Z' fold. The neighbours of the letter ranges and bytes above
// 0x7f are where a bit trick (c | 0x20) or a locale's table would fold too:
// '@'/'`', '['/'{', Latin-1 'Ä'/'ä', and the UTF-8 'É'/'é' that differ in
// bit 0x20 of their second byte.
TEST(Text, IequalsFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"CmdOrCtrl", "CMDORCTRL", true},
      {"", "", true},
      {"close", "closed", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC4", "\xE4", false},
      {"\xC3\x89", "\xC3\xA9", false},
      {"\xC3\x89", "\xC3\x89", true},
  };
  for (const auto& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

TEST(Text, AsciiLowerLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("ALSA:Front @[Z] \xC3\x89t\xC3\xA9 \xC4"), "alsa:front @[z] \xC3\x89t\xC3\xA9 \xC4");
}
