// Song-recognition signature of 16-bit mono audio at 16000 Hz: spectral peaks
// of 2048-point transforms taken every 128 samples, sorted into four
// frequency bands and packed into the service's binary format (little
// endian, CRC-32 at byte 4), sent as a base64 data URL. The work yields to the
// page every 32 passes.

export const SAMPLE_RATE = 16000;
export const PASS = 128;
const SIZE = 2048;
const BINS = 1025;
const RING = 256;

export interface Peak {
  pass: number;
  magnitude: number;
  bin: number;
}

const HANN = Float64Array.from({ length: SIZE }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * (i + 1)) / 2049));

const REV = (() => {
  const r = new Uint16Array(SIZE);
  for (let i = 0; i < SIZE; i++) {
    let x = i;
    let y = 0;
    for (let b = 0; b < 11; b++) {
      y = (y << 1) | (x & 1);
      x >>= 1;
    }
    r[i] = y;
  }
  return r;
})();
const COS = Float64Array.from({ length: SIZE / 2 }, (_, i) => Math.cos((-2 * Math.PI * i) / SIZE));
const SIN = Float64Array.from({ length: SIZE / 2 }, (_, i) => Math.sin((-2 * Math.PI * i) / SIZE));

/** In-place iterative radix-2 transform of 2048 complex values. */
export function fft2048(re: Float64Array, im: Float64Array): void {
  for (let i = 0; i < SIZE; i++) {
    const j = REV[i];
    if (j > i) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= SIZE; len <<= 1) {
    const half = len >> 1;
    const step = SIZE / len;
    for (let start = 0; start < SIZE; start += len) {
      for (let k = 0; k < half; k++) {
        const wr = COS[k * step];
        const wi = SIN[k * step];
        const a = start + k;
        const b = a + half;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

/** Truncation towards zero, NaN as 0, clamped to the signed 32-bit range. */
function trunc(x: number): number {
  if (Number.isNaN(x)) return 0;
  return Math.max(-2147483648, Math.min(2147483647, Math.trunc(x)));
}

const magnitude = (x: number) => Math.max(Math.log(x), 1 / 64) * 1477.3 + 6144;

const NEIGHBOURS = [-10, -7, -4, -3, 1, 2, 5, 8];
const OTHER_PASSES = [-53, -45, 165, 172, 179, 186, 193, 200, 214, 221, 228, 235, 242, 249];

export function bandOf(hz: number): number {
  if (hz >= 250 && hz <= 519) return 0;
  if (hz >= 520 && hz <= 1449) return 1;
  if (hz >= 1450 && hz <= 3499) return 2;
  if (hz >= 3500 && hz <= 5500) return 3;
  return -1;
}

export function frequencyOf(correctedBin: number): number {
  return trunc((correctedBin * SAMPLE_RATE) / 2 / 1024 / 64);
}

/** Peaks of the samples by band, computed pass by pass. */
export class SignatureGenerator {
  private ring = new Float64Array(SIZE);
  private ringPos = 0;
  private spectra = Array.from({ length: RING }, () => new Float64Array(BINS));
  private spread = Array.from({ length: RING }, () => new Float64Array(BINS));
  private re = new Float64Array(SIZE);
  private im = new Float64Array(SIZE);
  passes = 0;
  readonly bands: Peak[][] = [[], [], [], []];

  /** One pass of 128 samples. */
  feed(samples: ArrayLike<number>, offset: number): void {
    for (let i = 0; i < PASS; i++) this.ring[(this.ringPos + i) % SIZE] = samples[offset + i];
    this.ringPos = (this.ringPos + PASS) % SIZE;
    const { re, im } = this;
    for (let i = 0; i < SIZE; i++) {
      re[i] = this.ring[(this.ringPos + i) % SIZE] * HANN[i];
      im[i] = 0;
    }
    fft2048(re, im);
    const slot = this.passes % RING;
    const spectrum = this.spectra[slot];
    for (let b = 0; b < BINS; b++) spectrum[b] = Math.max((re[b] * re[b] + im[b] * im[b]) / 131072, 1e-10);

    const copy = this.spread[slot];
    copy.set(spectrum);
    for (let b = 0; b < BINS - 2; b++) copy[b] = Math.max(copy[b], copy[b + 1], copy[b + 2]);
    for (const back of [1, 3, 6]) {
      const former = this.spread[(slot - back + RING) % RING];
      for (let b = 0; b < BINS; b++) if (former[b] < copy[b]) former[b] = copy[b];
    }
    this.passes++;
    if (this.passes >= 46) this.findPeaks();
  }

  private findPeaks(): void {
    const pos = this.passes % RING; // the next slot: "n passes back" is pos - n
    const fft46 = this.spectra[(pos - 46 + RING) % RING];
    const spread49 = this.spread[(pos - 49 + RING) % RING];
    for (let bin = 10; bin <= 1014; bin++) {
      const v = fft46[bin];
      if (v < 1 / 64 || v < spread49[bin - 1]) continue;
      let max = 0;
      for (const o of NEIGHBOURS) max = Math.max(max, spread49[bin + o]);
      if (!(v > max)) continue;
      for (const o of OTHER_PASSES) max = Math.max(max, this.spread[(((pos + o) % RING) + RING) % RING][bin - 1]);
      if (!(v > max)) continue;
      const b = magnitude(v);
      const l = magnitude(fft46[bin - 1]);
      const r = magnitude(fft46[bin + 1]);
      const corrected = (bin * 64 + trunc(((r - l) * 32) / (2 * b - l - r))) & 0xffff;
      const band = bandOf(frequencyOf(corrected));
      if (band < 0) continue;
      this.bands[band].push({ pass: this.passes - 46, magnitude: trunc(b) & 0xffff, bin: corrected });
    }
  }
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes: Uint8Array, from = 0): number {
  let c = 0xffffffff;
  for (let i = from; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function bandData(peaks: readonly Peak[]): number[] {
  const out: number[] = [];
  const u16 = (v: number) => out.push(v & 0xff, (v >>> 8) & 0xff);
  const u32 = (v: number) => out.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  let previous = 0;
  for (const p of peaks) {
    if (p.pass - previous >= 255) {
      out.push(255);
      u32(p.pass);
      previous = p.pass;
    }
    out.push(p.pass - previous);
    u16(p.magnitude);
    u16(p.bin);
    previous = p.pass;
  }
  return out;
}

/** The binary signature of these peaks for `sampleCount` samples. */
export function encodeSignature(bands: readonly (readonly Peak[])[], sampleCount: number): Uint8Array {
  const body: number[] = [];
  const u32 = (to: number[], v: number) => to.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  bands.forEach((peaks, index) => {
    if (!peaks.length) return;
    const data = bandData(peaks);
    u32(body, 0x60030040 + index);
    u32(body, data.length);
    body.push(...data);
    while (body.length % 4) body.push(0);
  });
  const head: number[] = [];
  for (const w of [0xcafe2580, 0, body.length + 8, 0x94119c00, 0, 0, 0, 0x18000000, 0, 0, sampleCount + 3840, 0x7c0000])
    u32(head, w);
  u32(head, 0x40000000);
  u32(head, body.length + 8);
  const bytes = Uint8Array.from([...head, ...body]);
  new DataView(bytes.buffer).setUint32(4, crc32(bytes, 8), true);
  return bytes;
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export const SIGNATURE_PREFIX = "data:audio/vnd.shazam.sig;base64,";

const yieldToPage = () => new Promise<void>((ok) => setTimeout(ok, 0));

/** The signature data URL of the samples, yielding to the page every 32 passes. */
export async function makeSignature(
  samples: Int16Array,
  pause: () => Promise<void> = yieldToPage,
): Promise<{ uri: string; samplems: number; bytes: Uint8Array }> {
  const gen = new SignatureGenerator();
  const passes = Math.floor(samples.length / PASS);
  for (let p = 0; p < passes; p++) {
    gen.feed(samples, p * PASS);
    if ((p + 1) % 32 === 0) await pause();
  }
  const bytes = encodeSignature(gen.bands, samples.length);
  return { uri: SIGNATURE_PREFIX + base64(bytes), samplems: Math.trunc((samples.length * 1000) / SAMPLE_RATE), bytes };
}
