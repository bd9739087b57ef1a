// The console's settings dialog: outputs, mixer, decks, automatic mix and
// timeline. Every control hands a copy of the record with one field changed.
import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useLocale, useMessages } from "../core/i18n";
import type { DjController } from "./controller/controller";
import { listOutputs, revealOutputs, type DjEngine, type OutputChoice } from "./engine";
import { djMessages } from "./messages";
import { TEMPO_RANGES } from "./rules";
import type { DjSettings } from "./settings";
import { consoleSlots } from "./slots";

interface Props {
  control: DjEngine;
  /** The console's controller, whose section ends the dialog. */
  controller?: DjController | null;
  value: DjSettings;
  onChange: (settings: DjSettings) => void;
  onClose: () => void;
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="dj-settings__group">
      <legend>{title}</legend>
      {children}
    </fieldset>
  );
}

export function SettingsPanel({ control, controller, value, onChange, onClose }: Props) {
  const m = useMessages(djMessages);
  const t = m.set;
  const dir = useLocale() === "fa" ? "rtl" : "ltr";
  const [outputs, setOutputs] = useState<OutputChoice[]>([]);
  const refresh = useCallback(() => void listOutputs().then(setOutputs), []);
  useEffect(() => {
    refresh();
    const devices = navigator.mediaDevices;
    devices?.addEventListener?.("devicechange", refresh);
    return () => devices?.removeEventListener?.("devicechange", refresh);
  }, [refresh]);
  const set = <K extends keyof DjSettings>(key: K, v: DjSettings[K]) => onChange({ ...value, [key]: v });
  const check = (key: keyof DjSettings, label: string) => (
    <label className="dj-settings__row dj-settings__row--check">
      <input type="checkbox" checked={value[key] === true} onChange={(e) => set(key, e.target.checked)} />
      {label}
    </label>
  );
  const choice = <K extends keyof DjSettings>(key: K, label: string, options: [DjSettings[K], string][]) => (
    <div className="dj-settings__row" role="radiogroup" aria-label={label}>
      <span>{label}</span>
      <span className="dj-settings__choices">
        {options.map(([v, text]) => (
          <button
            key={String(v)}
            type="button"
            role="radio"
            aria-checked={value[key] === v}
            className="dj-button"
            onClick={() => set(key, v)}
          >
            {text}
          </button>
        ))}
      </span>
    </div>
  );
  const device = (key: "masterDevice" | "headsetDevice", label: string) => {
    const known = outputs.some((o) => o.id === value[key]);
    return (
      <label className="dj-settings__row">
        <span>{label}</span>
        <select value={known ? value[key] : ""} onChange={(e) => set(key, e.target.value)}>
          <option value="">{m.headset.systemDefault}</option>
          {outputs.map((o) => (
            <option key={o.id} value={o.id}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
    );
  };
  const Controller = consoleSlots.ControllerSettings;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" onClick={onClose} />
        <Dialog.Content className="dj-settings fixed left-1/2 top-1/2 z-50 -translate-x-1/2 -translate-y-1/2" dir={dir}>
          <div className="dj-settings__head">
            <Dialog.Title className="text-lg font-bold">{m.settings}</Dialog.Title>
            <Dialog.Close className="dj-button">{m.close}</Dialog.Close>
          </div>
          <Dialog.Description className="sr-only">{m.settings}</Dialog.Description>
          <Group title={m.headset.outputs}>
            {device("masterDevice", m.headset.master)}
            {device("headsetDevice", m.headset.headset)}
            {outputs.length === 0 && (
              <div className="dj-settings__row">
                <span>{m.headset.hidden}</span>
                <button type="button" className="dj-button" onClick={() => void revealOutputs().then(refresh)}>
                  {m.headset.show}
                </button>
              </div>
            )}
          </Group>
          <Group title={t.mixer}>
            {choice("crossfaderCurve", t.curve, [
              ["smooth", t.smooth],
              ["linear", t.linear],
              ["cut", t.cut],
            ])}
            {check("autoGain", t.autoGain)}
            {check("limiter", t.limiter)}
          </Group>
          <Group title={t.decks}>
            {choice(
              "tempoRange",
              t.range,
              TEMPO_RANGES.map((r) => [r, "±" + r + "%"]),
            )}
            {check("keyLock", t.keyLock)}
            {check("quantize", t.quantize)}
            {choice("stopSeconds", t.stopTime, [
              [0, t.stopOff],
              [0.6, "0.6s"],
              [1.2, "1.2s"],
              [2, "2s"],
            ])}
          </Group>
          <Group title={t.automix}>
            {choice(
              "mixBars",
              t.bars,
              [4, 8, 16, 32].map((b) => [b, String(b)]),
            )}
            {check("avoidVocals", t.avoidVocals)}
            {check("bassSwap", t.bassSwap)}
            {check("returnToTempo", t.returnTempo)}
          </Group>
          <Group title={t.display}>
            {check("showVocals", t.showVocals)}
            {check("showGrid", t.showGrid)}
          </Group>
          {Controller && controller && <Controller controller={controller} />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
