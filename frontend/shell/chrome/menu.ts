// What a native menu event does in the interface.
import type { PlayerActions } from "../../core/playerActions";
import { SEEK_SECONDS, VOLUME_STEP } from "./shortcuts";

export interface MenuDeps {
  setLocale(locale: string): void;
  go(url: string): void;
  logout(): void;
  addFolder(): void;
  back(): void;
  forward(): void;
  player: PlayerActions;
}

export function handleMenu(payload: unknown, d: MenuDeps): void {
  if (typeof payload !== "string") return;
  if (payload.startsWith("lang:")) {
    d.setLocale(payload.slice(5));
    return;
  }
  const p = d.player;
  const s = () => p.snapshot();
  const volume = () => (s().muted ? 0 : (s().volume ?? 0));
  const actions: Record<string, () => void> = {
    settings: () => d.go("/profile"),
    "log-out": () => d.logout(),
    search: () => d.go("/search"),
    downloads: () => d.go("/downloads"),
    dj: () => d.go("/dj"),
    "add-folder": () => d.addFolder(),
    back: () => d.back(),
    forward: () => d.forward(),
    play: () => p.togglePlay(),
    next: () => p.next(),
    previous: () => p.previous(),
    "seek-forward": () => {
      const { position = 0, duration } = s();
      const to = position + SEEK_SECONDS;
      p.seek(duration ? Math.min(duration, to) : to);
    },
    "seek-backward": () => p.seek(Math.max(0, (s().position ?? 0) - SEEK_SECONDS)),
    shuffle: () => p.toggleShuffle(),
    repeat: () => p.toggleRepeat(),
    "volume-up": () => {
      const v = volume();
      if (s().muted) p.setMuted(false);
      p.setVolume(Math.min(1, Math.round((v + VOLUME_STEP) * 1000) / 1000));
    },
    "volume-down": () => p.setVolume(Math.max(0, Math.round((volume() - VOLUME_STEP) * 1000) / 1000)),
    mute: () => p.setMuted(!s().muted),
  };
  actions[payload]?.();
}

/** Byte figures of the system-use readout. */
export function gb(bytes: number): string {
  const GiB = 1024 ** 3;
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}
