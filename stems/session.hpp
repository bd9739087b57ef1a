// The stem model's sessions in ONNX Runtime: one default session and one
// processor session per process, each made on first use and kept until the
// process ends, and the device label that every `stems` event reports.
//
// The default session is tried three ways: set up for the graphics device,
// the same without graph fusion, then on the processor. This build registers
// no graphics provider (ONNX Runtime for Linux on the processor only), so the
// first attempt runs on the processor and the label says "processor"; the
// label says "graphics" only for a session that a graphics provider runs.
//
// Threads: [any]. A filled cell is read without a lock; one process-wide
// creation lock makes creation strictly one at a time across both cells and
// is never held while a model runs (runs take the session's own mutex, see
// engine.hpp). The label is written once, under the creation lock, and read
// without one.
//
// Failure texts: the runtime's own texts (its stored set-up failure is
// answered to every later attempt, never retried); a default session whose
// graphics and processor attempts both fail: "{first attempt's text}; on the
// processor: {processor attempt's text}".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "models/onnx_runtime.hpp"
#include "platform/core/result.hpp"
#include "stems/engine.hpp"

namespace morvink::stems {

inline constexpr const char* kOnTheProcessor = "; on the processor: ";

// The default session (shared, never freed), or the failure text.
Result<StemSession*> stems_session(const models::ResourceDirResolver& resource_dir, const std::filesystem::path& model);
// The session that always runs on the processor; never sets the label.
Result<StemSession*> stems_processor_session(const models::ResourceDirResolver& resource_dir,
                                             const std::filesystem::path& model);

// "graphics" or "processor" once the default session exists; nothing before.
std::optional<std::string> stems_device();

// How many sessions this process has created (both cells together).
size_t stem_sessions_created();

// Intra-op threads of every attempt: two below the processors the process
// may use, at least one.
int stem_intra_op_threads();

}  // namespace morvink::stems
