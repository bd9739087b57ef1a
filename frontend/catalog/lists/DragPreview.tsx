// The preview that follows the pointer while songs are dragged: the cover,
// the name and the artists in the interface's language, and a count badge
// when more than one song goes.
import { useLocale } from "../../core/i18n";
import { trackView, type Rec } from "../ui/tracks";

export function DragPreview({ track, count }: { track: Rec; count: number }) {
  const locale = useLocale();
  const v = trackView(track, locale);
  return (
    <div className="flex items-center gap-2 rounded-lg bg-raised p-2 shadow-xl">
      {v.image ? (
        <img src={v.image} alt="" className="h-9 w-9 rounded object-cover" />
      ) : (
        <span className="h-9 w-9 rounded bg-hover" />
      )}
      <span className="min-w-0">
        <span className="block truncate text-sm font-semibold">{v.name}</span>
        <span className="block truncate text-xs text-fg-3">
          {v.artists.map((a) => a.name).join(locale === "fa" ? "، " : ", ")}
        </span>
      </span>
      {count > 1 && <span className="rounded-full bg-brand px-2 text-xs font-bold text-white">{count}</span>}
    </div>
  );
}
