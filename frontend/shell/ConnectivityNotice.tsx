// The offline and VPN banner shown on every page.
import { X } from "lucide-react";
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { ConnectivityGuard as Guard } from "../core/connectivity";
import { useMessages } from "../core/i18n";
import { usePathname } from "../core/navigation";
import { shellMessages } from "./shellMessages";

export function ConnectivityGuard({ guard: given }: { guard?: Guard }) {
  const path = usePathname();
  const off = path.startsWith("/admin");
  const guard = useMemo(() => given ?? new Guard(), [given]);
  useEffect(() => {
    if (off) return;
    guard.start();
    return () => guard.stop();
  }, [guard, off]);
  useSyncExternalStore(guard.subscribe, () => guard.state);
  const t = useMessages(shellMessages);
  const notice = off ? null : guard.notice();
  if (!notice) return null;
  const [title, body] = notice === "offline" ? [t.offlineTitle, t.offlineBody] : [t.vpnTitle, t.vpnBody];
  return (
    <div
      role="status"
      aria-live="polite"
      className="connectivity-banner fixed inset-x-0 bottom-[calc(var(--player-bar-height)+12px)] z-40 mx-auto flex w-fit max-w-[92vw] items-start gap-3 rounded-[var(--radius-large)] border border-[var(--color-glass-border)] bg-glass-strong px-4 py-3 shadow-lg"
    >
      <div>
        <p className="font-semibold">{title}</p>
        <p className="text-sm text-fg-2">{body}</p>
      </div>
      <button
        type="button"
        aria-label={t.dismiss}
        title={t.dismiss}
        className="rounded-full p-1 text-fg-2 hover:bg-hover"
        onClick={() => (notice === "offline" ? guard.dismissOffline() : guard.dismissVpn())}
      >
        <X size={16} />
      </button>
    </div>
  );
}
