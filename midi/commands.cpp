/*
 * Ties the MIDI command names to handlers that decode the payload, check that the context holds
 * the needed state and call the function of the same name. Arguments are decoded before the state
 * is checked, so a bad argument is reported ahead of missing state. All rows are marked to run on
 * Main.
 */
#include "midi/commands.hpp"

namespace morvink::midi {

namespace {

using args::Payload;
using json::Value;

}  // namespace

const CommandRows<MidiContext>& midi_commands() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const CommandRows<MidiContext> rows = {
      {"midi_ports", Runs::Main,
       [](MidiContext& c, const Payload& p) -> Result<Value> {
         if (!c.midi) return state_not_managed("state", p);
         return midi_ports(*c.midi);
       }},
      {"midi_listen", Runs::Main,
       [](MidiContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(id, p.req("id", args::to_string));
         MORVINK_TRY(channel, p.req("onMessage", channel_arg(c.channel)));
         if (!c.midi) return state_not_managed("state", p);
         // Listening is also handed the audio context, so it needs the desk and the engine besides
         // the MIDI state.
         if (!c.audio.desk || !c.audio.engine) return state_not_managed("state", p);
         return null_or_error(midi_listen(*c.midi, c.audio, id, std::move(channel)));
       }},
      {"midi_route", Runs::Main,
       [](MidiContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(id, p.req("id", args::to_string));
         MORVINK_TRY(bindings, p.req("bindings", list_of(decode_binding)));
         MORVINK_TRY(ticks, p.req("jogTicks", args::to_f64));
         // The one optional argument here; the other three must be present.
         MORVINK_TRY(pads, p.opt("pads", decode_pads));
         if (!c.midi) return state_not_managed("state", p);
         return null_or_error(midi_route(*c.midi, id, std::move(bindings), ticks, std::move(pads)));
       }},
      {"midi_send", Runs::Main,
       [](MidiContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(id, p.req("id", args::to_string));
         MORVINK_TRY(bytes, p.req("bytes", list_of(args::to_u8)));
         if (!c.midi) return state_not_managed("state", p);
         return null_or_error(midi_send(*c.midi, id, bytes));
       }},
      {"midi_stop", Runs::Main,
       [](MidiContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(id, p.req("id", args::to_string));
         if (!c.midi) return state_not_managed("state", p);
         return null_or_error(midi_stop(*c.midi, id));
       }},
  };
  return rows;
}

}  // namespace morvink::midi
