// One song's analysis, from its source to the finished record.
//
// Threads: only the analysis worker thread runs it; it blocks that thread
// for the whole analysis (the song's file or service answer, the model
// downloads, the models). The beat models are loaded once per process into
// one slot with a lock of its own; the vocal and key models are loaded anew
// by each analysis.
//
// Progress: "working" events at 0.1 (song in memory), 0.25 (decoded,
// loudness and audible range), 0.85 (beats and tempo), 0.9 (energy), 0.95
// (vocal regions), with the model downloads' events between; after each of
// these reports the job waits, looking every 200 ms, while the analysis is
// paused. A stage that has started runs to its end.
//
// Failure texts: "this song is no longer in your folders", "no way to reach
// this song", the system's text of a file that cannot be read, the service
// fetch's text ("audio 404 Not Found"), the decoder's text, the model
// store's and the runtime's texts, and those of the beat, vocal and key
// stages.
#pragma once

#include <string>
#include <string_view>

#include "analysis/queue.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::analysis {

// The record (version 2) of `item`, or the failure text.
Result<json::Value> analyse_track(const AnalysisEnv& env, const AnalysisItem& item);

// The path under which a source is looked up among the downloads and on
// the service: from the first "/" after "://" on (the whole rest when
// there is none); a source without "://" unchanged.
std::string lookup_path(std::string_view source);

}  // namespace morvink::analysis
