// The layers' import rule alone: the interface's build runs it before
// bundling, so a wrong import fails the build (the full lint runs in
// scripts/check-format).
import { layersConfig } from "../eslint.config.mjs";

export default [...layersConfig, { linterOptions: { reportUnusedDisableDirectives: "off" } }];
