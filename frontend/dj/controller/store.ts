// The stored controller mapping under "morvink:dj-control:v1", and the
// mapping files a user exports and imports: read field by field, so that a
// damaged or hand-edited value can never hand an invalid binding to the
// native desk; anything that does not check out is dropped.
import { ACTION_BY_KEY, isKeyAction, isTombstone, validBinding } from "./actions";
import { GENERIC_PRESET, presetById, type Binding, type Preset } from "./presets";

export const STORE_KEY = "morvink:dj-control:v1";

export interface StoredMapping {
  presetId?: string;
  deviceName?: string;
  devicePresets: Record<string, string>;
  /** Preset id → action key → binding or tombstone {s: -1, n: -1}. */
  overrides: Record<string, Record<string, Binding>>;
  /** Key name → action key; absent means the default keyboard map. */
  keyboard?: Record<string, string>;
}

export const TOMBSTONE: Binding = { s: -1, n: -1 };

/** The effective map of a preset: its own map overlaid with the stored overrides, tombstones dropped. */
export function mapFor(presetId: string, stored: StoredMapping): Record<string, Binding> {
  const preset = presetById(presetId) ?? GENERIC_PRESET;
  const merged = { ...preset.map, ...(stored.overrides[presetId] ?? {}) };
  for (const [key, b] of Object.entries(merged)) if (b.s < 0) delete merged[key];
  return merged;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The binding's own fields, nothing else. */
export function cleanBinding(b: Binding): Binding {
  const out: Binding = { s: b.s, n: b.n };
  if (b.l !== undefined) out.l = b.l;
  if (b.r !== undefined) out.r = b.r;
  if (b.i !== undefined) out.i = b.i;
  return out;
}

/** Entries whose key is a learnable action and whose binding is valid (tombstones when allowed). */
export function keptBindings(value: unknown, tombstones: boolean): Record<string, Binding> {
  const out: Record<string, Binding> = {};
  if (!isObject(value)) return out;
  for (const [key, b] of Object.entries(value)) {
    if (!ACTION_BY_KEY.has(key)) continue;
    if (tombstones && isTombstone(b)) out[key] = { ...TOMBSTONE };
    else if (validBinding(b)) out[key] = cleanBinding(b);
  }
  return out;
}

/** Entries that map a key name to a button action. */
export function keptKeyboard(value: unknown): Record<string, string> | undefined {
  if (!isObject(value)) return undefined;
  const out: Record<string, string> = {};
  for (const [name, action] of Object.entries(value))
    if (typeof action === "string" && isKeyAction(action)) out[name] = action;
  return out;
}

export function parseStore(text: string | null): StoredMapping {
  let raw: unknown;
  try {
    raw = text === null ? {} : JSON.parse(text);
  } catch {
    raw = {};
  }
  const data = isObject(raw) ? raw : {};
  const stored: StoredMapping = { devicePresets: {}, overrides: {} };
  if (typeof data.presetId === "string" && presetById(data.presetId)) stored.presetId = data.presetId;
  if (typeof data.deviceName === "string") stored.deviceName = data.deviceName;
  if (isObject(data.devicePresets))
    for (const [name, id] of Object.entries(data.devicePresets))
      if (typeof id === "string" && presetById(id)) stored.devicePresets[name] = id;
  if (isObject(data.overrides))
    for (const [id, map] of Object.entries(data.overrides))
      if (presetById(id)) stored.overrides[id] = keptBindings(map, true);
  const keyboard = keptKeyboard(data.keyboard);
  if (keyboard) stored.keyboard = keyboard;
  return stored;
}

export function readStore(): StoredMapping {
  try {
    return parseStore(localStorage.getItem(STORE_KEY));
  } catch {
    return parseStore(null);
  }
}

export function writeStore(stored: StoredMapping): void {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(stored));
  } catch {
    // A full or unavailable storage keeps the mapping for this page only.
  }
}

export interface MappingFile {
  app: "morvink-dj-mapping";
  version: 1;
  presetId: string;
  map: Record<string, Binding>;
  keyboard: Record<string, string>;
}

export function mappingFile(
  presetId: string,
  map: Record<string, Binding>,
  keyboard: Record<string, string>,
): MappingFile {
  return { app: "morvink-dj-mapping", version: 1, presetId, map, keyboard };
}

/**
 * A mapping file's text as the overrides it makes: for the preset it names
 * (else `fallback`), its valid bindings, every other binding of that preset
 * dropped; and its keyboard map, if it holds one. Null for anything that is
 * not a mapping file.
 */
export function readMappingFile(
  text: string,
  fallback: Preset,
): { preset: Preset; overrides: Record<string, Binding>; keyboard: Record<string, string> | undefined } | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!data || typeof data !== "object") return null;
  const file = data as Record<string, unknown>;
  const map = file.map;
  if (file.app !== "morvink-dj-mapping" || file.version !== 1 || !isObject(map)) return null;
  const kept = keptBindings(map, false);
  const preset = (typeof file.presetId === "string" && presetById(file.presetId)) || fallback;
  const overrides: Record<string, Binding> = {};
  for (const key of Object.keys(preset.map)) if (!(key in kept)) overrides[key] = { ...TOMBSTONE };
  return { preset, overrides: { ...overrides, ...kept }, keyboard: keptKeyboard(file.keyboard) };
}
