// The filter the plug-in plays, as numbers for the editor to draw: the
// magnitude response of the engine's whole linear chain (input high-pass,
// input scale, state-variable filter band-pass, output gain, output low-pass,
// the soft clipper's small-signal slope at rest, output high-pass) at a sample
// rate, a reference cutoff and an 8-bit modulated cutoff, and the band-pass
// peak of that response.
//
// The coefficients are computed as the engine computes them: in single
// precision, step by step in the engine's order, with its fast reciprocal,
// sine and tangent approximations (ported below bit for bit with Math.fround
// and a float/bit view over one buffer), whose errors shape the sound. The
// response of those coefficients is then evaluated exactly, in double
// precision. The constants come from tables.js, which is generated from the
// engine's sources.
//
// The state-variable filter updates its integrator states with the gain of a
// reference cutoff (gz, from the cutoff at the host's last activation of the
// plug-in) while it filters with the gain of the current cutoff (g); that is
// why the band-pass peak lies near half the nominal cutoff after the first
// activation, where the cutoff register is still 0. Per sample, with the
// previous outputs hp', bp', lp':
//   s1 = gz hp' + bp',  s2 = gz bp' + lp'
//   hp = (x - kg s1 - s2) d,  bp = g hp + s1,  lp = g bp + s2,  out = -bp
// a linear system with the state (hp, bp, lp), whose transfer function is
// taken from its state matrix below.
(function () {
  'use strict';

  const T = window.VexoTables;
  const C = T.filter;
  const M = T.fastMath;
  const F = Math.fround;

  // ---- single-precision approximations, as in engine/fast_math.h -----------

  const word = new ArrayBuffer(4);
  const asFloat = new Float32Array(word);
  const asBits = new Uint32Array(word);

  function floatBits(x) {
    asFloat[0] = x;
    return asBits[0];
  }

  function bitsFloat(bits) {
    asBits[0] = bits >>> 0;
    return asFloat[0];
  }

  const RCP_MAGIC = M.rcpMagic;
  const SIN_A = F(M.sinLine[0]);
  const SIN_B = F(M.sinLine[1]);
  const SIN_C = F(M.sinCubic[0]);
  const SIN_D = F(M.sinCubic[1]);
  const TAN_SHIFT = F(M.tanShift);
  const TWO_23 = 8388608;   // floats of this magnitude and more are whole

  // About 1 / x for x > 0.
  function fastRcp(x) {
    x = F(x);
    let y = bitsFloat(RCP_MAGIC - floatBits(x));
    y = F(F(y + y) - F(F(x * y) * y));
    y = F(F(y + y) - F(F(x * y) * y));
    return y;
  }

  // About sin(2 pi x), absolute error up to about 0.0108.
  function fastSin2pi(x) {
    x = F(x);
    let t = x > -TWO_23 && x < TWO_23 ? Math.trunc(x) : x;
    if (t > x) t = F(t - 1);
    const f = F(x - t);
    const y = F(F(f + f) - 1);
    const ay = Math.abs(y);
    let a = F(F(ay + ay) - 1);
    if (a < 0) a = -a;
    const z = F(F(a * SIN_A) + SIN_B);
    const s = floatBits(-y) & 0x80000000 ? -1 : 1;
    return F(F(F(F(F(z * SIN_C) + SIN_D) * F(z * z)) + z) * s);
  }

  // About tan(2 pi x) for 0 <= x < 0.25.
  function fastTan2pi(x) {
    return F(fastSin2pi(x) * fastRcp(fastSin2pi(F(F(x) + TAN_SHIFT))));
  }

  // ---- coefficients, as in engine/filter.h and engine/engine.cpp -----------

  const PI = F(C.pi);
  const INV_TWO_PI = F(C.invTwoPi);
  const REGISTER_MIN = F(C.registerMin);
  const REGISTER_MAX = F(C.registerMax);
  const STEP_HZ = F(T.registerStepHz);

  function smaller(a, b) {
    return a < b ? a : b;
  }

  // Cutoff frequency of a register value, limited to the register's range.
  function registerToHz(register) {
    let c = F(register);
    if (c < REGISTER_MIN) c = REGISTER_MIN;
    if (c > REGISTER_MAX) c = REGISTER_MAX;
    return F(c * STEP_HZ);
  }

  // The engine's reference cutoff after its first activation, when the
  // cutoff register is still 0.
  const FIRST_REFERENCE_HZ = registerToHz(0);

  function resonanceQ() {
    let r = F(C.resonance);
    if (r < 0) r = 0;
    if (r > 15) r = 15;
    const [a, b, c] = C.resonanceLaw.map(F);
    return fastRcp(F(F(F(F(a * r) - b) * r) + c));
  }

  // Bilinear one-pole section prewarped at min(fc, 0.499 fs): { b0, b1, a1 }
  // of y = b0 x + b1 x' - a1 y'.
  function firstOrderDesign(fc, fs, prewarpMax, highPass) {
    fc = F(fc);
    const fp = smaller(fc, prewarpMax);
    const u = F(F(F(fp * PI) * fastRcp(fs)) * INV_TWO_PI);
    const t = F(fc * fastTan2pi(u));
    const r = fastRcp(F(fp + t));
    const b0 = highPass ? F(fp * r) : F(t * r);
    return { b0, b1: highPass ? -b0 : b0, a1: F(F(t - fp) * r) };
  }

  function svfCoeffs(fcHz, q, referenceHz, piOverFs, prewarpMax, sampleRate) {
    const fp = smaller(fcHz, prewarpMax);
    const u = F(F(piOverFs * fp) * INV_TWO_PI);
    const p = F(fastRcp(fp) * fastTan2pi(u));
    let ref = referenceHz;
    if (sampleRate < C.stableRateHz && ref > fcHz) ref = fcHz;
    const g = F(fcHz * p);
    const gz = F(p * ref);
    const kg = F(fastRcp(q) + g);
    const d = fastRcp(F(F(g * kg) + 1));
    return { g, gz, kg, d };
  }

  // ---- responses ----------------------------------------------------------

  // Squared magnitude of a one-pole section at w radians per sample.
  function firstOrderPower(s, cosW) {
    return (s.b0 * s.b0 + s.b1 * s.b1 + 2 * s.b0 * s.b1 * cosW) / (1 + s.a1 * s.a1 + 2 * s.a1 * cosW);
  }

  function det3(a, b, c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) + c[0] * (a[1] * b[2] - a[2] * b[1]);
  }

  // Transfer function of the state-variable filter's band-pass output, x to
  // bp, as z N(z) / D(z): state (hp, bp, lp)[n] = A (hp, bp, lp)[n-1] + B x[n],
  // so bp = z (zI - A)^-1 B picked at bp, and Cramer's rule gives
  //   D(z) = det(zI - A) = z^3 + d2 z^2 + d1 z + d0,
  //   N(z) = det(z e0 - A0, B, z e2 - A2) = n2 z^2 + n1 z + n0 (Ak: column k).
  function svfPolynomials({ g, gz, kg, d }) {
    const hp = [-d * kg * gz, -d * (kg + gz), -d];
    const bp = [g * hp[0] + gz, g * hp[1] + 1, g * hp[2]];
    const lp = [g * bp[0], g * bp[1] + gz, g * bp[2] + 1];
    const rows = [hp, bp, lp];
    const column = (k) => rows.map((row) => row[k]);
    const [a0, a1, a2] = [column(0), column(1), column(2)];
    const b = [d, g * d, g * g * d];
    const e0 = [1, 0, 0];
    const e2 = [0, 0, 1];
    const trace = hp[0] + bp[1] + lp[2];
    const minors = hp[0] * bp[1] - hp[1] * bp[0] + hp[0] * lp[2] - hp[2] * lp[0] + bp[1] * lp[2] - bp[2] * lp[1];
    return {
      den: [-det3(a0, a1, a2), minors, -trace],   // d0, d1, d2; z^3 has 1
      num: [det3(a0, b, a2), -(det3(a0, b, e2) + det3(e0, b, a2)), det3(e0, b, e2)],
    };
  }

  // |c0 + c1 z + c2 z^2 (+ z^3 when monic)|^2 at z = e^jw.
  function polyPower(c, monicCube, cos1, sin1, cos2, sin2, cos3, sin3) {
    let re = c[0] + c[1] * cos1 + c[2] * cos2;
    let im = c[1] * sin1 + c[2] * sin2;
    if (monicCube) {
      re += cos3;
      im += sin3;
    }
    return re * re + im * im;
  }

  // The chain at one sample rate and reference cutoff. Unusable values fall
  // back to 48 kHz and the first activation's reference.
  function design(sampleRate, referenceHz) {
    const fs = usableRate(sampleRate) ? F(sampleRate) : DEFAULT_RATE;
    const reference = usableReference(referenceHz) ? F(referenceHz) : FIRST_REFERENCE_HZ;
    const piOverFs = F(PI / fs);
    const prewarpMax = F(F(C.prewarpFraction) * fs);
    const inHp = firstOrderDesign(C.inHpHz, fs, prewarpMax, true);
    const outLp = firstOrderDesign(C.outLpHz, fs, prewarpMax, false);
    const outHp = firstOrderDesign(C.outHpHz, fs, prewarpMax, true);
    const q = resonanceQ();
    // The soft clipper y = omega(v a + b) c - bias at rest (v = 0): omega there
    // is bias / c, and omega'(x) = omega / (1 + omega).
    const w = bitsFloat(C.shaperBiasBits) / F(C.shaperOutScale);
    const shaperSlope = F(C.shaperInScale) * F(C.shaperOutScale) * (w / (1 + w));
    const gain = F(C.inputScale) * F(C.outputGain) * shaperSlope;
    const gain2 = gain * gain;

    // Response at one register value of the cutoff curve.
    function at(register) {
      const fcHz = registerToHz(register);
      const coeffs = svfCoeffs(fcHz, q, reference, piOverFs, prewarpMax, fs);
      const { num, den } = svfPolynomials(coeffs);
      // Squared magnitude at f Hz.
      function power(hz) {
        const w1 = (2 * Math.PI * hz) / fs;
        const cos1 = Math.cos(w1);
        const sin1 = Math.sin(w1);
        const cos2 = cos1 * cos1 - sin1 * sin1;
        const sin2 = 2 * sin1 * cos1;
        const cos3 = cos2 * cos1 - sin2 * sin1;
        const sin3 = sin2 * cos1 + cos2 * sin1;
        const svf = polyPower(num, false, cos1, sin1, cos2, sin2) / polyPower(den, true, cos1, sin1, cos2, sin2, cos3, sin3);
        const sections = firstOrderPower(inHp, cos1) * firstOrderPower(outLp, cos1) * firstOrderPower(outHp, cos1);
        return gain2 * svf * sections;
      }
      return {
        fcHz, coeffs, power,
        magnitude: (hz) => Math.sqrt(power(hz)),
        db: (hz) => 10 * Math.log10(power(hz)),
      };
    }

    return { sampleRate: fs, referenceHz: reference, q, at };
  }

  // The band-pass peak of a response: the largest magnitude on an 8 % grid
  // from 10 Hz (less at very low rates) to just below half the rate (the
  // chain has this one peak, some octaves wide), then narrowed by
  // golden-section search between the grid's neighbours to a few parts in a
  // billion.
  function peak(response, sampleRate) {
    const step = 1.08;
    const bottom = Math.min(10, sampleRate * 1e-3);
    const top = Math.min(0.49 * sampleRate, 24000);
    let best = 0;
    let bestHz = bottom;
    for (let hz = bottom; hz < top; hz *= step) {
      const p = response.power(hz);
      if (p > best) {
        best = p;
        bestHz = hz;
      }
    }
    let lo = bestHz / step;
    let hi = Math.min(bestHz * step, 0.5 * sampleRate);
    const r = (Math.sqrt(5) - 1) / 2;
    let a = hi - r * (hi - lo);
    let b = lo + r * (hi - lo);
    let pa = response.power(a);
    let pb = response.power(b);
    for (let i = 0; i < 44; i++) {
      if (pa > pb) {
        hi = b;
        b = a;
        pb = pa;
        a = hi - r * (hi - lo);
        pa = response.power(a);
      } else {
        lo = a;
        a = b;
        pa = pb;
        b = lo + r * (hi - lo);
        pb = response.power(b);
      }
    }
    const hz = (lo + hi) / 2;
    return { hz, db: response.db(hz) };
  }

  const DEFAULT_RATE = 48000;

  // What the host reports is used when it is usable: a rate that is finite,
  // above 0 and below 1 GHz; a reference cutoff that is finite and above 0
  // (0 means the host does not know it).
  function usableRate(rate) {
    return typeof rate === 'number' && Number.isFinite(rate) && rate > 0 && rate < 1e9 && F(rate) > 0;
  }

  function usableReference(hz) {
    return typeof hz === 'number' && Number.isFinite(hz) && hz > 0;
  }

  window.VexoResponse = Object.freeze({
    DEFAULT_RATE,
    FIRST_REFERENCE_HZ,
    usableRate,
    usableReference,
    registerToHz,
    design,
    peak,
    fastRcp,
    fastSin2pi,
    fastTan2pi,
  });
})();
