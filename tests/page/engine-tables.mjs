// The editor page draws with the engine's own numbers: the sixteen LFO phase
// steps, the 256-entry cutoff curve, the Hz per cutoff register step, the
// parameter rows, the constants of the filter chain (its sections, the
// resonance law, the soft clipper's rest offset, the rate below which the
// reference cutoff is limited) and those of the fast single-precision
// approximations the coefficients are computed with. This module reads them
// from the engine's C++ sources and writes them as resources/editor/tables.js,
// so the engine stays the one place where they are defined; the page tests
// compare the committed file with a fresh rendering and fail when it is stale.
// A change in the shape of the code these numbers sit in makes this module
// throw: then the page's port of that code (response.js) needs a look too.
//
//   node tests/page/engine-tables.mjs          print the file
//   node tests/page/engine-tables.mjs --write  rewrite resources/editor/tables.js

import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const tablesPath = join(root, 'resources', 'editor', 'tables.js');

function source(file) {
  return readFileSync(join(root, 'engine', file), 'utf8');
}

function match(text, re, what) {
  const m = text.match(re);
  if (!m) throw new Error(`engine-tables: ${what} not found in the engine sources`);
  return m;
}

// A C++ float literal ("0.499f", "-1.5707964f", "1e-6f"); the group holds its number.
const FLOAT = '(-?[0-9][0-9.]*(?:e[-+]?[0-9]+)?)f';

// The literal in the first group of every match of pattern: it must be there
// and the same at each place.
function literal(text, pattern, what) {
  const all = [...text.matchAll(new RegExp(pattern, 'g'))].map((m) => Number(m[1]));
  if (all.length === 0) throw new Error(`engine-tables: ${what} not found in the engine sources`);
  return same(what, ...all);
}

function same(what, ...values) {
  if (values.some((v) => v !== values[0])) throw new Error(`engine-tables: ${what} differs between its uses`);
  return values[0];
}

function numbers(list) {
  return list.split(',').map((s) => s.trim()).filter((s) => s !== '').map(Number);
}

// The numbers, as the engine defines them.
export function engineTables() {
  const header = source('lfo_tables.h');
  const curveSource = source('lfo_tables.cpp');
  const filter = source('filter.h');
  const engine = source('engine.cpp');
  const fastMath = source('fast_math.h');
  const params = source('params.cpp');

  const speedSteps = numbers(match(header, /kLfoSpeedSteps\s*=\s*\{([^}]*)\}/, 'kLfoSpeedSteps')[1]);
  const cutoffCurve = numbers(match(curveSource, /kCutoffCurve\s*=\s*\{([^}]*)\}/, 'kCutoffCurve')[1]);
  const registerStepHz = Number(match(filter, /kRegisterStepHz\s*=\s*([0-9.]+)f/, 'kRegisterStepHz')[1]);

  // The named constants of filter.h, then the literals inside its formulas.
  const constants = Object.fromEntries(
    [...filter.matchAll(new RegExp(`constexpr float (k\\w+) = ${FLOAT};`, 'g'))].map((m) => [m[1], Number(m[2])]));
  const named = (name) => {
    if (!Number.isFinite(constants[name])) throw new Error(`engine-tables: ${name} not found in engine/filter.h`);
    return constants[name];
  };
  const law = match(filter, new RegExp(`fast_rcp\\(\\(${FLOAT} \\* r - ${FLOAT}\\) \\* r \\+ ${FLOAT}\\)`), 'resonance law');
  const filterChain = {
    registerMin: named('kRegisterMin'),
    registerMax: named('kRegisterMax'),
    resonance: named('kResonance'),
    // Q = 1 / ((a r - b) r + c) at the resonance r: [a, b, c]
    resonanceLaw: law.slice(1, 4).map(Number),
    inputScale: named('kInputScale'),
    outputGain: named('kOutputGain'),
    shaperInScale: named('kShaperInScale'),
    shaperOutScale: named('kShaperOutScale'),
    shaperBiasBits: parseInt(match(engine, /shaper_bias = bits_float\(0x([0-9a-fA-F]{8})u\)/, 'shaper_bias')[1], 16),
    inHpHz: named('kInHpHz'),
    outLpHz: named('kOutLpHz'),
    outHpHz: named('kOutHpHz'),
    stableRateHz: named('kStableRateHz'),
    prewarpFraction: literal(engine, `prewarp_max = ${FLOAT} \\* fs`, 'prewarp fraction'),
    pi: same('pi',
      literal(filter, `\\(fp \\* ${FLOAT}\\) \\* fast_rcp\\(fs\\)`, 'pi in first_order_design'),
      literal(engine, `pi_over_fs = ${FLOAT} / fs`, 'pi in engine_set_sample_rate')),
    invTwoPi: same('one over two pi',
      literal(filter, `fast_rcp\\(fs\\)\\) \\* ${FLOAT};`, 'one over two pi in first_order_design'),
      literal(filter, `\\(pi_over_fs \\* fp\\) \\* ${FLOAT};`, 'one over two pi in svf_coeffs')),
  };

  // The fast approximations' constants, from their bodies in fast_math.h.
  const body = (name) => match(fastMath, new RegExp(`inline float ${name}\\(float x\\) \\{([\\s\\S]*?)\\n\\}`), name)[1];
  const fastMathConstants = {
    rcpMagic: parseInt(match(body('fast_rcp'), /0x([0-9a-fA-F]{8})u - float_bits\(x\)/, 'fast_rcp magic')[1], 16),
    // z = a * sinLine[0] + sinLine[1]; result ((z * sinCubic[0] + sinCubic[1]) * (z * z) + z) * sign
    sinLine: match(body('fast_sin2pi'), new RegExp(`a \\* ${FLOAT} \\+ ${FLOAT};`), 'fast_sin2pi line').slice(1, 3).map(Number),
    sinCubic: match(body('fast_sin2pi'), new RegExp(`\\(z \\* ${FLOAT} \\+ ${FLOAT}\\) \\* \\(z \\* z\\) \\+ z\\)`),
      'fast_sin2pi polynomial').slice(1, 3).map(Number),
    tanShift: Number(match(body('fast_tan2pi'), new RegExp(`fast_sin2pi\\(x \\+ ${FLOAT}\\)`), 'fast_tan2pi shift')[1]),
  };

  const rows = [...params.matchAll(/\{kParam\w+,\s*([-0-9.]+),\s*([-0-9.]+),\s*([-0-9.]+),/g)];
  const parameters = rows.map((r) => ({ min: Number(r[1]), max: Number(r[2]), default: Number(r[3]) }));

  const all = [...speedSteps, ...cutoffCurve, registerStepHz, ...Object.values(filterChain).flat(),
    ...Object.values(fastMathConstants).flat()];
  if (speedSteps.length !== 16 || cutoffCurve.length !== 256 || parameters.length !== 4 || !all.every(Number.isFinite)) {
    throw new Error('engine-tables: unexpected table shapes in the engine sources');
  }
  return { speedSteps, cutoffCurve, registerStepHz, parameters, filter: filterChain, fastMath: fastMathConstants };
}

// One line per field; bit patterns (names ending in Bits or Magic) in hex.
function fields(object) {
  const text = (name, v) => (Array.isArray(v) ? `[${v.join(', ')}]` : /(Bits|Magic)$/.test(name) ? '0x' + v.toString(16) : String(v));
  return Object.entries(object).map(([name, v]) => `    ${name}: ${text(name, v)},`).join('\n');
}

export function renderTables(t = engineTables()) {
  const curveRows = [];
  for (let i = 0; i < t.cutoffCurve.length; i += 16) curveRows.push('    ' + t.cutoffCurve.slice(i, i + 16).join(', '));
  const rows = t.parameters.map((p) => `    { min: ${p.min}, max: ${p.max}, default: ${p.default} }`);
  return `// Generated from the engine's sources by tests/page/engine-tables.mjs; do not
// edit by hand (run "node tests/page/engine-tables.mjs --write" after changing
// the engine's tables or filter constants). The page tests fail when this
// file falls behind them.
'use strict';
window.VexoTables = Object.freeze({
  // Parameter rows in index order: cutoff, lfo_amt, lfo_speed, Modulated Cutoff.
  parameters: [
${rows.join(',\n')},
  ],
  // LFO phase step per tick for lfo_speed 0..15; 256 steps are one turn, 100 ticks a second.
  speedSteps: [${t.speedSteps.join(', ')}],
  ticksPerSecond: 100,
  // Cutoff register value (0..2047 scale) for each 8-bit modulated cutoff.
  cutoffCurve: [
${curveRows.join(',\n')},
  ],
  registerStepHz: ${t.registerStepHz},
  // The filter chain (engine/filter.h; the prewarp limit, pi and the soft
  // clipper's rest offset as float bits from engine/engine.cpp).
  filter: {
${fields(t.filter)}
  },
  // Constants of the fast single-precision approximations (engine/fast_math.h).
  fastMath: {
${fields(t.fastMath)}
  },
});
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = renderTables();
  if (process.argv.includes('--write')) writeFileSync(tablesPath, text);
  else process.stdout.write(text);
}
