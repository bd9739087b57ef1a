// The owner's cover generator: the playlist's name (or its last song) over
// the last song's artist picture, with the text's colour, size and place and
// an optional PNG icon; "Generate Image" asks the service for the picture and
// "Update Cover Playlist" makes it the playlist's cover.
import { useEffect, useState, type ReactNode } from "react";
import { useMessages } from "../../core/i18n";
import { generateCover, loadCoverSource, updatePlaylistCover } from "../library/service";
import { clampPercent, coverRequest, initialCover, type CoverSettings, type Position } from "./cover";
import { coverMessages } from "./messages";
import { PictureInput, readPicture } from "./PlaylistForm";
import { Sheet } from "./Sheet";

const PREVIEW = 288;
// the service draws on a 1000 px square; the preview is that picture scaled down
const SCALE = PREVIEW / 1000;

function Range({
  label,
  value,
  min = 0,
  max = 100,
  onChange,
}: {
  label: string;
  value: number;
  min?: number;
  max?: number;
  onChange(v: number): void;
}) {
  return (
    <label className="flex items-center gap-2 text-xs">
      <span className="w-20 shrink-0 text-fg-2">{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(Number(e.target.value))}
        className="min-w-0 flex-1 accent-[var(--color-brand)]"
      />
      <span className="w-8 text-end tabular-nums">{value}</span>
    </label>
  );
}

function Row({ children }: { children: ReactNode }) {
  return <div className="flex flex-col gap-1.5">{children}</div>;
}

export function CoverGenerator({
  playlistId,
  onClose,
  onDone,
}: {
  playlistId: string;
  onClose(): void;
  onDone(): void;
}) {
  const t = useMessages(coverMessages);
  const [settings, setSettings] = useState<CoverSettings | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  const [busy, setBusy] = useState<"generating" | "updating" | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadCoverSource(playlistId).then(
      (source) => live && setSettings(initialCover(source.name, source.track)),
      (e) => {
        console.error("[CoverGenerator]", e);
        if (live) setProblem(t.loadFailed);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one load per playlist; the language does not reload it
  }, [playlistId]);
  const set = (patch: Partial<CoverSettings>) => setSettings((s) => (s ? { ...s, ...patch } : s));
  const move = (field: "textPosition" | "iconPosition", axis: keyof Position, v: number) =>
    setSettings((s) => (s ? { ...s, [field]: { ...s[field], [axis]: clampPercent(v) } } : s));

  const generate = async () => {
    if (!settings) return;
    setBusy("generating");
    setProblem(null);
    try {
      setPicture(await readPicture(await generateCover(coverRequest(settings, playlistId))));
    } catch (e) {
      console.error("[CoverGenerator]", e);
      setProblem(t.generateFailed);
    } finally {
      setBusy(null);
    }
  };
  const update = async () => {
    if (!picture) return;
    setBusy("updating");
    setProblem(null);
    try {
      await updatePlaylistCover(playlistId, picture);
      onDone();
      onClose();
    } catch (e) {
      console.error("[CoverGenerator]", e);
      setProblem(t.updateFailed);
      setBusy(null);
    }
  };

  const s = settings;
  return (
    <Sheet
      title={t.title}
      className="cover-generator"
      width={700}
      busy={!!busy}
      loading={!s && !problem}
      onClose={onClose}
    >
      <div className="mt-4 flex gap-5">
        <div
          className="relative shrink-0 overflow-hidden rounded-lg bg-raised"
          style={{ width: PREVIEW, height: PREVIEW }}
          dir="ltr"
        >
          {picture ? (
            <img src={picture} alt="" data-cover-result className="h-full w-full object-cover" />
          ) : (
            s && (
              <>
                {s.artistImageUrl && (
                  <img src={s.artistImageUrl} alt="" className="absolute inset-0 h-full w-full object-cover" />
                )}
                {s.icon && (
                  <img
                    src={s.icon}
                    alt=""
                    className="absolute"
                    style={{
                      left: `${s.iconPosition.x}%`,
                      top: `${s.iconPosition.y}%`,
                      width: `${(s.iconScale / 100) * 25}%`,
                    }}
                  />
                )}
                <span
                  data-cover-text
                  className="absolute whitespace-pre-wrap leading-none"
                  style={{
                    left: `${s.textPosition.x}%`,
                    top: `${s.textPosition.y}%`,
                    color: s.textColor,
                    fontSize: s.fontSize * SCALE,
                    fontWeight: s.fontWeight,
                    fontFamily: s.fontFamily,
                    textAlign: s.textAlign,
                  }}
                >
                  {s.text}
                </span>
              </>
            )
          )}
        </div>
        {s && (
          <div className="flex min-w-0 flex-1 flex-col gap-3 text-sm">
            <Row>
              <label className="flex flex-col gap-1">
                {t.text}
                <input
                  name="customText"
                  value={s.text}
                  onChange={(e) => set({ text: e.target.value })}
                  className="rounded-lg bg-raised px-3 py-2 text-sm"
                />
              </label>
            </Row>
            <div className="flex items-center gap-3">
              <label className="flex items-center gap-2 text-xs text-fg-2">
                {t.colour}
                <input
                  name="textColor"
                  type="color"
                  value={s.textColor}
                  onChange={(e) => set({ textColor: e.target.value })}
                  className="h-7 w-10 rounded bg-transparent"
                />
              </label>
              <label className="flex items-center gap-2 text-xs text-fg-2">
                {t.size}
                <input
                  name="fontSize"
                  type="number"
                  min={10}
                  max={400}
                  value={s.fontSize}
                  onChange={(e) => set({ fontSize: Math.max(10, Number(e.target.value) || 10) })}
                  className="w-20 rounded bg-raised px-2 py-1"
                />
              </label>
            </div>
            <Row>
              <Range label={t.textX} value={s.textPosition.x} onChange={(v) => move("textPosition", "x", v)} />
              <Range label={t.textY} value={s.textPosition.y} onChange={(v) => move("textPosition", "y", v)} />
            </Row>
            <label className="flex items-center gap-2 text-xs text-fg-2">
              {t.icon}
              <PictureInput
                label={t.icon}
                accept="image/png"
                className="min-w-0 text-xs"
                onPicture={(icon) => set({ icon })}
              />
            </label>
            {s.icon && (
              <Row>
                <Range label={t.iconX} value={s.iconPosition.x} onChange={(v) => move("iconPosition", "x", v)} />
                <Range label={t.iconY} value={s.iconPosition.y} onChange={(v) => move("iconPosition", "y", v)} />
                <Range
                  label={t.iconScale}
                  value={s.iconScale}
                  min={10}
                  max={300}
                  onChange={(v) => set({ iconScale: v })}
                />
              </Row>
            )}
          </div>
        )}
      </div>
      {problem && (
        <p role="alert" className="mt-3 text-sm text-danger">
          {problem}
        </p>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button
          type="button"
          disabled={!!busy}
          onClick={onClose}
          className="rounded-full px-4 py-2 text-fg-2 hover:bg-hover"
        >
          {t.cancel}
        </button>
        <button
          type="button"
          data-action="generate-cover"
          disabled={!s || !!busy}
          onClick={() => void generate()}
          className="rounded-full bg-raised px-4 py-2 font-semibold hover:bg-hover disabled:opacity-50"
        >
          {busy === "generating" ? t.generating : t.generate}
        </button>
        <button
          type="button"
          data-action="update-cover"
          disabled={!picture || !!busy}
          onClick={() => void update()}
          className="rounded-full bg-brand px-4 py-2 font-semibold text-black disabled:opacity-50"
        >
          {busy === "updating" ? t.updating : t.update}
        </button>
      </div>
    </Sheet>
  );
}
