// The editor page draws with the engine's own numbers: the sixteen LFO phase
// steps, the 256-entry cutoff curve, the Hz per cutoff register step, the
// filter's resonance law and the parameter rows. This module reads them from
// the engine's C++ sources and writes them as resources/editor/tables.js, so
// the engine stays the one place where they are defined; the page tests
// compare the committed file with a fresh rendering and fail when it is stale.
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

function numbers(list) {
  return list.split(',').map((s) => s.trim()).filter((s) => s !== '').map(Number);
}

// The numbers, as the engine defines them.
export function engineTables() {
  const header = source('lfo_tables.h');
  const curveSource = source('lfo_tables.cpp');
  const filter = source('filter.h');
  const params = source('params.cpp');

  const speedSteps = numbers(match(header, /kLfoSpeedSteps\s*=\s*\{([^}]*)\}/, 'kLfoSpeedSteps')[1]);
  const cutoffCurve = numbers(match(curveSource, /kCutoffCurve\s*=\s*\{([^}]*)\}/, 'kCutoffCurve')[1]);
  const registerStepHz = Number(match(filter, /kRegisterStepHz\s*=\s*([0-9.]+)f/, 'kRegisterStepHz')[1]);
  const resonance = Number(match(filter, /kResonance\s*=\s*([0-9.]+)f/, 'kResonance')[1]);
  const law = match(filter, /fast_rcp\(\(([0-9.]+)f \* r - ([0-9.]+)f\) \* r \+ ([0-9.]+)f\)/, 'resonance law');
  const [a, b, c] = law.slice(1, 4).map(Number);
  const q = 1 / ((a * resonance - b) * resonance + c);

  const rows = [...params.matchAll(/\{kParam\w+,\s*([-0-9.]+),\s*([-0-9.]+),\s*([-0-9.]+),/g)];
  const parameters = rows.map((r) => ({ min: Number(r[1]), max: Number(r[2]), default: Number(r[3]) }));

  if (speedSteps.length !== 16 || cutoffCurve.length !== 256 || parameters.length !== 4 ||
      ![...speedSteps, ...cutoffCurve, registerStepHz, q].every(Number.isFinite)) {
    throw new Error('engine-tables: unexpected table shapes in the engine sources');
  }
  return { speedSteps, cutoffCurve, registerStepHz, q: Number(q.toPrecision(8)), parameters };
}

export function renderTables(t = engineTables()) {
  const curveRows = [];
  for (let i = 0; i < t.cutoffCurve.length; i += 16) curveRows.push('    ' + t.cutoffCurve.slice(i, i + 16).join(', '));
  const rows = t.parameters.map((p) => `    { min: ${p.min}, max: ${p.max}, default: ${p.default} }`);
  return `// Generated from the engine's sources by tests/page/engine-tables.mjs; do not
// edit by hand (run "node tests/page/engine-tables.mjs --write" after changing
// the engine's tables). The page tests fail when this file falls behind them.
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
  // Quality factor of the band-pass at the fixed resonance.
  q: ${t.q},
});
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = renderTables();
  if (process.argv.includes('--write')) writeFileSync(tablesPath, text);
  else process.stdout.write(text);
}
