// What both engine benchmarks run: one second of a 48 kHz noise signal, an
// engine with the LFO sweeping, and one pass of the signal through a
// process function in host blocks of a given size.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/block.h"
#include "engine/engine.h"

namespace vexo_bench {

using ProcessFn = void (*)(vexo::Engine*, const float*, float*, uint32_t);

inline std::vector<float> make_signal() {
    std::vector<float> s(48000);
    uint32_t state = 12345;
    for (float& v : s) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state) >> 8) * (1.0f / 8388608.0f);
    }
    return s;
}

// sse2_only: the block loop with the SSE2 clipper even where AVX2 is there.
inline vexo::Engine make_engine(bool sse2_only) {
    vexo::Engine e;
    vexo::engine_init(&e);
    vexo::engine_set_sample_rate(&e, 48000.0f);
    vexo::engine_set_parameter(&e, 0, 9);
    vexo::engine_set_parameter(&e, 1, 12);
    vexo::engine_set_parameter(&e, 2, 10);
    vexo::engine_reset(&e);
    if (sse2_only) e.clip_isa = vexo::kClipSse2;
    return e;
}

inline void one_pass(ProcessFn fn, vexo::Engine* e, const std::vector<float>& signal, std::vector<float>& out,
                     uint32_t block) {
    for (uint32_t pos = 0; pos < signal.size(); pos += block) {
        uint32_t n = block < signal.size() - pos ? block : static_cast<uint32_t>(signal.size() - pos);
        fn(e, signal.data() + pos, out.data() + pos, n);
    }
}

}  // namespace vexo_bench
