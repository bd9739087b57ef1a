// The commands of stem separation as rows of the command table. Until that
// module is built, most bodies decode their arguments exactly and then answer
// that the capability is not available in this build; none pretends to
// succeed. The family moves to its module with its real bodies.
#include "app/subsystem_commands.hpp"

#include "app/dispatch.hpp"
#include "app/shell_commands.hpp"

namespace morvink::app {

namespace {

using args::Payload;
using json::Value;

constexpr std::string_view kStems = "stem separation";

}  // namespace

const CommandRows<AppHandle>& stems_commands() {
  static const CommandRows<AppHandle> rows = {
      // ---- stems
      {"stems_models", Runs::Main, [](AppHandle&, const Payload&) -> Result<Value> { return stems_models(); }},
      {"stems_warm", Runs::Main, [](AppHandle&, const Payload&) -> Result<Value> { return unavailable(kStems); }},
      {"stems_separate", Runs::Main,
       [](AppHandle&, const Payload& p) -> Result<Value> {
         MORVINK_TRY(deck, p.req("deck", args::to_usize));
         MORVINK_TRY(model, p.req("model", args::to_string));
         MORVINK_TRY(track, p.opt("track", args::to_string));
         MORVINK_TRY(processor, p.opt("processor", args::to_bool));
         return unavailable(kStems);
       }},
      {"stems_use", Runs::Main,
       [](AppHandle&, const Payload& p) -> Result<Value> {
         MORVINK_TRY(deck, p.req("deck", args::to_usize));
         MORVINK_TRY(on, p.req("on", args::to_bool));
         MORVINK_TRY(forget, p.opt("forget", args::to_bool));
         return unavailable(kStems);
       }},
      {"stems_cancel", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(deck, p.req("deck", args::to_usize));
         return stems_cancel(a, deck);
       }},
      {"stems_pause", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(deck, p.req("deck", args::to_usize));
         MORVINK_TRY(paused, p.req("paused", args::to_bool));
         return stems_pause(a, deck, paused);
       }},
      {"stems_export", Runs::Task,
       [](AppHandle&, const Payload& p) -> Result<Value> {
         MORVINK_TRY(track, p.req("track", args::to_string));
         MORVINK_TRY(parts, p.req("parts", list_of(args::to_string)));
         MORVINK_TRY(dest, p.req("dest", args::to_string));
         MORVINK_TRY(title, p.req("title", args::to_string));
         return unavailable(kStems);
       }},

  };
  return rows;
}

}  // namespace morvink::app
