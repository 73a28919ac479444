// The factory presets: the one table from which the build writes the LV2
// bundle's pset:Preset descriptions (presets.ttl and their declarations in
// manifest.ttl) and the VST3 .vstpreset files (buildtools/preset_writer.cpp), and
// which the tests read back. Each row is a name a musician sees in the host,
// a short file-safe slug (the end of the preset's URI, the demo's file name),
// the three control values in their own whole steps, and one line on what it
// sounds like.
//
// Plain constant data only, no platform code: the Windows build also
// compiles this header with the build machine's own compiler. Names and
// slugs are stored in projects and preset lists: never rename one.
#pragma once

#include <cstddef>

namespace vexo {

struct FactoryPreset {
    const char* name;  // shown by hosts; also the .vstpreset file name
    const char* slug;  // lower case letters, digits and '-'
    // Control values in the order of ParamIndex: cutoff, lfo_amt, lfo_speed.
    int values[3];
    const char* idea;
};

// The numbers in the ideas are the README's units tables at 48 kHz (band-pass
// peak of a first activation, LFO rate and period).
inline constexpr FactoryPreset kFactoryPresets[] = {
    {"Low Band", "low-band", {3, 0, 7}, "a still, low band-pass around 208 Hz for muffled, boxy tones"},
    {"Mid Band", "mid-band", {9, 0, 7}, "a still band-pass around 386 Hz, the voice of a small speaker"},
    {"Bright Band", "bright-band", {15, 0, 7}, "the highest still band-pass, around 1 kHz, thin and present"},
    {"Slow Drift", "slow-drift", {8, 6, 1}, "a gentle drift of the band over a bit more than a second"},
    {"Gentle Sweep", "gentle-sweep", {8, 8, 3}, "a moderate wah-like sweep about one and a half times a second"},
    {"Wide Sweep", "wide-sweep", {8, 15, 5}, "the full sweep range at a walking pace"},
    {"Deepest Sweep", "deepest-sweep", {8, 15, 0}, "the widest, slowest sweep: one cycle every 2.56 s"},
    {"Wobble", "wobble", {9, 10, 10}, "a deep wobble at about 6 Hz"},
    {"Flutter", "flutter", {10, 5, 13}, "a shallow, fast flutter at about 14 Hz"},
    {"Fastest Swarm", "fastest-swarm", {7, 15, 15},
     "the deepest, fastest setting: the cutoff jumps four times per 40 ms cycle"},
};

inline constexpr size_t kFactoryPresetCount = sizeof kFactoryPresets / sizeof kFactoryPresets[0];

// Where the presets are published: the plug-in URI + "/presets/" + slug.
inline constexpr char kFactoryPresetUriBase[] = "https://brume-audio.org/plugins/vexo/presets/";

}  // namespace vexo
