// Generated from the engine's sources by tests/page/engine-tables.mjs; do not
// edit by hand (run "node tests/page/engine-tables.mjs --write" after changing
// the engine's tables or filter constants). The page tests fail when this
// file falls behind them.
'use strict';
window.VexoTables = Object.freeze({
  // Parameter rows in index order: cutoff, lfo_amt, lfo_speed, Modulated Cutoff.
  parameters: [
    { min: 0, max: 15, default: 15 },
    { min: 0, max: 15, default: 0 },
    { min: 0, max: 15, default: 7 },
    { min: 0, max: 255, default: 248 },
  ],
  // LFO phase step per tick for lfo_speed 0..15; 256 steps are one turn, 100 ticks a second.
  speedSteps: [1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 21, 28, 37, 49, 64],
  ticksPerSecond: 100,
  // Cutoff register value (0..2047 scale) for each 8-bit modulated cutoff.
  cutoffCurve: [
    62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62,
    62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 63, 63, 63, 63, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 65, 65, 65, 65, 65, 65, 65, 66, 66, 66, 66, 66,
    67, 67, 67, 67, 68, 68, 68, 68, 68, 69, 69, 69, 70, 70, 70, 71,
    71, 71, 72, 72, 72, 73, 73, 73, 74, 74, 75, 75, 75, 76, 76, 77,
    77, 78, 78, 79, 79, 80, 80, 81, 81, 82, 82, 83, 83, 84, 85, 85,
    86, 87, 87, 88, 89, 89, 90, 91, 91, 92, 93, 94, 94, 95, 96, 97,
    98, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 123, 124, 125, 126, 128, 129, 130,
    131, 133, 134, 135, 137, 138, 139, 141, 142, 144, 145, 147, 148, 150, 151, 153,
    154, 156, 157, 159, 161, 162, 164, 166, 167, 169, 171, 173, 174, 176, 178, 180,
    182, 184, 185, 187, 189, 191, 193, 195, 197, 199, 201, 203, 206, 208, 210, 212,
    214, 216, 219, 221, 223, 225, 228, 230, 232, 235, 237, 239, 242, 244, 247, 249,
    252, 254, 257, 260, 262, 265, 268, 270, 273, 276, 278, 281, 284, 287, 290, 293,
    296, 298, 301, 304, 307, 310, 313, 317, 320, 323, 326, 329, 332, 336, 339, 342,
  ],
  registerStepHz: 6.430967,
  // The filter chain (engine/filter.h; the prewarp limit, pi and the soft
  // clipper's rest offset as float bits from engine/engine.cpp).
  filter: {
    registerMin: 0.000001,
    registerMax: 2047,
    resonance: 15,
    resonanceLaw: [0.0023695724, 0.09443329, 1.2542953],
    inputScale: 0.92871904,
    outputGain: -1.076752,
    shaperInScale: 38.46154,
    shaperOutScale: 0.026,
    shaperBiasBits: 0x4080aba5,
    inHpHz: 4.314194,
    outLpHz: 15915.494,
    outHpHz: 1,
    stableRateHz: 16000,
    prewarpFraction: 0.499,
    pi: 3.1415927,
    invTwoPi: 0.15915494,
  },
  // Constants of the fast single-precision approximations (engine/fast_math.h).
  fastMath: {
    rcpMagic: 0x7ef0e840,
    sinLine: [-1.5707964, 1.5707964],
    sinCubic: [-0.11073982, -0.05738534],
    tanShift: 0.25,
  },
});
