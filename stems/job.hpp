// Stem separation of the song on a deck: `stems_separate` checks the deck,
// decides the stem folder and starts one separation thread, which reuses
// the four stem files already there or fetches the model, gets a session,
// reads and decodes the deck's song, runs the engine, writes the stem files,
// records the folder in the library and puts the stems on the deck. Every
// step is reported on the event "stems" (`StemsProgress`).
//
// Job controls (process-wide, per deck, plain atomics): the job generation,
// moved on by `stems_separate` and `stems_cancel`, and the pause flag. A
// running job reads them before each segment: paused, it reports "paused"
// once and waits, looking every 50 ms; a generation that is no longer its
// own stops it without an event. After the last segment the job looks once
// more: a cancel that came during the last segment still ends it silently
// (files written, no "ready"). A deck that loaded another song meanwhile
// gets no stems and no "ready" either (checked under the engine lock).
//
// Progress: "downloading" as the model file comes, "preparing" from then
// until the first segment (the session, reading and decoding the song),
// "working" before every segment with the segment's index / count, and then,
// once the engine is done, "working" again as each stem file is written
// (between the last segment's share and 0.99), then "ready". A
// ProgressBeat repeats the latest once a second between them. A job that is
// no longer current (cancelled, or a newer one for its deck) sends nothing.
//
// Threads: stems_separate, stems_use, stems_cancel and stems_pause run on
// [main] and only take short AudioState locks; each job runs on a thread of
// its own at the lowest priority, with its ProgressBeat's thread beside it.
// stems_warm starts one thread that creates the default session.
//
// Failure texts: "no such deck", "no song on this deck", "this song has no
// stems loaded", "poisoned lock: another task failed inside", "failed to
// spawn thread", the stems folder's error; on the event: the model store's,
// the session's (session.hpp), the engine's, the decoder's and the file
// system's texts, "the song's file is gone: load it again", "no audio
// parameters", "the song is too long for stem files", "not enough memory to
// separate this song".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "control/audio_state.hpp"
#include "control/sources.hpp"
#include "library/library.hpp"
#include "models/model_table.hpp"
#include "models/onnx_runtime.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"

namespace morvink::stems {

inline constexpr const char* kStemModelName = "htdemucs";

// What the commands and the jobs reach of the running application. Copied
// into each job thread; every pointer outlives it (the application handle
// lives as long as the process).
struct StemsEnv {
  std::shared_ptr<EventSink> events;  // "stems" and the library's events; none drops them
  std::shared_ptr<AudioState> audio;
  std::atomic<uint64_t>* generation = nullptr;  // the two decks' job generations
  std::atomic<bool>* paused = nullptr;          // the two decks' pause flags
  std::shared_ptr<library::Library> library;    // none: nothing is recorded or found
  SourceServices sources;                       // reading a deck's song again from its source
  AppPaths paths;
  // The model table's row of a file name; empty: models::find_model.
  std::function<const models::ModelFile*(std::string_view name)> model_row;
  // The resource folder holding ONNX Runtime; empty: models::build_resource_dir().
  models::ResourceDirResolver resource_dir;
};

// Adds 1 to a deck's job generation, clears its pause flag and answers the
// new generation (stems_separate, stems_cancel).
uint64_t next_job_generation(std::atomic<uint64_t>& generation, std::atomic<bool>& paused);

// Sends one `stems` event: {deck, track, model, status, progress, seconds,
// song_seconds, message, device}; floats as their 32-bit values (null when
// not finite).
class StemsReporter {
 public:
  StemsReporter(std::shared_ptr<EventSink> events, uint64_t deck, std::optional<std::string> track);
  void report(std::string_view status, float progress, const std::optional<std::string>& message = std::nullopt,
              std::optional<float> song_seconds = std::nullopt) const;

 private:
  std::shared_ptr<EventSink> events_;
  uint64_t deck_;
  std::optional<std::string> track_;
  std::chrono::steady_clock::time_point start_;
};

// Keeps a job's events coming at least once a `period`. Every event of the
// job but the last goes out through it, and a thread of its own (at normal
// priority, so that a job starved of the processor still shows it is alive)
// sends the latest again whenever a period passed without an event:
// "preparing" while the session is made and the song read and decoded,
// "working" while a segment runs and while the stems are written and put on
// the deck, "downloading" while the model file comes. "paused" goes out once
// and is not repeated. While `current` answers false (the job was cancelled
// or a newer one started for its deck) nothing goes out at all.
class ProgressBeat {
 public:
  ProgressBeat(StemsReporter reporter, std::function<bool()> current,
               std::chrono::milliseconds period = std::chrono::seconds(1));
  ~ProgressBeat();  // end()
  ProgressBeat(const ProgressBeat&) = delete;
  ProgressBeat& operator=(const ProgressBeat&) = delete;

  void send(std::string_view status, float progress, const std::optional<std::string>& message = std::nullopt);
  // Stops repeating and ends the thread; a later send still goes out once.
  void end();
  // How many periods ended so far (with or without a repeat).
  uint64_t periods() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// `stems_separate` [main]: null once the job's thread runs.
Result<json::Value> stems_separate(const StemsEnv& env, uint64_t deck, const std::optional<std::string>& track,
                                   bool processor);
// `stems_use` [main]: the deck's stems on (from its pending-stems slot) or
// off (back to its plain track; `forget` empties the slot). Off without
// stems answers null and sends nothing.
Result<json::Value> stems_use(const StemsEnv& env, uint64_t deck, bool on, bool forget);
// `stems_warm` [main]: starts creating the default session when the model
// file is in the models folder; never fails.
json::Value stems_warm(const StemsEnv& env);

}  // namespace morvink::stems
