/*
 * Binds the stem command names to handlers that read the payload, check that the state they need
 * is present, and pass the work on to stems_separate, stems_use, export_stems or the small
 * functions here. The StemsEnv each handler receives is the shared state: cancel and pause change
 * its per-deck job generation and pause flag in place. Apart from those changes the handlers keep
 * nothing between calls.
 */
#include "stems/commands.hpp"

#include "stems/files.hpp"

namespace morvink::stems {

namespace {

using args::Payload;
using json::Value;

// A null audio pointer becomes the command's error; an empty Status means the handler may go on.
Status audio_managed(const StemsEnv& env, const Payload& p) {
  if (!env.audio) return state_not_managed("AudioState", p);
  return {};
}

Result<Value> separate(StemsEnv& env, const Payload& p) {
  MORVINK_TRY(deck, p.req("deck", args::to_usize));
  MORVINK_TRY(model, p.req("model", args::to_string));
  MORVINK_TRY(track, p.opt("track", args::to_string));
  MORVINK_TRY(processor, p.opt("processor", args::to_bool));
  // The payload is read first, so a malformed argument is reported ahead of missing audio state.
  if (auto managed = audio_managed(env, p); !managed) return Err(managed.error());
  return stems_separate(env, deck, track, processor.value_or(false));
}

Result<Value> use(StemsEnv& env, const Payload& p) {
  MORVINK_TRY(deck, p.req("deck", args::to_usize));
  MORVINK_TRY(on, p.req("on", args::to_bool));
  MORVINK_TRY(forget, p.opt("forget", args::to_bool));
  if (auto managed = audio_managed(env, p); !managed) return Err(managed.error());
  return stems_use(env, deck, on, forget.value_or(false));
}

Result<Value> export_rows(StemsEnv& env, const Payload& p) {
  MORVINK_TRY(track, p.req("track", args::to_string));
  MORVINK_TRY(parts, p.req("parts", list_of(args::to_string)));
  MORVINK_TRY(dest, p.req("dest", args::to_string));
  MORVINK_TRY(title, p.req("title", args::to_string));
  // This check must come before the dereference of env.library below.
  if (!env.library) return state_not_managed("library", p);
  auto written = export_stems(*env.library, track, dest, parts, title);
  if (!written) return Err(written.error());
  json::Array out;
  for (auto& path : *written) out.emplace_back(std::move(path));
  return Value::array(std::move(out));
}

}  // namespace

Value stems_models() { return Value::array({kStemModelName}); }

Value stems_cancel(const StemsEnv& env, uint64_t deck) {
  // The bound guards the indexing of the per-deck state; another deck still gets a null answer,
  // not an error.
  if (deck < 2) next_job_generation(env.generation[deck], env.paused[deck]);
  return Value();
}

Value stems_pause(const StemsEnv& env, uint64_t deck, bool paused) {
  if (deck < 2) env.paused[deck].store(paused);
  return Value();
}

const CommandRows<StemsEnv>& stems_commands() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const CommandRows<StemsEnv> rows = {
      {"stems_models", Runs::Main, [](StemsEnv&, const Payload&) -> Result<Value> { return stems_models(); }},
      {"stems_warm", Runs::Main, [](StemsEnv& env, const Payload&) -> Result<Value> { return stems_warm(env); }},
      {"stems_separate", Runs::Main, separate},
      {"stems_use", Runs::Main, use},
      {"stems_cancel", Runs::Main,
       [](StemsEnv& env, const Payload& p) -> Result<Value> {
         MORVINK_TRY(deck, p.req("deck", args::to_usize));
         return stems_cancel(env, deck);
       }},
      {"stems_pause", Runs::Main,
       [](StemsEnv& env, const Payload& p) -> Result<Value> {
         MORVINK_TRY(deck, p.req("deck", args::to_usize));
         MORVINK_TRY(paused, p.req("paused", args::to_bool));
         return stems_pause(env, deck, paused);
       }},
      {"stems_export", Runs::Task, export_rows},
  };
  return rows;
}

}  // namespace morvink::stems
