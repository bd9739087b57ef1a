/*
 * Tests the one-time loading of the ONNX Runtime library and the sessions built on it. The failure
 * test uses its own OnnxRuntimeCell objects, so a stored failure cannot reach the shared runtime
 * that onnx_runtime hands out. The second test lets eight threads race for that shared runtime,
 * then runs a tiny generated model from bytes and opens it from a file. Counting resolvers show
 * how often the resource folder was really asked for.
 */
#include "models/onnx_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::models;
using morvink::testing::read_file;
using morvink::testing::TempDir;
using morvink::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The tiny model of scripts/make_test_model.py, made with Debian's python3-onnx.
std::string make_test_model(const fs::path& folder) {
  // The file stays in the folder after its bytes are returned; the test later opens it by path. An
  // empty string means the script failed.
  fs::path out = folder / "tiny.onnx";
  std::string cmd = "/usr/bin/python3 " MORVINK_SOURCE_DIR "/scripts/make_test_model.py '";
  cmd += out.string();
  cmd += "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(out);
}

// Answers `dir` and counts how often it was asked.
ResourceDirResolver counting(fs::path dir, std::atomic<int>& calls) {
  // The folder is copied but the counter is held by reference, so it must outlive the resolver. It
  // is atomic because several threads may call in.
  return [dir, &calls]() -> Result<fs::path> {
    ++calls;
    return dir;
  };
}

}  // namespace

TEST(OnnxRuntimeCell, FailureIsStoredAndNeverRetried) {
  struct Case {
    const char* what;
    std::string library_bytes;  // empty: no library file at all
    const char* expected_part;
  } cases[] = {
      {"missing", "", "libonnxruntime.so.1"},
      {"not a library", "this is not an ELF file", "libonnxruntime.so.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir resources;
    if (!c.library_bytes.empty()) write_file(resources.path() / kOnnxRuntimeLibrary, c.library_bytes);
    std::atomic<int> asked{0};
    // A new cell for each case, since a cell keeps its first outcome.
    OnnxRuntimeCell cell;
    auto first = cell.get(counting(resources.path(), asked));
    ASSERT_FALSE(first.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.error().rfind("ONNX Runtime could not be loaded: ", 0), 0u) << first.error();
    EXPECT_NE(first.error().find(c.expected_part), std::string::npos) << first.error();

    // Even once the library is there, the stored failure stands.
    fs::copy_file(build_resource_dir() / kOnnxRuntimeLibrary, resources.path() / kOnnxRuntimeLibrary,
                  fs::copy_options::overwrite_existing);
    std::vector<std::thread> readers;
    // Each thread writes only its own slot, so no lock is needed; the slots are read after the
    // joins.
    std::vector<std::string> texts(8);
    for (int i = 0; i < 8; ++i)
      readers.emplace_back([&, i] {
        auto again = cell.get(counting(resources.path(), asked));
        texts[i] = again.ok() ? "ok" : again.error();
      });
    for (auto& t : readers) t.join();
    for (const auto& t : texts) EXPECT_EQ(t, first.error());
    // The one call is the first get; none of the eight later readers asked again.
    EXPECT_EQ(asked.load(), 1);
  }

  // A resolver's error comes back unchanged, without the "could not be loaded" prefix.
  OnnxRuntimeCell unresolved;
  auto r = unresolved.get([]() -> Result<fs::path> { return Err("the resource folder cannot be determined"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the resource folder cannot be determined");
}

TEST(OnnxRuntime, OneEnvironmentForEveryCallerAndATinyModelRuns) {
  std::atomic<int> asked{0};
  // A slot left null marks a caller that got no runtime.
  std::vector<const OnnxRuntime*> seen(8, nullptr);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      auto rt = onnx_runtime(counting(build_resource_dir(), asked));
      if (rt) seen[i] = *rt;
    });
  for (auto& t : callers) t.join();
  // Holds only if nothing earlier in this process has loaded the shared runtime; otherwise the
  // count would be 0.
  EXPECT_EQ(asked.load(), 1);
  // The message is evaluated only on failure, when the stored outcome supplies the text and no
  // resolver is needed.
  ASSERT_NE(seen[0], nullptr) << onnx_runtime(nullptr).error();
  // Equal pointers collapse in the set, so one null or different pointer among the eight would
  // make the size 2.
  EXPECT_EQ(std::set<const OnnxRuntime*>(seen.begin(), seen.end()).size(), 1u);
  const OnnxRuntime& rt = *seen[0];
  EXPECT_NE(rt.env(), nullptr);
  EXPECT_FALSE(rt.version().empty());
  EXPECT_EQ(rt.library(), build_resource_dir() / "libonnxruntime.so.1");
  // A later reader gets the same runtime without asking for the folder.
  EXPECT_EQ(*onnx_runtime(nullptr), &rt);

  TempDir tmp;
  const std::string model = make_test_model(tmp.path());
  ASSERT_FALSE(model.empty()) << "scripts/make_test_model.py failed";

  SessionSetup setup;  // the options the stem session uses
  setup.intra_op_threads = 2;
  setup.disable_memory_pattern = true;
  setup.sequential = true;
  setup.config_entries = {{"session.intra_op.allow_spinning", "0"}};
  setup.graphics = true;
  auto session = rt.session_from_bytes(model, setup);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(*session->input_names(), (std::vector<std::string>{"mix", "gain"}));
  EXPECT_EQ(*session->output_names(), (std::vector<std::string>{"scaled", "shifted"}));

  // Shape {1, 2, 4} means 1 * 2 * 4 = 8 values, as many as mix holds.
  const std::vector<int64_t> shape{1, 2, 4}, one{1};
  const std::vector<float> mix{1, 2, 3, 4, -1, -2, -3, -4};
  const std::vector<float> gain{0.5f};
  // The outputs are requested in the reverse of the model's order, to show that results follow the
  // request.
  auto out = session->run({InputTensor::floats("mix", shape, mix), InputTensor::floats("gain", one, gain)},
                          {"shifted", "scaled"});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].name, "shifted");
  EXPECT_EQ((*out)[0].shape, shape);
  const auto shifted = (*out)[0].floats();
  const auto scaled = (*out)[1].floats();
  // Each value is mix plus its flat index: 2 + 1 = 3 at index 1, -1 + 4 = 3 at index 4, -4 + 7 = 3
  // at index 7.
  EXPECT_EQ(std::vector<float>(shifted.begin(), shifted.end()), (std::vector<float>{1, 3, 5, 7, 3, 3, 3, 3}));
  // Each value is mix times the gain of 0.5, so 3 gives 1.5.
  EXPECT_EQ(std::vector<float>(scaled.begin(), scaled.end()),
            (std::vector<float>{0.5f, 1, 1.5f, 2, -0.5f, -1, -1.5f, -2}));

  // The runtime's own texts for bad input.
  auto wrong_name = session->run({InputTensor::floats("nope", shape, mix)}, {"scaled"});
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_FALSE(wrong_name.error().empty());
  // Shape {1} describes one value while mix holds eight.
  auto wrong_size = session->run({InputTensor::floats("mix", one, mix)}, {"scaled"});
  ASSERT_FALSE(wrong_size.ok());
  // Unreadable bytes must come back as an error result with a text, not as an exception.
  auto not_a_model = rt.session_from_bytes("definitely not onnx");
  ASSERT_FALSE(not_a_model.ok());
  EXPECT_FALSE(not_a_model.error().empty());

  // From a file, as the stem session opens its model.
  auto from_file = rt.session_from_file(tmp.path() / "tiny.onnx");
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  EXPECT_FALSE(rt.session_from_file(tmp.path() / "missing.onnx").ok());
}
