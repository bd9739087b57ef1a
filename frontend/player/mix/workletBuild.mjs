// The build step of the two mix worklets: each processor is bundled with
// what it imports (the time-stretch library for the stretch processor) into
// one self-contained script of fixed name under "/audio/", emitted into the
// interface build and served by the development server. Runs in Node at
// build time only.
import { build } from "vite";
import { WORKLET_ENTRIES } from "./workletFiles.mjs";

/** The bundled script of one worklet file, as the page loads it. */
export async function bundleWorklet(root, file) {
  const entry = WORKLET_ENTRIES[file];
  if (!entry) throw new Error(`unknown worklet ${file}`);
  const result = await build({
    configFile: false,
    root,
    logLevel: "silent",
    publicDir: false,
    build: {
      write: false,
      target: "es2022",
      minify: true,
      emptyOutDir: false,
      lib: { entry, formats: ["iife"], name: "morvinkWorklet", fileName: () => file },
    },
  });
  for (const out of Array.isArray(result) ? result : [result])
    if ("output" in out) for (const chunk of out.output) if (chunk.type === "chunk" && chunk.isEntry) return chunk.code;
  throw new Error(`worklet ${file} produced no script`);
}

export function mixWorklets() {
  let root = process.cwd();
  return {
    name: "morvink-mix-worklets",
    configResolved(config) {
      root = config.root;
    },
    async generateBundle() {
      for (const file of Object.keys(WORKLET_ENTRIES))
        this.emitFile({ type: "asset", fileName: `audio/${file}`, source: await bundleWorklet(root, file) });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = /^\/audio\/([^/?]+)/.exec(req.url ?? "")?.[1];
        if (!file || !WORKLET_ENTRIES[file]) return next();
        bundleWorklet(root, file).then(
          (code) => {
            res.setHeader("content-type", "text/javascript");
            res.end(code);
          },
          (e) => next(e),
        );
      });
    },
  };
}
