// Fetching a model file: resumable download into the models folder, SHA-256
// acceptance, and the progress reporters of the jobs that wait for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "models/model_table.hpp"
#include "platform/core/result.hpp"

namespace morvink::models {

// Called with the fraction done (received ÷ total, 0 when the total is
// unknown) and the total size in bytes, each time the fraction has grown by
// more than 0.01; never with a final 1.0 of its own. It cannot stop the
// download.
using ProgressReporter = std::function<void(float fraction, uint64_t total)>;

struct DownloadSettings {
  int attempts = 8;
  // Wait after an attempt that got no answer at all.
  std::chrono::milliseconds retry_wait{2000};
  // An attempt that receives nothing for this long fails like a broken
  // transfer and the next attempt follows (libcurl's low-speed limit of
  // 1 byte per second over this time).
  std::chrono::seconds stall_time{30};
  std::chrono::milliseconds connect_timeout{30000};
};

// Makes sure `model` is in the models folder and accepted, and answers its
// path. Prunes the folder first; a file already present is answered at once
// without touching the network. Otherwise it downloads `model.url` into the
// partial file (resuming one left by an earlier call with a Range request),
// makes up to `attempts` attempts, checks the SHA-256 digest of the whole
// file against `model.sha256` and only then renames it into place. A wrong
// digest removes the partial file.
//
// Failures: "model download failed: " followed by the last attempt's error,
// "the downloaded model failed its check", the models folder's error, or the
// system's error text for a partial file that cannot be opened, written or
// renamed.
//
// Blocks the calling thread for the whole download: call it from the job's
// own thread (the analysis worker, a stem separation thread). One download
// per model file runs at a time in the process; a second caller for the same
// file waits for the first one's answer, and its reporter receives the
// progress meanwhile.
Result<std::filesystem::path> download_model(const DataDirResolver& data_dir, const ModelFile& model,
                                             const ProgressReporter& reporter, const DownloadSettings& settings = {});

// The analysis job's reporters: progress = base + span × fraction (in 32-bit
// floats), sent as status "working" with the stage's message.
struct AnalysisDownloadStage {
  float base;
  float span;
  std::string_view message;
};
inline constexpr AnalysisDownloadStage kBeatDownload{0.25f, 0.10f, "downloading the beat model"};
inline constexpr AnalysisDownloadStage kVocalDownload{0.90f, 0.05f, "downloading the vocal model"};
inline constexpr AnalysisDownloadStage kKeyDownload{0.95f, 0.04f, "downloading the key model"};

// `emit_working(progress, message)` sends the job's "working" analysis event.
ProgressReporter analysis_download_reporter(
    const AnalysisDownloadStage& stage, std::function<void(float progress, const std::string& message)> emit_working);

// The stem separation's reporter: `emit_downloading(fraction, message)` sends
// the job's "downloading" stems event; the message is the total size in
// whole megabytes (megabytes_text).
ProgressReporter stems_download_reporter(
    std::function<void(float progress, const std::string& message)> emit_downloading);

// The total divided by 1,000,000, rounded down, followed by " MB".
std::string megabytes_text(uint64_t total_bytes);

// SHA-256 of the file's bytes as hex_lower text, read in one pass.
Result<std::string> sha256_file(const std::filesystem::path& path);
// SHA-256 of `bytes` as hex_lower text.
std::string sha256_hex(std::string_view bytes);

}  // namespace morvink::models
