// The two mix worklet files and their addresses: "/audio/" + file + "?v="
// + version, so that a new build's worklets are not taken from a cache.
import { WORKLET_FILES } from "./workletFiles.mjs";

export { WORKLET_FILES };

export const WORKLET_VERSIONS: Record<string, string> = {
  [WORKLET_FILES.stretch]: "47637f8088",
  [WORKLET_FILES.repeat]: "bd4c91b07c",
};

export const STRETCH_PROCESSOR = "mix-stretch";
/** Records a moment of an element's graph signal; in the stretch file. */
export const TAP_PROCESSOR = "mix-stretch-tap";
export const REPEAT_PROCESSOR = "morvink-live-repeat";

export function audioScriptUrl(file: string): string {
  return `/audio/${file}?v=${WORKLET_VERSIONS[file] ?? ""}`;
}
