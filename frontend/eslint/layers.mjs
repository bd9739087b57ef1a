// The interface's layers, as the native modules' arrows: core/ under the
// features, shell/ on top. A feature imports core/, itself, and a feature
// below it only through that feature's entry (its index.ts). Tests and
// their rigs (a testing/ folder) keep the arrows of the folder they sit in
// but may reach past an entry into the modules below, as a native test sees
// its module's fakes; the shared rigs of frontend/testing/ serve every test.
import path from "node:path";

/** Each feature and the features it may import, lowest first. */
export const FEATURES = {
  desktop: [],
  catalog: ["desktop"],
  player: ["catalog", "desktop"],
  dj: ["catalog", "desktop", "player"],
};

const ROOT = path.resolve(import.meta.dirname, "..");

function layerOf(file) {
  const rel = path.relative(ROOT, file);
  if (rel.startsWith("..") || path.isAbsolute(rel)) return null;
  const first = rel.split(path.sep)[0];
  return first === rel ? null : first;
}

const isEntry = (target, feature) => {
  const rel = path.relative(path.join(ROOT, feature), target).replace(/\.(tsx?|mjs)$/, "");
  return rel === "" || rel === "index";
};

const isTestFile = (file) => /\.test\.tsx?$/.test(file) || file.split(path.sep).includes("testing");

/** Why `file` may not import `target`, or null when it may. */
export function refusal(file, target) {
  const from = layerOf(file);
  const to = layerOf(target);
  if (!from || !to || from === to) return null;
  if (to === "testing") return isTestFile(file) ? null : `${from}/ may not import the test rigs of testing/`;
  if (from === "testing") return null;
  if (to === "core") return null;
  if (from === "core") return `core/ may not import ${to}/: core/ stands below every feature`;
  if (to === "shell") return `${from}/ may not import shell/: the shell stands above every feature`;
  if (!(to in FEATURES)) return null;
  const throughEntry = isEntry(target, to) || isTestFile(file);
  if (from === "shell") return throughEntry ? null : `shell/ may import ${to}/ only through its entry ${to}/index.ts`;
  if (!(from in FEATURES)) return null;
  if (!FEATURES[from].includes(to))
    return `${from}/ may not import ${to}/: the features import one way (${Object.keys(FEATURES).join(" → ")})`;
  return throughEntry ? null : `${from}/ may import ${to}/ only through its entry ${to}/index.ts`;
}

const rule = {
  meta: {
    type: "problem",
    docs: { description: "Imports follow the interface's layers and the features' entries" },
    schema: [],
  },
  create(context) {
    const file = context.filename;
    const check = (node) => {
      const source = node.source;
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      if (!source.value.startsWith(".")) return;
      const why = refusal(file, path.resolve(path.dirname(file), source.value));
      if (why) context.report({ node: source, message: why });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default { rules: { imports: rule } };
