// Runs the web mix benchmark in Node with the interface's sources:
//   cd frontend && npm exec -- vitest run --config ../bench/web_mix/vitest.config.mjs
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("../../frontend", import.meta.url)),
  server: { fs: { allow: [fileURLToPath(new URL("../..", import.meta.url))] } },
  test: {
    environment: "node",
    dir: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/web_mix.bench-run.ts"],
    testTimeout: 600000,
  },
};
