#include "models/model_table.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/http/endpoints.hpp"

namespace morvink::models {

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string_view name;
  std::string_view sha256;
};

// The digests belong to the files published under kModelsPath and change
// only together with them.
constexpr Row kRows[] = {
    {kStemModel, "0000000000000000000000000000000000000000000000000000000000000000"},
    {kBeatMelModel, "0000000000000000000000000000000000000000000000000000000000000000"},
    {kBeatModel, "0000000000000000000000000000000000000000000000000000000000000000"},
    {kVocalModel, "0000000000000000000000000000000000000000000000000000000000000000"},
    {kKeyModel, "0000000000000000000000000000000000000000000000000000000000000000"},
};

// `name` without every trailing ".onnx".
std::string_view strip_onnx(std::string_view name) {
  constexpr std::string_view ext = ".onnx";
  while (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) name.remove_suffix(ext.size());
  return name;
}

}  // namespace

const std::vector<ModelFile>& model_files() {
  static const std::vector<ModelFile> table = [] {
    std::vector<ModelFile> rows;
    const std::string& base = http::download_base_url();
    for (const Row& r : kRows)
      rows.push_back(
          ModelFile{std::string(r.name), base + std::string(kModelsPath) + std::string(r.name), std::string(r.sha256)});
    return rows;
  }();
  return table;
}

const ModelFile* find_model(std::string_view name) {
  for (const ModelFile& m : model_files())
    if (m.name == name) return &m;
  return nullptr;
}

const ModelFile& model_file(std::string_view name) {
  if (const ModelFile* m = find_model(name)) return *m;
  std::fprintf(stderr, "[models] no model named %.*s in the table\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

Result<fs::path> models_dir(const DataDirResolver& data_dir) {
  if (!data_dir) return Err("the application-data folder is unknown");
  auto base = data_dir();
  if (!base) return Err(base.error());
  fs::path dir = *base / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  return dir;
}

std::optional<fs::path> model_path_if_present(const DataDirResolver& data_dir, const ModelFile& model) {
  auto dir = models_dir(data_dir);
  if (!dir) return std::nullopt;
  fs::path p = *dir / model.name;
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return p;
}

void prune_models_dir(const DataDirResolver& data_dir) {
  auto dir = models_dir(data_dir);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  const auto& table = model_files();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Names are compared as bytes. The names kept are plain ASCII, so this
    // is the same as comparing the name's text with invalid sequences
    // replaced: such a name can never equal a kept one.
    const std::string name = it->path().filename().native();
    bool keep = false;
    for (const ModelFile& m : table) {
      if (name == m.name || name == std::string(strip_onnx(m.name)) + ".part") {
        keep = true;
        break;
      }
    }
    if (!keep && name.size() >= kMarkerPrefix.size() && name.compare(0, kMarkerPrefix.size(), kMarkerPrefix) == 0)
      keep = true;
    // unlink() removes files and links only: a folder stays, and so does a
    // file that cannot be removed now.
    if (!keep) ::unlink(it->path().c_str());
  }
}

std::string partial_name(std::string_view name) {
  return fs::path(std::string(name)).replace_extension("part").native();
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace morvink::models
