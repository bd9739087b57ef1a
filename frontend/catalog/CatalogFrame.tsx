// What the catalogue adds to the page frame: the selection and drag and drop
// providers, the sidebar's drop targets, toasts, the selection bar, the
// first-run artist picker and the feature introductions.
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import "./catalog.css";
import { usePathname } from "../core/navigation";
import { useAuth } from "../core/session/AuthProvider";
import { tracksFromDrag, QUEUE_DRAG_TYPE, TRACK_DRAG_TYPE, type DragItem } from "./lists/drag";
import { DragDropProvider, useDragState, useExternalZone } from "./lists/DragDrop";
import { SelectionBar, SelectionProvider } from "./lists/Selection";
import type { RailTarget } from "./library/rules";
import { useRailDrop } from "./library/useRailDrop";

// Loaded only for a signed-in user (the picker only while it shows).
const ArtistPicker = lazy(() => import("./onboarding/picker").then((m) => ({ default: m.ArtistPicker })));
const FeatureIntroHost = lazy(() => import("./onboarding/IntroHost").then((m) => ({ default: m.FeatureIntroHost })));

const SONGS = [TRACK_DRAG_TYPE, QUEUE_DRAG_TYPE];

/** Sidebar links that take drops, and what they take. */
const RAIL: { href: string; key: RailTarget; accepts: string[] }[] = [
  { href: "/my-library/songs", key: "songs", accepts: SONGS },
  { href: "/my-library/favorite-songs", key: "favorite-songs", accepts: SONGS },
  { href: "/my-library", key: "pins", accepts: [...SONGS, "album", "artist", "playlist", "podcast"] },
  { href: "/my-library/albums", key: "albums", accepts: ["album"] },
  { href: "/my-library/artists", key: "artists", accepts: ["artist"] },
  { href: "/my-library/podcasts", key: "podcasts", accepts: ["podcast"] },
  { href: "/my-library/my-playlists", key: "playlists", accepts: ["playlist"] },
];

function recordsOf(item: DragItem): Record<string, unknown>[] {
  const songs = tracksFromDrag(item);
  if (songs.length) return songs.map((s) => ({ ...s, type: "track" }));
  const data = item.data as { record?: Record<string, unknown> } | undefined;
  return data?.record ? [{ ...data.record, type: data.record.type ?? item.type }] : [];
}

function RailZone({
  href,
  rail,
  onDrop,
}: {
  href: string;
  rail: (typeof RAIL)[number];
  onDrop: (key: RailTarget, item: DragItem) => void;
}) {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const path = usePathname();
  const { isAuthenticated } = useAuth();
  useEffect(() => {
    const frame = requestAnimationFrame(() =>
      setEl(document.querySelector<HTMLElement>(`.navigation a[href="${href}"]`)),
    );
    return () => cancelAnimationFrame(frame);
  }, [href, path, isAuthenticated]);
  useExternalZone(el, { id: "rail:" + rail.key, accepts: rail.accepts, onDrop: ({ item }) => onDrop(rail.key, item) });
  const drag = useDragState();
  const lit = !!drag && rail.accepts.includes(drag.item.type);
  const over = lit && drag?.target?.zoneId === "rail:" + rail.key;
  useEffect(() => {
    if (!el) return;
    el.setAttribute("data-rail-target", rail.key);
    el.toggleAttribute("data-drop-ready", lit);
    el.toggleAttribute("data-drop-over", over);
  }, [el, rail.key, lit, over]);
  return null;
}

export function CatalogFrame({ children }: { children: ReactNode }) {
  const drop = useRailDrop();
  const auth = useAuth();
  const onDrop = (key: RailTarget, item: DragItem) => void drop(key, recordsOf(item));
  return (
    <SelectionProvider>
      <DragDropProvider>
        {children}
        {RAIL.map((r) => (
          <RailZone key={r.key} href={r.href} rail={r} onDrop={onDrop} />
        ))}
        <SelectionBar />
        {auth.isAuthenticated && (
          <Suspense fallback={null}>
            {auth.onboardingCompleted === false && <ArtistPicker />}
            <FeatureIntroHost />
          </Suspense>
        )}
      </DragDropProvider>
    </SelectionProvider>
  );
}
