// The playlist form, for a new playlist and for editing an owned one: name
// (required), description, public switch, track limit and picture. Saving
// sends the create-or-update request, refreshes the user record and closes;
// a failure keeps the form open with its text.
import { useState } from "react";
import { useMessages } from "../../core/i18n";
import { useAuth } from "../../core/session/AuthProvider";
import { postProductEvent } from "../../core/events";
import { createOrUpdatePlaylist } from "../library/service";
import { imageOf } from "../pages/browse";
import { formMessages } from "./messages";
import { Sheet } from "./Sheet";
import { initialFormValues, playlistRequest, type FormProblem, type PlaylistFormValues } from "./playlistForm";
import type { Rec } from "./tracks";

/** A picture (a chosen file or a fetched blob) as a data URL. */
export function readPicture(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("picture unreadable"));
    reader.readAsDataURL(file);
  });
}

/** A file field that hands over the chosen picture as a data URL (null when the choice is cleared). */
export function PictureInput({
  label,
  accept,
  className,
  onPicture,
}: {
  label: string;
  accept: string;
  className: string;
  onPicture(picture: string | null): void;
}) {
  return (
    <input
      type="file"
      accept={accept}
      aria-label={label}
      className={className}
      onChange={async (e) => {
        const file = e.currentTarget.files?.[0];
        onPicture(file ? await readPicture(file) : null);
      }}
    />
  );
}

const field = "rounded-lg bg-raised px-3 py-2 text-sm outline-none focus:ring-2 focus:ring-brand";

export function PlaylistForm({
  playlist,
  onClose,
  onSaved,
}: {
  /** The owned playlist being edited (with its service id), or null for a new one. */
  playlist: Rec | null;
  onClose(): void;
  onSaved?(id: string): void;
}) {
  const t = useMessages(formMessages);
  const auth = useAuth();
  const count = Array.isArray(auth.userData?.playlists) ? auth.userData.playlists.length : 0;
  const [values, setValues] = useState<PlaylistFormValues>(() => initialFormValues(playlist, count));
  const [problem, setProblem] = useState<FormProblem | "failed" | null>(null);
  const [saving, setSaving] = useState(false);
  const set = (patch: Partial<PlaylistFormValues>) => {
    setValues((v) => ({ ...v, ...patch }));
    setProblem(null);
  };
  const userId = auth.userData?.id;
  // an edited playlist's present cover, shown until another picture is chosen
  const current = playlist ? imageOf(playlist.images ?? playlist.image) : "";

  const save = async () => {
    if (userId === undefined || userId === null || saving) return;
    const body = playlistRequest(values, String(userId), playlist ? String(playlist.id) : undefined);
    if (typeof body === "string") return setProblem(body);
    setSaving(true);
    try {
      const id = await createOrUpdatePlaylist(body);
      if (!playlist) postProductEvent(String(userId), "playlist_create", { playlistId: id });
      await auth.revalidateUserData();
      onSaved?.(id);
      onClose();
    } catch (e) {
      console.error("[PlaylistForm]", e);
      setProblem("failed");
    } finally {
      setSaving(false);
    }
  };

  return (
    <Sheet
      title={playlist ? t.editTitle : t.createTitle}
      className="playlist-form"
      width={480}
      busy={saving}
      onClose={onClose}
    >
      <form
        className="mt-4 flex flex-col gap-4"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className="flex gap-4">
          <label className="relative flex h-32 w-32 shrink-0 cursor-pointer items-center justify-center overflow-hidden rounded-lg bg-raised text-center text-xs text-fg-3 hover:bg-hover">
            {values.image || current ? (
              <img src={values.image ?? current} alt="" className="h-full w-full object-cover" />
            ) : (
              t.picture
            )}
            <PictureInput
              label={t.picture}
              accept="image/*"
              className="absolute inset-0 cursor-pointer opacity-0"
              onPicture={(image) => image && set({ image })}
            />
          </label>
          <div className="flex min-w-0 flex-1 flex-col gap-3">
            <label className="flex flex-col gap-1 text-sm">
              {t.name}
              <input
                name="title"
                value={values.title}
                autoFocus
                aria-invalid={problem === "title"}
                onChange={(e) => set({ title: e.target.value })}
                className={`${field} w-full`}
              />
            </label>
            {problem === "title" && <p className="text-xs text-danger">{t.nameRequired}</p>}
            <label className="flex flex-col gap-1 text-sm">
              {t.description}
              <textarea
                name="description"
                rows={2}
                value={values.description}
                onChange={(e) => set({ description: e.target.value })}
                className={`${field} w-full resize-none`}
              />
            </label>
          </div>
        </div>
        {values.image && (
          <button type="button" className="self-start text-xs text-fg-3 underline" onClick={() => set({ image: null })}>
            {t.removePicture}
          </button>
        )}
        <label className="flex items-start gap-3 text-sm">
          <input
            name="isPublic"
            type="checkbox"
            checked={values.isPublic}
            onChange={(e) => set({ isPublic: e.target.checked })}
            className="mt-1 accent-[var(--color-brand)]"
          />
          <span>
            {t.isPublic}
            <span className="block text-xs text-fg-3">{t.publicHint}</span>
          </span>
        </label>
        <label className="flex flex-col gap-1 text-sm">
          {t.maxTracks}
          <input
            name="maxTracks"
            inputMode="numeric"
            placeholder={t.maxTracksPlaceholder}
            value={values.maxTracks}
            aria-invalid={problem === "maxTracks"}
            onChange={(e) => set({ maxTracks: e.target.value })}
            className={`${field} w-40`}
          />
          <span className="text-xs text-fg-3">{t.maxTracksHint}</span>
        </label>
        {problem === "maxTracks" && <p className="text-xs text-danger">{t.maxTracksInvalid}</p>}
        {problem === "failed" && (
          <p role="alert" className="text-sm text-danger">
            {t.saveFailed}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            disabled={saving}
            onClick={onClose}
            className="rounded-full px-4 py-2 text-fg-2 hover:bg-hover"
          >
            {t.cancel}
          </button>
          <button
            type="submit"
            data-action="save-playlist"
            disabled={saving}
            className="rounded-full bg-brand px-5 py-2 font-semibold text-black disabled:opacity-50"
          >
            {saving ? t.saving : t.save}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
