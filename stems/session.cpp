/*
 * Opens the stem model through ONNX Runtime and hands out process-wide sessions whose run function
 * takes a mix and its spectrum. Both getters read their cell, take the creation lock, read again,
 * then call open, which fetches the runtime, builds the attempt's setup and wraps the loaded
 * session. The pointer is stored last, so a thread that sees it sees a finished session. A failure
 * leaves the cell null, and the next call tries again.
 */
#include "stems/session.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/core/threads.hpp"

namespace morvink::stems {

namespace {

struct Cells {
  std::atomic<StemSession*> default_session{nullptr};
  std::atomic<StemSession*> processor_session{nullptr};
  std::mutex creation;
  std::atomic<const char*> device{nullptr};
  std::atomic<size_t> created{0};
};

Cells& cells() {
  static Cells& c = *new Cells();  // never destroyed: separation threads may read it at exit
  return c;
}

enum class Attempt { Graphics, GraphicsNoFusion, Processor };

models::SessionSetup setup_of(Attempt a) {
  models::SessionSetup s;
  s.intra_op_threads = stem_intra_op_threads();
  if (a == Attempt::Processor) return s;
  // DirectML needs memory patterns off and sequential execution, so both graphics attempts set
  // them; the processor attempt has already returned.
  s.disable_memory_pattern = true;
  s.sequential = true;
  if (a == Attempt::GraphicsNoFusion) s.config_entries.emplace_back("ep.dml.disable_graph_fusion", "1");
  s.graphics = true;
  return s;
}

// The runtime session behind the engine's view of it.
StemSession* wrap(models::OnnxSession session, bool graphics) {
  auto* made = new StemSession();  // lives as long as the process
  // Shared ownership lets the lambda be copied without copying the runtime session it runs.
  auto shared = std::make_shared<models::OnnxSession>(std::move(session));
  made->run = [shared](std::span<const float> mix, std::span<const float> spectrum) {
    // The spans must fill these shapes: 2 x kSegment samples, and 4 x kBins x kFrames values, a
    // real and an imaginary plane per channel.
    static constexpr std::array<int64_t, 3> kMixShape{1, 2, static_cast<int64_t>(kSegment)};
    static constexpr std::array<int64_t, 4> kSpectrumShape{1, 4, static_cast<int64_t>(kBins),
                                                           static_cast<int64_t>(kFrames)};
    static const std::vector<std::string> kOutputs{"freq", "time"};
    // The model file names its spectrogram input with this short word.
    static constexpr const char* kSpectrogramInput = "spec";
    return shared->run({models::InputTensor::floats("mix", kMixShape, mix),
                        models::InputTensor::floats(kSpectrogramInput, kSpectrumShape, spectrum)},
                       kOutputs);
  };
  made->graphics = graphics;
  cells().created.fetch_add(1);
  return made;
}

struct Opened {
  StemSession* session = nullptr;
  std::string error;
  // True when ONNX Runtime itself could not be had, which no other attempt can mend.
  bool runtime_failed = false;
};

Opened open(const models::ResourceDirResolver& resource_dir, const std::filesystem::path& model, Attempt a) {
  auto runtime = models::onnx_runtime(resource_dir);
  if (!runtime) return {nullptr, runtime.error(), true};
  const models::SessionSetup setup = setup_of(a);
  auto s = (*runtime)->session_from_file(model, setup);
  if (!s) return {nullptr, s.error(), false};
  return {wrap(std::move(*s), setup.graphics && models::kGraphicsProviderRegistered), {}, false};
}

void set_device(const StemSession& s) {
  // The swap succeeds only on null, so a label once written stays.
  const char* none = nullptr;
  cells().device.compare_exchange_strong(none, s.graphics ? "graphics" : "processor");
}

}  // namespace

int stem_intra_op_threads() {
  const unsigned p = available_processors();
  // 8 processors give 6 threads and 4 give 2; the test also keeps the unsigned subtraction from
  // wrapping at 0 or 1.
  return p > 3 ? static_cast<int>(p - 2) : 1;
}

Result<StemSession*> stems_session(const models::ResourceDirResolver& resource_dir,
                                   const std::filesystem::path& model) {
  Cells& c = cells();
  if (StemSession* s = c.default_session.load(std::memory_order_acquire)) return s;
  std::lock_guard<std::mutex> held(c.creation);
  // Another thread may have filled the cell while this one waited for the lock; without this
  // second look the model would be loaded twice.
  if (StemSession* s = c.default_session.load(std::memory_order_acquire)) return s;
  Opened first = open(resource_dir, model, Attempt::Graphics);
  Opened made = first;
  if (!made.session && !first.runtime_failed) {
    made = open(resource_dir, model, Attempt::GraphicsNoFusion);
    if (!made.session) {
      made = open(resource_dir, model, Attempt::Processor);
      // The first and last texts are joined, as in "A; on the processor: C"; the no-fusion
      // attempt's text is dropped.
      if (!made.session && !made.runtime_failed) made.error = first.error + kOnTheProcessor + made.error;
    }
  }
  if (!made.session) return Err(made.error);
  // The label goes in before the session is published, so whoever gets the session also finds a
  // label.
  set_device(*made.session);
  c.default_session.store(made.session, std::memory_order_release);
  return made.session;
}

Result<StemSession*> stems_processor_session(const models::ResourceDirResolver& resource_dir,
                                             const std::filesystem::path& model) {
  Cells& c = cells();
  if (StemSession* s = c.processor_session.load(std::memory_order_acquire)) return s;
  std::lock_guard<std::mutex> held(c.creation);
  if (StemSession* s = c.processor_session.load(std::memory_order_acquire)) return s;
  // A separate session is made even when the default one already runs on the processor.
  Opened made = open(resource_dir, model, Attempt::Processor);
  if (!made.session) return Err(made.error);
  c.processor_session.store(made.session, std::memory_order_release);
  return made.session;
}

std::optional<std::string> stems_device() {
  if (const char* d = cells().device.load(std::memory_order_acquire)) return std::string(d);
  return std::nullopt;
}

size_t stem_sessions_created() { return cells().created.load(); }

}  // namespace morvink::stems
