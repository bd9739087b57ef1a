// Songs and models for the analysis tests: WAV files written here, and the
// tiny models of scripts/make_test_model.py (Debian's python3-onnx).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "models/model_table.hpp"

namespace morvink::analysis::testing {

// A 16-bit stereo WAV file of `samples` (interleaved, both channels alike).
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& mono, uint32_t rate) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(mono.size() * 4);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  for (float v : mono) {
    const auto s = static_cast<int16_t>(std::lround(std::max(-1.0f, std::min(1.0f, v)) * 32767.0f));
    u16(static_cast<uint16_t>(s));
    u16(static_cast<uint16_t>(s));
  }
}

// Clicks at 120 BPM (every 0.5 s; every 4th accented), 5 ms of 2 kHz each.
inline std::vector<float> click_track(double seconds, uint32_t rate = 44100) {
  std::vector<float> m(static_cast<size_t>(seconds * rate), 0.0f);
  const size_t step = rate / 2, len = rate / 200;
  for (size_t beat = 0, at = 0; at + len <= m.size(); ++beat, at += step) {
    const float amp = beat % 4 == 0 ? 0.9f : 0.45f;
    for (size_t i = 0; i < len; ++i)
      m[at + i] = amp * static_cast<float>(std::sin(2.0 * M_PI * 2000.0 * static_cast<double>(i) / rate));
  }
  return m;
}

// Writes the model of `kind` to `out`; false when the script failed.
inline bool make_model(const std::string& kind, const std::filesystem::path& out) {
  const std::string cmd = std::string("/usr/bin/python3 ") + MORVINK_SOURCE_DIR + "/scripts/make_test_model.py " +
                          kind + " '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(out);
}

// The four analysis models under their table names in `models`.
inline bool install_models(const std::filesystem::path& models) {
  std::filesystem::create_directories(models);
  return make_model("mel", models / std::string(models::kBeatMelModel)) &&
         make_model("beat", models / std::string(models::kBeatModel)) &&
         make_model("vocal", models / std::string(models::kVocalModel)) &&
         make_model("key", models / std::string(models::kKeyModel));
}

}  // namespace morvink::analysis::testing
