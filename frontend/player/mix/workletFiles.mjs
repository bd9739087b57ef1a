// The two mix worklet files, their entry modules and the processors they
// register; read by the page and by the build step.
export const WORKLET_FILES = Object.freeze({ stretch: "mix-stretch-worklet.js", repeat: "automix-loop-worklet.js" });

export const WORKLET_ENTRIES = Object.freeze({
  "mix-stretch-worklet.js": "player/mix/worklets/mix-stretch-worklet.ts",
  "automix-loop-worklet.js": "player/mix/worklets/automix-loop-worklet.ts",
});
