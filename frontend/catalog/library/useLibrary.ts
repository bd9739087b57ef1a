// The library buttons' hook: saves, favourites and pins of records against
// the signed-in user record, with the pending choice shown while a request
// runs.
import { useCallback, useState } from "react";
import { useAuth } from "../../core/session/AuthProvider";
import { postProductEvent, postUserEvent } from "../../core/events";
import {
  isInLibrary,
  libraryRowFor,
  MAX_PINS,
  pinnedRows,
  resolveLibraryTarget,
  type LibraryTarget,
  type Row,
} from "./rules";
import { mutateLibraryBatch, setFavorite, setPinned } from "./service";

export function useLibraryRecord(record: Row | null) {
  const auth = useAuth();
  const userId = auth.userData?.id === undefined || auth.userData?.id === null ? null : String(auth.userData.id);
  const target = record ? resolveLibraryTarget(record) : null;
  const row = libraryRowFor(auth.userData, target);
  const [pending, setPending] = useState<{ saved?: boolean; favorite?: boolean; pinned?: boolean }>({});
  const saved = pending.saved ?? (record ? isInLibrary(auth.userData, [record]) : false);
  const favorite = pending.favorite ?? !!row?.favoritedAt;
  const pinned = pending.pinned ?? !!row?.pinnedAt;
  const pinCount = pinnedRows(auth.userData).length;

  const run = useCallback(
    async (
      field: "saved" | "favorite" | "pinned",
      value: boolean,
      send: (u: string, t: LibraryTarget) => Promise<unknown>,
      area: string,
    ) => {
      if (!userId || !target) return;
      setPending((p) => ({ ...p, [field]: value }));
      try {
        await send(userId, target);
        postProductEvent(
          userId,
          field === "saved"
            ? value
              ? "library_save"
              : "library_remove"
            : field === "favorite"
              ? value
                ? "favorite"
                : "unfavorite"
              : value
                ? "pin"
                : "unpin",
          {
            targetKind: target.kind,
            targetId: target.id,
          },
        );
        if (field === "favorite" && value && target.kind === "track")
          postUserEvent(userId, { eventType: "favorite", trackId: target.id });
      } catch (e) {
        console.error(area, e);
      } finally {
        await auth.revalidateUserData();
        setPending((p) => ({ ...p, [field]: undefined }));
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new record of the same target keeps the callback
    [userId, target?.kind, target?.id, auth],
  );

  return {
    target,
    signedIn: !!userId,
    saved,
    favorite,
    pinned,
    canPin: !!row,
    atLimit: !pinned && pinCount >= MAX_PINS,
    toggleSaved: () =>
      run(
        "saved",
        !saved,
        async (u, t) => {
          const done = await mutateLibraryBatch(u, [t], !saved, () => {});
          if (!done) throw new Error("Library mutation rejected");
        },
        "[actions/library]",
      ),
    toggleFavorite: () => run("favorite", !favorite, (u, t) => setFavorite(u, t, !favorite), "[actions/favorites]"),
    togglePinned: () =>
      run(
        "pinned",
        !pinned,
        async (u, t) => {
          if ((await setPinned(u, t, !pinned)) === "limit") throw new Error("limit-reached");
        },
        "[actions/pins]",
      ),
  };
}

/** A record's favourite state and its switch, with the pending choice shown while a request runs. */
export function useFavorite(record: Row | null) {
  const r = useLibraryRecord(record);
  return {
    target: r.target,
    isFavorite: r.favorite,
    setFavorite: (on: boolean) => (on === r.favorite ? Promise.resolve() : r.toggleFavorite()),
    toggle: r.toggleFavorite,
  };
}
