// The web player's settings: loudness normalization, the transition between
// songs and the equalizer. The transition and loudness settings live in the
// playback machine (its settings components store them); this page only
// reads its context and sends it events. The equalizer is the page-wide
// setting of the audio engine. Sliders show their value while dragged and
// hand it on when let go (pointer or key released, or focus left). [main]
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ChangeEvent,
  type ReactNode,
} from "react";
import { useMessages } from "../../core/i18n";
import { EQ_FREQUENCIES, EQ_PRESETS, getEqualizer, setEqualizer, subscribeEqualizer } from "../engine";
import type { PlaybackContext } from "../context";
import { usePlaybackActions } from "../hooks";
import { playerMessages } from "../messages";
import { transitionModeOf, type NormalizationLevel, type TransitionMode } from "../mix/settings";
import { usePlaybackSelector } from "../playbackContext";
import { playbackSettingsMessages } from "./messages";

export const LEVELS: NormalizationLevel[] = ["loud", "normal", "quiet"];
export const MODES: TransitionMode[] = ["off", "crossfade", "automix"];
const PERCENT_STEPS = [0, 10, 20, 30, 40, 50];
export const GAIN_LIMIT_DB = 12;
const START_SLIDERS = [
  { side: "outgoing", event: "SET_CROSSFADE_OUTGOING_START_PERCENT" },
  { side: "incoming", event: "SET_CROSSFADE_INCOMING_START_PERCENT" },
] as const;

/** The presets a user may pick: "custom" only while the gains are the user's own. */
export function presetChoices(preset: string): string[] {
  const names = Object.keys(EQ_PRESETS);
  return preset === "custom" ? ["custom", ...names] : names;
}

/** The machine's values this page shows. */
export function playbackSettingsOf(c: PlaybackContext) {
  return {
    normalization: c.normalization.enabled,
    level: (LEVELS as string[]).includes(c.normalization.level)
      ? (c.normalization.level as NormalizationLevel)
      : "normal",
    mode: transitionModeOf(c),
    duration: c.crossfadeDuration,
    outgoing: c.crossfadeOutgoingStartPercent,
    incoming: c.crossfadeIncomingStartPercent,
    onNextPrev: c.crossfadeOnNextPrev,
    onSelect: c.crossfadeOnSelect,
  };
}
type Shown = ReturnType<typeof playbackSettingsOf>;
const sameShown = (a: Shown, b: Shown) => (Object.keys(a) as (keyof Shown)[]).every((k) => a[k] === b[k]);

export interface SettingSliderProps {
  name: string;
  label: string;
  hint?: string;
  min: number;
  max: number;
  step: number;
  value: number;
  format: (value: number) => string;
  /** Values to mark under the track, each with its text. */
  marks?: number[];
  disabled?: boolean;
  /** Each value while the thumb moves. */
  onDrag?: (value: number) => void;
  /** The value the user let go at. */
  onCommit: (value: number) => void;
}

const RELEASE_EVENTS = ["pointerup", "pointercancel", "mouseup", "touchend"] as const;

export function SettingSlider(p: SettingSliderProps) {
  const [draft, setDraft] = useState<number | null>(null);
  const pending = useRef<number | null>(null);
  const latest = useRef(p);
  latest.current = p;
  const unwatch = useRef<(() => void) | null>(null);
  const commit = useCallback(() => {
    unwatch.current?.();
    const v = pending.current;
    if (v === null) return;
    pending.current = null;
    setDraft(null);
    latest.current.onCommit(v);
  }, []);
  // the release may land anywhere once the thumb is held
  const hold = () => {
    unwatch.current?.();
    for (const t of RELEASE_EVENTS) window.addEventListener(t, commit);
    unwatch.current = () => {
      for (const t of RELEASE_EVENTS) window.removeEventListener(t, commit);
      unwatch.current = null;
    };
  };
  useEffect(() => () => unwatch.current?.(), []);
  const move = (e: ChangeEvent<HTMLInputElement>) => {
    const v = Number(e.target.value);
    if (!Number.isFinite(v)) return;
    pending.current = v;
    setDraft(v);
    latest.current.onDrag?.(v);
  };
  const shown = draft ?? p.value;
  const id = `setting-${p.name}`;
  return (
    <div className="setting-slider flex flex-col gap-1.5 rounded-lg bg-raised px-4 py-3" data-slider={p.name}>
      <div className="flex items-baseline justify-between gap-3 text-sm">
        <label htmlFor={id}>{p.label}</label>
        <output htmlFor={id} className="tabular-nums text-fg-2" data-slider-value={p.name}>
          {p.format(shown)}
        </output>
      </div>
      {p.hint && <p className="text-xs text-fg-3">{p.hint}</p>}
      <input
        id={id}
        type="range"
        name={p.name}
        min={p.min}
        max={p.max}
        step={p.step}
        value={shown}
        disabled={p.disabled}
        aria-valuetext={p.format(shown)}
        className="setting-slider__input h-5 w-full cursor-pointer accent-[var(--color-brand)] disabled:cursor-default disabled:opacity-50"
        onPointerDown={hold}
        onMouseDown={hold}
        onTouchStart={hold}
        onChange={move}
        onKeyUp={commit}
        onBlur={commit}
      />
      {p.marks && (
        <div className="flex justify-between px-2.5 text-[0.7rem] text-fg-3" aria-hidden="true">
          {p.marks.map((m) => (
            <span key={m} className="flex w-0 flex-col items-center" data-mark={m}>
              <span className={"h-1.5 w-px " + (m === shown ? "bg-brand" : "bg-fg-3")} />
              <span className="whitespace-nowrap">{p.format(m)}</span>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

interface SwitchRowProps {
  name: string;
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}

function SwitchRow({ name, label, hint, checked, onChange }: SwitchRowProps) {
  return (
    <label
      className="flex items-center justify-between gap-3 rounded-lg bg-raised px-4 py-3 text-sm"
      data-switch={name}
    >
      <span className="flex flex-col">
        <span>{label}</span>
        {hint && <span className="text-xs text-fg-3">{hint}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        name={name}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="h-4 w-4 shrink-0 accent-[var(--color-brand)]"
      />
    </label>
  );
}

interface ChoicesProps<T extends string> {
  name: string;
  label: string;
  value: T;
  options: readonly T[];
  text: (v: T) => string;
  onPick: (v: T) => void;
}

function Choices<T extends string>({ name, label, value, options, text, onPick }: ChoicesProps<T>) {
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-2" data-choices={name}>
      {options.map((o) => (
        <button
          key={o}
          type="button"
          role="radio"
          aria-checked={o === value}
          data-choice={o}
          className={
            "rounded-full px-4 py-1.5 text-sm transition-colors disabled:opacity-50 " +
            (o === value ? "bg-brand text-black" : "bg-raised hover:bg-active")
          }
          onClick={() => o !== value && onPick(o)}
        >
          {text(o)}
        </button>
      ))}
    </div>
  );
}

function Section({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h2 className="text-lg font-semibold">{title}</h2>
      {hint && <p className="-mt-1 text-sm text-fg-3">{hint}</p>}
      {children}
    </section>
  );
}

export function TransitionSettings() {
  const t = useMessages(playbackSettingsMessages);
  const modes = useMessages(playerMessages).transitionMode;
  const { send } = usePlaybackActions();
  const s = usePlaybackSelector((snap) => playbackSettingsOf(snap.context), sameShown);
  return (
    <>
      <Section title={t.loudness}>
        <SwitchRow
          name="normalization"
          label={t.normalization}
          hint={t.normalizationHint}
          checked={s.normalization}
          onChange={(enabled) => send({ type: "SET_NORMALIZATION_SETTINGS", settings: { enabled, level: s.level } })}
        />
        {s.normalization && (
          <div className="flex items-center justify-between gap-3 px-1 text-sm">
            <span className="text-fg-2">{t.level}</span>
            <Choices
              name="level"
              label={t.level}
              value={s.level}
              options={LEVELS}
              text={(l) => t.levels[l]}
              onPick={(level) => send({ type: "SET_NORMALIZATION_SETTINGS", settings: { enabled: true, level } })}
            />
          </div>
        )}
      </Section>
      <Section title={modes.title} hint={t.transitionHint}>
        <Choices
          name="mode"
          label={modes.title}
          value={s.mode}
          options={MODES}
          text={(m) => modes[m]}
          onPick={(mode) => send({ type: "SET_TRANSITION_MODE", mode })}
        />
        {s.mode !== "off" && (
          <div className="mt-1 flex flex-col gap-2">
            <SettingSlider
              name="duration"
              label={t.duration}
              min={1}
              max={12}
              step={1}
              value={s.duration}
              format={t.seconds}
              onCommit={(duration) => send({ type: "SET_CROSSFADE_DURATION", duration })}
            />
            {START_SLIDERS.map(({ side, event }) => (
              <SettingSlider
                key={side}
                name={side}
                label={t[side]}
                hint={t[`${side}Hint`]}
                min={0}
                max={50}
                step={10}
                marks={PERCENT_STEPS}
                value={s[side]}
                format={t.percent}
                onCommit={(percent) => send({ type: event, percent })}
              />
            ))}
            <SwitchRow
              name="onNextPrev"
              label={t.onNextPrev}
              checked={s.onNextPrev}
              onChange={(enabled) => send({ type: "SET_CROSSFADE_ON_NEXT_PREV", enabled })}
            />
            <SwitchRow
              name="onSelect"
              label={t.onSelect}
              checked={s.onSelect}
              onChange={(enabled) => send({ type: "SET_CROSSFADE_ON_SELECT", enabled })}
            />
          </div>
        )}
      </Section>
    </>
  );
}

// The band being dragged becomes the user's own curve at once; it is stored when let go.
const withBand = (band: number, db: number) => {
  const eq = getEqualizer();
  return { ...eq, preset: "custom", gains: eq.gains.map((g, i) => (i === band ? db : g)) };
};

export function EqualizerSettings() {
  const t = useMessages(playbackSettingsMessages);
  const eq = useSyncExternalStore(subscribeEqualizer, getEqualizer);
  const pick = (preset: string) => setEqualizer({ ...getEqualizer(), preset, gains: EQ_PRESETS[preset].slice() });
  const flat = eq.preset === "flat" && eq.gains.every((g) => g === 0);
  return (
    <Section title={t.equalizer} hint={t.equalizerHint}>
      <SwitchRow
        name="equalizer"
        label={t.useEqualizer}
        checked={eq.enabled}
        onChange={(enabled) => setEqualizer({ ...getEqualizer(), enabled })}
      />
      <fieldset disabled={!eq.enabled} className="flex flex-col gap-3 disabled:opacity-60" data-equalizer={eq.preset}>
        <div className="flex items-center justify-between gap-3 px-1 text-sm">
          <span className="text-fg-2">{t.presets}</span>
          <button
            type="button"
            data-action="equalizer-reset"
            disabled={flat}
            className="rounded-full bg-raised px-4 py-1.5 hover:bg-active disabled:opacity-50"
            onClick={() => pick("flat")}
          >
            {t.reset}
          </button>
        </div>
        <Choices
          name="preset"
          label={t.presets}
          value={eq.preset}
          options={presetChoices(eq.preset)}
          text={(p) => t.presetNames[p] ?? p}
          onPick={(p) => p !== "custom" && pick(p)}
        />
        <div className="grid gap-2 sm:grid-cols-2">
          {EQ_FREQUENCIES.map((hz, band) => (
            <SettingSlider
              key={hz}
              name={`band-${band}`}
              label={t.band(hz)}
              min={-GAIN_LIMIT_DB}
              max={GAIN_LIMIT_DB}
              step={0.5}
              value={eq.gains[band]}
              format={t.gain}
              disabled={!eq.enabled}
              onDrag={(db) => setEqualizer(withBand(band, db), false)}
              onCommit={(db) => setEqualizer(withBand(band, db))}
            />
          ))}
        </div>
      </fieldset>
    </Section>
  );
}

export function PlaybackSettings() {
  const t = useMessages(playbackSettingsMessages);
  return (
    <div className="playback-settings flex flex-col gap-6">
      <h1 className="text-2xl font-bold">{t.title}</h1>
      <TransitionSettings />
      <EqualizerSettings />
    </div>
  );
}
