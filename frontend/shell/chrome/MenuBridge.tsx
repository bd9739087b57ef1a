// Native menu events and the Windows keyboard shortcuts, as interface actions.
import { useEffect } from "react";
import { useAuth } from "../../core/session/AuthProvider";
import { player } from "../../core/playerActions";
import { invoke, listen } from "../../core/bridge";
import { useLocale } from "../../core/i18n";
import { parseLocale, setLocalePreference } from "../../core/locale";
import { go } from "../../core/router";
import { MAC } from "./counters";
import { handleMenu } from "./menu";
import { isTextField, shortcutFor, spaceToggles } from "./shortcuts";

/** Opens the folder picker and adds the folder to the library; on success the DJ page. */
export async function addFolder(): Promise<void> {
  const folder = await invoke<string | null>("plugin:dialog|open", { options: { directory: true, multiple: false } });
  if (!folder) return;
  const id = await invoke<unknown>("library_add_folder", { path: folder });
  if (id !== null && id !== undefined) go("/dj");
}

export function MenuBridge({ mac = MAC }: { mac?: boolean }) {
  const locale = useLocale();
  const { logout } = useAuth();

  useEffect(() => {
    invoke("menu_language", { locale }).catch(() => {});
  }, [locale]);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void listen<string>("menu", (payload) =>
      handleMenu(payload, {
        setLocale: (l) => setLocalePreference(parseLocale(l)),
        go: (url) => go(url),
        logout: () => void logout(),
        addFolder: () => void addFolder(),
        back: () => history.back(),
        forward: () => history.forward(),
        player: player(),
      }),
    ).then((f) => (gone ? f() : (off = f)));
    return () => {
      gone = true;
      off?.();
    };
  }, [logout]);

  useEffect(() => {
    if (mac) return;
    // Bubbling phase: a press a component already handled is left alone,
    // so one key press is one action.
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const id = shortcutFor(e, isTextField(e.target));
      if (id) {
        e.preventDefault();
        invoke("menu_action", { id }).catch(() => {});
        return;
      }
      if (spaceToggles(e, e.target, location.pathname)) {
        e.preventDefault();
        player().togglePlay();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [mac]);

  return null;
}
