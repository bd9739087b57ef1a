/*
 * Tests how local tracks get their id, their title, artist, album and duration, and their cover
 * art. Most cases create a real audio file in a temporary directory, tag it through write_tag or
 * add_picture, and read it back with read_track_tags, read_tag_picture or local_cover_art. Files
 * must be tagged before they are renamed, because the writers choose the format by extension. The
 * cover tests share a fixture that registers the track in the library database first and counts
 * the calls to a stand-alone probe callback. An ASSERT inside a loop ends the whole test, so the
 * later cases of that table do not run.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "library/tags.hpp"
#include "library/text.hpp"
#include "tag_writer.hpp"

namespace morvink::library {
namespace {

using namespace testing;

// An id is "local:" followed by 20 hex digits, two for each of the first ten bytes of the path's
// SHA-256 digest. The digest of "abc" starts with ba7816bf8f01cfea4141, which is the whole id
// part. Changing how a path is hashed would change the ids of tracks already stored.
TEST(TrackId, IsTheHexOfTheFirstTenDigestBytes) {
  struct Case {
    std::string path, id;
  } cases[] = {
      {"abc", "local:ba7816bf8f01cfea4141"},
      {"", "local:e3b0c44298fc1c149afb"},
      {"/Music/A.mp3", "local:95e481350332eaf95bb0"},
      {"/music/a.mp3", "local:355d896ab5c9f0bb353e"},    // letter case matters
      {"\\Music\\A.mp3", "local:baef1e319272e090e839"},  // so does the separator
      {"/m\xC3\xBCzik/\xC5\x9F.mp3", "local:014a6220be433e08e4a8"},
      {lossy_utf8("/x/\xFF.mp3"), "local:1d6d019e042bbe1bfc51"},  // non-UTF-8 parts hash as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(local_track_id(c.path), c.id) << c.path;
}

// Only the title has a fallback; artist and album stay empty. A missing or unreadable file is no
// error: it still gets its stem as title, and just the duration is absent. The stem drops the last
// extension only, so "Track.final.mp3" gives "Track.final", and a name like ".mp3" is all stem.
TEST(TrackTags, FallBackToTheFileStem) {
  TempDir dir;
  make_audio(dir / "Track.final.mp3");
  make_audio(dir / ".mp3", "mp3");
  write_file(dir / "noise.mp3", "this is not audio at all");
  struct Case {
    fs::path path;
    std::string title;
    bool has_duration;
  } cases[] = {
      {dir / "Track.final.mp3", "Track.final", true},
      {dir / ".mp3", ".mp3", true},
      {dir / "Gone Song.flac", "Gone Song", false},
      {dir / "noise.mp3", "noise", false},
  };
  for (const auto& c : cases) {
    TrackTags t = read_track_tags(c.path.string());
    EXPECT_EQ(t.title, c.title) << c.path;
    EXPECT_EQ(t.artist, "") << c.path;
    EXPECT_EQ(t.album, "") << c.path;
    EXPECT_EQ(t.duration_ms.has_value(), c.has_duration) << c.path;
  }
}

// Each item is looked up on its own, in the order ID3v2, APE, ID3v1, and a text that is blank
// after trimming counts as absent. The title skips the three spaces in ID3v2 and takes " Song "
// from APE as "Song", so "Older" is not reached. The album is missing in ID3v2 and also comes from
// APE.
TEST(TrackTags, FirstNonBlankItemAcrossTagsWins) {
  TempDir dir;
  fs::path mp3 = dir / "layers.mp3";
  make_audio(mp3);
  write_tag(mp3, TagKind::Id3v2, {.title = "   ", .album_artist = "Only Album Artist"});
  // The album starts with U+3000, an ideographic space that trimming must remove. The literal is
  // split because a hex escape takes in each hex digit that follows, and the "A" of "Ape" is one.
  write_tag(mp3, TagKind::Ape,
            {.title = " Song ",
             .album = "\xE3\x80\x80"
                      "Ape Album\t"});
  write_tag(mp3, TagKind::Id3v1, {.title = "Older", .artist = "", .album = "V1 Album"});
  TrackTags t = read_track_tags(mp3.string());
  EXPECT_EQ(t.title, "Song");
  EXPECT_EQ(t.artist, "");  // an album artist is no track artist
  EXPECT_EQ(t.album, "Ape Album");

  fs::path v1 = dir / "v1.mp3";
  make_audio(v1);
  // With ID3v1 as the only tag written, all three items must come from it, which shows that the
  // last layer is really consulted.
  write_tag(v1, TagKind::Id3v1, {.title = "One", .artist = "Two", .album = "Three"});
  t = read_track_tags(v1.string());
  EXPECT_EQ(t.title + "|" + t.artist + "|" + t.album, "One|Two|Three");
}

TEST(TrackTags, EachFormatsOwnTags) {
  TempDir dir;
  struct Case {
    std::string file;
    TagKind kind;
  } cases[] = {
      {"a.flac", TagKind::Xiph},    {"a.ogg", TagKind::Xiph},  {"a.opus", TagKind::Xiph},  {"a.m4a", TagKind::Mp4},
      {"a.wav", TagKind::RiffInfo}, {"b.wav", TagKind::Id3v2}, {"a.aiff", TagKind::Id3v2}, {"c.flac", TagKind::Id3v2},
  };
  // The title is written with a leading space, so each format's reader has to trim it. The range
  // of 250 to 400 ms lets one check serve lossy and lossless files alike.
  for (const auto& c : cases) {
    fs::path p = dir / c.file;
    make_audio(p);
    write_tag(p, c.kind, {.title = " T " + c.file, .artist = "Ar", .album = "Al"});
    TrackTags t = read_track_tags(p.string());
    EXPECT_EQ(t.title, "T " + c.file);
    EXPECT_EQ(t.artist, "Ar") << c.file;
    EXPECT_EQ(t.album, "Al") << c.file;
    ASSERT_TRUE(t.duration_ms) << c.file;
    EXPECT_GE(*t.duration_ms, 250) << c.file;
    EXPECT_LE(*t.duration_ms, 400) << c.file;
  }
}

// No tags are written, so the title must be the file stem. A raw AAC stream has no header stating
// its total length, so the accepted duration range is wider than for the other formats.
TEST(TrackTags, RawAacStreamsAreReadByTheContainerReader) {
  TempDir dir;
  fs::path p = dir / "Stream.aac";
  make_audio(p);
  TrackTags t = read_track_tags(p.string());
  EXPECT_EQ(t.title, "Stream");
  ASSERT_TRUE(t.duration_ms);
  EXPECT_GT(*t.duration_ms, 100);
  EXPECT_LT(*t.duration_ms, 600);
}

// The tags of a raw AAC stream come from the container reader; each text
// must be the tag's own, whole (not bytes of freed memory).
TEST(TrackTags, TaggedAacStreamsKeepTheirExactTags) {
  TempDir dir;
  // 304 bytes, too long for the small buffer inside a std::string, so this case covers text kept
  // on the heap as well as the short one.
  const std::string long_title = std::string(300, 'x') + " end";
  struct Case {
    // The field stored_title is the title expected back from the reader. It differs from title
    // only in the padded case, where the outer spaces are trimmed.
    std::string file, title, artist, album, stored_title;
  } cases[] = {
      {"short.aac", "Short", "Ar", "Al", "Short"},
      {"long.aac", long_title, "An Artist Of Some Length", "An Album Of Some Length", long_title},
      {"persian.aac", "\xD8\xA2\xD9\x87\xD9\x86\xDA\xAF \xD8\xB4\xD8\xA8", "Ar", "Al",
       "\xD8\xA2\xD9\x87\xD9\x86\xDA\xAF \xD8\xB4\xD8\xA8"},
      {"padded.aac", "  Padded Title  ", "Ar", "Al", "Padded Title"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / c.file;
    make_tagged_aac(p, c.title, c.artist, c.album);
    TrackTags t = read_track_tags(p.string());
    EXPECT_EQ(t.title, c.stored_title) << c.file;
    EXPECT_EQ(t.artist, c.artist) << c.file;
    EXPECT_EQ(t.album, c.album) << c.file;
    EXPECT_TRUE(is_valid_utf8(t.title)) << c.file;
    ASSERT_TRUE(t.duration_ms) << c.file;
    EXPECT_GT(*t.duration_ms, 100) << c.file;
  }
}

// The reader the name chooses finds no audio in these: the content decides.
TEST(TrackTags, AFileUnderAnotherFormatsNameIsReadByItsContent) {
  TempDir dir;
  struct Case {
    std::string made, named;
    TagKind kind;
  } cases[] = {
      {"a.flac", "flac-as.mp3", TagKind::Xiph}, {"b.mp3", "mp3-as.flac", TagKind::Id3v2},
      {"c.m4a", "m4a-as.ogg", TagKind::Mp4},    {"d.wav", "wav-as.aiff", TagKind::RiffInfo},
      {"e.ogg", "ogg-as.wav", TagKind::Xiph},
  };
  for (const auto& c : cases) {
    // The file is made, tagged and given its picture under its true extension, and renamed last,
    // because the writing helpers pick the format from the name.
    fs::path made = dir / c.made, named = dir / c.named;
    make_audio(made);
    write_tag(made, c.kind, {.title = "T " + c.named, .artist = "Ar", .album = "Al"});
    // On a WAV file add_picture would write an ID3v2 tag, and the case would no longer test INFO
    // as the only tag. The picture checks at the end of the loop are skipped for the same reason.
    if (c.kind != TagKind::RiffInfo) add_picture(made, {3, "image/png", png_bytes()});
    fs::rename(made, named);
    TrackTags t = read_track_tags(named.string());
    EXPECT_EQ(t.title + "|" + t.artist + "|" + t.album, "T " + c.named + "|Ar|Al");
    ASSERT_TRUE(t.duration_ms) << c.named;
    EXPECT_GE(*t.duration_ms, 250) << c.named;
    EXPECT_LE(*t.duration_ms, 400) << c.named;
    if (c.kind == TagKind::RiffInfo) continue;
    auto art = read_tag_picture(named.string());
    ASSERT_TRUE(art) << c.named;
    EXPECT_EQ(std::string(art->bytes.begin(), art->bytes.end()), png_bytes()) << c.named;
  }
}

TEST(TrackTags, DurationsAreTruncatedNotRounded) {
  TempDir dir;
  // 19,996 frames at 10 kHz last 1999.6 ms: 1999, where rounding gives 2000.
  std::string cmd = "-f lavfi -i \"sine=sample_rate=10000:duration=3\"";
  // The options of ffmpeg apply to the output that follows them, so the trim filter is repeated
  // for each file. One run then cuts the same 30,000-frame tone into all the outputs. These
  // formats keep the exact frame count, which the check on a single millisecond needs.
  for (std::string ext : {"wav", "flac", "aiff"})
    cmd += " -af atrim=end_sample=19996 \"" + (dir / ("long." + ext)).string() + "\"";
  // A WAV file with no frames must give no duration at all, not a duration of 0.
  fs::path empty = dir / "empty.wav";
  cmd += " -af atrim=end_sample=0 \"" + empty.string() + "\"";
  ffmpeg(cmd);
  for (std::string ext : {"wav", "flac", "aiff"}) {
    TrackTags t = read_track_tags((dir / ("long." + ext)).string());
    ASSERT_TRUE(t.duration_ms) << ext;
    EXPECT_EQ(*t.duration_ms, 1999) << ext;
  }
  EXPECT_FALSE(read_track_tags(empty.string()).duration_ms);
}

// Gives each cover test its own library and a probe that records its calls. GoogleTest builds a
// new fixture object for each TEST_F, so the counters start at zero every time. The probe returns
// the type "image/probed", which no tag picture here uses, so a result shows by itself whether it
// came from a tag or from the probe.
class CoverArtTest : public ::testing::Test {
 protected:
  LibraryFixture fx;
  int probes = 0;
  size_t probed_bytes = 0;
  ArtProbe probe = [this](std::vector<uint8_t>&& bytes) -> std::optional<CoverArt> {
    ++probes;
    probed_bytes = bytes.size();
    return CoverArt{"image/probed", {1, 2, 3}};
  };
  // Cover art is looked up by track id, so a row must exist before local_cover_art can find the
  // path. The folder row is shared by all tracks of a test, hence OR IGNORE for the second and
  // later calls. The file itself need not exist.
  std::string add_track(const fs::path& p) {
    std::string id = local_track_id(p.string());
    fx.exec(
        "INSERT OR IGNORE INTO folders VALUES (1, '/m', 'm', 0);"
        "INSERT INTO local_tracks VALUES ('" +
        id + "', 1, '" + p.string() + "', 't', '', '', NULL, 0, 0);");
    return id;
  }
  std::optional<CoverArt> art(const fs::path& p) { return local_cover_art(fx.lib(), add_track(p), probe); }
};

// The back cover is added first wherever both are present, so taking simply the first picture
// would fail; a back cover alone is still used. The MIME type comes from the tag, not from the
// bytes: PNG data with an empty type is reported as image/jpeg, "image/jpg" is normalised to
// image/jpeg, and image/webp passes through unchanged. The M4A case uses type 0 because covr
// entries have no picture type.
TEST_F(CoverArtTest, FrontCoverIsPreferred) {
  struct Case {
    std::string file;
    std::vector<Picture> pictures;
    std::optional<TagKind> kind;
    std::string mime, bytes;
  } cases[] = {
      {"back-front.mp3",
       {{4, "image/png", png_bytes()}, {3, "image/jpeg", jpeg_bytes()}},
       {},
       "image/jpeg",
       jpeg_bytes()},
      {"back-only.mp3", {{4, "image/png", png_bytes()}}, {}, "image/png", png_bytes()},
      {"no-mime.mp3", {{3, "", png_bytes()}}, {}, "image/jpeg", png_bytes()},
      {"jpg-alias.mp3", {{3, "image/jpg", jpeg_bytes()}}, {}, "image/jpeg", jpeg_bytes()},
      {"other-mime.mp3", {{3, "image/webp", "RIFFxxxxWEBP"}}, {}, "image/webp", "RIFFxxxxWEBP"},
      {"ape.mp3", {{4, "", png_bytes()}, {3, "", jpeg_bytes()}}, TagKind::Ape, "image/jpeg", jpeg_bytes()},
      {"pictures.flac",
       {{4, "image/png", png_bytes()}, {3, "image/jpeg", jpeg_bytes()}},
       {},
       "image/jpeg",
       jpeg_bytes()},
      {"pictures.ogg", {{4, "image/jpeg", jpeg_bytes()}, {3, "image/png", png_bytes()}}, {}, "image/png", png_bytes()},
      {"cover.m4a", {{0, "image/png", png_bytes()}}, {}, "image/png", png_bytes()},
      {"chunk.wav", {{3, "image/png", png_bytes()}}, {}, "image/png", png_bytes()},
  };
  for (const auto& c : cases) {
    fs::path p = fx.dir / c.file;
    make_audio(p);
    for (const auto& pic : c.pictures) add_picture(p, pic, c.kind);
    auto a = art(p);
    ASSERT_TRUE(a) << c.file;
    EXPECT_EQ(a->mime, c.mime) << c.file;
    EXPECT_EQ(std::string(a->bytes.begin(), a->bytes.end()), c.bytes) << c.file;
  }
  // A picture found in the tags must settle the matter without the probe being called even once.
  EXPECT_EQ(probes, 0);
}

TEST_F(CoverArtTest, WithoutTagPicturesTheWholeFileIsProbed) {
  fs::path p = fx.dir / "bare.mp3";
  make_audio(p);
  auto a = art(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->mime, "image/probed");
  EXPECT_EQ(probes, 1);
  // The probe must get the entire file, not just a leading part of it.
  EXPECT_EQ(probed_bytes, fs::file_size(p));

  EXPECT_FALSE(local_cover_art(fx.lib(), "local:00000000000000000000", probe));  // unknown id
  // The row for this track is added but no file is created, so the lookup succeeds and reading
  // fails. The count staying at 1 shows that the probe is not called with empty data.
  fs::path gone = fx.dir / "gone.mp3";
  EXPECT_FALSE(art(gone));  // the file cannot be read
  EXPECT_EQ(probes, 1);
  // The same track gave a cover a few lines above, so the empty result now comes from the poisoned
  // connection alone. The lookup has to fail before the file is read or probed.
  fx.lib().conn.set_poisoned(true);
  EXPECT_FALSE(local_cover_art(fx.lib(), local_track_id(p.string()), probe));
  EXPECT_EQ(probes, 1);
}

// A named pipe or a device under a song's name is never read: its tags are
// the fallbacks and it has no cover, answered at once.
TEST_F(CoverArtTest, PipesAndDevicesAreNeverRead) {
  for (const fs::path& p : make_endless_files(fx.dir / "odd")) {
    TrackTags t;
    std::optional<CoverArt> a;
    // Opening a named pipe for reading blocks until a writer appears, so both reads run under a
    // time limit. The results are declared outside the lambda so that they can be checked after it
    // returns.
    returns_within("the tags and cover of " + p.string(), [&] {
      t = read_track_tags(p.string());
      a = art(p);
    });
    EXPECT_EQ(t.title, p.stem().string());
    EXPECT_EQ(t.artist + t.album, "") << p;
    EXPECT_FALSE(t.duration_ms) << p;
    EXPECT_FALSE(a) << p;
  }
  EXPECT_EQ(probes, 0);
}

}  // namespace
}  // namespace morvink::library
