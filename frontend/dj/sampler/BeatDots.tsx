// The beat dots over the sampler and effect pads: one dot per step of the
// pattern, the one under the playhead (or the page-clock pattern's beat) lit
// in every painted frame. In "Manual" each dot shows the slots recorded on
// it; a click arms its first beat and a right-click removes its hits.
import { useRef } from "react";
import { useMessages } from "../../core/i18n";
import type { DjDeck } from "../deck";
import { useDeckValue, useFrame } from "../frame";
import { SAMPLE_COLORS } from "../pads";
import { beatIndexAt } from "../rules";
import { SAMPLE_RHYTHMS, armSampleBeat, firstBar, removeSampleHits, samplePatternBeat } from "./patterns";
import { panelMessages } from "../panels/messages";

/** The pattern size the dots stand for, in beats. */
export function dotSize(loopSize: number): number {
  return SAMPLE_RHYTHMS.includes(loopSize) ? loopSize : 4;
}

/** Number of dots and the lit one (or -1) for a deck at its playhead. */
export function litDot(deck: DjDeck): { dots: number; lit: number } {
  const s = deck.state;
  const p = dotSize(s.loopSize);
  const dots = Math.min(s.sampleManual ? 16 : 4, p);
  const pattern = samplePatternBeat(deck);
  if (pattern !== null) return { dots, lit: Math.min(dots - 1, Math.floor(pattern / (p / dots))) };
  if (s.beatsMs.length < 4) return { dots, lit: -1 };
  const beat = beatIndexAt(s.beatsMs, deck.position() * 1000) - firstBar(deck);
  if (beat < 0) return { dots, lit: -1 };
  return { dots, lit: Math.floor((beat % p) / (p / dots)) };
}

/** A dot's fill for the slots on it: none, one colour, or equal sectors of a conic gradient. */
export function dotFill(slots: number[]): string | undefined {
  if (!slots.length) return undefined;
  if (slots.length === 1) return SAMPLE_COLORS[slots[0]];
  const step = 100 / slots.length;
  return (
    "conic-gradient(" +
    slots.map((s, i) => SAMPLE_COLORS[s] + " " + i * step + "% " + (i + 1) * step + "%").join(", ") +
    ")"
  );
}

export function BeatDots({ deck }: { deck: DjDeck }) {
  const t = useMessages(panelMessages);
  const size = useDeckValue(deck, (d) => litDot(d).dots);
  const manual = useDeckValue(deck, (d) => d.state.sampleManual);
  const hits = useDeckValue(deck, (d) => d.state.sampleHits);
  const armed = useDeckValue(deck, (d) => d.state.sampleArmBeat);
  const p = useDeckValue(deck, (d) => dotSize(d.state.loopSize));
  const box = useRef<HTMLDivElement>(null);
  // the dot lit last, and the dots it was lit among (a new render may bring new ones)
  const shown = useRef<{ lit: number; first: Element | null; count: number }>({ lit: -1, first: null, count: 0 });
  useFrame(() => {
    const { lit } = litDot(deck);
    const first = box.current?.firstElementChild ?? null;
    const count = box.current?.childElementCount ?? 0;
    const was = shown.current;
    if (lit === was.lit && first === was.first && count === was.count) return;
    shown.current = { lit, first, count };
    box.current?.querySelectorAll(".dj-dot").forEach((dot, i) => dot.toggleAttribute("data-lit", i === lit));
  });
  const span = p / size;
  if (!manual)
    return (
      <div className="dj-dots" ref={box} aria-hidden="true">
        {Array.from({ length: size }, (_, i) => (
          <span key={i} className="dj-dot" />
        ))}
      </div>
    );
  return (
    <div className="dj-dots" ref={box} data-rows={size > 8 ? 2 : 1}>
      {Array.from({ length: size }, (_, i) => {
        const from = i * span;
        const slots = [...new Set(hits.filter((h) => h.beat >= from && h.beat < from + span).map((h) => h.slot))].sort(
          (a, b) => a - b,
        );
        return (
          <button
            key={i}
            type="button"
            className="dj-dot"
            data-beat={from}
            data-bar={from % 4 === 0 || undefined}
            data-armed={armed !== null && armed >= from && armed < from + span ? true : undefined}
            style={{ background: dotFill(slots) }}
            title={t.dotTitle + (slots.length ? t.dotRightClick + t.dotRemove : "")}
            onClick={() => armSampleBeat(deck, from)}
            onContextMenu={(e) => {
              e.preventDefault();
              if (slots.length) removeSampleHits(deck, from, from + span);
            }}
          />
        );
      })}
    </div>
  );
}
