// Stem files: the WAV layout, writers that share a name, the length limit
// of the 32-bit sizes, and the conversion of decoded songs to 44,100 Hz.
#include "stems/files.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "control/sources.hpp"
#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::stems;
namespace fs = std::filesystem;

namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

}  // namespace

TEST(StemWav, HeaderFramesAndTheLengthLimit) {
  morvink::testing::TempDir dir;
  const std::vector<float> left{0.5f, -1.0f, 2.0f}, right{0.25f, 0.0f, -3.0f};
  ASSERT_TRUE(write_stem_wav(dir / "bass.wav", left, right).ok());
  auto bytes = read_whole_file(dir / "bass.wav");
  ASSERT_TRUE(bytes.ok());
  ASSERT_EQ(bytes->size(), 44u + 3 * 8);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(*bytes, 4), 24u + 36);
  EXPECT_EQ(std::string(bytes->begin() + 8, bytes->begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(*bytes, 16), 16u);
  EXPECT_EQ(u16_at(*bytes, 20), 3u);
  EXPECT_EQ(u16_at(*bytes, 22), 2u);
  EXPECT_EQ(u32_at(*bytes, 24), 44100u);
  EXPECT_EQ(u32_at(*bytes, 28), 352800u);
  EXPECT_EQ(u16_at(*bytes, 32), 8u);
  EXPECT_EQ(u16_at(*bytes, 34), 32u);
  EXPECT_EQ(std::string(bytes->begin() + 36, bytes->begin() + 40), "data");
  EXPECT_EQ(u32_at(*bytes, 40), 24u);
  float frames[6];
  std::memcpy(frames, bytes->data() + 44, sizeof frames);
  EXPECT_EQ(std::vector<float>(frames, frames + 6), (std::vector<float>{0.5f, 0.25f, -1.0f, 0.0f, 2.0f, -3.0f}));

  // One frame past what the 32-bit sizes can say is refused before any
  // byte is made (the pages below are never touched).
  const size_t too_many = kMaxStemFrames + 1;
  void* pages =
      ::mmap(nullptr, too_many * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::span<const float> huge(static_cast<const float*>(pages), too_many);
  auto refused = write_stem_wav(dir / "drums.wav", huge, huge);
  ::munmap(pages, too_many * sizeof(float));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the song is too long for stem files");
  EXPECT_FALSE(fs::exists(dir / "drums.wav"));
}

TEST(StemWav, WritersOfOneNameNeverMixTheirBytes) {
  morvink::testing::TempDir dir;
  const fs::path target = dir / "vocals.wav";
  const std::vector<float> a(50000, 0.25f), b(70000, -0.5f);
  auto run = [&](const std::vector<float>& v) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_stem_wav(target, v, v).ok());
  };
  std::thread one(run, std::cref(a)), two(run, std::cref(b));
  one.join();
  two.join();
  auto got = read_whole_file(target);
  ASSERT_TRUE(got.ok());
  auto file_of = [](const std::vector<float>& v) {
    auto header = stem_wav_header(v.size());
    std::vector<uint8_t> f(header.begin(), header.end());
    for (float x : v)
      for (int c = 0; c < 2; ++c)
        f.insert(f.end(), reinterpret_cast<const uint8_t*>(&x), reinterpret_cast<const uint8_t*>(&x) + 4);
    return f;
  };
  EXPECT_TRUE(*got == file_of(a) || *got == file_of(b)) << got->size();
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "vocals.wav");

  // A folder that does not exist: the system's text, nothing left behind.
  auto failed = write_stem_wav(dir / "gone" / "drums.wav", a, a);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(Planar, ConversionTo44100) {
  const std::vector<float> x{0, 10, 1, 11, 2, 12, 3, 13};  // four frames
  auto same = to_planar_44100(x, 44100);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->channels[0], (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(same->channels[1], (std::vector<float>{10, 11, 12, 13}));
  auto doubled = to_planar_44100(x, 22050);
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(doubled->channels[0], (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
  EXPECT_EQ(doubled->channels[1], (std::vector<float>{10, 10.5f, 11, 11.5f, 12, 12.5f, 13, 13}));
  auto none = to_planar_44100(x, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no audio parameters");
}

namespace {

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

// At 44,100 Hz the conversion takes a loop of its own; every sample still
// comes out as the defining sum (b - a) x fraction + a gives it, signed
// zeros and non-finite neighbours included.
TEST(Planar, TheSameRateKeepsTheFormulasBits) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> inputs = {
      {-0.0f, 0.5f, 0.25f, -0.0f, -0.0f, -0.0f},  // -0 followed by +0.25 comes out +0
      {1.0f, inf, inf, 2.0f, -3.0f, 1.0f, nan, 0.0f},
      {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},  // half a frame over
      {0.7f, -0.7f},                   // one frame
      {},
  };
  for (const auto& x : inputs) {
    auto got = to_planar_44100(x, 44100);
    ASSERT_TRUE(got.ok());
    const size_t n = x.size() / 2;
    for (size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(got->channels[c].size(), n);
      for (size_t i = 0; i < n; ++i) {
        const size_t k = i * 2 + c;
        const float a = x[k], b = k + 2 < x.size() ? x[k + 2] : a;
        volatile float fraction = 0.0f;  // the product is formed, as the formula forms it
        const float want = (b - a) * fraction + a;
        EXPECT_EQ(bits(got->channels[c][i]), bits(want)) << "input " << &x - inputs.data() << ", " << c << ":" << i;
      }
    }
  }
}

// What the separation puts on the deck comes from its own samples while
// the files are written; a reuse reads the same files back. Both must be
// the same buffers, bit for bit, whatever the samples hold.
TEST(StemFiles, TheDecksStemsFromMemoryAreTheFilesStems) {
  morvink::testing::TempDir dir;
  const size_t n = 70000;
  SeparatedSources sources;
  std::vector<std::vector<float>> wanted_files;
  for (size_t k = 0; k < 4; ++k)
    for (size_t c = 0; c < 2; ++c) {
      auto& ch = sources.sources[k][c];
      ch.resize(n);
      for (size_t i = 0; i < n; ++i)
        ch[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * (k + 1) + c))) * (1.0f + k * 0.7f);
    }
  sources.sources[1][0][5] = std::numeric_limits<float>::infinity();
  sources.sources[1][1][6] = std::numeric_limits<float>::quiet_NaN();
  sources.sources[2][0][7] = -0.0f;
  std::fill(sources.sources[3][1].begin(), sources.sources[3][1].end(), 0.0f);  // a silent channel
  // The files as the one-stem writer writes them.
  morvink::testing::TempDir ref;
  for (const StemName& s : kStemNames)
    ASSERT_TRUE(
        write_stem_wav(ref / (std::string(s.name) + ".wav"), sources.sources[s.source][0], sources.sources[s.source][1])
            .ok());

  std::vector<size_t> told;
  auto made = write_stem_files(dir.path(), sources, [&](size_t written) { told.push_back(written); });
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(told, (std::vector<size_t>{1, 2, 3, 4}));
  for (const auto& source : sources.sources) EXPECT_TRUE(source[0].empty() && source[1].empty());
  for (const StemName& s : kStemNames) {
    const std::string name = std::string(s.name) + ".wav";
    EXPECT_EQ(*read_whole_file(dir / name), *read_whole_file(ref / name)) << name;
  }
  auto read = read_stem_set(dir.path());
  ASSERT_TRUE(read.ok()) << read.error();
  const auto same = [](const audio::TrackRef& a, const audio::TrackRef& b, const char* what) {
    ASSERT_TRUE(a && b) << what;
    EXPECT_EQ(a->rate, b->rate) << what;
    EXPECT_EQ(bits(a->scale), bits(b->scale)) << what;
    EXPECT_TRUE(a->samples == b->samples) << what;
  };
  same(made->mix, read->mix, "the mix");
  for (size_t k = 0; k < 4; ++k) same(made->stems.stems[k], read->stems.stems[k], kStemNames[k].name.data());
  EXPECT_EQ(made->mix->rate, 44100u);
  EXPECT_EQ(made->mix->samples.size(), 2 * n);

  // a folder that cannot take the files: the error, and nothing built
  SeparatedSources again;
  for (auto& source : again.sources) source = {std::vector<float>(4), std::vector<float>(4)};
  auto refused = write_stem_files(dir / "no" / "such" / "folder", again);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("No such file or directory"), std::string::npos) << refused.error();
}
