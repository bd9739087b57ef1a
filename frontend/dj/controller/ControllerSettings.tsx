// The controller section at the end of the console's settings: connection,
// device and map choice, the learn table for MIDI and keys, mapping files and
// resets. Everything reads the controller's state and calls its operations.
import { useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useMessages } from "../../core/i18n";
import { djMessages } from "../messages";
import { ACTIONS, GROUPS, describeBinding, type Action } from "./actions";
import type { DjController } from "./controller";
import type { MappingFile } from "./store";
import { PRESETS } from "./presets";

/** Offers the mapping file as a download named after its preset. */
export function downloadMapping(file: MappingFile): void {
  const blob = new Blob([JSON.stringify(file, null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = "morvink-dj-" + file.presetId + ".json";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** A chosen file's text; empty when it cannot be read. */
function readText(file: Blob): Promise<string> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
    reader.onerror = () => resolve("");
    reader.readAsText(file);
  });
}

/** A key name as the table shows it. */
export const keyLabel = (name: string) => (name === " " ? "SPACE" : name.toUpperCase());

const button = "rounded bg-raised px-2 py-1 text-xs text-fg hover:bg-active disabled:opacity-50";
const muted = "text-xs text-fg-2";

function LearnButton({
  active,
  label,
  activeLabel,
  onClick,
}: {
  active: boolean;
  label: string;
  activeLabel: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      className={button + (active ? " ring-1 ring-fg" : "")}
      onClick={onClick}
    >
      {active ? activeLabel : label}
    </button>
  );
}

export function ControllerSettings({ controller }: { controller: DjController }) {
  const t = useMessages(djMessages).control;
  const state = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.state,
  );
  const [result, setResult] = useState<"imported" | "badFile" | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const on = state.status === "on";
  const keyOf = (action: string) => Object.entries(state.keyboard).find(([, a]) => a === action)?.[0];

  const row = (action: Action): ReactNode => {
    const binding = state.map[action.key];
    const learning = state.learning;
    const key = keyOf(action.key);
    return (
      <tr key={action.key} data-action={action.key}>
        <td className="py-0.5 pe-2">{action.label}</td>
        <td className="font-mono" dir="ltr">
          {describeBinding(binding)}
        </td>
        <td className="flex gap-1">
          {on && (
            <LearnButton
              active={learning?.key === action.key && learning.source === "midi"}
              label={t.learn}
              activeLabel={t.moveControl}
              onClick={() => controller.learn(action.key, "midi")}
            />
          )}
          {on && binding && (
            <button
              type="button"
              className={button}
              aria-label={t.clear + " " + action.label}
              onClick={() => controller.clearBinding(action.key)}
            >
              ×
            </button>
          )}
        </td>
        <td className="font-mono">{action.kind === "button" ? (key !== undefined ? keyLabel(key) : "—") : null}</td>
        <td className="flex gap-1">
          {action.kind === "button" && (
            <>
              <LearnButton
                active={learning?.key === action.key && learning.source === "keyboard"}
                label={t.learn}
                activeLabel={t.pressKey}
                onClick={() => controller.learn(action.key, "keyboard")}
              />
              {key !== undefined && (
                <button
                  type="button"
                  className={button}
                  aria-label={t.clear + " " + action.label}
                  onClick={() => controller.clearKey(action.key)}
                >
                  ×
                </button>
              )}
            </>
          )}
        </td>
      </tr>
    );
  };

  return (
    <section className="controller-settings flex flex-col gap-2">
      <h3 className="text-sm font-bold">{t.title}</h3>
      {!state.supported && <p className={muted}>{t.unsupported}</p>}
      {state.supported && !on && (
        <div className="flex flex-col items-start gap-1">
          <p className={muted}>{state.status === "denied" ? t.denied : t.hid}</p>
          <button
            type="button"
            className={button}
            disabled={state.status === "asking"}
            onClick={() => void controller.connect()}
          >
            {state.status === "asking" ? t.asking : t.connect}
          </button>
        </div>
      )}
      {on && (
        <div className="flex flex-col gap-1">
          <label className="flex items-center gap-2 text-xs">
            {t.device}
            <select
              className="rounded bg-raised px-1 py-0.5"
              value={state.deviceId ?? ""}
              onChange={(e) => controller.selectDevice(e.target.value || null)}
            >
              {state.devices.length === 0 && <option value="">{t.none}</option>}
              {state.devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
          </label>
          <label className="flex items-center gap-2 text-xs">
            {t.map}
            <select
              className="rounded bg-raised px-1 py-0.5"
              value={state.presetId}
              onChange={(e) => controller.selectPreset(e.target.value)}
            >
              {PRESETS.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name + (p.community ? " *" : "")}
                </option>
              ))}
            </select>
          </label>
          <p className={muted}>{t.community}</p>
          <p className={muted}>{t.hid}</p>
        </div>
      )}
      <table className="text-xs">
        <thead>
          <tr className="text-start">
            <th className="text-start">{t.action}</th>
            <th className="text-start">{t.midi}</th>
            <th />
            <th className="text-start">{t.key}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {GROUPS.map((group) => [
            <tr key={group}>
              <th colSpan={5} className="pt-2 text-start">
                {group}
              </th>
            </tr>,
            ...ACTIONS.filter((a) => a.group === group).map(row),
          ])}
        </tbody>
      </table>
      {result && (
        <p role="status" className={muted}>
          {result === "imported" ? t.imported : t.badFile}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        <button type="button" className={button} onClick={() => downloadMapping(controller.exportFile())}>
          {t.exportMap}
        </button>
        <button type="button" className={button} onClick={() => chooser.current?.click()}>
          {t.importMap}
        </button>
        <input
          ref={chooser}
          type="file"
          accept="application/json,.json"
          hidden
          data-testid="mapping-file"
          onChange={async (e) => {
            const input = e.currentTarget;
            const file = input.files?.[0];
            if (!file) return;
            const text = await readText(file);
            setResult(controller.importFile(text) ? "imported" : "badFile");
            input.value = "";
          }}
        />
        <button type="button" className={button} onClick={() => controller.resetMap()}>
          {t.reset + ": " + t.midi}
        </button>
        <button type="button" className={button} onClick={() => controller.resetKeyboard()}>
          {t.reset + ": " + t.keyboard}
        </button>
      </div>
    </section>
  );
}
