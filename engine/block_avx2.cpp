// The block loop with an 8-lane AVX2 soft clipper, and the processor check
// that allows it. Same code on Windows and Linux; engine_init runs the check
// once and engine_process calls in here only when it passed.
//
// Only the functions after the target switch below are compiled for AVX2;
// the headers above it (and so every inline function they define) are
// compiled for the x86-64 baseline like the rest of the engine, so no AVX2
// copy of a shared inline function can reach the SSE2 path. No FMA: AVX2
// does not imply it and the build forbids contraction, so every multiply and
// add rounds on its own exactly as in the scalar form.
//
// Runs on the audio thread: no allocation, no lock, no system call.
#include <immintrin.h>

#include "block.h"
#include "engine.h"
#include "fast_math.h"
#include "filter.h"

namespace vexo {

bool cpu_has_avx2() {
    __builtin_cpu_init();
    // The compiler's check also requires the system to save the AVX state
    // (OSXSAVE and XCR0), without which AVX instructions fault.
    return __builtin_cpu_supports("avx2");
}

}  // namespace vexo

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "block_loop.h"

namespace vexo {
namespace {

// fast_math.h's packed omega on eight lanes: inlined here, it compiles to
// 256-bit AVX2 instructions.
inline __m256 fast_omega8(__m256 x) {
    __m256 w;
    packed_omega<__m256, __v8si, __v8su>(x, w);
    return w;
}

// The 8-lane soft clipper of the AVX2 block loop.
struct ClipAvx2 {
    static constexpr uint32_t kLanes = 8;
    [[gnu::always_inline]] static void run(const float* y, float* dst, float bias) {
        __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(y), _mm256_set1_ps(kShaperInScale)),
                                 _mm256_set1_ps(kShaperInOffset));
        v = _mm256_sub_ps(_mm256_mul_ps(fast_omega8(v), _mm256_set1_ps(kShaperOutScale)), _mm256_set1_ps(bias));
        // Broken values leave as 0, as in clip4.
        const __m256 usable =
            _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), v), _mm256_set1_ps(kClipLimit), _CMP_LE_OQ);
        _mm256_storeu_ps(dst, _mm256_and_ps(v, usable));
    }
};

}  // namespace

void block_process_avx2(Engine* e, const float* input, float* output, uint32_t n) {
    any_block_process<ClipAvx2>(e, input, output, n);
    // Leaving 256-bit code: clear the upper halves so that the caller's SSE
    // code pays no transition penalty.
    _mm256_zeroupper();
}

void fast_omega8_avx2(const float* x, float* w) {
    _mm256_storeu_ps(w, fast_omega8(_mm256_loadu_ps(x)));
    _mm256_zeroupper();
}

void clip_scalar_avx2(const float* x, float* c, uint32_t n, float bias) {
    for (uint32_t i = 0; i < n; ++i) c[i] = clip_scalar(x[i], bias);
}

}  // namespace vexo

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
