/*
 * Turns the interface's audio, deck and sampler commands into calls on the engine's control
 * functions. The table at the end pairs a command name with where it runs and the body that serves
 * it. A body that needs the engine first takes the audio state from the context, then reads its
 * arguments by key, and the first error ends it, so the engine function is called only with a
 * complete set of arguments. Outcomes without a value of their own are answered with null.
 */
#include "control/commands.hpp"

#include "audio/io/report.hpp"
#include "control/device_commands.hpp"
#include "control/engine_commands.hpp"
#include "control/message.hpp"
#include "control/send.hpp"
#include "platform/core/records.hpp"

namespace morvink {

namespace {

using args::Payload;
using json::Value;

// A null `audio` in the context becomes an error here, which is why the bodies dereference `st`
// without a check of their own.
Result<AudioState*> state_of(ControlContext& c, const Payload& p) {
  if (!c.audio) return state_not_managed("state", p);
  return c.audio;
}

Result<Value> answer(Status s) {
  if (!s) return Err(s.error());
  return Value();
}

// sampler_play's `cue`: a SampleCue record {deck, seconds}.
Result<SampleCueArg> read_sample_cue(const Value& v) {
  SampleCueArg cue;
  // Makes a field reader from a decoder and a destination. The reader writes straight into `cue`
  // through a reference, so it must not outlive this function; an empty string reports success.
  auto field = [](auto decode, auto& slot) {
    return [decode, &slot](const Value& x) -> std::string {
      auto r = decode(x);
      if (!r) return r.error();
      slot = *r;
      return {};
    };
  };
  std::string e = read_record(
      v, "SampleCue",
      {{"deck", true, field(args::to_usize, cue.deck)}, {"seconds", true, field(args::to_f64, cue.seconds)}});
  // On failure the partly filled `cue` is dropped with the error.
  if (!e.empty()) return Err(e);
  return cue;
}

Result<Value> status_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  // The guard lives until the body returns, so the snapshot is taken and turned into JSON under
  // the engine lock.
  MORVINK_TRY(engine, st->engine->lock());
  return audio::audio_status_snapshot(*engine).to_json();
}

Result<Value> subscribe_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(ch, p.req("onReport", channel_arg(c.channel)));
  return answer(audio_subscribe(*st, ch));
}

Result<Value> send_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(message, parse_message(p));
  // One message travels as a batch of one, on the same path as audio_send_many.
  SendManyArgs batch;
  batch.messages.push_back(std::move(message));
  return answer(audio_send_many(*st, batch));
}

Result<Value> send_many_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(batch, read_send_many_args(p));
  return answer(audio_send_many(*st, batch));
}

Result<Value> set_devices_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  // Both keys are required, but either may be an empty string, which reaches start_audio as no
  // choice of device.
  MORVINK_TRY(master, p.req("master", args::to_string));
  MORVINK_TRY(headset, p.req("headset", args::to_string));
  return audio_set_devices(*st, master, headset);
}

Result<Value> release_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  return audio_release(*st);
}

// Needs no audio state, so it can answer even when the context has none.
Result<Value> list_outputs_body(ControlContext&, const Payload&) { return audio_list_outputs(); }

Result<Value> deck_load_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(deck, p.req("deck", args::to_usize));
  MORVINK_TRY(source, p.req("source", args::to_string));
  MORVINK_TRY(ch, p.req("onProgress", channel_arg(c.channel)));
  return deck_load(*st, c.deck_load, deck, std::move(source), ch);
}

Result<Value> deck_cancel_load_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(deck, p.req("deck", args::to_usize));
  // With the generation at 5 for a running load, this makes it 6; the load's next check sees 6
  // instead of its own 5 and it answers null without installing a track. The range check guards
  // the array index: an unknown deck is ignored and still answered with null.
  if (is_deck(deck)) st->load_generation[deck].fetch_add(1);
  return Value();
}

Result<Value> sampler_load_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_u32));
  MORVINK_TRY(rate, p.req("rate", args::to_u32));
  // Only the types are checked here; sampler_load itself refuses a zero rate and samples that are
  // not finite.
  MORVINK_TRY(samples, p.req("samples", [](const Value& v) { return args::to_list(v, args::to_f32); }));
  return sampler_load(*st, id, rate, std::move(samples));
}

Result<Value> sampler_play_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_u32));
  MORVINK_TRY(delay, p.req("delay", args::to_f32));
  MORVINK_TRY(period, p.opt("period", args::to_f32));
  MORVINK_TRY(deck, p.opt("deck", args::to_usize));
  MORVINK_TRY(cue, p.opt("cue", read_sample_cue));
  return answer(sampler_play(*st, id, delay, period, deck, cue));
}

Result<Value> sampler_stop_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_u32));
  return answer(sampler_stop(*st, id));
}

Result<Value> sampler_gain_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(id, p.req("id", args::to_u32));
  MORVINK_TRY(value, p.req("value", args::to_f32));
  return answer(sampler_gain(*st, id, value));
}

Result<Value> sampler_volume_body(ControlContext& c, const Payload& p) {
  MORVINK_TRY(st, state_of(c, p));
  MORVINK_TRY(value, p.req("value", args::to_f32));
  return answer(sampler_volume(*st, value));
}

}  // namespace

const CommandRows<ControlContext>& control_commands() {
  // Built once, on the first call, so the returned reference stays valid afterwards. deck_load is
  // a task because it waits for the source and the decoding, while deck_cancel_load only raises an
  // atomic counter.
  static const CommandRows<ControlContext> rows = {
      {"audio_status", Runs::Main, status_body},
      {"audio_subscribe", Runs::Main, subscribe_body},
      {"audio_send", Runs::Main, send_body},
      {"audio_send_many", Runs::Main, send_many_body},
      {"audio_set_devices", Runs::Task, set_devices_body},
      {"audio_release", Runs::Task, release_body},
      {"audio_list_outputs", Runs::Task, list_outputs_body},
      {"deck_load", Runs::Task, deck_load_body},
      {"deck_cancel_load", Runs::Main, deck_cancel_load_body},
      {"sampler_load", Runs::Task, sampler_load_body},
      {"sampler_play", Runs::Main, sampler_play_body},
      {"sampler_stop", Runs::Main, sampler_stop_body},
      {"sampler_gain", Runs::Main, sampler_gain_body},
      {"sampler_volume", Runs::Main, sampler_volume_body},
  };
  return rows;
}

}  // namespace morvink
