// Stem files: the WAV layout, writers that share a name, the length limit
// of the 32-bit sizes, and the conversion of decoded songs to 44,100 Hz.
#include "stems/files.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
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
