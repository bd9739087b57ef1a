// Cards and shelves of the section pages and detail pages.
import { Play } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { Link } from "../../core/navigation";
import { pageMessages } from "../pages/messages";
import { cardSubtitle, itemLink, posterEyebrow, type Rec } from "../pages/rules";
import { PlaylistCardMenu } from "./PlaylistCardMenu";

export function pick(item: Rec, field: string, fa: boolean): string {
  const v = (fa && item[field + "Fa"]) || item[field];
  return typeof v === "string" ? v : "";
}

export function Shelf({ title, children, wrap = false }: { title?: string; children: ReactNode; wrap?: boolean }) {
  return (
    <section className="shelf flex flex-col gap-3">
      {title && <h2 className="text-xl font-bold">{title}</h2>}
      <div className={`flex gap-4 ${wrap ? "flex-wrap" : "overflow-x-auto pb-2"}`}>{children}</div>
    </section>
  );
}

export type CardShape = "square" | "circle" | "canvas" | "wide" | "poster";

export function Card({
  item,
  shape = "square",
  onPlay,
  showTitle = true,
  showSubtitle = true,
}: {
  item: Rec;
  shape?: CardShape;
  onPlay?: () => void;
  showTitle?: boolean;
  showSubtitle?: boolean;
}) {
  const locale = useLocale();
  const t = useMessages(pageMessages);
  const fa = locale === "fa";
  const name = pick(item, "name", fa);
  const image = pick(item, "imageUrl", fa) || (fa ? String(item.imageFa ?? "") : "");
  const size = {
    square: "w-40",
    circle: "w-40",
    canvas: "w-44",
    wide: "w-72",
    poster: "w-[22rem]",
  }[shape];
  const art = {
    square: "aspect-square rounded-lg",
    circle: "aspect-square rounded-full",
    canvas: "aspect-[3/4] rounded-xl",
    wide: "aspect-video rounded-lg",
    poster: "aspect-[16/9] rounded-xl",
  }[shape];
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [menuUsed, setMenuUsed] = useState(false);
  const playlist = item.kind === "playlist" || item.kind === "playlistMorvink";
  return (
    <div
      className={`card group relative shrink-0 ${size}`}
      data-card-kind={String(item.kind ?? "")}
      data-context-menu-surface
      data-context-menu-owner={menuAt ? "" : undefined}
      onContextMenu={
        playlist
          ? (e) => {
              e.preventDefault();
              setMenuAt({ x: e.clientX, y: e.clientY });
              setMenuUsed(true);
            }
          : undefined
      }
    >
      <Link href={itemLink(item)} className="flex flex-col gap-2">
        <span
          className={`relative block overflow-hidden bg-raised ${art}`}
          style={item.color ? { background: String(item.color) } : undefined}
        >
          {image && <img src={image} alt="" loading="lazy" className="h-full w-full object-cover" />}
          {shape === "poster" && (
            <span className="absolute start-3 top-3 rounded-full bg-black/60 px-2 py-0.5 text-xs text-white">
              {t[posterEyebrow(item)]}
            </span>
          )}
          {shape === "canvas" && pick(item, "canvasTitle", fa) && (
            <span className="absolute inset-0 flex items-center justify-center p-2 text-center text-lg font-bold text-white drop-shadow">
              {pick(item, "canvasTitle", fa)}
            </span>
          )}
        </span>
        {showTitle && <span className="block truncate text-sm font-semibold">{name}</span>}
        {showSubtitle && <span className="block truncate text-xs text-fg-3">{cardSubtitle(item, locale)}</span>}
      </Link>
      {onPlay && shape !== "circle" && (
        <button
          type="button"
          aria-label={t.play}
          onClick={onPlay}
          className="absolute end-2 top-2 hidden rounded-full bg-brand p-2 text-white shadow group-hover:block"
        >
          <Play size={16} aria-hidden />
        </button>
      )}
      {menuUsed && <PlaylistCardMenu record={item} name={name} at={menuAt} onClose={() => setMenuAt(null)} />}
    </div>
  );
}
