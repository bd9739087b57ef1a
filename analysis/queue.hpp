// The analysis queue and its worker: songs handed over by `analysis_queue`
// wait in one process-wide first-in first-out list and are analysed one at
// a time on a single detached worker thread of the lowest priority, which
// stores each finished record in the library (version 2) and reports every
// step on the event `analysis`.
//
// Threads: analysis_queue runs on [main] and returns at once; the worker is
// its own thread and ends as soon as it finds the list empty (the next call
// starts a new one). The queue's one mutex is held only while items are
// added (with their "waiting" events) and while one item is taken, never
// during a job. The pause flag is a plain atomic: the worker looks at it
// every 200 ms while it is set, between songs and at the job's reports.
//
// Failure texts: "poisoned lock: another task failed inside" (the queue's
// lock), "failed to spawn thread" (the system refused the worker: the items
// stay queued and the next call tries again). A job's failure, including a
// record that the library cannot store (the database's text; the older
// record stays), is reported as "failed" on the event and the queue goes on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/sources.hpp"
#include "library/library.hpp"
#include "models/model_table.hpp"
#include "models/onnx_runtime.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::analysis {

// One song to analyse. `id` is opaque text that names the song in every
// event and keys its stored record; `source` says where to read it.
struct AnalysisItem {
  std::string id;
  std::string source;
};

// The reader of one item: an object with the string members `id` and
// `source` (others ignored; a repeated one fails with "duplicate field
// `id`"), or an array of exactly those two strings ("invalid length 1,
// expected struct Item with 2 elements", "invalid length 3, expected fewer
// elements in array").
Result<AnalysisItem> decode_analysis_item(const json::Value& v);

// What the queue, the worker and the job reach of the running application.
// Copied into the worker thread; every member outlives it (the application
// handle lives as long as the process).
struct AnalysisEnv {
  std::shared_ptr<EventSink> events;    // `analysis` and the library's events; none drops them
  std::atomic<bool>* paused = nullptr;  // the process-wide pause switch; nullptr: never paused
  // The library (track paths, the stored records), the finished downloads
  // and the service client of the song look-up.
  SourceServices sources;
  models::DataDirResolver data_dir;  // the application-data folder, for the models
  // The model table's row of a file name; empty: models::find_model.
  std::function<const models::ModelFile*(std::string_view name)> model_row;
  // The resource folder holding the inference runtime; empty:
  // models::build_resource_dir().
  models::ResourceDirResolver resource_dir;
};

// Sends one `analysis` event: {id, status, progress, message}; progress is
// written as its 32-bit value (null when not finite). A failed emission is
// dropped.
void emit_analysis_status(const AnalysisEnv& env, std::string_view id, std::string_view status, float progress,
                          const std::optional<std::string>& message = std::nullopt);

// The body of `analysis_queue` [main]: appends the items whose id is not
// already waiting (the first of repeated ids wins), emits "waiting" 0 for
// each one added and starts the worker when none runs.
Status analysis_queue(const AnalysisEnv& env, std::vector<AnalysisItem> items);

}  // namespace morvink::analysis
