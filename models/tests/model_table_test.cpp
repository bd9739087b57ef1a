/*
 * Checks the fixed table of model files, the hex and partial-name helpers, and the functions that
 * create, search and prune the models folder. The folder functions take a resolver for the data
 * folder, so the tests point them at a temporary directory or at a resolver that fails. Expected
 * file names come from the same table that the first test pins down, so a changed row shows up in
 * several tests.
 */
#include "models/model_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "models/download.hpp"
#include "platform/http/endpoints.hpp"
#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::models;
using morvink::testing::TempDir;
using morvink::testing::write_file;
namespace fs = std::filesystem;

namespace {
// The lambda holds its own copy of the path, so it stays valid after a temporary argument is gone.
DataDirResolver resolver_for(const fs::path& data) {
  return [data]() -> Result<fs::path> { return data; };
}
}  // namespace

TEST(ModelTable, FiveRowsOnTheDownloadService) {
  const auto& rows = model_files();
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  // Vector equality checks order as well as content; the last check below relies on the stem model
  // being row 0.
  EXPECT_EQ(names, (std::vector<std::string>{"htdemucs-v2-fp16.onnx", "beat-this-mel-v1.onnx", "beat-this-v1.onnx",
                                             "firered-aed-v1.onnx", "skey-v1.onnx"}));
  for (const auto& r : rows) {
    EXPECT_EQ(r.url, http::download_base_url() + "/desktop/models/" + r.name);
    // A SHA-256 digest has 32 bytes, two hex digits each. Only lower case passes, the form
    // sha256_hex produces.
    ASSERT_EQ(r.sha256.size(), 64u) << r.name;
    EXPECT_TRUE(std::all_of(r.sha256.begin(), r.sha256.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << r.name;
    // Compares addresses: the lookup must return the table's own row, not a copy.
    EXPECT_EQ(find_model(r.name), &r);
  }
  EXPECT_EQ(find_model("skey-v0.onnx"), nullptr);
  EXPECT_EQ(&model_file(kStemModel), &rows[0]);
}

TEST(ModelTable, HexPartialNamesAndDigests) {
  EXPECT_EQ(hex_lower({}), "");
  // 0x0f must keep its leading zero and 0xa0 its trailing one.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The five characters cut off are ".onnx": "skey-v1.onnx" becomes "skey-v1", then
  // "skey-v1.part".
  for (const auto& r : model_files()) EXPECT_EQ(partial_name(r.name), r.name.substr(0, r.name.size() - 5) + ".part");
  EXPECT_EQ(partial_name("htdemucs-v2-fp16.onnx"), "htdemucs-v2-fp16.part");
}

TEST(ModelsDir, CreatedOnEveryCallAndErrorsPassedOn) {
  TempDir tmp;
  // Neither "deep" nor "data" exists yet, so the whole chain has to be created.
  fs::path data = tmp.path() / "deep" / "data";
  auto dir = models_dir(resolver_for(data));
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, data / "models");
  EXPECT_TRUE(fs::is_directory(*dir));
  // Removing the folder shows that the second call creates it again instead of trusting an earlier
  // success.
  fs::remove(*dir);
  ASSERT_TRUE(models_dir(resolver_for(data)).ok());
  EXPECT_TRUE(fs::is_directory(data / "models"));

  DataDirResolver broken = []() -> Result<fs::path> { return Err("no data folder here"); };
  auto failed = models_dir(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no data folder here");
  // A failing resolver counts as "not present" here, while models_dir passes its error text on.
  EXPECT_FALSE(model_path_if_present(broken, model_file(kKeyModel)).has_value());
  prune_models_dir(broken);  // does nothing, never fails

  fs::path blocked = tmp.path() / "blocked";
  fs::create_directories(blocked);
  // A plain file occupies the name, so no directory can be made there.
  write_file(blocked / "models", "a file where the folder should be");
  auto not_dir = models_dir(resolver_for(blocked));
  ASSERT_FALSE(not_dir.ok());
  EXPECT_FALSE(not_dir.error().empty());
}

TEST(ModelsDir, PresentMeansAnEntryOfThatName) {
  TempDir tmp;
  auto data = resolver_for(tmp.path());
  const ModelFile& key = model_file(kKeyModel);
  EXPECT_FALSE(model_path_if_present(data, key).has_value());  // also creates the folder
  ASSERT_TRUE(fs::is_directory(tmp.path() / "models"));
  write_file(tmp.path() / "models" / "skey-v1.part", "partial");
  EXPECT_FALSE(model_path_if_present(data, key).has_value());
  write_file(tmp.path() / "models" / "skey-v1.onnx", "");  // truncated or damaged still counts
  EXPECT_EQ(model_path_if_present(data, key), tmp.path() / "models" / "skey-v1.onnx");
}

TEST(ModelsDir, PruneKeepsTableNamesPartialsMarkersAndFolders) {
  // Names match exactly and by case. "intel-gpu" goes because the marker prefix includes the final
  // dash, and the name ending in byte 0xff, which is not valid UTF-8, must be handled without
  // throwing.
  struct Entry {
    const char* name;
    bool kept;
  } entries[] = {
      {"skey-v1.onnx", true},
      {"skey-v1.part", true},
      {"htdemucs-v2-fp16.onnx", true},
      {"htdemucs-v2-fp16.part", true},
      {"beat-this-mel-v1.part", true},
      {"beat-this-v1.onnx", true},
      {"firered-aed-v1.part", true},
      {"intel-gpu-trial", true},
      {"intel-gpu-", true},
      {"intel-gpu-anything", true},
      {"skey-v0.onnx", false},
      {"notes.txt", false},
      {"htdemucs-v2-fp16.onnx.part", false},
      {"HTDEMUCS-V2-FP16.ONNX", false},
      {"intel-gpu", false},
      {"Intel-gpu-trial", false},
      {"skey-v1.onnx.tmp", false},
      {".hidden", false},
      {"skey-v1.part\xff", false},
  };
  TempDir tmp;
  fs::path models = tmp.path() / "models";
  fs::create_directories(models / "sub-folder");
  write_file(models / "sub-folder" / "inside.txt", "untouched");
  for (const auto& e : entries) write_file(models / e.name, "x");
  fs::create_symlink(models / "notes.txt", models / "a-link");

  prune_models_dir(resolver_for(tmp.path()));

  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(models / e.name)), e.kept) << e.name;
  EXPECT_TRUE(fs::exists(models / "sub-folder" / "inside.txt"));
  // symlink_status looks at the link itself. Following it would report "gone" as soon as notes.txt
  // was pruned, even with the link still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(models / "a-link")));
}
