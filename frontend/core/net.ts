// The desktop network bridge: every request for a service path ("/api/...")
// goes to the local API scheme with the session token, media and picture
// addresses follow, outside links open in the system browser, and request
// failures and page errors become application log lines. Outside the desktop
// shell nothing here is installed. Everything runs on the page's one thread.
import { invoke, isDesktop, schemeUrl } from "./bridge";
import { Cookies } from "./cookies";

/** The web host names of the maker's service. */
export const API_HOSTS = new Set(["morvink.app", "www.morvink.app"]);

export const FALLBACK_PICTURE = "/playlist/default-playlist.png";

/** The local API base: the scheme's address with an empty path. */
export function localApiBase(): string {
  return schemeUrl("morvink-api", "");
}

interface PageAddress {
  href: string;
  protocol: string;
  host: string;
}

function sameOrigin(url: URL, page: PageAddress): boolean {
  return url.protocol === page.protocol && url.host === page.host;
}

/** The routed address of a service path, or undefined when it is not one. */
export function route(address: string | URL, base: string, page: PageAddress = location): string | undefined {
  let url: URL;
  try {
    url = new URL(String(address), page.href);
  } catch {
    return undefined;
  }
  if (!sameOrigin(url, page) && !API_HOSTS.has(url.hostname)) return undefined;
  if (!url.pathname.startsWith("/api/")) return undefined;
  return base + url.pathname.slice(1) + url.search;
}

/** The request options with the token headers added (unchanged without a token). */
export function withToken(options: RequestInit | undefined, _routed?: string): RequestInit {
  const token = Cookies.get("token");
  if (!token) return options ?? {};
  const headers = new Headers(options?.headers);
  if (!headers.has("authorization")) headers.set("authorization", token);
  headers.set("x-morvink-token", token);
  return { ...options, headers };
}

/** The path a report names: scheme and host removed, query cut. */
export function reportPath(address: string): string {
  return address.replace(/^[a-z-]+:\/\/[^/]*/, "").split("?")[0];
}

/** Writes one application log line: kind, path, detail. Never fails. */
export function report(kind: string, address: string, detail: string): void {
  invoke("app_log", { line: `${kind} ${reportPath(address)} ${detail}` }).catch(() => {});
}

/** An address outside the application that the system browser should open. */
export function outsideAddress(address: string, page: PageAddress = location): string | undefined {
  let url: URL;
  try {
    url = new URL(address, page.href);
  } catch {
    return undefined;
  }
  if (sameOrigin(url, page)) return undefined;
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : undefined;
}

function watch(answer: Promise<Response>, method: string, routed: string): Promise<Response> {
  answer.then(
    (r) => {
      if (r.status < 200 || r.status > 299) report(method, routed, String(r.status));
    },
    (e: unknown) => {
      if ((e as { name?: string } | null)?.name !== "AbortError") report(method, routed, String(e));
    },
  );
  return answer;
}

/**
 * A body the application's scheme can carry. The web view hands a Blob or
 * FormData body to a scheme handler as a blob reference that its body
 * stream cannot read (the process dies reading it), so such bodies travel
 * as their bytes, with the content type they would have had.
 */
function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export async function schemeBody(init: RequestInit | undefined): Promise<RequestInit | undefined> {
  const body = init?.body;
  const isBlob = typeof Blob !== "undefined" && body instanceof Blob;
  const isForm = typeof FormData !== "undefined" && body instanceof FormData;
  if (!isBlob && !isForm) return init;
  let bytes: ArrayBuffer;
  let type: string | null;
  if (isBlob) {
    bytes = await blobBytes(body as Blob);
    type = (body as Blob).type || null;
  } else {
    const encoded = new Response(body as FormData);
    bytes = await encoded.arrayBuffer();
    type = encoded.headers.get("content-type");
  }
  const headers = new Headers(init?.headers);
  if (type && !headers.has("content-type")) headers.set("content-type", type);
  return { ...init, body: bytes, headers };
}

function installFetch(base: string): void {
  const own = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    if (typeof Request !== "undefined" && input instanceof Request) {
      const routed = route(input.url, base);
      if (!routed) return own(input, init);
      const headers = init?.headers ?? input.headers;
      const method = init?.method ?? input.method;
      const copy = async () => {
        const body = init?.body ?? (method === "GET" || method === "HEAD" ? undefined : await input.arrayBuffer());
        const options: RequestInit = {
          method,
          body,
          signal: input.signal,
          credentials: input.credentials,
          cache: input.cache,
          redirect: input.redirect,
          keepalive: input.keepalive,
          ...init,
          headers,
        };
        return own(routed, withToken(await schemeBody(options), routed));
      };
      return watch(copy(), method, routed);
    }
    const routed = route(String(input), base);
    if (!routed) return own(input, init);
    const send = async () => own(routed, withToken(await schemeBody(init), routed));
    return watch(send(), init?.method ?? "GET", routed);
  };
}

const xhrRoutes = new WeakMap<XMLHttpRequest, { method: string; routed: string }>();

function installXhr(base: string): void {
  const proto = XMLHttpRequest.prototype;
  const open = proto.open as (this: XMLHttpRequest, ...args: unknown[]) => void;
  const send = proto.send;
  proto.open = function (this: XMLHttpRequest, method: string, address: string | URL, ...rest: unknown[]) {
    const routed = route(String(address), base);
    if (routed) xhrRoutes.set(this, { method, routed });
    else xhrRoutes.delete(this);
    open.call(this, method, routed ?? address, ...(rest.length ? rest : [true]));
  } as typeof proto.open;
  proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
    const r = xhrRoutes.get(this);
    if (r) {
      const token = Cookies.get("token");
      if (token) this.setRequestHeader("x-morvink-token", token);
      this.addEventListener("loadend", () => {
        if (this.status === 0 || this.status >= 400) report(r.method, r.routed, String(this.status));
      });
    }
    send.call(this, body);
  };
}

function installBeacon(base: string): void {
  if (typeof navigator === "undefined") return;
  navigator.sendBeacon = (address: string | URL, data?: BodyInit | null) => {
    const routed = route(String(address), base);
    if (!routed) return false;
    schemeBody({ method: "POST", body: data ?? null, keepalive: true })
      .then((init) => window.fetch(routed, withToken(init, routed)))
      .catch(() => {});
    return true;
  };
}

interface SourcePair {
  given: string;
  routed: string;
}

const pairs = new WeakMap<Element, SourcePair>();

function routedElement(el: Element): boolean {
  return el instanceof HTMLMediaElement || el instanceof HTMLImageElement || el instanceof HTMLSourceElement;
}

function givenOf(el: Element, own: string): string {
  const pair = pairs.get(el);
  return pair && own === pair.routed ? new URL(pair.given, location.href).href : own;
}

function installSources(base: string): void {
  const take = (el: Element, value: string): string => {
    const routed = route(value, base);
    if (routed) pairs.set(el, { given: value, routed });
    else pairs.delete(el);
    return routed ?? value;
  };
  for (const proto of [HTMLMediaElement.prototype, HTMLImageElement.prototype, HTMLSourceElement.prototype]) {
    const d = Object.getOwnPropertyDescriptor(proto, "src");
    if (!d?.get || !d.set) continue;
    const { get, set } = d;
    Object.defineProperty(proto, "src", {
      configurable: true,
      enumerable: d.enumerable,
      get(this: Element) {
        return givenOf(this, get.call(this));
      },
      set(this: Element, value: string) {
        set.call(this, take(this, String(value)));
      },
    });
  }
  const current = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentSrc");
  if (current?.get) {
    const get = current.get;
    Object.defineProperty(HTMLMediaElement.prototype, "currentSrc", {
      configurable: true,
      enumerable: current.enumerable,
      get(this: Element) {
        return givenOf(this, get.call(this));
      },
    });
  }
  const el = Element.prototype;
  const setAttribute = el.setAttribute;
  const getAttribute = el.getAttribute;
  const removeAttribute = el.removeAttribute;
  el.setAttribute = function (this: Element, name: string, value: string) {
    if (routedElement(this) && String(name).toLowerCase() === "src") value = take(this, String(value));
    setAttribute.call(this, name, value);
  };
  el.getAttribute = function (this: Element, name: string) {
    const own = getAttribute.call(this, name);
    if (own === null || String(name).toLowerCase() !== "src") return own;
    const pair = pairs.get(this);
    return pair && own === pair.routed ? pair.given : own;
  };
  el.removeAttribute = function (this: Element, name: string) {
    if (String(name).toLowerCase() === "src") pairs.delete(this);
    removeAttribute.call(this, name);
  };
}

/** One fallback picture per broken image, so a missing fallback does not loop. */
export function installPictureFallback(doc: Document = document): void {
  doc.addEventListener(
    "error",
    (e) => {
      const img = e.target;
      if (!(img instanceof HTMLImageElement) || img.dataset.fallback) return;
      img.dataset.fallback = "1";
      img.removeAttribute("srcset");
      img.src = FALLBACK_PICTURE;
    },
    true,
  );
}

const MEDIA_EVENTS = [
  "waiting",
  "stalled",
  "emptied",
  "seeking",
  "seeked",
  "pause",
  "play",
  "playing",
  "ended",
  "error",
];

/** The detail of a media event's report line. */
export function mediaDetail(event: string, el: HTMLMediaElement, seconds: number): string {
  const duration = Number.isFinite(el.duration) ? el.duration.toFixed(0) : String(el.duration);
  return `${event} at ${el.currentTime.toFixed(2)}/${duration} ready=${el.readyState} t=${seconds.toFixed(2)}`;
}

function installReports(): void {
  for (const name of MEDIA_EVENTS) {
    document.addEventListener(
      name,
      (e) => {
        const el = e.target;
        if (!(el instanceof HTMLMediaElement)) return;
        const src = el.getAttribute("src") ?? "";
        const last = src.split("?")[0].split("/").pop() ?? "";
        report("audio", last.slice(0, 8), mediaDetail(name, el, performance.now() / 1000));
      },
      true,
    );
  }
  window.addEventListener("error", (e) => report("page", location.pathname, e.message));
  window.addEventListener("unhandledrejection", (e) => report("page", location.pathname, String(e.reason)));
  const own = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    report(
      "console",
      location.pathname,
      args
        .map((a) => String(a))
        .join(" ")
        .slice(0, 400),
    );
    own(...args);
  };
}

/** Whether a media query asks for the standalone display mode. */
export function asksStandalone(query: string): boolean {
  return /display-mode:\s*standalone/.test(query);
}

/** Standalone display, outside links, and sharing for the web view. */
export function installWebGaps(): void {
  const ownMatch = window.matchMedia?.bind(window);
  if (ownMatch) {
    window.matchMedia = (query: string) => {
      if (!asksStandalone(query)) return ownMatch(query);
      // The answer's own properties are read-only accessors, so the
      // standalone answer shadows them instead of assigning.
      const nothing = { value: () => {} };
      return Object.create(ownMatch("all"), {
        matches: { value: true },
        media: { value: query },
        onchange: { value: null, writable: true },
        addListener: nothing,
        removeListener: nothing,
        addEventListener: nothing,
        removeEventListener: nothing,
        dispatchEvent: { value: () => false },
      }) as MediaQueryList;
    };
  }
  document.documentElement.classList.add("standalone");

  const ownOpen = window.open?.bind(window);
  window.open = (address?: string | URL, ...rest: unknown[]) => {
    const outside = address === undefined ? undefined : outsideAddress(String(address));
    if (outside) {
      invoke("open_in_browser", { url: outside }).catch(() => {});
      return null;
    }
    return ownOpen ? ownOpen(address, ...(rest as [string?, string?])) : null;
  };

  // On the root element, so this runs before any document-level link
  // handler can cancel the click.
  document.documentElement.addEventListener("click", (e) => {
    const a = (e.target as Element | null)?.closest?.("a[href]");
    if (!a || e.defaultPrevented) return;
    const outside = outsideAddress((a as HTMLAnchorElement).href);
    if (!outside) return;
    e.preventDefault();
    invoke("open_in_browser", { url: outside }).catch(() => {});
  });

  if (typeof navigator !== "undefined" && !navigator.share) {
    navigator.share = async (data?: ShareData) => {
      await navigator.clipboard?.writeText(data?.url ?? data?.text ?? "");
    };
  }
}

/** Installs the whole network bridge inside the desktop shell; nothing elsewhere. */
export function installDesktopNet(base: string = localApiBase(), desktop: boolean = isDesktop()): boolean {
  if (!desktop) return false;
  installFetch(base);
  installXhr(base);
  installBeacon(base);
  installSources(base);
  installPictureFallback();
  installReports();
  installWebGaps();
  return true;
}
