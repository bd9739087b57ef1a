// Test playlists left by earlier runs: only those whose name carries the
// self-test marker, never a user's own.
export const SELFTEST_MARK = "morvink-desktop-selftest";
const OWNED = /^spotify:playlistMorvink:/;

function idOf(o: Record<string, unknown>): string | null {
  for (const key of ["id", "uri", "originalId", "playlistId"]) {
    const v = o[key];
    if (typeof v === "string" && OWNED.test(v)) return v;
  }
  return null;
}

function nameOf(o: Record<string, unknown>): string {
  for (const key of ["name", "title"]) if (typeof o[key] === "string") return o[key] as string;
  return "";
}

/** The owned playlists in a library answer whose name carries the marker. */
export function markedPlaylists(library: unknown): string[] {
  const found = new Set<string>();
  const walk = (v: unknown) => {
    if (Array.isArray(v)) return v.forEach(walk);
    if (!v || typeof v !== "object") return;
    const o = v as Record<string, unknown>;
    const id = idOf(o);
    if (id && nameOf(o).includes(SELFTEST_MARK)) found.add(id);
    Object.values(o).forEach(walk);
  };
  walk(library);
  return [...found];
}
