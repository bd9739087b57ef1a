// The analysis record (version 2) and the hot cues placed on its downbeats.
//
// The record is one JSON object whose members, and those of `features`, are
// written in ascending byte order of their names; absent values are null.
// Threads: [any]; pure functions, nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/json.hpp"

namespace morvink::analysis {

struct HotCue {
  std::string label;
  int64_t ms = 0;
  bool operator==(const HotCue&) const = default;
};

struct VocalRegion {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// Up to eight named cues on the downbeats `d` (ms, inside the audible
// part), ascending: "Start", "Mix in", "Vocal", "Drop", "Breakdown",
// "Drop 2", "Outro", "Mix out"; none with fewer than 16 downbeats.
// `low` is the song's low band at `rate`.
std::vector<HotCue> place_hot_cues(const std::vector<int64_t>& d, const std::vector<VocalRegion>& vocals,
                                   std::span<const float> low, uint32_t rate, int64_t audio_end_ms);

// The values of one finished analysis.
struct AnalysisValues {
  std::string id;
  int64_t duration_ms = 0;
  int64_t audio_start_ms = 0;
  int64_t audio_end_ms = 0;
  std::vector<int64_t> beats_ms;
  std::vector<int64_t> downbeats_ms;
  std::optional<double> bpm;
  std::optional<double> energy;
  std::optional<double> integrated_lufs;
  std::optional<double> true_peak_dbtp;
  std::optional<int> key_pitch_class;
  std::optional<std::string> key_mode;
  std::vector<VocalRegion> vocal_regions;
  std::vector<HotCue> hot_cues;
};

// The record as stored: {"audioEndMs":…, …, "vocalRegions":[…]}.
json::Value build_record(const AnalysisValues& v);

}  // namespace morvink::analysis
