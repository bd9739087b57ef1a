// The beat dots over the sampler and effect pads: one dot per step of the
// pattern, the one under the playhead lit in every painted frame.
import { useRef } from "react";
import type { DjDeck } from "../deck";
import { useDeckValue, useFrame } from "../frame";
import { beatIndexAt } from "../rules";
import { SAMPLE_RHYTHMS, firstBar } from "./patterns";

/** Number of dots and the lit one (or -1) for a deck at its playhead. */
export function litDot(deck: DjDeck): { dots: number; lit: number } {
  const s = deck.state;
  const p = SAMPLE_RHYTHMS.includes(s.loopSize) ? s.loopSize : 4;
  const dots = Math.min(s.sampleManual ? 16 : 4, p);
  if (s.beatsMs.length < 4) return { dots, lit: -1 };
  const beat = beatIndexAt(s.beatsMs, deck.position() * 1000) - firstBar(deck);
  if (beat < 0) return { dots, lit: -1 };
  return { dots, lit: Math.floor((beat % p) / (p / dots)) };
}

export function BeatDots({ deck }: { deck: DjDeck }) {
  const size = useDeckValue(deck, (d) => litDot(d).dots);
  const box = useRef<HTMLDivElement>(null);
  useFrame(() => {
    const { lit } = litDot(deck);
    box.current?.querySelectorAll("span").forEach((dot, i) => dot.toggleAttribute("data-lit", i === lit));
  });
  return (
    <div className="dj-dots" ref={box} aria-hidden="true">
      {Array.from({ length: size }, (_, i) => (
        <span key={i} />
      ))}
    </div>
  );
}
