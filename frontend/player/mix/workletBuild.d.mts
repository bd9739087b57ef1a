import type { Plugin } from "vite";
/** The bundled script of one worklet file, as the page loads it. */
export declare function bundleWorklet(root: string, file: string): Promise<string>;
/** Emits the two worklet files under "audio/" and serves them in development. */
export declare function mixWorklets(): Plugin;
