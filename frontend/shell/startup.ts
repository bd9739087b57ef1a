// The page's start-up, once per page load, in a fixed order: cookie store,
// network bridge, MIDI bridge, notification inbox, desktop navigation,
// locale, render, self-test.
import { createElement, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { session } from "../core/session/session";
import { installDesktopMidi } from "../dj";
import { installNavCounters } from "./chrome/counters";
import { installCookieJar } from "../core/cookies";
import { forgetInboxOnSignOut, registerInboxOnSignIn, startInbox } from "../catalog";
import { applyLocaleToDocument, readLocaleCookie } from "../core/locale";
import { addDesktopNavigation } from "../core/nav";
import { installDesktopNet } from "../core/net";
import { Root } from "./Root";
import { installRouterHistory } from "../core/router";

declare global {
  interface Window {
    __MORVINK_SELFTEST__?: unknown;
  }
}

/** Module state that the bundle sets up while it loads. */
export function installBundleState(): void {
  document.documentElement.dataset.chrome = navigator.userAgent.includes("Mac") ? "mac" : "windows";
  installNavCounters();
  installRouterHistory();
}

export function startApp(): void {
  installCookieJar();
  installDesktopNet();
  installDesktopMidi();
  startInbox();
  session.onSignOut(() => forgetInboxOnSignOut());
  session.onSignIn(() => void registerInboxOnSignIn());
  addDesktopNavigation();
  if (location.pathname === "/") history.replaceState(history.state, "", "/home" + location.search + location.hash);
  const locale = readLocaleCookie();
  applyLocaleToDocument(locale);
  const root = document.getElementById("root");
  if (root) createRoot(root).render(createElement(StrictMode, null, createElement(Root, { locale })));
  if (window.__MORVINK_SELFTEST__) void import("./selftest/harness").then((m) => m.runSelftest());
}
