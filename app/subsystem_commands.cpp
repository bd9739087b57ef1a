// The commands of track analysis and stem separation as
// rows of the command table. Until those modules are built, most bodies
// decode their arguments exactly and then answer that the capability is not
// available in this build; none pretends to succeed. Each family moves to
// its module with its real bodies.
#include "app/subsystem_commands.hpp"

#include "app/dispatch.hpp"
#include "app/shell_commands.hpp"
#include "platform/core/records.hpp"

namespace morvink::app {

namespace {

using args::Payload;
using json::Value;

constexpr std::string_view kAnalysis = "track analysis";
constexpr std::string_view kStems = "stem separation";

// Record decoders: each answers the decoded record as JSON, keeping the
// field names, so bodies can read it without the wire form mattering.
Result<Value> decode_record(const Value& v, std::string_view name, std::vector<std::pair<std::string_view, bool>> keys,
                            std::vector<std::function<Result<Value>(const Value&)>> readers) {
  Value out = Value::object();
  std::vector<RecordField> fields;
  std::vector<Value> slots(keys.size());
  std::vector<bool> given(keys.size(), false);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto reader = readers[i];
    fields.push_back(RecordField{keys[i].first, keys[i].second, [&, i, reader](const Value& x) -> std::string {
                                   auto r = reader(x);
                                   if (!r) return r.error();
                                   slots[i] = std::move(r).value();
                                   given[i] = true;
                                   return {};
                                 }});
  }
  std::string e = read_record(v, name, fields);
  if (!e.empty()) return Err(e);
  for (size_t i = 0; i < keys.size(); ++i) out.set(std::string(keys[i].first), given[i] ? slots[i] : Value());
  return out;
}

template <class F>
std::function<Result<Value>(const Value&)> as_json(F dec) {
  return [dec](const Value& v) -> Result<Value> {
    auto r = dec(v);
    if (!r) return Err(r.error());
    return Value(std::move(r).value());
  };
}

Result<Value> decode_analysis_item(const Value& v) {
  return decode_record(v, "AnalysisItem", {{"id", true}, {"source", true}},
                       {as_json(args::to_string), as_json(args::to_string)});
}

}  // namespace

const CommandRows<AppHandle>& analysis_and_stems_commands() {
  static const CommandRows<AppHandle> rows = {
      // ---- analysis and stems
      {"analysis_queue", Runs::Main,
       [](AppHandle&, const Payload& p) -> Result<Value> {
         MORVINK_TRY(items, p.req("items", list_of(decode_analysis_item)));
         return unavailable(kAnalysis);
       }},
      {"analysis_pause", Runs::Main,
       [](AppHandle& a, const Payload& p) -> Result<Value> {
         MORVINK_TRY(paused, p.opt("paused", args::to_bool));
         return analysis_pause(a, paused);
       }},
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
