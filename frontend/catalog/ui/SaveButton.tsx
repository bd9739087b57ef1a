// The save control of one record (a song, album, playlist or podcast): a
// plus while it is outside the library, a tick once saved. It shows the
// wanted state at once and follows the refreshed user record after the
// request; nothing shows without a signed-in user.
import { Check, Plus } from "lucide-react";
import { useMessages } from "../../core/i18n";
import { listMessages } from "../library/messages";
import type { Row } from "../library/rules";
import { useLibraryRecord } from "../library/useLibrary";

export function SaveButton({ record, size = 22, className = "" }: { record: Row; size?: number; className?: string }) {
  const lib = useLibraryRecord(record);
  const t = useMessages(listMessages);
  if (!lib.signedIn || !lib.target) return null;
  return (
    <button
      type="button"
      aria-label={lib.saved ? t.unsave : t.save}
      aria-pressed={lib.saved}
      data-action="save"
      onClick={() => void lib.toggleSaved()}
      className={`rounded-full p-2 hover:bg-hover ${className}`}
    >
      {lib.saved ? <Check size={size} className="text-brand" aria-hidden /> : <Plus size={size} aria-hidden />}
    </button>
  );
}
