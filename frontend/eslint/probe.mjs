// Proves the interface's layers hold: each probe is a file that imports
// against the arrows and must be refused with the rule's exact text, beside
// probes that follow the arrows and must pass. Runs under CTest as
// frontend.layer_boundaries, with the build's configuration and the lint's.
import path from "node:path";
import { ESLint } from "eslint";

const root = path.resolve(import.meta.dirname, "..");

const PROBES = [
  {
    file: "core/probe.ts",
    code: 'import { DjEngine } from "../dj/engine";',
    refused: "core/ may not import dj/: core/ stands below every feature",
  },
  {
    file: "catalog/probe.ts",
    code: 'import { planMix } from "../player/mix/planner";',
    refused: "catalog/ may not import player/: the features import one way (desktop → catalog → player → dj)",
  },
  {
    file: "player/probe.ts",
    code: 'import { useDownloads } from "../desktop/downloads";',
    refused: "player/ may import desktop/ only through its entry desktop/index.ts",
  },
  {
    file: "dj/browser/probe.tsx",
    code: 'export { match } from "../../shell/routes";',
    refused: "dj/ may not import shell/: the shell stands above every feature",
  },
  {
    file: "shell/probe.ts",
    code: 'export const load = () => import("../dj/DjPage");',
    refused: "shell/ may import dj/ only through its entry dj/index.ts",
  },
  {
    file: "desktop/probe.ts",
    code: 'import { json } from "../testing/server";',
    refused: "desktop/ may not import the test rigs of testing/",
  },
  {
    file: "dj/probe.ts",
    code: 'import { useDownloads } from "../desktop";\nimport { invoke } from "../core/bridge";\nimport { playback } from "../catalog/index";\nimport { trackKey } from "./rules";',
    refused: null,
  },
  {
    file: "player/probe.test.ts",
    code: 'import { useDownloads } from "../desktop/downloads";\nimport { json } from "../testing/server";',
    refused: null,
  },
];

let failures = 0;
for (const config of ["eslint/layers.config.mjs", "eslint.config.mjs"]) {
  const eslint = new ESLint({ cwd: root, overrideConfigFile: path.join(root, config) });
  for (const probe of PROBES) {
    const [result] = await eslint.lintText(probe.code, { filePath: path.join(root, probe.file) });
    const said = result.messages.map((m) => m.message);
    const ok = probe.refused ? said.length === 1 && said[0] === probe.refused : said.length === 0;
    if (!ok) {
      failures++;
      console.log(
        `FAIL ${config} ${probe.file}: expected ${probe.refused ? `"${probe.refused}"` : "no message"}, got ${JSON.stringify(said)}`,
      );
    }
  }
}
const total = PROBES.length * 2;
console.log(`${total - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
