// The deck's stems panel: splits the deck's song into vocals, drums, bass and
// melody with the native separation, follows its progress, switches the deck
// between the full song and its stems, sets each stem's level, exports and
// deletes them. One panel per track of the deck (the caller keys it by the
// track id). Every native call catches its rejection.
import { useEffect, useRef, useState } from "react";
import { invoke, listen } from "../../core/bridge";
import { useLocale, useMessages } from "../../core/i18n";
import { audio } from "../audio";
import { reasonOf, useKnown } from "../../desktop";
import { djMarks } from "../messages";
import { stemsWords } from "./messages";
import {
  ARM_MS,
  MODEL,
  NOTE_MS,
  PARTS,
  SHUT_EVENT,
  barFraction,
  readShut,
  stepOf,
  takesRecord,
  viewOf,
  workingFraction,
  workingNote,
  writeShut,
  type Part,
  type StemsProgress,
} from "./model";
import "./stems.css";

export interface StemPanelProps {
  deck: number;
  hasTrack: boolean;
  trackId: string | null;
  title: string;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const ignore = () => {};

export function StemPanel({ deck, hasTrack, trackId, title }: StemPanelProps) {
  const t = useMessages(stemsWords);
  const locale = useLocale();
  const known = useKnown();
  const [record, setRecord] = useState<StemsProgress | null>(null);
  const [gains, setGains] = useState<number[]>([1, 1, 1, 1]);
  const [full, setFull] = useState(false);
  const [note, setNote] = useState("");
  const [armed, setArmed] = useState(false);
  const [shut, setShut] = useState(readShut);
  const had = useRef(hasTrack);
  const asked = useRef(false);
  const inStems = hasTrack && !!trackId && known.stems.has(trackId);
  const wasInStems = useRef(inStems);

  useEffect(() => {
    invoke("stems_warm").catch(ignore);
    let off = () => {};
    let live = true;
    void listen<StemsProgress>("stems", (r) => {
      if (takesRecord(r, deck, trackId)) setRecord(r);
    }).then((o) => (live ? (off = o) : o()));
    const onShut = () => setShut(readShut());
    window.addEventListener(SHUT_EVENT, onShut);
    return () => {
      live = false;
      off();
      window.removeEventListener(SHUT_EVENT, onShut);
    };
  }, [deck, trackId]);

  useEffect(() => {
    if (had.current === hasTrack) return;
    had.current = hasTrack;
    setRecord(null);
    setGains([1, 1, 1, 1]);
  }, [hasTrack]);

  useEffect(() => {
    if (inStems && !asked.current) {
      asked.current = true;
      invoke("stems_separate", { deck, model: MODEL, track: trackId }).catch(ignore);
    }
    if (wasInStems.current && !inStems && hasTrack) {
      invoke("stems_use", { deck, on: false, forget: true }).catch(ignore);
      setRecord(null);
      setGains([1, 1, 1, 1]);
      setFull(false);
      asked.current = false;
    }
    wasInStems.current = inStems;
  }, [inStems, hasTrack, deck, trackId]);

  useEffect(() => {
    if (!note) return;
    const timer = setTimeout(() => setNote(""), NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);
  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), ARM_MS);
    return () => clearTimeout(timer);
  }, [armed]);

  const view = viewOf(record, hasTrack);
  const separate = (processor: boolean) => {
    if (!hasTrack) return;
    setRecord({ deck, status: "preparing", progress: 0, message: null });
    invoke("stems_separate", { deck, model: MODEL, track: trackId, processor }).catch((e: unknown) =>
      setRecord({ deck, status: "failed", progress: 0, message: errorText(e) }),
    );
  };
  const cancel = () => {
    invoke("stems_cancel", { deck }).catch(ignore);
    setRecord(null);
  };
  const pause = () => invoke("stems_pause", { deck, paused: record?.status !== "paused" }).catch(ignore);
  const useFull = () => {
    const next = !full;
    setFull(next);
    invoke("stems_use", { deck, on: !next }).catch(() => setFull(!next));
  };
  const setGain = (i: number, value: number) => {
    const next = gains.map((g, j) => (j === i ? value : g));
    setGains(next);
    audio({ type: "stemGains", deck, gains: next });
  };
  const exportParts = async (parts: readonly Part[]) => {
    if (!trackId) return;
    let dest: unknown;
    try {
      dest = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title: t.save } });
    } catch {
      return;
    }
    if (typeof dest !== "string" || !dest) return;
    try {
      await invoke("stems_export", { track: trackId, parts, dest, title: title || "Morvink" });
      setNote(t.saved);
    } catch {
      setNote(t.saveFailed);
    }
  };
  const remove = () => {
    if (!armed) return setArmed(true);
    setArmed(false);
    if (trackId) invoke("stems_clear", { track: trackId }).catch(ignore);
  };
  const fold = () => {
    writeShut(!shut);
    setShut(!shut);
  };

  const step = record && view === "working" ? stepOf(record) : 0;
  const bar = record ? barFraction(record) : 0;
  const paused = record?.status === "paused";
  const why = view === "failed" ? reasonOf(record?.message, t.offlineModel, locale) : "";
  const statusText =
    view === "failed"
      ? t.failed
      : view === "working" && record
        ? paused
          ? t.paused
          : t.steps[step]
        : hasTrack
          ? t.hint
          : t.empty;

  return (
    <div className="dj-stems" data-state={view} data-shut={shut || undefined} dir="ltr">
      <button
        type="button"
        className="dj-stems__fold"
        title={(shut ? t.open : t.minimize) + ": " + t.title}
        onClick={fold}
      >
        {(shut ? "▸ " : "▾ ") + t.title}
      </button>
      {shut ? (
        view === "ready" ? (
          <span className="dj-stems__badge">{djMarks.stems}</span>
        ) : view === "working" ? (
          <span className="dj-stems__bar dj-stems__bar--thin" style={{ width: Math.max(4, bar * 100) + "%" }} />
        ) : null
      ) : view === "working" && record ? (
        <div className="dj-stems__working">
          <span className="dj-stems__status">{statusText}</span>
          <span className="dj-stems__track">
            <span className="dj-stems__bar" style={{ width: Math.max(3, bar * 100) + "%" }} />
          </span>
          <span className="dj-stems__note">
            {paused ? Math.round(workingFraction(record) * 100) + "%" : workingNote(record)}
          </span>
          {(step === 2 || paused) && (
            <button type="button" title={paused ? t.resume : t.pause} onClick={pause}>
              {paused ? "▶" : "❚❚"}
            </button>
          )}
          <button type="button" title={t.cancel} onClick={cancel}>
            ×
          </button>
        </div>
      ) : view === "ready" ? (
        <div className="dj-stems__ready">
          <button type="button" aria-pressed={!full} title={full ? t.toStems : t.toOriginal} onClick={useFull}>
            {full ? t.original : t.stems}
          </button>
          <div className="dj-stems__parts" data-off={full || undefined}>
            {PARTS.map((part, i) => (
              <div key={part} className="dj-stems__part">
                <button type="button" aria-pressed={gains[i] > 0} onClick={() => setGain(i, gains[i] > 0 ? 0 : 1)}>
                  {t.parts[part]}
                </button>
                <input
                  type="range"
                  min={0}
                  max={1}
                  step={0.01}
                  value={gains[i]}
                  aria-label={t.parts[part]}
                  onChange={(e) => setGain(i, Number(e.target.value))}
                />
                <button type="button" title={t.save + ": " + t.parts[part]} onClick={() => void exportParts([part])}>
                  ↓
                </button>
              </div>
            ))}
          </div>
          <button type="button" title={t.redo} onClick={() => separate(true)}>
            ↻
          </button>
          <button type="button" title={armed ? t.clearSure : t.clear} data-danger={armed || undefined} onClick={remove}>
            ✕
          </button>
          <button type="button" title={note || t.saveAll} onClick={() => void exportParts(PARTS)}>
            {note ? "✓" : t.saveAll}
          </button>
        </div>
      ) : (
        <div className="dj-stems__idle">
          <span className="dj-stems__status" title={view === "failed" ? (record?.message ?? undefined) : undefined}>
            {statusText}
          </span>
          {why && (
            <span className="dj-stems__why" dir="auto" role="status">
              {why}
            </span>
          )}
          <button type="button" disabled={!hasTrack} onClick={() => separate(false)}>
            {view === "failed" ? t.again : t.separate}
          </button>
        </div>
      )}
    </div>
  );
}
