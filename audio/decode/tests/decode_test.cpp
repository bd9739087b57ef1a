// Whole-file decoding and cover pictures over fixtures that the ffmpeg
// command makes at test time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/decode/decode.hpp"
#include "platform/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using morvink::audio::decode_file_to_pcm;
using morvink::audio::DecodedAudio;
using morvink::audio::probe_embedded_art;

namespace {

fs::path g_dir;

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs ffmpeg quietly; `args` follow the input options.
bool ffmpeg(const std::string& args) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Frequency of one channel by counting rising zero crossings.
double frequency(const DecodedAudio& a, int channel, size_t from_frame, size_t frames) {
  int crossings = 0;
  for (size_t i = from_frame + 1; i < from_frame + frames && i < a.frames(); ++i)
    if (a.samples[2 * (i - 1) + channel] < 0.0f && a.samples[2 * i + channel] >= 0.0f) ++crossings;
  return crossings * static_cast<double>(a.rate) / static_cast<double>(frames);
}

class DecodeEnv : public ::testing::Environment {
 public:
  void SetUp() override { g_dir = dir_.emplace().path(); }
  void TearDown() override { dir_.reset(); }

 private:
  std::optional<morvink::testing::TempDir> dir_;
};
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new DecodeEnv);

bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

struct FormatCase {
  const char* file;
  const char* make;  // ffmpeg arguments producing the file
  int rate;
  double seconds;
  double left_hz;   // tone expected on the left
  double right_hz;  // and on the right
};

// Left and right come from different tones so that a swap or a wrong
// channel shows.
const FormatCase kFormats[] = {
    {"tone.mp3",
     "-f lavfi -i sine=f=440:d=3:r=44100 -f lavfi -i sine=f=660:d=3:r=44100 "
     "-filter_complex amerge=inputs=2 -c:a libmp3lame -b:a 192k",
     44100, 3.0, 440, 660},
    {"tone.m4a",
     "-f lavfi -i sine=f=500:d=2:r=48000 -f lavfi -i sine=f=750:d=2:r=48000 "
     "-filter_complex amerge=inputs=2 -c:a aac -b:a 192k",
     48000, 2.0, 500, 750},
    {"mono.flac", "-f lavfi -i sine=f=1000:d=2.5:r=44100 -c:a flac", 44100, 2.5, 1000, 1000},
    {"tone.ogg",
     "-f lavfi -i sine=f=300:d=2:r=48000 -f lavfi -i sine=f=900:d=2:r=48000 "
     "-filter_complex amerge=inputs=2 -c:a libvorbis",
     48000, 2.0, 300, 900},
    {"six.wav",
     "-f lavfi -i sine=f=200:d=1.5:r=48000 -f lavfi -i sine=f=400:d=1.5:r=48000 "
     "-f lavfi -i sine=f=800:d=1.5:r=48000 -f lavfi -i sine=f=1600:d=1.5:r=48000 "
     "-f lavfi -i sine=f=3200:d=1.5:r=48000 -f lavfi -i sine=f=6400:d=1.5:r=48000 "
     "-filter_complex amerge=inputs=6 -c:a pcm_s24le",
     48000, 1.5, 200, 400},
    {"tone.aiff",
     "-f lavfi -i sine=f=250:d=2:r=22050 -f lavfi -i sine=f=500:d=2:r=22050 "
     "-filter_complex amerge=inputs=2 -c:a pcm_s16be",
     22050, 2.0, 250, 500},
};

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, DecodesToStereoAtTheFileRate) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  const FormatCase& c = GetParam();
  fs::path file = g_dir / c.file;
  ASSERT_TRUE(ffmpeg(c.make + std::string(" ") + file.string())) << c.make;

  auto r = decode_file_to_pcm(read_all(file));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rate, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(r->samples.size() % 2, 0u);
  EXPECT_NEAR(r->duration_seconds(), c.seconds, 0.03);
  // Measure away from the ends.
  size_t from = r->frames() / 4, len = r->frames() / 2;
  EXPECT_NEAR(frequency(*r, 0, from, len), c.left_hz, c.left_hz * 0.01 + 2);
  EXPECT_NEAR(frequency(*r, 1, from, len), c.right_hz, c.right_hz * 0.01 + 2);
  if (c.left_hz == c.right_hz) {
    // A mono file gives identical left and right.
    for (size_t i = 0; i < r->frames(); ++i) ASSERT_EQ(r->samples[2 * i], r->samples[2 * i + 1]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeFormats, ::testing::ValuesIn(kFormats), [](const auto& info) {
  std::string n = info.param.file;
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(Decode, DamagedFramesAreSkippedAndTheRestDecodes) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  fs::path file = g_dir / "damaged.mp3";
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=440:d=10:r=44100 -ac 2 -c:a libmp3lame -b:a 128k " + file.string()));
  auto bytes = read_all(file);
  auto clean = decode_file_to_pcm(bytes);
  ASSERT_TRUE(clean.ok()) << clean.error();
  // Garbage over a few frames in the middle (frame headers included).
  uint32_t s = 12345;
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    bytes[i] = static_cast<uint8_t>(s);
  }
  auto r = decode_file_to_pcm(bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rate, 44100u);
  // Only the damaged stretch (about 3000 bytes = 0.19 s at 128 kb/s) is lost.
  EXPECT_GT(r->duration_seconds(), clean->duration_seconds() - 0.5);
  EXPECT_LE(r->duration_seconds(), clean->duration_seconds() + 0.001);
  // The tail after the damage is there and still the tone.
  EXPECT_NEAR(frequency(*r, 0, r->frames() * 3 / 4, r->frames() / 8), 440, 6);
  EXPECT_NEAR(frequency(*clean, 0, clean->frames() * 3 / 4, clean->frames() / 8), 440, 6);
}

// One Ogg page: where its segment table and body lie.
struct OggPage {
  size_t at, segments, body, end;
  int64_t granule;
};

std::vector<OggPage> ogg_pages(const std::vector<uint8_t>& b) {
  std::vector<OggPage> pages;
  for (size_t at = 0; at + 27 <= b.size() && std::equal(b.begin() + at, b.begin() + at + 4, "OggS");) {
    OggPage p{at, at + 27, at + 27 + b[at + 26], 0, 0};
    p.end = p.body;
    for (size_t i = p.segments; i < p.body; ++i) p.end += b[i];
    for (int i = 7; i >= 0; --i) p.granule = (p.granule << 8) | b[at + 6 + i];
    pages.push_back(p);
    at = p.end;
  }
  return pages;
}

// Writes the page's checksum anew, so that the demuxer takes the damaged
// page as it is and hands the damage on to the decoder.
void reseal(std::vector<uint8_t>& b, const OggPage& p) {
  std::fill(b.begin() + p.at + 22, b.begin() + p.at + 26, 0);
  uint32_t crc = 0;
  for (size_t i = p.at; i < p.end; ++i) {
    crc ^= static_cast<uint32_t>(b[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04C11DB7u : 0);
  }
  for (int k = 0; k < 4; ++k) b[p.at + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

// A broken segment table in one page: its first two packets become an
// empty packet and one packet holding both. The decoder refuses the empty
// one with EINVAL rather than "invalid data"; the ffmpeg command reports it
// and plays on.
void empty_one_packet(std::vector<uint8_t>& b) {
  const auto pages = ogg_pages(b);
  for (size_t i = pages.size() / 2; i < pages.size(); ++i) {
    const OggPage& p = pages[i];
    if (p.body - p.segments < 3 || b[p.segments] + b[p.segments + 1] >= 255 || (b[p.at + 5] & 1)) continue;
    b[p.segments + 1] = static_cast<uint8_t>(b[p.segments] + b[p.segments + 1]);
    b[p.segments] = 0;
    reseal(b, p);
    return;
  }
  FAIL() << "no page to damage";
}

// Marks every audio packet starting in the pages from `from` (a share of
// the audio pages) on as no audio packet, which the decoder refuses. The
// first audio page stays whole: the demuxer reads it while opening.
void spoil_audio_from(std::vector<uint8_t>& b, double from) {
  std::vector<OggPage> audio;
  for (const auto& p : ogg_pages(b))
    if (p.granule != 0) audio.push_back(p);  // the header pages have granule 0
  const size_t first = std::max<size_t>(1, static_cast<size_t>(from * static_cast<double>(audio.size())));
  for (size_t i = first; i < audio.size(); ++i) {
    const OggPage& p = audio[i];
    bool starts = !(b[p.at + 5] & 1);  // not the tail of the page before's packet
    size_t pos = p.body;
    for (size_t s = p.segments; s < p.body; ++s) {
      if (starts && b[s] > 0) b[pos] = 0xff;
      starts = b[s] < 255;
      pos += b[s];
    }
    reseal(b, p);
  }
}

// One refused packet loses that packet only, whatever the decoder's error;
// a long run of them means the file is garbage, and decoding says so.
TEST(Decode, RefusedPacketsAreSkippedUpToALongRun) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  fs::path file = g_dir / "song.ogg";
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=440:d=8:r=44100 -ac 2 -c:a libvorbis " + file.string()));
  const auto song = read_all(file);
  auto clean = decode_file_to_pcm(song);
  ASSERT_TRUE(clean.ok()) << clean.error();

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;  // "" when the song decodes
  } cases[] = {
      {"one empty packet", empty_one_packet, ""},
      {"garbage after the first quarter", [](auto& b) { spoil_audio_from(b, 0.25); },
       "Invalid data found when processing input"},
      {"garbage after the first page", [](auto& b) { spoil_audio_from(b, 0.0); },
       "Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    auto bytes = song;
    c.damage(bytes);
    ASSERT_FALSE(testing::Test::HasFatalFailure()) << c.name;
    fs::path damaged = g_dir / "damaged.ogg";
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto r = decode_file_to_pcm(bytes);
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.name << " decoded " << r->duration_seconds() << " s";
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    // The ffmpeg command too reports the damage and plays on.
    std::string cmd = "ffmpeg -nostdin -v error -i " + damaged.string() + " -f null - 2>&1";
    std::string said;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) said += buf;
      EXPECT_EQ(pclose(p), 0) << c.name;
    }
    EXPECT_NE(said.find("Invalid argument"), std::string::npos) << c.name << ": " << said;
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->rate, 44100u) << c.name;
    // At most a packet or two of sound is lost (a long block is 2048 frames).
    EXPECT_GT(r->frames(), clean->frames() - 4096) << c.name;
    EXPECT_LT(r->frames(), clean->frames()) << c.name;
    EXPECT_NEAR(frequency(*r, 0, r->frames() * 3 / 4, r->frames() / 8), 440, 6) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  const char* make;  // ffmpeg arguments, or "" for raw bytes below
  std::vector<uint8_t> raw;
  std::string expected;
};

TEST(Decode, ErrorTexts) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  const ErrorCase cases[] = {
      {"empty", "", {}, "unsupported file: Invalid data found when processing input"},
      {"noise", "", std::vector<uint8_t>(4096, 0x5a), "unsupported file: Invalid data found when processing input"},
      {"video.mp4", "-f lavfi -i testsrc=d=1:s=64x64:r=10 -c:v mpeg4", {}, "no audio track"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.raw;
    if (*c.make) {
      fs::path file = g_dir / c.name;
      ASSERT_TRUE(ffmpeg(std::string(c.make) + " " + file.string()));
      bytes = read_all(file);
    }
    auto r = decode_file_to_pcm(bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

// A watch sees the array grow frame by frame, each view the whole array so
// far; it hears before the array moves and once at the end, however the
// decoding ends; and it changes nothing in the result.
TEST(Decode, WatchFollowsTheSamples) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  struct Case {
    const char* name;
    const char* make;  // ffmpeg arguments and output, or "" for the raw bytes
    std::vector<uint8_t> raw;
    bool moves;  // the length is not known ahead, so the array has to grow
    bool decodes;
  };
  const Case cases[] = {
      {"tone.mp3", "-f lavfi -i sine=f=440:d=4:r=44100 -ac 2 -c:a libmp3lame", {}, false, true},
      // Written through a pipe, the FLAC header cannot say how long it is.
      {"piped.flac", "-f lavfi -i sine=f=440:d=4:r=48000 -f flac pipe:1 >", {}, true, true},
      {"noise", "", std::vector<uint8_t>(4096, 0x5a), false, false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.raw;
    if (*c.make) {
      fs::path file = g_dir / c.name;
      ASSERT_TRUE(ffmpeg(std::string(c.make) + " " + file.string())) << c.name;
      bytes = read_all(file);
    }
    std::vector<float> seen;
    std::string events;  // d: decoded, r: releasing
    const float* at = nullptr;
    bool in_order = true;
    morvink::audio::DecodeWatch watch;
    watch.decoded = [&](std::span<const float> all, uint32_t rate, size_t room) {
      // Only a release lets the array move.
      const bool same_place = events.empty() || events.back() == 'r' || at == all.data();
      in_order =
          in_order && same_place && all.size() > seen.size() && all.size() % 2 == 0 && room >= all.size() && rate > 0;
      at = all.data();
      seen.insert(seen.end(), all.begin() + static_cast<std::ptrdiff_t>(seen.size()), all.end());
      events += 'd';
    };
    watch.releasing = [&] { events += 'r'; };
    auto watched = decode_file_to_pcm(bytes, &watch);
    auto plain = decode_file_to_pcm(bytes);
    ASSERT_EQ(watched.ok(), c.decodes) << c.name;
    ASSERT_EQ(plain.ok(), c.decodes) << c.name;
    EXPECT_TRUE(in_order) << c.name;
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back(), 'r') << c.name;  // the end is always heard
    const auto moves = std::count(events.begin(), events.end() - 1, 'r');
    EXPECT_EQ(moves > 0, c.moves) << c.name << " " << events.size();
    if (!c.decodes) {
      EXPECT_EQ(watched.error(), plain.error());
      EXPECT_EQ(events, "r");
      continue;
    }
    EXPECT_EQ(watched->samples, plain->samples) << c.name;
    EXPECT_EQ(watched->rate, plain->rate) << c.name;
    EXPECT_EQ(seen, watched->samples) << c.name;
    EXPECT_EQ(at, watched->samples.data()) << c.name;  // the result is the array the views showed
  }
}

// An ID3v2.3 tag holding APIC frames, in front of an audio file.
struct Apic {
  std::string mime;
  uint8_t type;
  std::string data;
};

std::vector<uint8_t> id3_with_pictures(const std::vector<Apic>& pics) {
  std::vector<uint8_t> frames;
  for (const auto& p : pics) {
    std::vector<uint8_t> body;
    body.push_back(0);  // Latin-1
    body.insert(body.end(), p.mime.begin(), p.mime.end());
    body.push_back(0);
    body.push_back(p.type);
    body.push_back(0);  // empty description
    body.insert(body.end(), p.data.begin(), p.data.end());
    const char id[] = "APIC";
    frames.insert(frames.end(), id, id + 4);
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int sh = 24; sh >= 0; sh -= 8) frames.push_back(static_cast<uint8_t>(n >> sh));
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), body.begin(), body.end());
  }
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  uint32_t n = static_cast<uint32_t>(frames.size());
  for (int sh = 21; sh >= 0; sh -= 7) tag.push_back(static_cast<uint8_t>((n >> sh) & 0x7f));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

TEST(EmbeddedArt, PictureChoice) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  fs::path mp3 = g_dir / "plain.mp3";
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame -id3v2_version 0 " + mp3.string()));
  const auto audio = read_all(mp3);

  struct Case {
    const char* name;
    std::vector<Apic> pics;
    bool found;
    std::string data, mime;
  } cases[] = {
      {"back then front", {{"image/png", 4, "BACK"}, {"image/png", 3, "FRONT"}}, true, "FRONT", "image/png"},
      {"front then back", {{"image/jpeg", 3, "FRONT"}, {"image/png", 4, "BACK"}}, true, "FRONT", "image/jpeg"},
      {"two fronts",
       {{"image/png", 0, "OTHER"}, {"image/png", 3, "F1"}, {"image/gif", 3, "F2"}},
       true,
       "F1",
       "image/png"},
      {"no usage", {{"image/png", 0, "ONLY"}}, true, "ONLY", "image/png"},
      {"no mime", {{"", 3, "BARE"}}, true, "BARE", "image/jpeg"},
      {"none", {}, false, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.pics.empty() ? std::vector<uint8_t>() : id3_with_pictures(c.pics);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    auto pic = probe_embedded_art(bytes);
    ASSERT_EQ(pic.has_value(), c.found) << c.name;
    if (!pic) continue;
    EXPECT_EQ(std::string(pic->data.begin(), pic->data.end()), c.data) << c.name;
    EXPECT_EQ(pic->mime_type, c.mime) << c.name;
  }
  EXPECT_FALSE(probe_embedded_art({}).has_value());
  EXPECT_FALSE(probe_embedded_art(std::vector<uint8_t>(1000, 7)).has_value());
}

TEST(EmbeddedArt, ContainerPictures) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  fs::path png = g_dir / "cover.png", jpg = g_dir / "cover.jpg";
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=red:s=8x8 -frames:v 1 " + png.string()));
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=blue:s=8x8 -frames:v 1 " + jpg.string()));
  const auto png_bytes = read_all(png), jpg_bytes = read_all(jpg);

  struct Case {
    const char* file;
    std::string args;
    const std::vector<uint8_t>* expected;
    const char* mime;
  } cases[] = {
      // FLAC picture blocks: back cover first, front second.
      {"covers.flac",
       "-f lavfi -i sine=d=1 -i " + png.string() + " -i " + jpg.string() +
           " -map 0 -map 1 -map 2 -c:a flac -c:v copy -disposition:v attached_pic"
           " -metadata:s:v:0 comment=\"Cover (back)\" -metadata:s:v:1 comment=\"Cover (front)\"",
       &jpg_bytes, "image/jpeg"},
      // MP4 cover items carry no usage: the first one wins.
      {"cover.m4a",
       "-f lavfi -i sine=d=1 -i " + png.string() + " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic",
       &png_bytes, "image/png"},
  };
  for (const auto& c : cases) {
    fs::path f = g_dir / c.file;
    ASSERT_TRUE(ffmpeg(c.args + " " + f.string())) << c.file;
    auto pic = probe_embedded_art(read_all(f));
    ASSERT_TRUE(pic.has_value()) << c.file;
    EXPECT_EQ(pic->data, *c.expected) << c.file;
    EXPECT_EQ(pic->mime_type, c.mime) << c.file;
    // The file with its pictures still decodes as audio.
    auto a = decode_file_to_pcm(read_all(f));
    EXPECT_TRUE(a.ok()) << c.file << ": " << (a.ok() ? "" : a.error());
  }
}

}  // namespace
