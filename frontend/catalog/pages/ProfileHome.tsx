// The profile page (the user's picture, name and the settings pages) and the
// account page's profile-picture control.
import {
  Bell,
  CircleUser,
  Headphones,
  Inbox,
  MessageSquare,
  MonitorSmartphone,
  Settings,
  type LucideIcon,
} from "lucide-react";
import { useRef, useState } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { Link } from "../../core/navigation";
import { PROFILE_NAV_GROUPS } from "../../core/nav";
import { buildAuthHeaders, readJson, request } from "../../core/api";
import { useAuth } from "../../core/session/AuthProvider";
import { displayName, type UserRecord } from "../../core/session/session";
import { URLS } from "../../core/urls";
import { pageMessages } from "./messages";

const ICONS: Record<string, LucideIcon> = {
  account: CircleUser,
  general: Settings,
  notifications: Bell,
  devices: MonitorSmartphone,
  playback: Headphones,
  requests: Inbox,
  feedback: MessageSquare,
};

/** The picture of a user record, when it has one. */
export function avatarOf(user: UserRecord | null | undefined): string | null {
  const url = user?.avatarUrl;
  return typeof url === "string" && url ? url : null;
}

function Avatar({ url, name, size }: { url: string | null; name: string; size: number }) {
  const style = { width: size, height: size };
  if (url) return <img src={url} alt={name} style={style} className="profile-avatar rounded-full object-cover" />;
  return (
    <div
      role="img"
      aria-label={name}
      style={style}
      className="profile-avatar flex items-center justify-center rounded-full bg-raised text-3xl font-bold text-fg-2"
    >
      {name.trim().charAt(0).toUpperCase()}
    </div>
  );
}

export function ProfileHome() {
  const t = useMessages(pageMessages);
  const locale = useLocale();
  const { userData } = useAuth();
  const name = displayName(userData, t.profile);
  return (
    <section className="flex flex-col gap-8">
      <header className="flex items-center gap-5">
        <Avatar url={avatarOf(userData)} name={name} size={96} />
        <div>
          <p className="text-xs text-fg-3">{t.profile}</p>
          <h1 className="text-3xl font-bold">{name}</h1>
        </div>
      </header>
      {Object.entries(PROFILE_NAV_GROUPS).map(([group, items]) =>
        items.length ? (
          <nav key={group} aria-label={t.settingsGroups[group] ?? group} className="flex flex-col gap-1">
            <h2 className="mb-1 text-sm font-semibold text-fg-3">{t.settingsGroups[group] ?? group}</h2>
            {items.map((item) => {
              const Icon = ICONS[item.id] ?? ICONS[item.icon] ?? Settings;
              return (
                <Link
                  key={item.id}
                  href={item.href}
                  className="flex items-center gap-3 rounded-lg px-3 py-2.5 hover:bg-hover"
                >
                  <Icon size={20} aria-hidden className="shrink-0 text-fg-2" />
                  <span className="flex flex-col">
                    <span className="font-semibold">{item.title[locale]}</span>
                    <span className="text-xs text-fg-3">{item.subtitle[locale]}</span>
                  </span>
                </Link>
              );
            })}
          </nav>
        ) : null,
      )}
    </section>
  );
}

/** The chosen picture as WebP where the web view can encode it, else as it is. */
async function asWebp(file: Blob): Promise<Blob> {
  try {
    const bitmap = await createImageBitmap(file);
    const scale = Math.min(1, 512 / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(bitmap.width * scale);
    canvas.height = Math.round(bitmap.height * scale);
    canvas.getContext("2d")!.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const webp = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, "image/webp", 0.9));
    return webp?.type === "image/webp" ? webp : file;
  } catch {
    return file;
  }
}

type PictureAnswer = { ok: true; url: string | null } | { ok: false; limited: boolean };

/** Uploads a new picture (a file) or removes it (null); the service's new address. */
export async function changeAvatar(file: Blob | null): Promise<PictureAnswer> {
  try {
    let body: FormData | undefined;
    if (file) {
      body = new FormData();
      body.append("image", await asWebp(file), "avatar.webp");
    }
    const r = await request(URLS.PROFILE_AVATAR, {
      method: file ? "POST" : "DELETE",
      headers: buildAuthHeaders(),
      body,
    });
    if (!r.ok) return { ok: false, limited: r.status === 429 };
    const answer = await readJson<{ avatarUrl?: unknown }>(r);
    return { ok: true, url: typeof answer?.avatarUrl === "string" && answer.avatarUrl ? answer.avatarUrl : null };
  } catch {
    return { ok: false, limited: false };
  }
}

export function AvatarSettings() {
  const t = useMessages(pageMessages);
  const auth = useAuth();
  const [picture, setPicture] = useState<string | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const shown = picture === undefined ? avatarOf(auth.userData) : picture;
  const name = displayName(auth.userData, t.profile);
  const change = async (file: Blob | null) => {
    setBusy(true);
    setProblem(null);
    const r = await changeAvatar(file);
    setBusy(false);
    if (!r.ok) return setProblem(r.limited ? t.limited : t.pictureFailed);
    setPicture(r.url);
    void auth.revalidateUserData();
  };
  return (
    <section className="mb-8 flex flex-col gap-3" aria-label={t.profilePicture}>
      <h2 className="text-lg font-bold">{t.profilePicture}</h2>
      <div className="flex items-center gap-4">
        <Avatar url={shown} name={name} size={72} />
        <input
          ref={input}
          type="file"
          accept="image/*"
          aria-label={t.changePicture}
          className="hidden"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) void change(file);
          }}
        />
        <button
          type="button"
          disabled={busy}
          className="rounded-full bg-raised px-4 py-1.5 text-sm hover:bg-active disabled:opacity-50"
          onClick={() => input.current?.click()}
        >
          {t.changePicture}
        </button>
        {shown && (
          <button
            type="button"
            disabled={busy}
            className="rounded-full px-4 py-1.5 text-sm text-fg-2 hover:bg-hover disabled:opacity-50"
            onClick={() => void change(null)}
          >
            {t.removePicture}
          </button>
        )}
      </div>
      {problem && (
        <p role="alert" className="text-sm text-danger">
          {problem}
        </p>
      )}
    </section>
  );
}
