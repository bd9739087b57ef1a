// The sidebar's drop runner: saves, favourites or pins the dropped records
// and shows the drop's toasts.
import { useCallback } from "react";
import { toast } from "sonner";
import { useMessages } from "../../core/i18n";
import { useAuth } from "../../core/session/AuthProvider";
import { postProductEvent, postUserEvent } from "../../core/events";
import { libraryMessages } from "./messages";
import { resolveLibraryTarget, runRailDrop, type LibraryTarget, type RailTarget, type Row } from "./rules";

/** Drops library records onto a sidebar target. */
export function useRailDrop() {
  const auth = useAuth();
  const t = useMessages(libraryMessages);
  return useCallback(
    async (key: RailTarget, records: Row[]) => {
      const userId = auth.userData?.id;
      if (userId === undefined || userId === null) return;
      const u = String(userId);
      const targets = records.map(resolveLibraryTarget).filter((x): x is LibraryTarget => !!x);
      // the request layer loads with the first drop, not with the frame
      const { mutateLibraryBatch, setFavorite, setPinned } = await import("./service");
      return runRailDrop(
        key,
        targets,
        {
          save: async (target) => {
            const done = await mutateLibraryBatch(u, [target], true, () => {});
            if (!done) throw new Error("Library mutation rejected");
            if (target.kind === "track") postUserEvent(u, { eventType: "like", trackId: target.id });
          },
          favorite: async (target) => {
            await setFavorite(u, target, true);
            postProductEvent(u, "favorite", { targetKind: target.kind, targetId: target.id });
            if (target.kind === "track") postUserEvent(u, { eventType: "favorite", trackId: target.id });
          },
          pin: (target) => setPinned(u, target, true),
          refresh: () => auth.revalidateUserData(),
          toast: (text, kind) => (kind === "success" ? toast.success(text) : toast.error(text)),
        },
        t,
      );
    },
    [auth, t],
  );
}
