/*
 * Opens ONNX Runtime with dlopen and wraps its C function table in objects that own their handles
 * and answer failures as text. The path runs from onnx_runtime() through the process-wide cell to
 * OnnxRuntime::load, whose result then makes sessions from a file or from memory, and a session's
 * run() turns caller buffers into copied output tensors. Every status the C API returns passes
 * through take(), which also releases it. The cell's stored outcome is the shared state: it is
 * written once under a mutex and afterwards read without one.
 */
#include "models/onnx_runtime.hpp"

#include <dlfcn.h>

namespace morvink::models {

namespace fs = std::filesystem;

namespace {

// Bytes per element, with 0 standing for a type that is not handled here, such as strings. run()
// turns that 0 into an error for inputs and outputs alike, so a type added here becomes accepted
// in both directions.
size_t element_size(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return 1;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

fs::path build_resource_dir() { return fs::path(MORVINK_RESOURCE_DIR); }

// --- tensors ---------------------------------------------------------------

size_t OutputTensor::elements() const {
  // The product starts at 1, so a scalar with an empty shape counts as one element. A negative
  // dimension counts as 0 and makes the whole product 0 instead of wrapping to a huge unsigned
  // number.
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d < 0 ? 0 : d);
  return n;
}

std::span<const float> OutputTensor::floats() const {
  // The type is checked first because the bytes are reinterpreted in place. The span points into
  // this tensor's own buffer and is valid only while that buffer lives unchanged.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return {};
  return {reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float)};
}

// --- sessions --------------------------------------------------------------

OnnxSession::OnnxSession(OnnxSession&& o) noexcept : api_(o.api_), session_(std::exchange(o.session_, nullptr)) {}

OnnxSession& OnnxSession::operator=(OnnxSession&& o) noexcept {
  if (this != &o) {
    // The session held so far is released through its own table, before api_ is replaced by the
    // other object's.
    if (session_) api_->ReleaseSession(session_);
    api_ = o.api_;
    // Leaving null behind keeps the moved-from object's destructor from releasing the same session
    // a second time.
    session_ = std::exchange(o.session_, nullptr);
  }
  return *this;
}

OnnxSession::~OnnxSession() {
  if (session_) api_->ReleaseSession(session_);
}

namespace {

// Turns a status into text and consumes it. A null status is the C API's success and gives "",
// which callers test with empty(). For that reason a failure without words gets a substitute text,
// or it would pass for success. The message belongs to the status, so it is copied before the
// release.
std::string take(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  if (text.empty()) text = "ONNX Runtime failed without a message";
  return text;
}

// Shared by input_names() and output_names(): asks for the count, then for each name by index. The
// runtime allocates every name with the allocator passed in, so each is copied into a string and
// then handed back to that same allocator.
Result<std::vector<std::string>> names(const OrtApi* api, OrtSession* s, bool inputs) {
  OrtAllocator* alloc = nullptr;
  if (auto e = take(api, api->GetAllocatorWithDefaultOptions(&alloc)); !e.empty()) return Err(e);
  size_t n = 0;
  if (auto e = take(api, inputs ? api->SessionGetInputCount(s, &n) : api->SessionGetOutputCount(s, &n)); !e.empty())
    return Err(e);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    char* name = nullptr;
    OrtStatus* st =
        inputs ? api->SessionGetInputName(s, i, alloc, &name) : api->SessionGetOutputName(s, i, alloc, &name);
    if (auto e = take(api, st); !e.empty()) return Err(e);
    out.emplace_back(name);
    // The free call answers a status too. Passing it through take() releases it, and its text is
    // dropped because the name has already been copied.
    take(api, api->AllocatorFree(alloc, name));
  }
  return out;
}

// Releases a list of values on every path out.
struct Values {
  const OrtApi* api;
  std::vector<OrtValue*> v;
  ~Values() {
    for (OrtValue* x : v)
      if (x) api->ReleaseValue(x);
  }
};

}  // namespace

Result<std::vector<std::string>> OnnxSession::input_names() const { return names(api_, session_, true); }
Result<std::vector<std::string>> OnnxSession::output_names() const { return names(api_, session_, false); }

Result<std::vector<OutputTensor>> OnnxSession::run(const std::vector<InputTensor>& inputs,
                                                   const std::vector<std::string>& outputs) const {
  const OrtApi* api = api_;
  OrtMemoryInfo* info = nullptr;
  if (auto e = take(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info)); !e.empty())
    return Err(e);
  // From here on the guards release everything on each early return. Locals are destroyed in
  // reverse order, so the output and input values go before the memory info.
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> info_guard(info, api->ReleaseMemoryInfo);

  Values in{api, {}};
  std::vector<const char*> in_names;
  for (const InputTensor& t : inputs) {
    size_t want = element_size(t.type);
    size_t count = 1;
    for (int64_t d : t.shape) count *= static_cast<size_t>(d < 0 ? 0 : d);
    // The runtime is given a raw pointer, so the byte count must match the shape exactly. A float
    // tensor of shape {1, 2, 100} needs 1 × 2 × 100 × 4 = 800 bytes; 799 or 804 are refused, and
    // so is a type of size 0.
    if (want == 0 || count * want != t.bytes)
      return Err("input " + t.name + ": " + std::to_string(t.bytes) + " bytes do not fit its shape and type");
    OrtValue* v = nullptr;
    // The value wraps the caller's memory instead of copying it. The const_cast is there because
    // the C function takes a non-const pointer.
    auto e = take(api, api->CreateTensorWithDataAsOrtValue(info, const_cast<void*>(t.data), t.bytes, t.shape.data(),
                                                           t.shape.size(), t.type, &v));
    if (!e.empty()) return Err(e);
    in.v.push_back(v);
    // Points into the caller's InputTensor, which outlives the run, so no copy of the name is
    // needed.
    in_names.push_back(t.name.c_str());
  }
  std::vector<const char*> out_names;
  for (const std::string& n : outputs) out_names.push_back(n.c_str());
  // Null slots ask the runtime to allocate the outputs itself. Values then releases whichever
  // slots were filled, even when a later step fails.
  Values out{api, std::vector<OrtValue*>(outputs.size(), nullptr)};

  if (auto e = take(api, api->Run(session_, nullptr, in_names.data(), in.v.data(), in.v.size(), out_names.data(),
                                  out_names.size(), out.v.data()));
      !e.empty())
    return Err(e);

  std::vector<OutputTensor> result;
  for (size_t i = 0; i < outputs.size(); ++i) {
    OutputTensor t;
    t.name = outputs[i];
    int is_tensor = 0;
    // An output may also be a sequence or a map, which has no single shape and buffer, so this
    // comes before the tensor queries.
    if (auto e = take(api, api->IsTensor(out.v[i], &is_tensor)); !e.empty()) return Err(e);
    if (!is_tensor) return Err("output " + t.name + " is not a tensor");
    OrtTensorTypeAndShapeInfo* shape = nullptr;
    if (auto e = take(api, api->GetTensorTypeAndShape(out.v[i], &shape)); !e.empty()) return Err(e);
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> shape_guard(
        shape, api->ReleaseTensorTypeAndShapeInfo);
    size_t dims = 0, count = 0;
    if (auto e = take(api, api->GetTensorElementType(shape, &t.type)); !e.empty()) return Err(e);
    if (auto e = take(api, api->GetDimensionsCount(shape, &dims)); !e.empty()) return Err(e);
    // The vector must have its final length before GetDimensions writes into it.
    t.shape.resize(dims);
    if (auto e = take(api, api->GetDimensions(shape, t.shape.data(), dims)); !e.empty()) return Err(e);
    if (auto e = take(api, api->GetTensorShapeElementCount(shape, &count)); !e.empty()) return Err(e);
    size_t size = element_size(t.type);
    if (size == 0) return Err("output " + t.name + " has an element type this program does not read");
    void* data = nullptr;
    if (auto e = take(api, api->GetTensorMutableData(out.v[i], &data)); !e.empty()) return Err(e);
    const auto* p = static_cast<const uint8_t*>(data);
    // The copy is what lets the result outlive the runtime's values, which are released when this
    // method returns.
    t.bytes.assign(p, p + count * size);
    result.push_back(std::move(t));
  }
  return result;
}

// --- the runtime -----------------------------------------------------------

std::string OnnxRuntime::take_error(OrtStatus* status) const { return take(api_, status); }

// On success the caller owns the options and must release them. Until then each failing step goes
// through fail(), which releases them first.
Result<OrtSessionOptions*> OnnxRuntime::make_options(const SessionSetup& setup) const {
  const OrtApi* api = api_;
  OrtSessionOptions* o = nullptr;
  if (auto e = take(api, api->CreateSessionOptions(&o)); !e.empty()) return Err(e);
  auto fail = [&](std::string e) -> Result<OrtSessionOptions*> {
    api->ReleaseSessionOptions(o);
    return Err(std::move(e));
  };
  // 0 or less leaves the thread count untouched, so the runtime's default stays in force.
  if (setup.intra_op_threads > 0)
    if (auto e = take(api, api->SetIntraOpNumThreads(o, setup.intra_op_threads)); !e.empty()) return fail(e);
  if (setup.disable_memory_pattern)
    if (auto e = take(api, api->DisableMemPattern(o)); !e.empty()) return fail(e);
  if (setup.sequential)
    if (auto e = take(api, api->SetSessionExecutionMode(o, ORT_SEQUENTIAL)); !e.empty()) return fail(e);
  for (const auto& [k, v] : setup.config_entries)
    if (auto e = take(api, api->AddSessionConfigEntry(o, k.c_str(), v.c_str())); !e.empty()) return fail(e);
  // setup.graphics: no graphics provider exists in this build; the processor
  // provider, which every session has, runs it.
  return o;
}

Result<OnnxSession> OnnxRuntime::session_from_file(const fs::path& model, const SessionSetup& setup) const {
  auto options = make_options(setup);
  if (!options) return Err(options.error());
  OrtSession* s = nullptr;
  std::string e = take(api_, api_->CreateSession(env_, model.c_str(), *options, &s));
  // Released before the error is looked at, so that both outcomes free the options. The session
  // does not need them once it has been created.
  api_->ReleaseSessionOptions(*options);
  if (!e.empty()) return Err(e);
  return OnnxSession(api_, s);
}

// Same steps as session_from_file, with the model taken from a block of memory whose length is
// passed along.
Result<OnnxSession> OnnxRuntime::session_from_bytes(std::string_view model, const SessionSetup& setup) const {
  auto options = make_options(setup);
  if (!options) return Err(options.error());
  OrtSession* s = nullptr;
  std::string e = take(api_, api_->CreateSessionFromArray(env_, model.data(), model.size(), *options, &s));
  api_->ReleaseSessionOptions(*options);
  if (!e.empty()) return Err(e);
  return OnnxSession(api_, s);
}

Result<std::unique_ptr<OnnxRuntime>> OnnxRuntime::load(const fs::path& library, const char* env_name) {
  // RTLD_LOCAL: its symbols stay out of the global namespace. Never closed.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Err(std::string("ONNX Runtime could not be loaded: ") + (why ? why : library.native()));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return Err("ONNX Runtime could not be loaded: " + library.native() + " has no OrtGetApiBase");
  const OrtApiBase* base = get_base();
  if (!base) return Err("ONNX Runtime could not be loaded: " + library.native() + " gave no API");
  // Read before the API table is requested, so that the refusal below can name the version found.
  // GetApi answers null when the library is older than the headers this program was compiled with.
  std::string version = base->GetVersionString ? base->GetVersionString() : "";
  const OrtApi* api = base->GetApi(ORT_API_VERSION);
  if (!api)
    return Err("ONNX Runtime " + version + " at " + library.native() + " does not offer API version " +
               std::to_string(ORT_API_VERSION) + ", which this program needs");

  std::unique_ptr<OnnxRuntime> rt(new OnnxRuntime());
  rt->api_ = api;
  rt->version_ = std::move(version);
  rt->library_ = library;
  if (auto e = take(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, env_name, &rt->env_)); !e.empty()) return Err(e);
  return rt;
}

Result<std::unique_ptr<OnnxRuntime>> init_onnx_runtime(const ResourceDirResolver& resource_dir) {
  // An empty std::function would throw when called, so it is answered as an error first.
  if (!resource_dir) return Err("the application's resource folder is unknown");
  auto dir = resource_dir();
  if (!dir) return Err(dir.error());
  return OnnxRuntime::load(*dir / kOnnxRuntimeLibrary, kOnnxEnvironmentName);
}

Result<const OnnxRuntime*> OnnxRuntimeCell::get(const ResourceDirResolver& resource_dir) {
  const Outcome* o = outcome_.load(std::memory_order_acquire);
  if (!o) {
    std::lock_guard<std::mutex> g(init_);
    // Looked at again under the lock, because another thread may have filled the cell while this
    // one waited for the mutex.
    o = outcome_.load(std::memory_order_acquire);
    if (!o) {
      auto* fresh = new Outcome();  // kept until the process ends
      // An exception is stored as the outcome as well. Otherwise the cell would stay empty and the
      // next caller would repeat the set-up.
      try {
        auto r = init_onnx_runtime(resource_dir);
        if (r)
          fresh->runtime = std::move(*r);
        else
          fresh->error = r.error();
      } catch (const std::exception& e) { fresh->error = std::string("ONNX Runtime could not be set up: ") + e.what(); }
      // Published only once it is complete: the release store pairs with the acquire loads, so a
      // thread that sees the pointer also sees the finished outcome behind it.
      outcome_.store(fresh, std::memory_order_release);
      o = fresh;
    }
  }
  // The runtime pointer decides between success and failure, not the error text. Later callers get
  // the same answer whatever resolver they pass.
  if (!o->runtime) return Err(o->error);
  return static_cast<const OnnxRuntime*>(o->runtime.get());
}

Result<const OnnxRuntime*> onnx_runtime(const ResourceDirResolver& resource_dir) {
  static OnnxRuntimeCell& cell = *new OnnxRuntimeCell();  // never destroyed: threads may read it at exit
  return cell.get(resource_dir);
}

}  // namespace morvink::models
