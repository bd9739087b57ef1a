export declare const WORKLET_FILES: {
  readonly stretch: "mix-stretch-worklet.js";
  readonly repeat: "automix-loop-worklet.js";
};
export declare const WORKLET_ENTRIES: Readonly<Record<string, string>>;
