// The mixer between the decks: a channel strip per deck, the master group
// and the mix controls (AutoMix, Mix now, the crossfader and its curve).
import { useEffect, useState, type ReactNode } from "react";
import { useMessages } from "../../core/i18n";
import type { DjDeck } from "../deck";
import type { DjEngine } from "../engine";
import { useDeckValue, useMasterValue } from "../frame";
import { djMarks, djMessages } from "../messages";
import { saveDjSettings, type DjSettings } from "../settings";
import { Knob, Meter, ResetDot, smoothTo } from "./controls";
import { panelMessages } from "./messages";
import { loudnessText, mixCountdown } from "./texts";

export function setCurve(engine: DjEngine, curve: DjSettings["crossfaderCurve"]): void {
  if (engine.state.settings.crossfaderCurve === curve) return;
  const next = { ...engine.state.settings, crossfaderCurve: curve };
  engine.applySettings(next);
  saveDjSettings(next);
}

export function Loudness({ engine, deck }: { engine: DjEngine; deck: DjDeck }) {
  const ready = useDeckValue(deck, (d) => d.state.status === "ready");
  const lufs = useDeckValue(deck, (d) => d.state.lufs);
  const gain = useDeckValue(deck, (d) => d.state.autoGainDb);
  const on = useMasterValue(engine, (m) => m.settings.autoGain);
  const p = useMessages(panelMessages);
  if (!ready) return null;
  const r = loudnessText(lufs, on, gain, p.loudness);
  return (
    <div className="dj-loudness" title={r.title}>
      {r.text}
      {r.auto && <b> {r.auto}</b>}
    </div>
  );
}

export function Channel({ engine, deck }: { engine: DjEngine; deck: DjDeck }) {
  const p = useMessages(panelMessages);
  const s = useDeckValue(deck, (d) => d.state);
  const letter = deck.index === 0 ? "A" : "B";
  const autoEq = s.autoEq;
  return (
    <div className="dj-channel" data-channel={letter.toLowerCase()}>
      <div className="dj-channel__knobs">
        <Knob label={p.trim} value={s.gain} min={-12} max={12} onChange={(v) => deck.setGain(v)} />
        <Loudness engine={engine} deck={deck} />
        <Knob label={p.high} accent value={s.eq.high} onChange={(v) => deck.setEq("high", v)} />
        <Knob label={p.mid} accent value={s.eq.mid} onChange={(v) => deck.setEq("mid", v)} />
        <Knob
          label={autoEq !== null ? p.bassAuto : p.bass}
          accent
          value={autoEq ?? s.eq.low}
          title={autoEq !== null ? p.bassAutoTitle : undefined}
          onChange={(v) => deck.setEq("low", v)}
        />
        <Knob label={p.filter} accent value={s.filter} onChange={(v) => deck.setFilter(v)} />
      </div>
      <div className="dj-channel__fader">
        <button
          type="button"
          className="dj-button"
          aria-label={p.headsetCue}
          title={p.headsetCue}
          aria-pressed={s.pfl}
          onClick={() => engine.toggleCue(deck)}
        >
          <svg width="14" height="12" viewBox="0 0 14 12" aria-hidden="true">
            <path d="M1.5 9 V6.5 a5.5 5.5 0 0 1 11 0 V9" fill="none" stroke="currentColor" strokeWidth="1.4" />
            <rect x="0.5" y="7" width="3" height="4.5" rx="1" fill="currentColor" />
            <rect x="10.5" y="7" width="3" height="4.5" rx="1" fill="currentColor" />
          </svg>
        </button>
        <div>
          <input
            type="range"
            className="dj-fader dj-fader--vertical"
            aria-label={p.volume(letter)}
            min={0}
            max={1}
            step={0.01}
            value={s.volume}
            onChange={(e) => deck.setVolume(Number(e.target.value))}
          />
          <Meter analyser={deck.preMeter} clip className="dj-meter--channel" />
        </div>
        <ResetDot
          active={Math.abs(s.volume - 0.85) > 0.005}
          label={p.volumeReset(letter)}
          onReset={() => smoothTo(deck.state.volume, 0.85, (v) => deck.setVolume(v))}
        />
      </div>
    </div>
  );
}

export function MasterKnobs({ engine }: { engine: DjEngine }) {
  const p = useMessages(panelMessages);
  const m = useMasterValue(engine, (s) => s);
  return (
    <div className="dj-master">
      <Knob label={p.master} value={m.volume} min={0} max={1} center={0.9} onChange={(v) => engine.setVolume(v)} />
      <Meter analyser={engine.masterMeter} className="dj-meter--master" />
      <Knob
        label={p.phones}
        value={m.headsetVolume}
        min={0}
        max={1}
        center={0.8}
        onChange={(v) => engine.setHeadsetVolume(v)}
      />
      <Knob
        label={p.cueMix}
        value={m.headsetMix}
        min={0}
        max={1}
        center={0}
        onChange={(v) => engine.setHeadsetMix(v)}
      />
    </div>
  );
}

const CURVES: [DjSettings["crossfaderCurve"], string][] = [
  ["cut", "M1 11 L3 1 L13 1 L15 11"],
  ["linear", "M1 11 L8 1 L15 11"],
  ["smooth", "M1 11 Q8 -5 15 11"],
];

export function MixControls({ engine }: { engine: DjEngine }) {
  const t = useMessages(djMessages);
  const p = useMessages(panelMessages);
  const auto = useMasterValue(engine, (m) => m.auto);
  const crossfader = useMasterValue(engine, (m) => m.crossfader);
  const curve = useMasterValue(engine, (m) => m.settings.crossfaderCurve);
  const [waiting, setWaiting] = useState(false);
  const [, tick] = useState(0);
  useEffect(() => {
    if (!waiting) return;
    if (auto.mixing || !auto.plan) {
      setWaiting(false);
      return;
    }
    const id = setInterval(() => tick((n) => n + 1), 200);
    return () => clearInterval(id);
  }, [waiting, auto.mixing, auto.plan]);
  let label = t.mix.now;
  if (auto.mixing) label = t.mix.mixing + " " + Math.round(auto.progress * 100) + "%";
  else if (waiting && auto.plan && auto.outgoing !== null) {
    const out = engine.decks[auto.outgoing];
    label = t.mix.startsIn(mixCountdown(auto.plan.outStartMs, out.position(), out.rate()));
  }
  return (
    <div className="dj-mix">
      <button
        type="button"
        className="dj-button"
        aria-pressed={auto.enabled}
        onClick={() => engine.setAutoMix(!auto.enabled)}
      >
        {t.mix.auto}
      </button>
      <button
        type="button"
        className="dj-button"
        disabled={waiting || auto.mixing}
        onClick={() => {
          engine.mixNow();
          setWaiting(true);
        }}
      >
        {label}
      </button>
      <div role="radiogroup" aria-label={t.set.curve} className="dj-mix__curves">
        {CURVES.map(([name, path]) => (
          <button
            key={name}
            type="button"
            role="radio"
            aria-checked={curve === name}
            className="dj-button"
            title={t.set[name]}
            onClick={() => setCurve(engine, name)}
          >
            <svg width="16" height="12" viewBox="0 0 16 12" aria-hidden="true">
              <path d={path} fill="none" stroke="currentColor" strokeWidth="1.5" />
            </svg>
            <span>{t.set[name]}</span>
          </button>
        ))}
      </div>
      <div className="dj-mix__fader">
        <button type="button" className="dj-button" onClick={() => engine.glideCrossfader(-1)}>
          {djMarks.decks[0]}
        </button>
        <input
          type="range"
          className="dj-fader dj-crossfader"
          aria-label={p.crossfader}
          min={-1}
          max={1}
          step={0.005}
          value={crossfader}
          onChange={(e) => engine.setCrossfader(Number(e.target.value))}
          onDoubleClick={() => engine.glideCrossfader(0)}
        />
        <button type="button" className="dj-button" onClick={() => engine.glideCrossfader(1)}>
          {djMarks.decks[1]}
        </button>
        <ResetDot
          active={Math.abs(crossfader) > 0.01}
          label={p.crossfaderReset}
          onReset={() => engine.glideCrossfader(0)}
        />
      </div>
    </div>
  );
}

export function Mixer({ engine, children }: { engine: DjEngine; children?: ReactNode }) {
  return (
    <div className="dj-mixer__strips">
      <Channel engine={engine} deck={engine.decks[0]} />
      <Channel engine={engine} deck={engine.decks[1]} />
      {children}
    </div>
  );
}
