// The "Sample" pad tab: eight slot pads with their levels, the Beat, Loop,
// Manual and route switches, the sampler volume, and the pattern size with
// the undo and clear buttons of a recorded pattern.
import { useRef, useSyncExternalStore } from "react";
import { useMessages } from "../../core/i18n";
import type { DjDeck } from "../deck";
import { useDeckValue } from "../frame";
import { djMessages } from "../messages";
import { SilentSampleBank, type SampleBank } from "../samples";
import { Knob } from "../panels/controls";
import { BeatDots, dotSize } from "./BeatDots";
import { SAMPLE_COLORS } from "../pads";
import { panelMessages } from "../panels/messages";
import {
  SAMPLE_RHYTHMS,
  setSampleBeat,
  setSampleDeck,
  setSampleLoop,
  setSampleManual,
  setSampleSnap,
  undoSampleHit,
} from "./patterns";

const none = new SilentSampleBank();
const SNAPS: [number, string][] = [
  [1, "1"],
  [0.5, "½"],
  [0.25, "¼"],
];

function useBank(deck: DjDeck): SampleBank {
  const bank = deck.samples ?? none;
  useSyncExternalStore(
    (l) => bank.subscribe(l),
    () => bank.slots,
  );
  useSyncExternalStore(
    (l) => bank.subscribe(l),
    () => bank.volume,
  );
  return bank;
}

export function SamplerVolume({ deck }: { deck: DjDeck }) {
  const p = useMessages(panelMessages);
  const bank = useBank(deck);
  return <Knob label={p.vol} value={bank.volume} min={0} max={1} center={0.8} onChange={(v) => bank.setVolume(v)} />;
}

/** The pattern size: steps the loop size through the sampler's sizes; "↶" and "×" edit a recorded pattern. */
function PatternSize({ deck }: { deck: DjDeck }) {
  const t = useMessages(djMessages);
  const p = useMessages(panelMessages);
  const size = useDeckValue(deck, (d) => dotSize(d.state.loopSize));
  const auto = useDeckValue(deck, (d) => d.state.loopSizeAuto);
  const edits = useDeckValue(deck, (d) => d.state.sampleManual && d.state.sampleHits.length > 0);
  const next = SAMPLE_RHYTHMS[(SAMPLE_RHYTHMS.indexOf(size) + 1) % SAMPLE_RHYTHMS.length];
  return (
    <>
      <button
        type="button"
        className="dj-chip"
        dir="auto"
        title={t.deckExtra.sizeTitle}
        onClick={() => deck.setLoopSize(next)}
      >
        {p.sizeLabel(size, auto)}
      </button>
      {edits && (
        <>
          <button
            type="button"
            className="dj-chip"
            aria-label={t.deckExtra.undoHit}
            title={t.deckExtra.undoHit}
            onClick={() => undoSampleHit(deck)}
          >
            ↶
          </button>
          <button
            type="button"
            className="dj-chip"
            aria-label={t.deckExtra.clearPattern}
            title={t.deckExtra.clearPattern}
            onClick={() => deck.clearSamplePattern()}
          >
            ×
          </button>
        </>
      )}
    </>
  );
}

export function SamplePads({ deck }: { deck: DjDeck }) {
  const t = useMessages(djMessages);
  const p = useMessages(panelMessages);
  const bank = useBank(deck);
  const s = useDeckValue(deck, (d) => d.state);
  const chooser = useRef<HTMLInputElement>(null);
  const target = useRef(4);
  const open = (slot: number) => {
    target.current = slot;
    chooser.current?.click();
  };
  const snapIndex = Math.max(
    0,
    SNAPS.findIndex(([v]) => v === s.sampleSnap),
  );
  return (
    <div className="dj-sampler">
      <div className="dj-panel__row">
        <button
          type="button"
          className="dj-button"
          aria-pressed={s.sampleBeat}
          title={t.deckExtra.beatTitle}
          onClick={() => setSampleBeat(deck, !s.sampleBeat)}
        >
          {t.deckExtra.beat}
        </button>
        {s.sampleBeat && (
          <button
            type="button"
            className="dj-chip"
            title={t.deckExtra.snapTitle}
            onClick={() => setSampleSnap(deck, SNAPS[(snapIndex + 1) % SNAPS.length][0])}
          >
            {SNAPS[snapIndex][1]}
          </button>
        )}
        <button
          type="button"
          className="dj-button"
          aria-pressed={s.sampleLoop}
          title={t.deckExtra.loopTitle}
          onClick={() => setSampleLoop(deck, !s.sampleLoop)}
        >
          {t.deckExtra.loop}
        </button>
        <button
          type="button"
          className="dj-button"
          aria-pressed={s.sampleManual}
          title={t.deckExtra.manualTitle}
          onClick={() => setSampleManual(deck, !s.sampleManual)}
        >
          {t.deckExtra.manual}
        </button>
        <span className="dj-sampler__gap" />
        <button
          type="button"
          className="dj-chip"
          aria-pressed={s.sampleDeck}
          title={t.deckExtra.sampleDeckTitle}
          onClick={() => setSampleDeck(deck, !s.sampleDeck)}
        >
          {s.sampleDeck ? t.deckExtra.toDeck(deck.index === 0 ? "A" : "B") : t.deckExtra.toMaster}
        </button>
        <SamplerVolume deck={deck} />
      </div>
      <div className="dj-panel__row dj-sampler__dots">
        <BeatDots deck={deck} />
        <PatternSize deck={deck} />
      </div>
      <div className="dj-pads">
        {bank.slots.map((slot, i) => (
          <div
            key={i}
            className="dj-pad-wrap"
            onWheel={(e) =>
              slot.name && bank.setSlotVolume(i, Math.min(1, Math.max(0, slot.volume + (e.deltaY < 0 ? 0.05 : -0.05))))
            }
          >
            <button
              type="button"
              className="dj-pad"
              data-slot={i + 1}
              style={{ "--pad": SAMPLE_COLORS[i] } as React.CSSProperties}
              data-set={!!slot.name || undefined}
              aria-pressed={slot.playing}
              data-armed={slot.armed || undefined}
              title={!slot.name ? p.addSample : !slot.builtIn ? p.rightClickRemove : undefined}
              onClick={() => (slot.name ? deck.playSample(i) : open(i))}
              onContextMenu={(e) => {
                e.preventDefault();
                if (!slot.builtIn) bank.remove(i);
              }}
            >
              {slot.name ?? "+ " + (i - 3)}
            </button>
            {slot.name && (
              <input
                type="range"
                className="dj-pad__level"
                min={0}
                max={1}
                step={0.01}
                value={slot.volume}
                aria-label={p.slotVolume(slot.name)}
                title={slot.name + ": " + Math.round(slot.volume * 100) + "%"}
                onChange={(e) => bank.setSlotVolume(i, Number(e.target.value))}
                onDoubleClick={() => bank.setSlotVolume(i, 1)}
              />
            )}
          </div>
        ))}
      </div>
      <input
        ref={chooser}
        type="file"
        accept="audio/*"
        hidden
        data-testid={"sample-file-" + deck.index}
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) void bank.upload(target.current, f);
        }}
      />
    </div>
  );
}
