// The user's recently played songs.
import { useMessages } from "../../core/i18n";
import { buildApiRoute } from "../../core/address";
import { useAuth } from "../../core/session/AuthProvider";
import { URLS } from "../../core/urls";
import { TrackList } from "../ui/TrackList";
import { pageMessages } from "./messages";
import { recentlyPlayedSongs } from "./rules";
import { useRecord } from "./useRecord";

export function RecentlyPlayedPage() {
  const t = useMessages(pageMessages);
  const auth = useAuth();
  const id = auth.userData?.id;
  const { data, error, refresh } = useRecord(
    id === undefined || id === null ? null : buildApiRoute(URLS.RECENTLY_PLAYED_V3, { userId: id }),
  );
  const rows = recentlyPlayedSongs(data);
  return (
    <div className="recently-played flex flex-col gap-4 px-[var(--body-gutter)] py-6">
      <h1 className="text-3xl font-black">{t.recentlyPlayed}</h1>
      {error ? (
        <div role="alert" className="flex flex-col items-start gap-2">
          <p>{t.unavailable}</p>
          <button type="button" onClick={refresh} className="rounded-full bg-raised px-4 py-1.5 text-sm">
            {t.tryAgain}
          </button>
        </div>
      ) : rows.length ? (
        <TrackList listId="recently-played" name={t.recentlyPlayed} tracks={rows} header />
      ) : (
        data && <p className="text-fg-3">{t.nothingSaved}</p>
      )}
    </div>
  );
}
