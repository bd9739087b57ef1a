var MorvinkSignature = (function (e) {
  Object.defineProperty(e, Symbol.toStringTag, { value: `Module` });
  let t = 16e3,
    n = 2048,
    r = 1025,
    i = Float64Array.from({ length: n }, (e, t) => 0.5 - 0.5 * Math.cos((2 * Math.PI * (t + 1)) / 2049)),
    a = (() => {
      let e = new Uint16Array(n);
      for (let t = 0; t < n; t++) {
        let n = t,
          r = 0;
        for (let e = 0; e < 11; e++) ((r = (r << 1) | (n & 1)), (n >>= 1));
        e[t] = r;
      }
      return e;
    })(),
    o = Float64Array.from({ length: n / 2 }, (e, t) => Math.cos((-2 * Math.PI * t) / n)),
    s = Float64Array.from({ length: n / 2 }, (e, t) => Math.sin((-2 * Math.PI * t) / n));
  function c(e, t) {
    for (let r = 0; r < n; r++) {
      let n = a[r];
      n > r && (([e[r], e[n]] = [e[n], e[r]]), ([t[r], t[n]] = [t[n], t[r]]));
    }
    for (let r = 2; r <= n; r <<= 1) {
      let i = r >> 1,
        a = n / r;
      for (let c = 0; c < n; c += r)
        for (let n = 0; n < i; n++) {
          let r = o[n * a],
            l = s[n * a],
            u = c + n,
            d = u + i,
            f = e[d] * r - t[d] * l,
            p = e[d] * l + t[d] * r;
          ((e[d] = e[u] - f), (t[d] = t[u] - p), (e[u] += f), (t[u] += p));
        }
    }
  }
  function l(e) {
    return Number.isNaN(e) ? 0 : Math.max(-0x80000000, Math.min(0x7fffffff, Math.trunc(e)));
  }
  let u = (e) => Math.max(Math.log(e), 1 / 64) * 1477.3 + 6144,
    d = [-10, -7, -4, -3, 1, 2, 5, 8],
    f = [-53, -45, 165, 172, 179, 186, 193, 200, 214, 221, 228, 235, 242, 249];
  function p(e) {
    return e >= 250 && e <= 519
      ? 0
      : e >= 520 && e <= 1449
        ? 1
        : e >= 1450 && e <= 3499
          ? 2
          : e >= 3500 && e <= 5500
            ? 3
            : -1;
  }
  function m(e) {
    return l((e * t) / 2 / 1024 / 64);
  }
  var h = class {
    ring = new Float64Array(n);
    ringPos = 0;
    spectra = Array.from({ length: 256 }, () => new Float64Array(r));
    spread = Array.from({ length: 256 }, () => new Float64Array(r));
    re = new Float64Array(n);
    im = new Float64Array(n);
    passes = 0;
    bands = [[], [], [], []];
    feed(e, t) {
      for (let r = 0; r < 128; r++) this.ring[(this.ringPos + r) % n] = e[t + r];
      this.ringPos = (this.ringPos + 128) % n;
      let { re: a, im: o } = this;
      for (let e = 0; e < n; e++) ((a[e] = this.ring[(this.ringPos + e) % n] * i[e]), (o[e] = 0));
      c(a, o);
      let s = this.passes % 256,
        l = this.spectra[s];
      for (let e = 0; e < r; e++) l[e] = Math.max((a[e] * a[e] + o[e] * o[e]) / 131072, 1e-10);
      let u = this.spread[s];
      u.set(l);
      for (let e = 0; e < 1023; e++) u[e] = Math.max(u[e], u[e + 1], u[e + 2]);
      for (let e of [1, 3, 6]) {
        let t = this.spread[(s - e + 256) % 256];
        for (let e = 0; e < r; e++) t[e] < u[e] && (t[e] = u[e]);
      }
      (this.passes++, this.passes >= 46 && this.findPeaks());
    }
    findPeaks() {
      let e = this.passes % 256,
        t = this.spectra[(e - 46 + 256) % 256],
        n = this.spread[(e - 49 + 256) % 256];
      for (let r = 10; r <= 1014; r++) {
        let i = t[r];
        if (i < 1 / 64 || i < n[r - 1]) continue;
        let a = 0;
        for (let e of d) a = Math.max(a, n[r + e]);
        if (!(i > a)) continue;
        for (let t of f) a = Math.max(a, this.spread[(((e + t) % 256) + 256) % 256][r - 1]);
        if (!(i > a)) continue;
        let o = u(i),
          s = u(t[r - 1]),
          c = u(t[r + 1]),
          h = (r * 64 + l(((c - s) * 32) / (2 * o - s - c))) & 65535,
          g = p(m(h));
        g < 0 || this.bands[g].push({ pass: this.passes - 46, magnitude: l(o) & 65535, bin: h });
      }
    }
  };
  let g = (() => {
    let e = /* @__PURE__ */ new Uint32Array(256);
    for (let t = 0; t < 256; t++) {
      let n = t;
      for (let e = 0; e < 8; e++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
      e[t] = n >>> 0;
    }
    return e;
  })();
  function _(e, t = 0) {
    let n = 0xffffffff;
    for (let r = t; r < e.length; r++) n = g[(n ^ e[r]) & 255] ^ (n >>> 8);
    return (n ^ 0xffffffff) >>> 0;
  }
  function v(e) {
    let t = [],
      n = (e) => t.push(e & 255, (e >>> 8) & 255),
      r = (e) => t.push(e & 255, (e >>> 8) & 255, (e >>> 16) & 255, (e >>> 24) & 255),
      i = 0;
    for (let a of e)
      (a.pass - i >= 255 && (t.push(255), r(a.pass), (i = a.pass)),
        t.push(a.pass - i),
        n(a.magnitude),
        n(a.bin),
        (i = a.pass));
    return t;
  }
  function y(e, t) {
    let n = [],
      r = (e, t) => e.push(t & 255, (t >>> 8) & 255, (t >>> 16) & 255, (t >>> 24) & 255);
    e.forEach((e, t) => {
      if (!e.length) return;
      let i = v(e);
      for (r(n, 0x60030040 + t), r(n, i.length), n.push(...i); n.length % 4;) n.push(0);
    });
    let i = [];
    for (let e of [0xcafe2580, 0, n.length + 8, 0x94119c00, 0, 0, 0, 402653184, 0, 0, t + 3840, 8126464]) r(i, e);
    (r(i, 0x40000000), r(i, n.length + 8));
    let a = Uint8Array.from([...i, ...n]);
    return (new DataView(a.buffer).setUint32(4, _(a, 8), !0), a);
  }
  function b(e) {
    let t = ``;
    for (let n = 0; n < e.length; n += 32768) t += String.fromCharCode(...e.subarray(n, n + 32768));
    return btoa(t);
  }
  let x = `data:audio/vnd.shazam.sig;base64,`,
    S = () => new Promise((e) => setTimeout(e, 0));
  return (
    (e.PASS = 128),
    (e.SAMPLE_RATE = t),
    (e.SIGNATURE_PREFIX = x),
    (e.SignatureGenerator = h),
    (e.bandOf = p),
    (e.crc32 = _),
    (e.encodeSignature = y),
    (e.fft2048 = c),
    (e.frequencyOf = m),
    (e.makeSignature = async function (e, n = S) {
      let r = new h(),
        i = Math.floor(e.length / 128);
      for (let t = 0; t < i; t++) (r.feed(e, t * 128), (t + 1) % 32 == 0 && (await n()));
      let a = y(r.bands, e.length);
      return { uri: x + b(a), samplems: Math.trunc((e.length * 1e3) / t), bytes: a };
    }),
    e
  );
})({});
