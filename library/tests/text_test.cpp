/*
 * Checks the text and path helpers on plain strings, mostly through tables of input and expected
 * output. The inputs are raw bytes, so ill-formed UTF-8 can be tested directly. Some literals are
 * split in two because a hex escape would otherwise swallow a following letter from a to f.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "library/text.hpp"

namespace morvink::library {
namespace {

TEST(Text, LossyUtf8ReplacesEachIllFormedPart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"m\xC3\xBCzik", "m\xC3\xBCzik"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // Validity is tied to the replacement: text is valid exactly when the lossy conversion leaves
    // it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space(" \t word \r\n"), "word");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xC2\xA0"), "x");      // U+3000 and U+00A0
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is no white space
  EXPECT_EQ(trim_unicode_space(" \xE2\x80\xA8 "), "");
  // The limit counts code points, not bytes: 2 keeps four bytes here and never splits a character.
  EXPECT_EQ(first_code_points("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

// A trailing separator or "/." is ignored, so both name the folder. A path ending in ".." has no
// file name, yet its stem is "..".
TEST(Text, PathNameParts) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::string stem;
  } cases[] = {
      {"/music/Track.final.mp3", "Track.final.mp3", "Track.final"},
      {"/music/.mp3", ".mp3", ".mp3"},
      {"/music/folder/", "folder", "folder"},
      {"/music/folder/.", "folder", "folder"},
      {"/", std::nullopt, ""},
      {"/music/..", std::nullopt, ".."},
      {"", std::nullopt, ""},
      {"relative.flac", "relative.flac", "relative"},
  };
  for (const auto& c : cases) {
    auto n = file_name(c.path);
    EXPECT_EQ(n ? std::optional<std::string>(std::string(*n)) : std::nullopt, c.name) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
  }
}

// The letter case is ignored. In "/a/..mp3" the stem is a single dot and mp3 is the extension,
// while "/a/.mp3" is all stem and has none.
TEST(Text, AudioExtensions) {
  for (const char* yes : {"/a/Song.MP3", "/a/a.Flac", "/a/b.aif", "/a/b.AIFF", "/a/b.opus", "/a/b.m4a", "/a/b.aac",
                          "/a/b.ogg", "/a/b.wav", "/a/..mp3"})
    EXPECT_TRUE(has_audio_extension(yes)) << yes;
  for (const char* no : {"/a/song.mp4", "/a/song", "/a/.mp3", "/a/b.mp3.txt", "/a/b.\xFFmp3",
                         "/a/b.m\xC3\xA4"
                         "a"})
    EXPECT_FALSE(has_audio_extension(no)) << no;
}

// Comparing whole strings would put "/r/A B/y.mp3" before "/r/A/x.mp3", as a space sorts below a
// slash. By component, "A" is a prefix of "A B" and comes first, so a folder's contents stay
// together. Capitals sort before small letters.
TEST(Text, PathOrderIsComponentWise) {
  std::vector<std::string> paths = {"/r/a.mp3", "/r/B.mp3", "/r/A.mp3", "/r/A B/y.mp3", "/r/A/x.mp3", "/r/A/sub/z.mp3"};
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return path_order_less(a, b); });
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/A/sub/z.mp3", "/r/A/x.mp3", "/r/A B/y.mp3", "/r/A.mp3", "/r/B.mp3",
                                             "/r/a.mp3"}));
}

TEST(Text, JoinPathKeepsOneSeparator) {
  EXPECT_EQ(join_path("/music", "a.mp3"), "/music/a.mp3");
  EXPECT_EQ(join_path("/music/", "a.mp3"), "/music/a.mp3");
}

}  // namespace
}  // namespace morvink::library
