/*
 * Renders two decks and a sampler into interleaved stereo master and headset blocks, steered by
 * queued commands. Each render call drains the queue, then works through sub-blocks: cue checks,
 * deck voices and strips, sampler, deck sums, and last master volume, limiter and headset blend
 * frame by frame. Gain commands move only the target of a glide, which the render loop steps
 * towards. Objects that commands displace and effects that finish go on the retire queue instead
 * of being freed while rendering. At the end of a block, positions, play states and peaks go to
 * the shared report block.
 */
#include "audio/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "audio/sanitize.hpp"

namespace morvink::audio {

namespace {

// Seconds a cued start waits for its cue deck before it starts anyway (the
// page counts the deck as playing from its cue on).
constexpr int64_t kCuedStartWait = 2;

// Starts at rest, with current equal to target, so a new mixer does not fade in from zero.
fx::Smoothed smoothed(float start, double seconds, uint32_t rate) {
  fx::Smoothed s;
  s.current = s.target = start;
  s.coef = fx::Smoothed::coefficient(seconds, rate);
  return s;
}

// Visitor built from lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` deduce its template arguments from the lambdas it is given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The cue send starts at 0, so a deck stays out of the headset's cue until a CueSend command
// arrives.
Deck::Deck(uint32_t rate)
    : voice(rate),
      strip(rate),
      channel(smoothed(0.7225f, 0.012, rate)),
      output(smoothed(1.0f, 0.008, rate)),
      cue(smoothed(0.0f, 0.012, rate)) {}

// Derives per-frame coefficients from time constants of 2 ms and 120 ms: at 48000 Hz attack is
// about 0.0104 and release about 0.00017. The linear threshold is about 0.841. Any gain reduction
// in progress is dropped.
void MasterLimiter::set_rate(uint32_t rate) {
  threshold_db = -1.5f;
  ratio = 20.0f;
  attack = static_cast<float>(1.0 - std::exp(-1.0 / (0.002 * rate)));
  release = static_cast<float>(1.0 - std::exp(-1.0 / (0.12 * rate)));
  threshold_linear = std::pow(10.0f, threshold_db / 20.0f);
  envelope = 0;
}

float MasterLimiter::gain_for(float peak) {
  float wanted = 0;
  if (peak > threshold_linear) {  // below the threshold nothing is wanted: no logarithm
    float level = 20.0f * std::log10(std::max(peak, 1e-6f));
    wanted = (1.0f - 1.0f / ratio) * std::max(level - threshold_db, 0.0f);
  }
  // A growing reduction follows the fast attack, a shrinking one the slow release.
  envelope += (wanted - envelope) * (wanted > envelope ? attack : release);
  if (!(envelope > 1e-9f)) {  // released fully (or not a number): no reduction
    envelope = 0;
    return 1.0f;
  }
  return std::pow(10.0f, -envelope / 20.0f);
}

Mixer::Mixer(uint32_t rate, CommandConsumer commands_in, RetireProducer retire_in,
             std::shared_ptr<ReportBlock> report_in)
    : decks{Deck(rate), Deck(rate)},
      sampler(rate),
      commands(std::move(commands_in)),
      retire(std::move(retire_in)),
      report(std::move(report_in)),
      sample_rate(rate),
      master_volume(smoothed(0.81f, 0.01, rate)),
      headset_volume(smoothed(0.64f, 0.01, rate)),
      headset_cue_mix(smoothed(1.0f, 0.01, rate)),
      headset_master_mix(smoothed(0.0f, 0.01, rate)) {
  limiter.set_rate(rate);
  // mixer_render dereferences the report without a check, so there has to be one.
  if (!report) report = std::make_shared<ReportBlock>();
}

SharedMixer new_mixer(uint32_t rate, CommandConsumer commands, RetireProducer retire,
                      std::shared_ptr<ReportBlock> report) {
  // A rate of 0 becomes 48000, since the time constants and the latency sum divide by the rate.
  return std::make_shared<Guarded<Mixer>>(std::in_place, rate ? rate : 48000, std::move(commands), std::move(retire),
                                          std::move(report));
}

// A rate of 0 or the present rate changes nothing, so effects survive such a call. A real change
// discards each deck's current and fading effect.
void set_mixer_rate(Mixer& m, uint32_t rate) {
  if (rate == 0 || rate == m.sample_rate) return;
  m.sample_rate = rate;
  m.limiter.set_rate(rate);
  for (auto& d : m.decks) {
    d.voice = std::move(d.voice).rebuilt_for_rate(rate);
    d.strip.set_rate(rate);
    // Control side: the effects were built for the old rate; free them here.
    (void)d.strip.effects().take_current();
    (void)d.strip.effects().take_fading();
  }
}

void reset_mixer(Mixer& m) {
  // Commands queued before the reset are applied first; left in the queue, an old Play would start
  // a deck after it.
  apply_audio_commands(m);
  for (auto& d : m.decks) {
    d.start = {};
    d.voice.stop_for_reset();
    (void)d.strip.effects().take_current();
    (void)d.strip.effects().take_fading();
  }
  m.sampler.free_triggers();
}

// Takes the command by reference because handlers move tracks, stems and effects out of it.
// Whatever a deck does not take must go to the retire queue, so that the caller's command owns
// nothing afterwards.
void apply_audio_command(Mixer& m, AudioCommand& command) {
  // Producers refuse other deck numbers; a stray one is dropped, and what
  // it carries goes back on the retire queue.
  auto deck = [&](DeckIndex i) -> Deck* { return i < kDeckCount ? &m.decks[i] : nullptr; };
  RetireProducer& retire = m.retire;
  // There is no catch-all handler, so a command type added to the variant does not compile until
  // it is handled here.
  std::visit(Overloaded{
                 [&](cmd::Attach& c) {
                   if (Deck* d = deck(c.deck)) {
                     // A start still waiting belongs to the previous track and would otherwise set
                     // the new one playing.
                     d->start = {};
                     d->voice.attach(std::move(c.track), c.seq, retire);
                   } else
                     retire_object(retire, std::move(c.track));
                 },
                 [&](cmd::UseStems& c) {
                   if (Deck* d = deck(c.deck)) d->voice.use_stems(std::move(c.track), c.stems, retire);
                   retire_object(retire, std::move(c.track));  // left over when it was refused
                   retire_object(retire, std::move(c.stems));  // now holds the stems it replaced
                 },
                 [&](cmd::UseMix& c) {
                   // An empty set asks for the plain mix. The voice takes it by reference and may
                   // leave the stems it replaced in it, so it is retired afterwards too.
                   std::unique_ptr<StemSet> none;
                   if (Deck* d = deck(c.deck)) d->voice.use_stems(std::move(c.track), none, retire);
                   retire_object(retire, std::move(c.track));
                   retire_object(retire, std::move(none));
                 },
                 [&](cmd::StemGains& c) {
                   if (Deck* d = deck(c.deck)) d->voice.set_stem_gains(c.gains);
                 },
                 [&](cmd::Unload& c) {
                   if (Deck* d = deck(c.deck)) {
                     d->start = {};
                     d->voice.unload(retire);
                   }
                 },
                 [&](cmd::Play& c) {
                   Deck* d = deck(c.deck);
                   if (!d) return;
                   // A deck cannot wait for itself, and a stray deck number or non-finite time
                   // gives nothing to wait for; in those cases the deck starts at once.
                   if (c.cue && c.cue->deck < kDeckCount && c.cue->deck != c.deck && std::isfinite(c.cue->seconds)) {
                     // The voice is left alone until the cue is reached. The timeout is counted in
                     // frames: 2 s at 48000 Hz is 96000.
                     d->start = {true, c.cue->deck, c.cue->seconds, kCuedStartWait * m.sample_rate, c.seq};
                     return;
                   }
                   d->start = {};
                   d->voice.play(c.seq);
                 },
                 [&](cmd::Pause& c) {
                   if (Deck* d = deck(c.deck)) {
                     // Without this, a deck paused while it waits would still start when its cue
                     // comes.
                     d->start = {};
                     d->voice.pause(c.seq);
                   }
                 },
                 [&](cmd::Seek& c) {
                   // Seek and Jump leave a waiting start in place, so a deck can be repositioned
                   // while it waits.
                   if (Deck* d = deck(c.deck)) d->voice.seek(c.seconds, c.seq);
                 },
                 [&](cmd::Jump& c) {
                   if (Deck* d = deck(c.deck)) d->voice.jump(c.seconds, c.seq);
                 },
                 [&](cmd::Rate& c) {
                   if (Deck* d = deck(c.deck)) d->voice.set_rate(c.rate, c.key_lock);
                 },
                 [&](cmd::StopTime& c) {
                   if (Deck* d = deck(c.deck)) d->voice.set_stop_time(c.seconds);
                 },
                 [&](cmd::Reverse& c) {
                   if (Deck* d = deck(c.deck)) d->voice.set_reverse(c.on);
                 },
                 [&](cmd::Pitch& c) {
                   if (Deck* d = deck(c.deck)) d->voice.set_pitch(c.semitones);
                 },
                 [&](cmd::Loop& c) {
                   if (Deck* d = deck(c.deck)) {
                     if (c.bounds)
                       d->voice.set_loop(FrameLoop{c.bounds->start, c.bounds->end});
                     else
                       d->voice.set_loop(std::nullopt);
                   }
                 },
                 [&](cmd::ScrubStart& c) {
                   if (Deck* d = deck(c.deck)) d->voice.scrub_start(c.seconds);
                 },
                 [&](cmd::ScrubMove& c) {
                   if (Deck* d = deck(c.deck)) d->voice.scrub_move(c.seconds);
                 },
                 [&](cmd::ScrubEnd& c) {
                   if (Deck* d = deck(c.deck)) d->voice.scrub_end(c.seq);
                 },
                 [&](cmd::Mix& c) {
                   if (Deck* d = deck(c.deck)) {
                     d->strip.set_mix(fx::StripMix{c.trim, c.high_db, c.mid_db, c.low_db, c.lowpass, c.highpass});
                     // Only the target changes here; mix_deck moves the current value frame by
                     // frame, so a fader jump does not click.
                     d->channel.target = sane_gain(c.channel, d->channel.target);
                   }
                 },
                 [&](cmd::CueSend& c) {
                   if (Deck* d = deck(c.deck)) d->cue.target = sane_gain(c.gain, d->cue.target);
                 },
                 [&](cmd::Output& c) {
                   if (Deck* d = deck(c.deck)) d->output.target = sane_gain(c.gain, d->output.target);
                 },
                 [&](cmd::SetFx& c) {
                   // The effect that was replaced comes back from set and is retired. For a stray
                   // deck the new effect is still in the command, and the next line retires that.
                   if (Deck* d = deck(c.deck)) retire_object(retire, d->strip.effects().set(std::move(c.effect)));
                   retire_object(retire, std::move(c.effect));
                 },
                 [&](cmd::FxParams& c) {
                   if (Deck* d = deck(c.deck)) d->strip.effects().set_params(c.power, c.x, c.beat);
                 },
                 [&](cmd::FxHit& c) {
                   if (Deck* d = deck(c.deck)) d->strip.effects().hit(c.seconds);
                 },
                 [&](cmd::Volume& c) { m.master_volume.target = sane_gain(c.value, m.master_volume.target); },
                 [&](cmd::SamplerLoad& c) { m.sampler.load(c, retire); },
                 [&](cmd::SamplerPlay& c) { m.sampler.play(c, m.sample_rate, m.output_latency); },
                 [&](cmd::SamplerStop& c) { m.sampler.stop(c.id); },
                 [&](cmd::SamplerGain& c) { m.sampler.set_gain(c.id, c.gain); },
                 [&](cmd::SamplerVolume& c) { m.sampler.set_volume(c.value); },
                 [&](cmd::Limiter& c) { m.limiter_on = c.on; },
                 [&](cmd::HeadsetVolume& c) { m.headset_volume.target = sane_gain(c.value, m.headset_volume.target); },
                 [&](cmd::HeadsetMix& c) {
                   m.headset_cue_mix.target = sane_gain(c.cue, m.headset_cue_mix.target);
                   m.headset_master_mix.target = sane_gain(c.master, m.headset_master_mix.target);
                 },
             },
             command);
}

// Runs until the queue is empty and returns how many commands were applied; a mixer built without
// a queue returns 0.
size_t apply_audio_commands(Mixer& m) {
  if (!m.commands) return 0;
  size_t n = 0;
  // One object is reused for each pop. Overwriting it destroys the previous command, so anything
  // that command still owned would be freed on the calling thread.
  AudioCommand c;
  while (m.commands.try_pop_into(c)) {
    apply_audio_command(m, c);
    ++n;
  }
  // `c` holds a moved-from command now: nothing is released with it.
  return n;
}

namespace {

// The frame of a sub-block of `len` at which a cued start begins: the
// first at or past its cue, 0 when the cue has passed or it waited too
// long, `len` while it still waits.
size_t cued_start_frame(CuedStart& s, const DeckMotion& cue_deck, size_t len, uint32_t rate) {
  // With the cue 100.4 frames ahead, the start falls on frame 101. Should that equal `len`, the
  // deck goes on waiting and the next sub-block begins with the start.
  const double until = frames_until(cue_deck, s.cue_seconds, rate);
  if (until < static_cast<double>(len)) return static_cast<size_t>(first_frame_at(until));
  // The wait is counted in rendered frames, so it also runs out when the cue deck stands still or
  // moves away from the cue.
  s.timeout -= static_cast<int64_t>(len);
  return s.timeout < 0 ? 0 : len;
}

// One deck's sub-block after its voice and strip: adds the deck's sampler
// bus, steps fader, crossfader and cue send, measures both peaks and adds
// the master and cue contributions.
void mix_deck(Deck& d, const float* bus, size_t frames, Mixer& m, float& pre_peak, float& peak) {
  // Resting glides give the same value every frame (their steps change nothing).
  const bool resting = d.channel.resting() && d.output.resting() && d.cue.resting();
  for (size_t f = 0; f < frames; ++f) {
    // The sampler bus joins after the strip, so samples skip the deck's equalizer and effects but
    // still follow its fader and cue send.
    float l = d.work[2 * f] + bus[2 * f];
    float r = d.work[2 * f + 1] + bus[2 * f + 1];
    float ch = resting ? d.channel.current : d.channel.step();
    float out = resting ? d.output.current : d.output.step();
    float cue = resting ? d.cue.current : d.cue.step();
    // pre_peak is taken before the channel fader, peak after it but before the crossfader gain in
    // `out`.
    pre_peak = std::max({pre_peak, std::abs(l), std::abs(r)});
    peak = std::max({peak, std::abs(ch * l), std::abs(ch * r)});
    m.master_sum[2 * f] += ch * out * l;
    m.master_sum[2 * f + 1] += ch * out * r;
    // The cue is taken before the fader, so a deck with its fader closed can still be heard in the
    // headset.
    m.cue_sum[2 * f] += cue * l;
    m.cue_sum[2 * f + 1] += cue * r;
  }
}

}  // namespace

// The length of `master` sets the frame count. A headset span that is empty or shorter than that
// is not written at all, though its gains still glide, so they are up to date when a headset
// appears.
void mixer_render(Mixer& m, std::span<float> master, std::span<float> headset) {
  apply_audio_commands(m);
  size_t frames = master.size() / 2;
  bool with_headset = !headset.empty() && headset.size() >= 2 * frames;
  uint32_t rate = m.sample_rate;

  std::array<float, kDeckCount> pre_peaks{}, peaks{};
  float master_peak = 0;

  for (size_t offset = 0; offset < frames; offset += kSubBlockFrames) {
    size_t len = std::min(kSubBlockFrames, frames - offset);

    // Both decks' motion is captured before either renders. Read later, deck 0 would already have
    // moved on when deck 1 looks for its cue, and the start would depend on deck order.
    std::array<DeckMotion, kDeckCount> motion;
    for (size_t i = 0; i < kDeckCount; ++i) {
      const Voice& v = m.decks[i].voice;
      motion[i] = {v.velocity(), v.position() / v.track_rate()};
    }
    m.sampler.check_cues(motion, len, rate);

    for (auto& d : m.decks) {
      std::fill_n(d.work.begin(), 2 * len, 0.0f);
      // A cued start begins on the frame its cue deck reaches the place:
      // what comes before it in the sub-block is rendered still waiting.
      const size_t before = d.start.waiting ? cued_start_frame(d.start, motion[d.start.cue_deck], len, rate) : len;
      if (before > 0) d.voice.render(d.work.data(), before);
      if (before < len) {
        // Cleared before playing, or the next sub-block would start the deck again.
        d.start.waiting = false;
        d.voice.play(d.start.seq);
        // With `before` = 40 and `len` = 64, 40 frames are rendered in the old state and 24 after
        // the start, written from float 80 on because the buffer is interleaved stereo.
        d.voice.render(d.work.data() + 2 * before, len - before);
      }
      // The strip sees the whole sub-block once, even when the voice rendered it in two parts.
      d.strip.process_block(d.work.data(), len);
    }
    m.sampler.render(len, rate, m.buses);

    std::fill_n(m.master_sum.begin(), 2 * len, 0.0f);
    std::fill_n(m.cue_sum.begin(), 2 * len, 0.0f);
    for (size_t i = 0; i < kDeckCount; ++i)
      mix_deck(m.decks[i], m.buses.deck[i].data(), len, m, pre_peaks[i], peaks[i]);

    const bool resting = m.master_volume.resting() && m.headset_cue_mix.resting() && m.headset_master_mix.resting() &&
                         m.headset_volume.resting();
    for (size_t f = 0; f < len; ++f) {
      float ml = m.master_sum[2 * f] + m.buses.master[2 * f];
      float mr = m.master_sum[2 * f + 1] + m.buses.master[2 * f + 1];
      float cl = m.cue_sum[2 * f];
      float cr = m.cue_sum[2 * f + 1];
      // One NaN or infinity makes the sum non-finite, so a single test covers all four values. It
      // comes before the limiter, whose envelope would carry a bad value into later frames.
      if (!std::isfinite(ml + mr + cl + cr)) ml = mr = cl = cr = 0.0f;  // never let one reach a device

      float vol = resting ? m.master_volume.current : m.master_volume.step();
      ml *= vol;
      mr *= vol;
      if (m.limiter_on) {
        // The louder side sets one gain for both, so limiting does not shift the stereo image. It
        // follows the master volume, so the threshold applies to the output level.
        float g = m.limiter.gain_for(std::max(std::abs(ml), std::abs(mr)));
        ml *= g;
        mr *= g;
      }
      float hcue = resting ? m.headset_cue_mix.current : m.headset_cue_mix.step();
      float hmaster = resting ? m.headset_master_mix.current : m.headset_master_mix.step();
      float hvol = resting ? m.headset_volume.current : m.headset_volume.step();

      size_t o = 2 * (offset + f);
      master[o] = ml;
      master[o + 1] = mr;
      if (with_headset) {
        // The master share is taken after master volume and limiter, so turning the master down
        // lowers it here too. The cue share passes through neither.
        headset[o] = (ml * hmaster + cl * hcue) * hvol;
        headset[o + 1] = (mr * hmaster + cr * hcue) * hvol;
      }
      master_peak = std::max({master_peak, std::abs(ml), std::abs(mr)});
    }

    for (auto& d : m.decks) retire_object(m.retire, d.strip.effects().take_finished());
  }

  // The output latency was the block's first frame's; the decks stand at
  // its end now, that much later still to be heard.
  const double latency = m.output_latency + static_cast<double>(frames) / rate;
  ReportBlock& rb = *m.report;
  for (size_t i = 0; i < kDeckCount; ++i) {
    const Voice& v = m.decks[i].voice;
    DeckReportSlot& slot = rb.decks[i];
    // Relaxed stores keep each value whole but do not order them, so a reader may see a new
    // position beside an older seq.
    slot.position.store(v.report_position(latency), std::memory_order_relaxed);
    slot.seq.store(v.seq(), std::memory_order_relaxed);
    slot.ended_seq.store(v.ended_seq(), std::memory_order_relaxed);
    slot.playing.store(v.playing(), std::memory_order_relaxed);
    ReportBlock::raise(slot.peak, peaks[i]);
    ReportBlock::raise(slot.pre_peak, pre_peaks[i]);
  }
  ReportBlock::raise(rb.master_peak, master_peak);
}

// Both voices are built, and rebuilt, for the same rate, so deck 0 answers for both.
uint32_t key_lock_latency_frames(const Mixer& m) { return m.decks[0].voice.stretcher_latency(); }

}  // namespace morvink::audio
