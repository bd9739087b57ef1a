// What the Storage page reads and how it writes sizes.
import { invoke } from "../core/bridge";
import { toPersianDigits } from "../core/locale";
import type { StorageKind } from "./messages";

export interface StorageUsage {
  kind: StorageKind;
  bytes: number;
  items: number;
}

export const KIND_COLOURS = ["#d1fe17", "#4fd8ff", "#ff8a00", "#ff5c9a"];

export const colourAt = (position: number) => KIND_COLOURS[position % KIND_COLOURS.length];

const KINDS: ReadonlySet<string> = new Set(["downloads", "stems", "analysis", "models"]);

/** `storage_usage`; a failure, or a record the page cannot show, is left out. */
export function readUsage(): Promise<StorageUsage[]> {
  return invoke<unknown>("storage_usage").then(
    (list) =>
      Array.isArray(list)
        ? list.filter(
            (r): r is StorageUsage =>
              !!r &&
              typeof r === "object" &&
              KINDS.has((r as StorageUsage).kind) &&
              Number.isFinite((r as StorageUsage).bytes) &&
              Number.isFinite((r as StorageUsage).items),
          )
        : [],
    () => [],
  );
}

export const clearKind = (kind: StorageKind) => invoke<null>("storage_clear", { kind }).then(() => {});

/** A size in decimal units: whole numbers from 100 up and for bytes, else one decimal. */
export function sizeText(bytes: number, units: readonly string[], persian: boolean): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  const number = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  const text = `${number} ${units[unit]}`;
  return persian ? toPersianDigits(text) : text;
}
