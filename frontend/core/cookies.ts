// The cookie store: every cookie of the page is one local-storage entry
// "cookie:" + name holding the decoded value. Attributes other than max-age
// and expires are ignored, so each name has one value for the whole page.

const PREFIX = "cookie:";

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** Direct access to the stored cookies. */
export const Cookies = {
  get(name: string): string | undefined {
    return storage()?.getItem(PREFIX + name) ?? undefined;
  },
  set(name: string, value: string): string {
    try {
      storage()?.setItem(PREFIX + name, value);
    } catch {
      // a full or refused storage keeps the previous value
    }
    return value;
  },
  remove(name: string): void {
    try {
      storage()?.removeItem(PREFIX + name);
    } catch {
      // nothing to remove
    }
  },
};

/** The document's cookie text: name=value pairs in storage order. */
export function readCookieText(store: Storage | undefined = storage()): string {
  if (!store) return "";
  const parts: string[] = [];
  for (let i = 0; i < store.length; i++) {
    const key = store.key(i);
    if (key === null || !key.startsWith(PREFIX)) continue;
    parts.push(`${key.slice(PREFIX.length)}=${encodeURIComponent(store.getItem(key) ?? "")}`);
  }
  return parts.join("; ");
}

function decodeValue(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    // a broken escape is kept as written
    return text;
  }
}

function expires(attribute: string, now: number): boolean {
  const m = /^\s*max-age=\s*(.*)$/i.exec(attribute);
  if (m) {
    const n = Number(m[1].trim());
    return m[1].trim() !== "" && !Number.isNaN(n) && n <= 0;
  }
  const e = /^\s*expires=(.*)$/i.exec(attribute);
  if (e) {
    const t = Date.parse(e[1].trim());
    return !Number.isNaN(t) && t < now;
  }
  return false;
}

/** Applies one cookie write (document.cookie = text) to the store. */
export function writeCookieText(text: string, now = Date.now()): void {
  const pieces = String(text).split(";");
  const first = pieces[0];
  const eq = first.indexOf("=");
  if (eq <= 0) return;
  const name = first.slice(0, eq).trim();
  if (!name) return;
  const value = decodeValue(first.slice(eq + 1).trim());
  if (pieces.slice(1).some((p) => expires(p, now))) Cookies.remove(name);
  else Cookies.set(name, value);
}

/** Replaces document.cookie by the store. Installed before anything reads a cookie. */
export function installCookieJar(doc: Document = document): void {
  Object.defineProperty(doc, "cookie", {
    configurable: true,
    get: () => readCookieText(),
    set: (text: string) => writeCookieText(text),
  });
}
