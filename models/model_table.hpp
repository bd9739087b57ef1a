// The fixed table of Morvink's five model files and the models folder.
//
// The folder `models` of the application-data folder holds the five files
// under their names, at most one partial download per model (the name with
// ".onnx" replaced by ".part") and marker files whose names begin with
// "intel-gpu-", which the model store never creates and always spares.
// Everything else is removed whenever a model is requested.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::models {

struct ModelFile {
  std::string name;    // file name inside the models folder
  std::string url;     // full address of the download
  std::string sha256;  // 64 lower-case hex digits of the whole file's digest
};

inline constexpr std::string_view kStemModel = "htdemucs-v2-fp16.onnx";
inline constexpr std::string_view kBeatMelModel = "beat-this-mel-v1.onnx";
inline constexpr std::string_view kBeatModel = "beat-this-v1.onnx";
inline constexpr std::string_view kVocalModel = "firered-aed-v1.onnx";
inline constexpr std::string_view kKeyModel = "skey-v1.onnx";

// Where the model files live on the download service, after its base address.
inline constexpr std::string_view kModelsPath = "/desktop/models/";
// Marker files with this prefix are never pruned.
inline constexpr std::string_view kMarkerPrefix = "intel-gpu-";

// The five rows in table order: stem model, beat mel front end, beat model,
// vocal model, key model. Each `url` is the download service's address
// (http::download_base_url()) followed by kModelsPath and the name; the
// digests are those of the published files. Built once, lives for ever.
const std::vector<ModelFile>& model_files();
// The row with that name, or nullptr for a name outside the table.
const ModelFile* find_model(std::string_view name);
// The row with that name; a name outside the table is a programming error
// and aborts.
const ModelFile& model_file(std::string_view name);

// Gives the application-data folder, or the resolver's error text.
using DataDirResolver = std::function<Result<std::filesystem::path>()>;

// The `models` folder of the application-data folder, created with every
// missing parent on each call.
Result<std::filesystem::path> models_dir(const DataDirResolver& data_dir);

// The model's path when the file system has an entry of that name in the
// models folder (size and digest are not looked at); nothing otherwise,
// also when the folder cannot be resolved or made.
std::optional<std::filesystem::path> model_path_if_present(const DataDirResolver& data_dir, const ModelFile& model);

// Removes every file of the models folder that is neither a table name, nor
// the partial name of one, nor a marker. Sub-folders and files that cannot be
// removed stay. Never fails, never reports.
void prune_models_dir(const DataDirResolver& data_dir);

// The partial download's file name: `name` with its extension replaced by
// "part" ("skey-v1.onnx" gives "skey-v1.part").
std::string partial_name(std::string_view name);

// Two lower-case hex digits per byte, high half first, no separators.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace morvink::models
