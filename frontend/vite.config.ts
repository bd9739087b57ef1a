import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { mixWorklets } from "./player/mix/workletBuild.mjs";

// The native build embeds everything under dist/ into the executable.
export default defineConfig({
  plugins: [react(), tailwindcss(), mixWorklets()],
  base: "/",
  publicDir: "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    rollupOptions: {
      // The web player's preload worker is loaded by a fixed address.
      input: { index: "index.html", "db-worker": "player/db-worker.ts" },
      output: {
        entryFileNames: (chunk) =>
          chunk.name === "db-worker" ? "assets/db-worker-BochttLF.js" : "assets/[name]-[hash].js",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    // Tests sit beside the modules they test; shared rigs are in testing/.
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    // CTest runs this suite beside the native tests; a busy two-core machine
    // can take several seconds for one rendered form.
    testTimeout: 30000,
    // Worker threads: each file still gets a fresh module graph and jsdom,
    // without a new process each (a sixth less processor time on two cores).
    pool: "threads",
    setupFiles: ["testing/setup.ts"],
  },
});
