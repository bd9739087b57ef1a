// An element's path into the graph, split so that a second input can take
// its place: the stretched copy of the incoming song, or the outgoing song's
// copy. The gains hand one over to the other across the seam.
import { SEAM_SECONDS } from "./timing";

/** The graph nodes of one element: its source normally feeds its loudness gain. */
export interface ElementPath {
  source: AudioNode;
  loudness: AudioNode;
}

/** Two gains that hand a graph input over from one path (at `level` until then) to another over the seam. */
export function swapGains(from: AudioParam, to: AudioParam, at: number, level = 1): void {
  from.cancelScheduledValues(at);
  to.cancelScheduledValues(at);
  from.setValueAtTime(level, at);
  to.setValueAtTime(0, at);
  from.linearRampToValueAtTime(0, at + SEAM_SECONDS);
  to.linearRampToValueAtTime(1, at + SEAM_SECONDS);
}

/**
 * An element's source re-routed through a gain (`direct`) beside a second
 * input (`other`) into its loudness gain; `restore` wires it back as it was.
 */
export function splitPath(ctx: AudioContext, path: ElementPath) {
  const direct = ctx.createGain();
  const other = ctx.createGain();
  path.source.disconnect(path.loudness);
  path.source.connect(direct).connect(path.loudness);
  other.connect(path.loudness);
  direct.gain.value = 1;
  other.gain.value = 0;
  let restored = false;
  return {
    direct,
    other,
    restore() {
      if (restored) return;
      restored = true;
      other.disconnect();
      direct.disconnect();
      try {
        path.source.disconnect();
      } catch {
        // already apart
      }
      path.source.connect(path.loudness);
    },
  };
}

export type SplitPath = ReturnType<typeof splitPath>;
