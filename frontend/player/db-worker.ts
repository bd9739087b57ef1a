// The preload worker: song lookups in the browser database and the
// background preloader, driven by the page's messages.
import { createPreloader, openPreloadDb } from "./preloader";
import type { FromWorker, ToWorker } from "./sources";

let db: ReturnType<typeof openPreloadDb> | null = null;
const scope = self as unknown as {
  postMessage(m: FromWorker): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
};
const preloader = createPreloader({
  db: () => {
    db ??= openPreloadDb().catch((e) => {
      db = null;
      throw e;
    });
    return db;
  },
  post: (m) => scope.postMessage(m),
});
scope.onmessage = (e) => void preloader.handle(e.data);
