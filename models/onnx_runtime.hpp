// ONNX Runtime, loaded while the program runs.
//
// The library is not linked: it is the file libonnxruntime.so.1 in the
// application's resource folder, opened by its absolute path, and its API
// table is asked for the version of the headers we were built with. The
// process has one set-up cell: the first caller loads the library and
// creates the one environment "morvink-stems"; its outcome, the runtime or
// an error text, is kept for the life of the process and answered to every
// later caller without a new attempt.
//
// Execution providers: this build runs every session on the processor. A
// session set up for the graphics device (SessionSetup::graphics) has no
// graphics provider to register on Linux, so it goes on with the processor
// provider without an error, as a provider that cannot be registered does.
#pragma once

#include <onnxruntime_c_api.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::models {

inline constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so.1";
inline constexpr const char* kOnnxEnvironmentName = "morvink-stems";
// Whether a session set up for the graphics device gets a graphics provider
// in this build (see the note at the top): it does not.
inline constexpr bool kGraphicsProviderRegistered = false;

// The resource folder of this build, into which the build copies the library
// (`${CMAKE_BINARY_DIR}/resources`).
std::filesystem::path build_resource_dir();

using ResourceDirResolver = std::function<Result<std::filesystem::path>()>;

// Options of one session, applied in this order.
struct SessionSetup {
  int intra_op_threads = 0;  // 0: the runtime's default
  bool disable_memory_pattern = false;
  bool sequential = false;  // sequential execution mode
  std::vector<std::pair<std::string, std::string>> config_entries;
  bool graphics = false;  // see the note at the top: runs on the processor here
};

// A tensor handed to a run without copying: the caller keeps `data` and
// `shape` alive for the call.
struct InputTensor {
  std::string name;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  std::span<const int64_t> shape;
  const void* data = nullptr;
  size_t bytes = 0;

  static InputTensor floats(std::string name, std::span<const int64_t> shape, std::span<const float> values) {
    return InputTensor{std::move(name), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, shape, values.data(),
                       values.size() * sizeof(float)};
  }
};

// A tensor a run answered, copied out of the runtime.
struct OutputTensor {
  std::string name;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;
  std::vector<uint8_t> bytes;

  size_t elements() const;
  // The values of a float tensor (empty for another type).
  std::span<const float> floats() const;
};

class OnnxRuntime;

// One inference session. Runs may come from several threads at once.
class OnnxSession {
 public:
  OnnxSession(OnnxSession&& o) noexcept;
  OnnxSession& operator=(OnnxSession&& o) noexcept;
  OnnxSession(const OnnxSession&) = delete;
  ~OnnxSession();

  Result<std::vector<std::string>> input_names() const;
  Result<std::vector<std::string>> output_names() const;
  // Runs the model with the named inputs and answers the named outputs in
  // the order asked; failures are the runtime's own error texts.
  Result<std::vector<OutputTensor>> run(const std::vector<InputTensor>& inputs,
                                        const std::vector<std::string>& outputs) const;

  OrtSession* raw() const { return session_; }

 private:
  friend class OnnxRuntime;
  OnnxSession(const OrtApi* api, OrtSession* s) : api_(api), session_(s) {}
  const OrtApi* api_ = nullptr;
  OrtSession* session_ = nullptr;
};

class OnnxRuntime {
 public:
  OnnxRuntime(const OnnxRuntime&) = delete;
  OnnxRuntime& operator=(const OnnxRuntime&) = delete;

  const OrtApi& api() const { return *api_; }
  OrtEnv* env() const { return env_; }
  const std::string& version() const { return version_; }
  const std::filesystem::path& library() const { return library_; }
  // The runtime's own text of a failed status (released here); "" for success.
  std::string take_error(OrtStatus* status) const;

  Result<OnnxSession> session_from_file(const std::filesystem::path& model, const SessionSetup& setup = {}) const;
  Result<OnnxSession> session_from_bytes(std::string_view model, const SessionSetup& setup = {}) const;

  // Opens the library at `library` (an absolute path, nothing searched),
  // takes its API table for ORT_API_VERSION and creates the environment
  // `env_name`. The library stays loaded for the life of the process.
  static Result<std::unique_ptr<OnnxRuntime>> load(const std::filesystem::path& library, const char* env_name);

 private:
  OnnxRuntime() = default;
  Result<OrtSessionOptions*> make_options(const SessionSetup& setup) const;
  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  std::string version_;
  std::filesystem::path library_;
};

// A write-once cell holding the outcome of the set-up. One initialiser at a
// time; readers of a filled cell take no lock. The outcome is never freed:
// it serves until the process ends.
class OnnxRuntimeCell {
 public:
  OnnxRuntimeCell() = default;
  OnnxRuntimeCell(const OnnxRuntimeCell&) = delete;
  // The stored outcome; the first call runs the set-up with `resource_dir`.
  Result<const OnnxRuntime*> get(const ResourceDirResolver& resource_dir);
  bool filled() const { return outcome_.load(std::memory_order_acquire) != nullptr; }

 private:
  struct Outcome {
    std::unique_ptr<OnnxRuntime> runtime;
    std::string error;
  };
  std::atomic<const Outcome*> outcome_{nullptr};
  std::mutex init_;
};

// The set-up itself: the resource folder, the library in it, the environment.
Result<std::unique_ptr<OnnxRuntime>> init_onnx_runtime(const ResourceDirResolver& resource_dir);

// The process's cell: every loading of the stem model reads it first.
Result<const OnnxRuntime*> onnx_runtime(const ResourceDirResolver& resource_dir);

}  // namespace morvink::models
