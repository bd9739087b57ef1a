/*
 * Connects the two analysis command names to their bodies: each row decodes its arguments from the
 * payload, then calls analysis_queue or analysis_pause. The table is built on the first call and
 * shared by later ones.
 */
#include "analysis/commands.hpp"

namespace morvink::analysis {

json::Value analysis_pause(const AnalysisEnv& env, std::optional<bool> paused) {
  // Without a pause switch nothing is stored or sent, and the answer is false.
  if (!env.paused) return json::Value(false);
  if (paused) {
    env.paused->store(*paused, std::memory_order_relaxed);
    if (env.events) env.events->emit("analysis-paused", json::Value(*paused));
  }
  return json::Value(env.paused->load(std::memory_order_relaxed));
}

const CommandRows<AnalysisEnv>& analysis_commands() {
  static const CommandRows<AnalysisEnv> rows = {
      {"analysis_queue", Runs::Main,
       [](AnalysisEnv& env, const args::Payload& p) -> Result<json::Value> {
         MORVINK_TRY(items,
                     p.req("items", [](const json::Value& v) { return args::to_list(v, decode_analysis_item); }));
         Status queued = analysis_queue(env, std::move(items));
         if (!queued) return Err(queued.error());
         return json::Value();
       }},
      {"analysis_pause", Runs::Main,
       [](AnalysisEnv& env, const args::Payload& p) -> Result<json::Value> {
         // A missing argument leaves the switch alone and just reads it.
         MORVINK_TRY(paused, p.opt("paused", args::to_bool));
         return analysis_pause(env, paused);
       }},
  };
  return rows;
}

}  // namespace morvink::analysis
