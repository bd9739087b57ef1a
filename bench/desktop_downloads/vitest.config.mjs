// Runs the Downloads page benchmark in Node with the interface's sources:
//   cd frontend && npm exec -- vitest run --config ../bench/desktop_downloads/vitest.config.mjs
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("../../frontend", import.meta.url)),
  // the benchmark's own imports resolve from the interface's packages
  resolve: {
    alias: [
      {
        find: /^(react|react-dom|@testing-library\/react)(\/.*)?$/,
        replacement: fileURLToPath(new URL("../../frontend/node_modules/", import.meta.url)) + "$1$2",
      },
    ],
  },
  server: { fs: { allow: [fileURLToPath(new URL("../..", import.meta.url))] } },
  test: {
    environment: "jsdom",
    dir: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/desktop_downloads.bench-run.tsx"],
    testTimeout: 600000,
  },
};
