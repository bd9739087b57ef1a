// Inputs whose headers declare huge sizes: decoding fails with a clear
// error and the process's peak memory stays bounded. The files come from
// scripts/make-damaged-media (a few dozen bytes each).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/decode/decode.hpp"
#include "audio/decode/ffmpeg_input.hpp"
#include "platform/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace morvink;
using namespace morvink::audio;

namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field of /proc/self/status in KiB.
size_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  return 0;
}

// Restarts VmHWM from the present resident size.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Every cap test measures from here: neither resident nor mapped memory may
// grow by more than this (the floor of a small input's allowance, with room
// for the decoder's own tables and the test's bookkeeping).
constexpr size_t kBoundKib = (kAllocFloor >> 10) + 32 * 1024;

// FFmpeg passes over a refused tag in WAV and AIFF headers and then finds
// no samples; a refused table in MP4 fails the opening itself.
struct Damaged {
  const char* file;
  const char* error;
};
const Damaged kDamaged[] = {
    {"huge-list.wav", "unsupported file: Invalid data found when processing input"},
    {"huge-name.aiff", "no audio decoded"},
    {"huge-stco.mp4", "unsupported file: the file asks for more memory than its size allows"},
};

class MemoryCap : public ::testing::TestWithParam<Damaged> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new morvink::testing::TempDir();
    std::string cmd = "python3 " MORVINK_SOURCE_DIR "/scripts/make-damaged-media " + dir_->str();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static morvink::testing::TempDir* dir_;
};
morvink::testing::TempDir* MemoryCap::dir_ = nullptr;

TEST_P(MemoryCap, DecodingFailsWithinTheBound) {
  auto bytes = read_all(*dir_ / GetParam().file);
  ASSERT_FALSE(bytes.empty());
  ASSERT_LT(bytes.size(), 1024u) << "the fixture stays small";

  reset_peak_resident();
  const size_t resident = status_kib("VmRSS");
  const size_t mapped = status_kib("VmSize");
  auto r = decode_file_to_pcm(bytes);
  auto art = probe_embedded_art(bytes);
  const size_t peak_resident = status_kib("VmHWM");
  const size_t peak_mapped = status_kib("VmPeak");

  ASSERT_FALSE(r.ok()) << "decoded " << r->frames() << " frames";
  EXPECT_EQ(r.error(), GetParam().error);
  EXPECT_FALSE(art);
  EXPECT_LT(peak_resident - resident, kBoundKib) << "resident peak grew by " << (peak_resident - resident) << " KiB";
  // Memory asked for but never touched counts too: VmPeak is the largest
  // mapping the process ever had.
  EXPECT_LT(peak_mapped > mapped ? peak_mapped - mapped : 0, kBoundKib)
      << "mapped peak grew by " << (peak_mapped - mapped) << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MemoryCap, ::testing::ValuesIn(kDamaged), [](const auto& info) {
  std::string n = info.param.file;
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(MemoryCap, AllowanceGrowsWithTheInputUpToTheCeiling) {
  EXPECT_EQ(alloc_allowance(0), kAllocFloor);
  EXPECT_EQ(alloc_allowance(100), kAllocFloor + 100 * kAllocPerByte);
  EXPECT_EQ(alloc_allowance(size_t{10} << 20), kAllocFloor + (size_t{80} << 20));
  EXPECT_EQ(alloc_allowance(size_t{1} << 30), kAllocCeiling);
  EXPECT_EQ(alloc_allowance(SIZE_MAX), kAllocCeiling);
}

}  // namespace
