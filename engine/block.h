// Inside the engine: the block loop in its per-instruction-set builds, and
// the check that chooses between them. Not for the plug-in layers, which
// call engine_process.
#pragma once

#include <cstdint>

#include "engine.h"

namespace vexo {

// Values of Engine::clip_isa.
enum ClipIsa : uint8_t {
    kClipSse2 = 0,  // 4-lane soft clipper: every x86-64 processor
    kClipAvx2 = 1,  // 8-lane soft clipper: processors (and systems) with AVX2
};

// Whether this processor runs AVX2 code and the system saves the 256-bit
// registers. Asks the processor (cpuid), not the system.
bool cpu_has_avx2();

// The chunked block loop with either soft clipper; the same bits from both.
// block_process_avx2 only where cpu_has_avx2().
void block_process_sse2(Engine* e, const float* input, float* output, uint32_t n);
void block_process_avx2(Engine* e, const float* input, float* output, uint32_t n);

// The AVX2 soft clipper's omega on eight values, for the tests that hold it
// to the scalar fast_omega bit for bit. Only where cpu_has_avx2().
void fast_omega8_avx2(const float* x, float* w);

// The scalar soft clipper (blocks of a few samples) as each build compiles
// it, on n omega arguments x = y * kShaperInScale + kShaperInOffset, for
// the tests that hold it to the scalar fast_omega. The AVX2 one only where
// cpu_has_avx2().
void clip_scalar_sse2(const float* x, float* c, uint32_t n, float bias);
void clip_scalar_avx2(const float* x, float* c, uint32_t n, float bias);

}  // namespace vexo
