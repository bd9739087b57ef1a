// A song's musical key from its analysed pitch class and mode: the wheel
// number with its letter, the standard name and a hue for the wheel's colour.
export interface KeyInfo {
  label: string;
  standardLabel: string;
  title: string;
  hue: number;
}

const MAJOR = [8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1];
const MINOR = [5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10];
const NOTES = ["C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"];
const STANDARD_NOTES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function trackKey(features?: { keyPitchClass?: unknown; keyMode?: unknown } | null): KeyInfo | null {
  if (!features) return null;
  const pc = features.keyPitchClass;
  const mode = features.keyMode;
  if (typeof pc !== "number" || !Number.isInteger(pc) || pc < 0 || pc > 11) return null;
  if (mode !== "major" && mode !== "minor") return null;
  const n = mode === "minor" ? MINOR[pc] : MAJOR[pc];
  return {
    label: n + (mode === "minor" ? "A" : "B"),
    standardLabel: STANDARD_NOTES[pc] + (mode === "minor" ? "m" : ""),
    title: NOTES[pc] + " " + mode,
    hue: (n - 1) * 30,
  };
}
