// Test material for the deck commands: a scratch folder per process, audio
// files made by ffmpeg on first use, and a channel that records what it is
// sent.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/sync.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::control_testing {

namespace fs = std::filesystem;

using morvink::testing::read_file;
using morvink::testing::write_file;

// Removed again when the test process ends.
inline const fs::path& scratch() {
  static const morvink::testing::TempDir s;
  return s.path();
}

// A fresh folder inside the scratch folder.
inline fs::path fresh_dir(const std::string& name) {
  fs::path d = scratch() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A file made once per process by ffmpeg from `args` (inputs and codec
// options, without the output name).
inline fs::path audio_file(const std::string& name, const std::string& args) {
  static std::mutex mu;
  static std::map<std::string, fs::path> made;
  std::lock_guard<std::mutex> g(mu);
  if (auto it = made.find(name); it != made.end()) return it->second;
  fs::path out = scratch() / name;
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out.string() + "'";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  made[name] = out;
  return out;
}

// 10 s of a 50 Hz sine at half scale, 44100 Hz mono, 16-bit.
inline fs::path tone_wav() {
  return audio_file("tone50.wav", "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*50*t):s=44100:d=10' -ac 1 -c:a pcm_s16le");
}
// 2 s of a 100 Hz sine peaking at 2.0, 48000 Hz stereo 32-bit float.
inline fs::path loud_float_wav() {
  return audio_file("loud.wav",
                    "-f lavfi -i 'aevalsrc=2*sin(2*PI*100*t)|2*sin(2*PI*100*t):s=48000:d=2' -c:a pcm_f32le");
}
// 3 s of 440 Hz, MP3 at 44100 Hz.
inline fs::path song_mp3() {
  return audio_file("song.mp3", "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=3' -c:a libmp3lame -b:a 128k");
}
// 4 s of 1 kHz at half scale, 48000 Hz stereo.
inline fs::path khz_wav() {
  return audio_file("khz.wav",
                    "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=4' -c:a pcm_s16le");
}

// Records everything sent on it.
class RecordingChannel final : public Channel {
 public:
  bool send(const json::Value& message) override {
    auto g = sent_.lock();
    g.value()->push_back(message);
    return true;
  }
  std::vector<json::Value> sent() {
    auto g = sent_.lock();
    return **g;
  }
  size_t count() {
    auto g = sent_.lock();
    return g.value()->size();
  }

 private:
  Guarded<std::vector<json::Value>> sent_;
};

}  // namespace morvink::control_testing
