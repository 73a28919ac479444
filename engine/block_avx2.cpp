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

inline __m256 select8(__m256 mask, __m256 if_set, __m256 if_clear) {
    return _mm256_blendv_ps(if_clear, if_set, mask);  // masks are all ones or all zeros per lane
}

// fast_rcp, fast_log2, fast_exp2 and fast_omega of fast_math.h on eight
// lanes: the same operations in the same order, every branch computed and
// each lane selected by the scalar form's comparisons.
inline __m256 fast_rcp8(__m256 x) {
    __m256 y = _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x7ef0e840), _mm256_castps_si256(x)));
    y = _mm256_sub_ps(_mm256_add_ps(y, y), _mm256_mul_ps(_mm256_mul_ps(x, y), y));
    y = _mm256_sub_ps(_mm256_add_ps(y, y), _mm256_mul_ps(_mm256_mul_ps(x, y), y));
    return y;
}

inline __m256 fast_log2_8(__m256 x) {
    __m256i b = _mm256_castps_si256(x);
    __m256 e = _mm256_cvtepi32_ps(_mm256_srai_epi32(b, 23));
    __m256 m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x3f800000)));
    __m256 r = _mm256_add_ps(_mm256_mul_ps(m, _mm256_set1_ps(0.16404256f)), _mm256_set1_ps(-1.0988653f));
    r = _mm256_add_ps(_mm256_mul_ps(r, m), _mm256_set1_ps(3.148298f));
    return _mm256_add_ps(_mm256_mul_ps(r, m), _mm256_add_ps(e, _mm256_set1_ps(-129.21347f)));
}

inline __m256 fast_exp2_8(__m256 x) {
    __m256i i = _mm256_cvttps_epi32(x);
    i = _mm256_add_epi32(i, _mm256_srai_epi32(_mm256_castps_si256(x), 31));  // -1 where the sign bit is set
    __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i));
    __m256 p = _mm256_castsi256_ps(_mm256_add_epi32(_mm256_slli_epi32(i, 23), _mm256_set1_epi32(0x3f800000)));
    __m256 r = _mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(0.07944154f)), _mm256_set1_ps(0.22741129f));
    r = _mm256_add_ps(_mm256_mul_ps(r, f), _mm256_set1_ps(0.6931472f));
    return _mm256_add_ps(_mm256_mul_ps(r, _mm256_mul_ps(f, p)), p);
}

inline __m256 fast_omega8(__m256 x) {
    __m256 poly = _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(-0.0013142931f)), _mm256_set1_ps(0.047759313f));
    poly = _mm256_add_ps(_mm256_mul_ps(poly, x), _mm256_set1_ps(0.36319527f));
    poly = _mm256_add_ps(_mm256_mul_ps(poly, x), _mm256_set1_ps(0.63131833f));
    __m256 big = _mm256_add_ps(_mm256_mul_ps(fast_log2_8(x), _mm256_set1_ps(-0.6931472f)), x);
    __m256 w0 = select8(_mm256_cmp_ps(x, _mm256_set1_ps(8.0f), _CMP_LT_OQ), poly, big);
    w0 = _mm256_andnot_ps(_mm256_cmp_ps(x, _mm256_set1_ps(-3.3414595f), _CMP_LT_OQ), w0);
    __m256 d = _mm256_mul_ps(_mm256_sub_ps(x, w0), _mm256_set1_ps(1.442695f));
    __m256 e = _mm256_and_ps(_mm256_cmp_ps(d, _mm256_set1_ps(-126.0f), _CMP_GE_OQ), fast_exp2_8(d));
    __m256 one = _mm256_set1_ps(1.0f);
    __m256 w = _mm256_sub_ps(w0, _mm256_mul_ps(fast_rcp8(_mm256_add_ps(w0, one)), _mm256_sub_ps(w0, e)));
    return select8(_mm256_cmp_ps(x, _mm256_set1_ps(1e9f), _CMP_LT_OQ), w, x);
}

// The 8-lane soft clipper of the AVX2 block loop.
struct ClipAvx2 {
    static constexpr uint32_t kLanes = 8;
    [[gnu::always_inline]] static void run(const float* y, float* dst, float bias) {
        __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(y), _mm256_set1_ps(kShaperInScale)),
                                 _mm256_set1_ps(kShaperInOffset));
        v = _mm256_sub_ps(_mm256_mul_ps(fast_omega8(v), _mm256_set1_ps(kShaperOutScale)), _mm256_set1_ps(bias));
        _mm256_storeu_ps(dst, v);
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

}  // namespace vexo

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
