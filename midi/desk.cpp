/*
 * Turns a routed controller event into changes of the desk plus engine commands, and filters the
 * interface's messages against that same desk. Where a control carries a stamp, the translating
 * half writes the event's number there, and the following half compares it with the message's
 * `seen` to decide which value wins. Transport actions also leave echo rows, which are used up
 * when the interface reports the same play, pause or seek back. What the translation needs to know
 * of a track (readiness, tempo, grid, cues) arrives beforehand through the following half.
 */
#include "midi/desk.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace morvink::midi {

namespace {

using namespace audio;
using Kind = DeskLoop::Kind;

constexpr double kPi = std::numbers::pi;

// 0 within 0.012 of the middle, else 2v − 1.
double centred(double v) { return std::abs(v - 0.5) < 0.012 ? 0.0 : 2.0 * v - 1.0; }

// Seconds per beat: 128 BPM gives 0.46875. An absent, zero or negative tempo counts as 120 BPM,
// which also keeps the division away from zero.
double beat_length(const DeskDeck& d) { return d.bpm && *d.bpm > 0 ? 60.0 / *d.bpm : 0.5; }

// The grid beat nearest to p (a tie goes to the earlier beat) when
// quantising, else p.
double snap(const DeskDeck& d, double p) {
  // An empty grid has to leave here, because the search below reads back() when it finds no later
  // beat.
  if (!d.quant || d.grid.empty()) return p;
  const double ms = p * 1000.0;
  // The grid is in milliseconds, p in seconds. With beats at 500 and 1000, p = 0.75 lies 250 from
  // both and becomes 0.5 s. Beyond either end the outermost beat is taken, however far away it is.
  const auto after = std::lower_bound(d.grid.begin(), d.grid.end(), ms);
  double best;
  if (after == d.grid.end())
    best = d.grid.back();
  else if (after == d.grid.begin())
    best = *after;
  else
    best = (ms - *(after - 1) <= *after - ms) ? *(after - 1) : *after;
  return best / 1000.0;
}

// Sums fader, nudge and correction before scaling: 1.02 + 0.04 + 0 at scale 1 gives 1.06. Key lock
// goes out only at a scale of exactly 1. A fresh deck has scale 0 and would clamp to 0.07, so
// callers first make sure that tempo_range is set, which happens together with scale.
cmd::Rate effective_rate(const DeskDeck& d, DeckIndex deck) {
  const double r = std::clamp((d.rate + d.nudge + d.correction) * d.scale, 0.07, 4.0);
  return cmd::Rate{.deck = deck, .rate = r, .key_lock = d.key_lock && d.scale == 1.0};
}

cmd::Mix mix_command(DeskMix m, DeckIndex deck) {
  m.deck = deck;
  return m;
}

// One event's translation. run() picks the action, and the helpers change the deck, stamp it and
// push commands. `out` has room for two commands and does not check, so no path may push a third.
struct Translation {
  Desk& desk;
  uint64_t seq;
  const RouteEvent& ev;
  const DeskContext& ctx;
  DeskCommands out;

  DeckIndex deck() const { return static_cast<DeckIndex>(ev.deck); }
  DeskDeck& d() { return desk.decks[ev.deck]; }
  double position() const { return ctx.position[ev.deck]; }

  // Clearing a loop goes through here too: it sends empty bounds and takes the stamp, so that a
  // Loop message composed earlier cannot bring the old loop back.
  void set_loop(DeskLoop loop) {
    d().loop = loop;
    d().loop_stamp = seq;
    std::optional<cmd::LoopBounds> bounds;
    if (loop.active()) bounds = cmd::LoopBounds{loop.start, loop.end};
    out.push(cmd::Loop{.deck = deck(), .bounds = bounds});
  }

  // Sends the whole strip but stamps only the group that moved, so an interface Mix already under
  // way yields on this control alone.
  void mixed(MixGroup group) {
    desk.mix_stamps[ev.deck][group] = seq;
    out.push(mix_command(desk.mix[ev.deck], deck()));
  }

  // Replaces the rows of the previous action, since transport() matches rows only for the event
  // that holds the latest transport stamp.
  void echo(std::initializer_list<EchoRow> rows) {
    d().echoes.clear();
    for (const EchoRow& r : rows) d().echoes.push_back(r);
  }

  // The nudge is set anew by each event, not summed. With 720 ticks a value of 0.0025 gives 0.0025
  // × 720 / 1.8 × 0.004 = 0.004, and 0.125 reaches the limit of 0.2.
  void nudge() {
    if (!d().tempo_range) return;
    d().nudge = std::clamp(ev.value * ctx.jog_ticks / 1.8 * 0.004, -0.2, 0.2);
    d().nudge_stamp = seq;
    out.push(effective_rate(d(), deck()));
  }

  // Pads 0 to 5 set loops of 1, 2, 4, 8, 16 and 32 beats; 6 halves the running loop and anything
  // above doubles it.
  void loop_pad(uint8_t index) {
    if (index >= 6) {
      if (!d().loop.active()) return;
      const double factor = index == 6 ? 0.5 : 2.0;
      DeskLoop loop = d().loop;
      // The start stays and only the end moves: 2 s becomes 1 s or 4 s, while doubling 80 s stops
      // at 120 s.
      const double length = std::clamp((loop.end - loop.start) * factor, 0.02, 120.0);
      loop.end = loop.start + length;
      if (loop.kind == Kind::beats) loop.beats *= factor;
      set_loop(loop);
      return;
    }
    if (!d().ready) return;
    const double beats = double(1u << index);
    // The pad of the running length switches the loop off. After a 4-beat loop is halved to 2, pad
    // 1 ends it and pad 2 sets 4 beats again.
    if (d().loop.kind == Kind::beats && d().loop.beats == beats) {
      d().loop_in.reset();
      set_loop({});
      return;
    }
    // A running loop keeps its start, so changing pads resizes it in place. Otherwise the snapped
    // play position starts it: pad 3 at 120 BPM ends 8 × 0.5 = 4 s later.
    const double start = d().loop.active() ? d().loop.start : snap(d(), position());
    set_loop({Kind::beats, beats, start, start + beat_length(d()) * beats});
  }

  // Each case refuses before its first write. A stamp left by a refused action would make the desk
  // outrank interface messages although nothing had changed.
  void run() {
    const double v = ev.value;
    DeskMix& mix = desk.mix[ev.deck];
    switch (ev.action) {
      case DeskAction::volume:
        // Squared, so half travel gives 0.25 and 0.85 gives the initial 0.7225.
        mix.channel = float(v * v);
        return mixed(kChannelGroup);
      case DeskAction::gain:
        // Spans 12 dB either way: 0 gives about 0.25, 1 about 3.98, and the dead zone around the
        // middle exactly 1.
        mix.trim = std::abs(v - 0.5) < 0.012 ? 1.0f : float(std::pow(10.0, 12.0 * (2.0 * v - 1.0) / 20.0));
        return mixed(kTrimGroup);
      case DeskAction::eqHigh:
      case DeskAction::eqMid:
      case DeskAction::eqLow: {
        // While the interface holds the bass, the knob neither changes nor stamps the low band, so
        // the interface's value stays in force.
        if (ev.action == DeskAction::eqLow && desk.bass_held[ev.deck]) return;
        const double c = centred(v);
        // Cutting is steeper than boosting: 0.25 gives -13 dB, 0.75 gives +3 dB. Only the very
        // bottom of the travel jumps from nearly -26 to -40 dB.
        const float db = float(c <= -1.0 ? -40.0 : c < 0 ? 26.0 * c : 6.0 * c);
        if (ev.action == DeskAction::eqHigh) {
          mix.high_db = db;
          return mixed(kHighGroup);
        }
        if (ev.action == DeskAction::eqMid) {
          mix.mid_db = db;
          return mixed(kMidGroup);
        }
        mix.low_db = db;
        return mixed(kLowGroup);
      }
      case DeskAction::filter: {
        const double c = centred(v);
        // One knob drives two corners, and the one not in use rests fully open. Left of the middle
        // the lowpass falls from 20000 to 200 Hz (2000 halfway); right of it the highpass rises
        // from 10 to 8000 Hz (about 283 halfway).
        mix.lowpass = float(c < 0 ? 20000.0 * std::pow(0.01, -c) : 20000.0);
        mix.highpass = float(c > 0 ? 10.0 * std::pow(800.0, c) : 10.0);
        return mixed(kFilterGroup);
      }
      case DeskAction::crossfader: {
        desk.crossfader_stamp = seq;
        // Going through centred() makes the middle of the fader exactly 0.5, so both decks get
        // equal gains there.
        const double p = (std::clamp(centred(v), -1.0, 1.0) + 1.0) / 2.0;
        double a, b;
        switch (desk.fader_curve) {
          case FaderCurve::linear:
            a = 1 - p, b = p;
            break;
          case FaderCurve::cut:
            // Each side stays full until the last twelfth before the far end: at p = 0.5 both are
            // 1, at p = 0.95 deck 0 has 0.6.
            a = std::min(12 * (1 - p), 1.0), b = std::min(12 * p, 1.0);
            break;
          default:
            // The squares of the two gains add up to 1, so the middle gives each deck about 0.707
            // where the linear curve gives 0.5.
            a = std::cos(p * kPi / 2), b = std::sin(p * kPi / 2);
        }
        out.push(cmd::Output{.deck = 0, .gain = float(a)});
        out.push(cmd::Output{.deck = 1, .gain = float(b)});
        return;
      }
      case DeskAction::master:
        desk.master_stamp = seq;
        out.push(cmd::Volume{.value = float(v * v)});
        return;
      case DeskAction::headsetVolume:
        desk.headset_volume_stamp = seq;
        out.push(cmd::HeadsetVolume{.value = float(v * v)});
        return;
      case DeskAction::headsetMix:
        desk.headset_mix_stamp = seq;
        out.push(cmd::HeadsetMix{.cue = float(std::cos(v * kPi / 2)), .master = float(std::sin(v * kPi / 2))});
        return;
      case DeskAction::jogTouch: {
        if (!d().vinyl) return;
        JogState& jog = desk.jog[ev.deck];
        jog.touched = v > 0;
        // A new touch counts from zero and sends nothing yet: scrubbing begins when the
        // interface's ScrubStart supplies the base position.
        if (jog.touched) {
          jog.accum = 0;
          jog.scrubbing = false;
        }
        return;
      }
      case DeskAction::jogTurn: {
        JogState& jog = desk.jog[ev.deck];
        if (!jog.touched) return nudge();
        // Turns made before ScrubStart are kept here and caught up when it arrives. The command
        // carries base plus the whole sum (30 + 0.25 = 30.25 s), so a later move makes up for a
        // lost one.
        jog.accum += v;
        if (!jog.scrubbing) return;
        jog.stamp = seq;
        out.push(cmd::ScrubMove{.deck = deck(), .seconds = jog.base + jog.accum});
        return;
      }
      case DeskAction::jogBend:
        return nudge();
      case DeskAction::tempo:
        if (!d().tempo_range) return;
        d().tempo_stamp = seq;
        // With a range of 8 percent the ends give 0.92 and 1.08, and 0.75 gives 1.04.
        d().rate = centred(v) * *d().tempo_range / 100.0 + 1.0;
        out.push(effective_rate(d(), deck()));
        return;
      case DeskAction::play:
        if (!d().ready) return;
        // The desk flips its own state at once, so a second press before the interface has
        // answered already means pause.
        d().playing = !d().playing;
        d().transport_stamp = seq;
        if (d().playing) {
          echo({{EchoRow::Kind::play}});
          // The command carries the transport number followed from the interface; the MIDI number
          // goes only into the stamp.
          out.push(cmd::Play{.deck = deck(), .seq = d().transport_seq, .cue = std::nullopt});
        } else {
          echo({{EchoRow::Kind::pause}});
          out.push(cmd::Pause{.deck = deck(), .seq = d().transport_seq});
        }
        return;
      case DeskAction::cue:
        if (!d().ready || !d().playing) return;
        d().playing = false;
        d().transport_stamp = seq;
        // Two commands go out, so two rows wait: the interface may report the pause and the seek
        // separately.
        echo({{EchoRow::Kind::pause}, {EchoRow::Kind::seek, d().cue}});
        out.push(cmd::Pause{.deck = deck(), .seq = d().transport_seq});
        out.push(cmd::Seek{.deck = deck(), .seconds = d().cue, .seq = d().transport_seq});
        return;
      case DeskAction::pad: {
        if (!d().ready) return;
        if (d().pad_mode == PadMode::loop) return loop_pad(ev.index);
        const auto& hot = d().hot_cues[ev.index & 7];
        if (d().pad_mode != PadMode::cues || !hot) return;
        d().transport_stamp = seq;
        echo({{EchoRow::Kind::seek, *hot}});
        out.push(cmd::Seek{.deck = deck(), .seconds = *hot, .seq = d().transport_seq});
        // A hot cue also starts a paused deck. Its play row is appended, because a second echo()
        // would wipe the seek row.
        if (!d().playing) {
          d().playing = true;
          d().echoes.push_back({EchoRow::Kind::play});
          out.push(cmd::Play{.deck = deck(), .seq = d().transport_seq, .cue = std::nullopt});
        }
        return;
      }
      case DeskAction::loopPad:
        return loop_pad(ev.index);
      case DeskAction::loop: {
        if (!d().ready) return;
        if (d().loop.active()) {
          d().loop_in.reset();
          return set_loop({});
        }
        const double start = snap(d(), position());
        return set_loop({Kind::beats, d().loop_size, start, start + beat_length(d()) * d().loop_size});
      }
      case DeskAction::loopHalf:
      case DeskAction::loopDouble: {
        if (d().loop_size == 0) return;
        const double factor = ev.action == DeskAction::loopHalf ? 0.5 : 2.0;
        const double size = std::clamp(d().loop_size * factor, 0.0625, 64.0);
        // At 1/16 or 64 beats a further press ends here without a stamp. Otherwise the stamp is
        // needed even with no loop running, because it also guards loop_size against an older
        // DeckInfo.
        if (size == d().loop_size) return;
        d().loop_size = size;
        d().loop_stamp = seq;
        if (d().loop.active()) {
          const double start = d().loop.start;
          // A loop set by points becomes a beat loop here, keeping its start.
          set_loop({Kind::beats, size, start, start + beat_length(d()) * size});
        }
        return;
      }
      case DeskAction::loopIn:
        if (!d().ready) return;
        d().loop_in = snap(d(), position());
        // Drops any running loop but keeps the new in-point, which the stamp shields from an older
        // DeckInfo.
        return set_loop({});
      case DeskAction::loopOut: {
        // Without a pending in-point the running loop's start serves, so pressing again moves the
        // end of that loop.
        std::optional<double> start = d().loop_in;
        if (!start && d().loop.active()) start = d().loop.start;
        if (!start) return;
        const double end = snap(d(), position());
        // Covers an end snapped onto the same beat and a position now before the start; the
        // in-point stays for another try.
        if (end - *start < 0.02) return;
        d().loop_in.reset();
        return set_loop({Kind::points, 0, *start, end});
      }
      case DeskAction::jump: {
        if (!d().ready) return;
        const double offset = beat_length(d()) * ev.beats;
        d().transport_stamp = seq;
        // The command is relative, the echo absolute and not below zero, to match a reported seek.
        // Four beats back at 120 BPM from 1.5 s sends -2 and expects 0.
        echo({{EchoRow::Kind::seek, std::max(position() + offset, 0.0)}});
        out.push(cmd::Jump{.deck = deck(), .seconds = offset, .seq = d().transport_seq});
        return;
      }
      case DeskAction::headsetCue:
        d().cue_send = !d().cue_send;
        d().cue_send_stamp = seq;
        out.push(cmd::CueSend{.deck = deck(), .gain = d().cue_send ? 1.0f : 0.0f});
        return;
    }
  }
};

// ---- following messages

struct Follow {
  Desk& desk;
  uint64_t seen;
  // The event the interface was handling when it composed the message, matched against
  // transport_stamp to find echoes.
  uint64_t during;

  // Strictly greater: with `seen` 7, a stamp of 7 is known to the interface and 8 is not. A
  // control that was not stamped holds 0 and so is not stale.
  bool stale(uint64_t stamp) const { return stamp > seen; }

  std::vector<Message> transport(DeskDeck& d, Message m, uint64_t deck, uint64_t seq, EchoRow::Kind kind,
                                 double seconds) {
    d.transport_seq = std::max(d.transport_seq, seq);
    bool replace = false;
    // A message that repeats what this event already did uses up its row and is replaced. Seeks
    // match within 0.06 s, as the two positions are worked out separately.
    if (during != 0 && during == d.transport_stamp) {
      const auto row = std::find_if(d.echoes.begin(), d.echoes.end(), [&](const EchoRow& r) {
        return r.kind == kind && (kind != EchoRow::Kind::seek || std::abs(r.seconds - seconds) < 0.06);
      });
      if (row != d.echoes.end()) {
        d.echoes.erase(row);
        replace = true;
      }
    }
    if (!replace && stale(d.transport_stamp)) replace = true;
    if (!replace) {
      if (kind == EchoRow::Kind::play) d.playing = true;
      if (kind == EchoRow::Kind::pause) d.playing = false;
      return {std::move(m)};
    }
    // The replacement carries the raised transport number and the desk's play state but no
    // position, so even a replaced Seek does not move the deck again.
    if (d.playing) return {Message(Message::Play{deck, d.transport_seq, std::nullopt, std::nullopt})};
    return {Message(Message::Pause{deck, d.transport_seq})};
  }

  // Works both ways: a newer desk value is written into the message, otherwise the message's value
  // becomes the desk's.
  template <class T>
  void merge(uint64_t stamp, T& desk_value, T& message_value) {
    if (stale(stamp))
      message_value = desk_value;
    else
      desk_value = message_value;
  }

  std::vector<Message> apply(Message m) {
    if (m.get<Message::Output>()) {
      if (stale(desk.crossfader_stamp)) return {};
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::FaderCurve>()) {
      desk.fader_curve = k->curve == "cut"      ? FaderCurve::cut
                         : k->curve == "linear" ? FaderCurve::linear
                                                : FaderCurve::smooth;
      return {};
    }
    // These are dropped, not rewritten, because the desk keeps only a stamp for them and no value
    // to put in.
    if (m.get<Message::Volume>()) return stale(desk.master_stamp) ? std::vector<Message>{} : std::vector{m};
    if (m.get<Message::HeadsetVolume>())
      return stale(desk.headset_volume_stamp) ? std::vector<Message>{} : std::vector{m};
    if (m.get<Message::HeadsetMix>()) return stale(desk.headset_mix_stamp) ? std::vector<Message>{} : std::vector{m};

    const std::optional<uint64_t> deck = m.deck();
    if (!deck) return {std::move(m)};
    // The desk has two decks, so higher numbers must leave before the indexing below. DeckInfo and
    // Grid feed the desk alone and go no further for any deck.
    if (*deck >= 2) {
      if (m.get<Message::DeckInfo>() || m.get<Message::Grid>()) return {};
      return {std::move(m)};
    }
    DeskDeck& d = desk.decks[*deck];
    JogState& jog = desk.jog[*deck];

    if (auto* k = m.get<Message::Attach>()) {
      // Assigned, not raised to a maximum, so a lower number than the last one takes hold with the
      // new attachment.
      d.transport_seq = k->seq;
      return {std::move(m)};
    }
    // Forgets what belongs to the track; tempo settings and stamps stay. With `ready` off, play,
    // cue and new loops are refused until the next DeckInfo.
    if (m.get<Message::Unload>()) {
      d.ready = false;
      d.playing = false;
      d.hot_cues = {};
      d.echoes.clear();
      d.grid.clear();
      d.loop = {};
      d.loop_in.reset();
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::Play>()) return transport(d, m, *deck, k->seq, EchoRow::Kind::play, 0);
    if (auto* k = m.get<Message::Pause>()) return transport(d, m, *deck, k->seq, EchoRow::Kind::pause, 0);
    if (auto* k = m.get<Message::Seek>()) return transport(d, m, *deck, k->seq, EchoRow::Kind::seek, k->seconds);
    if (auto* k = m.get<Message::Rate>()) {
      // Without all its parts a Rate cannot be merged, so it passes through and leaves the desk
      // alone.
      if (!k->tempoRange || !k->base || !k->nudge || !k->correction || !k->scale || !k->lock) return {std::move(m)};
      d.tempo_range = *k->tempoRange;
      d.correction = *k->correction;
      d.scale = *k->scale;
      d.key_lock = *k->lock;
      const bool tempo_stale = stale(d.tempo_stamp), nudge_stale = stale(d.nudge_stamp);
      if (!tempo_stale) d.rate = *k->base;
      if (!nudge_stale) d.nudge = *k->nudge;
      // The message's rate was computed from an outdated part and is worked out again. If the
      // fader has since set 1.05 and the message brings a nudge of 0.02, the engine gets 1.07 at
      // scale 1.
      if (tempo_stale || nudge_stale) {
        const cmd::Rate r = effective_rate(d, static_cast<DeckIndex>(*deck));
        k->rate = r.rate;
        k->keyLock = r.key_lock;
      }
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::DeckInfo>()) {
      d.ready = k->ready;
      d.vinyl = k->vinyl;
      d.quant = k->quant;
      d.cue = k->cue;
      d.bpm = k->bpm;
      d.pad_mode = k->padMode == "cues" ? PadMode::cues : k->padMode == "loop" ? PadMode::loop : PadMode::other;
      for (size_t i = 0; i < d.hot_cues.size(); ++i)
        d.hot_cues[i] = i < k->hotCues.size() ? k->hotCues[i] : std::nullopt;
      if (!stale(d.loop_stamp)) {
        d.loop_size = k->loopSize;
        d.loop_in = k->loopIn;
      }
      return {};
    }
    if (auto* k = m.get<Message::Grid>()) {
      d.grid = std::move(k->beats);
      return {};
    }
    if (auto* k = m.get<Message::Loop>()) {
      if (stale(d.loop_stamp)) return {};
      // Both bounds with beats make a beat loop, both without beats a point loop; one missing
      // bound means no loop.
      if (k->start && k->end && k->beats)
        d.loop = {Kind::beats, *k->beats, *k->start, *k->end};
      else if (k->start && k->end)
        d.loop = {Kind::points, 0, *k->start, *k->end};
      else
        d.loop = {};
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::ScrubStart>()) {
      jog.scrubbing = true;
      jog.base = k->seconds;
      std::vector<Message> out{m};
      // Catches up the turning done before this message: a start at 30 s with 0.1 s already turned
      // is followed by a move to 30.1.
      if (jog.touched && jog.accum != 0) out.push_back(Message(Message::ScrubMove{*deck, k->seconds + jog.accum}));
      return out;
    }
    if (auto* k = m.get<Message::ScrubMove>()) {
      if (stale(jog.stamp)) return {};
      // Rebased so that base plus accum equals the message's position: 30.5 with 0.2 turned gives
      // 30.3, and the next turn goes on from 30.5 without a jump.
      jog.base = jog.touched ? k->seconds - jog.accum : k->seconds;
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::ScrubEnd>()) {
      d.transport_seq = std::max(d.transport_seq, k->seq);
      jog.scrubbing = false;
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::Mix>()) {
      desk.bass_held[*deck] = k->bassHeld;
      DeskMix& mix = desk.mix[*deck];
      // Each group is settled by its own stamp and the message is rewritten in place. Both filter
      // corners use one stamp, so they come from the same side.
      const auto& st = desk.mix_stamps[*deck];
      merge(st[kTrimGroup], mix.trim, k->trim);
      merge(st[kHighGroup], mix.high_db, k->highDb);
      merge(st[kMidGroup], mix.mid_db, k->midDb);
      merge(st[kLowGroup], mix.low_db, k->lowDb);
      merge(st[kFilterGroup], mix.lowpass, k->lowpass);
      merge(st[kFilterGroup], mix.highpass, k->highpass);
      merge(st[kChannelGroup], mix.channel, k->channel);
      return {std::move(m)};
    }
    if (auto* k = m.get<Message::CueSend>()) {
      if (stale(d.cue_send_stamp)) return {};
      d.cue_send = k->gain > 0;
      return {std::move(m)};
    }
    return {std::move(m)};
  }
};

}  // namespace

DeskCommands desk_translate_midi(Desk& desk, uint64_t seq, const RouteEvent& event, const DeskContext& context) {
  // The translation indexes two-entry arrays with this number, so nothing above 1 may pass.
  if (event.deck > 1) return {};
  Translation t{desk, seq, event, context, {}};
  t.run();
  return std::move(t.out);
}

std::vector<Message> desk_apply_message(Desk& desk, Message message, uint64_t seen, uint64_t during) {
  return Follow{desk, seen, during}.apply(std::move(message));
}

}  // namespace morvink::midi
