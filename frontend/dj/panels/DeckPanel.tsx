// A deck panel: the loaded track, tempo and key, the overview, the mode
// switches, the transport, the tempo fader and four tabs of eight pads.
// Every control calls one operation of the deck or the engine.
import { useRef, useState, type MouseEvent, type ReactNode } from "react";
import { useMessages } from "../../core/i18n";
import { MIXER_KEYS, type DjDeck } from "../deck";
import type { DjEngine } from "../engine";
import { clock, useDeckExcept, useDeckValue, useFrame, useMasterValue, writeText } from "../frame";
import { djMessages } from "../messages";
import { harmony, stepTempoRange } from "../rules";
import type { DjSettings } from "../settings";
import { HOT_CUE_COLORS, LOOP_SIZES, PAD_MODES } from "../pads";
import { BeatDots } from "../sampler/BeatDots";
import { SamplePads } from "../sampler/SamplePads";
import { Overview } from "../timeline/Overview";
import { FxPad, Knob, ResetDot, loopLabel, smoothTo } from "./controls";
import { FX_NAMES } from "./fx";
import { panelMessages } from "./messages";
import { tempoRangeSteps, tempoText } from "./texts";
import "./panels.css";

export interface DeckPanelProps {
  engine: DjEngine;
  deck: DjDeck;
  settings: DjSettings;
  onDrop: (event: React.DragEvent) => void;
  extraLead?: ReactNode;
  extraModes?: ReactNode;
}

const noMenu = (handler: () => void) => (e: MouseEvent) => {
  e.preventDefault();
  handler();
};

export function DeckPanel({ engine, deck, settings, onDrop, extraLead, extraModes }: DeckPanelProps) {
  const t = useMessages(djMessages);
  const p = useMessages(panelMessages);
  const s = useDeckExcept(deck, MIXER_KEYS);
  const peer = engine.decks[1 - deck.index];
  const peerKey = useDeckValue(peer, (d) => d.displayKey());
  const peerReady = useDeckValue(peer, (d) => d.state.status === "ready");
  const masterDeck = useMasterValue(engine, (m) => m.masterDeck);
  const [over, setOver] = useState(false);
  const [last, setLast] = useState("echo");
  const elapsed = useRef<HTMLSpanElement>(null);
  const remaining = useRef<HTMLSpanElement>(null);
  const cue = useRef<HTMLButtonElement>(null);
  const play = useRef<HTMLButtonElement>(null);
  const ready = s.status === "ready";
  const letter = deck.index === 0 ? "A" : "B";

  useFrame((now) => {
    const p = deck.position();
    writeText(elapsed.current, clock(p));
    writeText(remaining.current, "-" + clock(deck.state.duration - p));
    const on = Math.floor(now / 300) % 2 === 0;
    const st = deck.state;
    const isReady = st.status === "ready";
    const blinks = deck.cueBlinks();
    cue.current?.toggleAttribute("data-blink", blinks && on);
    cue.current?.toggleAttribute("data-at-cue", isReady && !st.playing && !blinks);
    play.current?.toggleAttribute("data-blink", isReady && !st.playing && on);
  });

  const bpm = deck.displayBpm();
  const key = deck.displayKey();
  const keyClass = ready && peerReady ? harmony(key, peerKey) : "unknown";
  const subtitle =
    s.status === "loading"
      ? p.loadingPercent(Math.round(s.progress * 100))
      : s.status === "error"
        ? t.deck.failed
        : (s.track?.artist ?? "");
  const range = tempoRangeSteps(s.tempoRange);
  const chooseFx = (name: string | null) => {
    if (name) setLast(name);
    deck.setEffectOnBeat(name);
  };

  return (
    <div
      className="dj-deck dj-panel"
      data-deck={letter.toLowerCase()}
      data-status={s.status}
      data-over={over || undefined}
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
        setOver(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false);
      }}
      onDrop={(e) => {
        setOver(false);
        onDrop(e);
      }}
    >
      <div className="dj-panel__head">
        <div className="dj-deck__letter">{letter}</div>
        {s.track?.image ? (
          <img className="dj-panel__art" src={s.track.image} alt="" />
        ) : (
          <div className="dj-panel__art" />
        )}
        <div className="dj-panel__names">
          <div className="dj-deck__title">{s.track && s.status !== "empty" ? s.track.name : t.deck.empty}</div>
          <div className="dj-deck__artist">{subtitle}</div>
        </div>
      </div>

      <div className="dj-panel__row">
        <button
          type="button"
          className="dj-button"
          disabled={!ready}
          aria-pressed={s.tapped}
          title={s.tapped ? p.tapActive : t.deckExtra.tapTitle}
          onClick={() => deck.tap()}
          onContextMenu={noMenu(() => deck.untap())}
        >
          {p.tap}
        </button>
        {s.tapped && (
          <button type="button" className="dj-button" title={p.tapOff} onClick={() => deck.untap()}>
            ×
          </button>
        )}
        <button
          type="button"
          className="dj-button"
          disabled={!ready}
          title={p.gridEarlier}
          onClick={(e) => deck.shiftGrid(e.shiftKey ? -40 : -10)}
        >
          ◀
        </button>
        <button
          type="button"
          className="dj-button"
          disabled={!ready}
          title={p.gridLater}
          onClick={(e) => deck.shiftGrid(e.shiftKey ? 40 : 10)}
        >
          ▶
        </button>
        {extraLead}
        <button
          type="button"
          className="dj-button"
          disabled={!ready}
          aria-pressed={s.synced}
          onClick={() => engine.sync(deck)}
        >
          {p.sync}
        </button>
        <button
          type="button"
          className="dj-button"
          aria-pressed={masterDeck === deck.index}
          onClick={() => engine.setMaster(deck.index)}
        >
          {t.master}
        </button>
        <span className="dj-panel__readout">
          <b data-testid={"bpm-" + letter}>{bpm !== null ? bpm.toFixed(1) : "—"}</b>
          {s.estimated && <span title={t.deck.estimated}>~</span>}
          <span className="dj-panel__key" data-harmony={keyClass}>
            {key ?? "—"}
          </span>
          <span ref={elapsed} className="dj-panel__time">
            0:00
          </span>
          <span ref={remaining} className="dj-panel__time">
            -0:00
          </span>
        </span>
      </div>

      <Overview deck={deck} showVocals={settings.showVocals} />

      <div className="dj-panel__row">
        <button type="button" className="dj-button" aria-pressed={s.vinyl} onClick={() => deck.setVinyl(!s.vinyl)}>
          {p.vinyl}
        </button>
        <button type="button" className="dj-button" aria-pressed={s.slip} onClick={() => deck.setSlip(!s.slip)}>
          {p.slip}
        </button>
        <button type="button" className="dj-button" aria-pressed={s.quant} onClick={() => deck.setQuant(!s.quant)}>
          {p.quant}
        </button>
        {extraModes}
      </div>

      <div className="dj-panel__body">
        <div className="dj-panel__main">
          <div className="dj-panel__transport">
            <button
              type="button"
              ref={cue}
              className="dj-button dj-panel__cue"
              disabled={!ready}
              onClick={() => deck.cuePress()}
            >
              {p.cue}
            </button>
            <button
              type="button"
              ref={play}
              className="dj-button dj-panel__play"
              disabled={!ready}
              aria-label={s.playing ? p.pause : p.play}
              onClick={() => deck.toggle()}
            >
              {s.playing ? "❚❚" : "▶"}
            </button>
          </div>
          <div className="dj-panel__tabs" role="tablist">
            {PAD_MODES.map((mode) => (
              <button
                key={mode}
                type="button"
                role="tab"
                className="dj-button"
                aria-selected={s.padMode === mode}
                title={t.deckExtra.tabOff}
                onClick={() => deck.setPadMode(mode)}
                onContextMenu={noMenu(() => clearModeOf(deck, mode))}
              >
                {p.tabs[mode]}
              </button>
            ))}
            {s.padMode === "fx" && (
              <button
                type="button"
                className="dj-button"
                aria-pressed={s.fxBeat}
                title={t.deckExtra.beatTitle}
                onClick={() => deck.setFxBeat(!s.fxBeat)}
              >
                {t.deckExtra.beat}
              </button>
            )}
          </div>
          {s.padMode === "cues" && <CuePads deck={deck} ready={ready} />}
          {s.padMode === "loop" && <LoopPads deck={deck} ready={ready} />}
          {s.padMode === "sample" && <SamplePads deck={deck} />}
          {s.padMode === "fx" && (
            <div className="dj-fx">
              <BeatDots deck={deck} />
              <FxPad deck={deck} last={last} />
              <div className="dj-fx__knobs">
                <Knob
                  label={p.dryWet}
                  value={s.effectAmount}
                  min={0}
                  max={1}
                  center={0.5}
                  onChange={(v) => deck.setEffectPad(deck.state.effectX, v)}
                />
                <Knob
                  label="X"
                  value={s.effectX}
                  min={0}
                  max={1}
                  center={0.5}
                  onChange={(v) => deck.setEffectPad(v, deck.state.effectAmount)}
                />
              </div>
              <div className="dj-pads dj-pads--fx">
                {FX_NAMES.map((name) => (
                  <button
                    key={name}
                    type="button"
                    className="dj-pad"
                    aria-pressed={s.effect === name}
                    onClick={() => chooseFx(s.effect === name ? null : name)}
                  >
                    {p.fx[name]}
                  </button>
                ))}
              </div>
            </div>
          )}
        </div>

        <div className="dj-panel__tempo">
          <button
            type="button"
            className="dj-button"
            title={p.keyLock}
            aria-pressed={s.keyLock}
            onClick={() => deck.setKeyLock(!s.keyLock)}
          >
            {p.key}
          </button>
          <ResetDot
            active={Math.abs(s.tempo) > 0.01}
            label={p.tempoReset}
            onReset={() => smoothTo(deck.state.tempo, 0, (v) => deck.setTempo(v))}
          />
          <span className="dj-panel__range">±{s.tempoRange}%</span>
          <input
            type="range"
            className="dj-fader dj-fader--vertical"
            aria-label={p.tempo}
            min={-s.tempoRange}
            max={s.tempoRange}
            step={0.01}
            value={s.tempo}
            onChange={(e) => deck.setTempo(Number(e.target.value))}
            onDoubleClick={() => smoothTo(deck.state.tempo, 0, (v) => deck.setTempo(v))}
          />
          <span className="dj-panel__tempo-value" data-testid={"tempo-" + letter}>
            {tempoText(s.tempo)}
          </span>
          <div className="dj-panel__range-steps">
            <button
              type="button"
              className="dj-button"
              aria-label={p.rangeDown}
              disabled={!range.down}
              onClick={() => deck.setTempoRange(stepTempoRange(s.tempoRange, -1))}
            >
              −
            </button>
            <button
              type="button"
              className="dj-button"
              aria-label={p.rangeUp}
              disabled={!range.up}
              onClick={() => deck.setTempoRange(stepTempoRange(s.tempoRange, 1))}
            >
              +
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

function clearModeOf(deck: DjDeck, mode: string): void {
  if (mode === "sample") deck.samples?.stop();
  else if (mode === "loop") deck.exitLoop();
  else if (mode === "fx") deck.setEffect(null);
}

function CuePads({ deck, ready }: { deck: DjDeck; ready: boolean }) {
  const t = useMessages(djMessages);
  const p = useMessages(panelMessages);
  const cues = useDeckValue(deck, (d) => d.state.hotCues);
  const estimated = useDeckValue(deck, (d) => d.state.estimated && !d.state.tapped);
  return (
    <>
      <div className="dj-pads">
        {cues.map((c, i) => (
          <div key={i} className="dj-pad-wrap">
            <button
              type="button"
              className="dj-pad"
              disabled={!ready}
              style={{ "--pad": HOT_CUE_COLORS[i] } as React.CSSProperties}
              data-set={c !== null || undefined}
              title={c !== null ? t.deck.remove : undefined}
              onClick={() => deck.hotCue(i)}
              onDoubleClick={() => deck.clearHotCue(i)}
              onContextMenu={noMenu(() => deck.clearHotCue(i))}
            >
              {c !== null ? clock(c) : i + 1}
            </button>
            <ResetDot active={ready && c !== null} label={p.hotCue(i + 1)} onReset={() => deck.clearHotCue(i)} />
          </div>
        ))}
      </div>
      <button
        type="button"
        className="dj-chip"
        disabled={!ready}
        title={estimated ? t.deckExtra.autoEstimated : t.deckExtra.autoTitle}
        onClick={() => deck.autoCues()}
      >
        {t.deckExtra.auto}
      </button>
    </>
  );
}

function LoopPads({ deck, ready }: { deck: DjDeck; ready: boolean }) {
  const p = useMessages(panelMessages);
  const loop = useDeckValue(deck, (d) => d.state.loop);
  const loopIn = useDeckValue(deck, (d) => d.state.loopIn);
  const size = useDeckValue(deck, (d) => d.state.loopSize);
  return (
    <>
      <div className="dj-pads">
        {LOOP_SIZES.map((beats) => (
          <button
            key={beats}
            type="button"
            className="dj-pad"
            disabled={!ready}
            aria-pressed={loop?.beats === beats}
            onClick={() => deck.autoLoop(beats)}
          >
            {beats}
          </button>
        ))}
        <button type="button" className="dj-pad" disabled={!loop} onClick={() => deck.scaleLoop(0.5)}>
          ÷2
        </button>
        <button type="button" className="dj-pad" disabled={!loop} onClick={() => deck.scaleLoop(2)}>
          ×2
        </button>
      </div>
      <div className="dj-panel__row">
        <button
          type="button"
          className="dj-button"
          disabled={!ready}
          aria-pressed={loopIn !== null}
          onClick={() => deck.setLoopIn()}
        >
          {p.loopIn}
        </button>
        <button
          type="button"
          className="dj-button"
          disabled={!ready || (loopIn === null && !loop)}
          onClick={() => deck.setLoopOut()}
        >
          {p.loopOut}
        </button>
        <button type="button" className="dj-button" aria-label={p.halve} onClick={() => deck.resizeLoop(0.5)}>
          −
        </button>
        <button
          type="button"
          className="dj-button"
          aria-pressed={!!loop}
          disabled={!ready}
          onClick={() => deck.toggleLoop()}
        >
          {"⟲ " + loopLabel(size)}
        </button>
        <button type="button" className="dj-button" aria-label={p.double} onClick={() => deck.resizeLoop(2)}>
          +
        </button>
        <Knob
          label={p.size}
          value={Math.log2(size)}
          min={-4}
          max={6}
          center={2}
          onChange={(v) => deck.setLoopSize(Math.pow(2, Math.round(v)))}
        />
      </div>
    </>
  );
}
