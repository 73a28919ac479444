// Fast approximations of the reciprocal, sine, tangent, log2, exp2 and the
// Wright omega function, built from bit manipulation of 32-bit floats and
// short polynomials. Their errors are part of the sound, so every step is
// evaluated in single precision in exactly the order written here, and the
// packed forms give the same bits as the scalar forms.
//
// Pure functions: no state, no library maths, no division. Safe on the audio
// thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace vexo {

inline uint32_t float_bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float bits_float(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Truncation toward zero as the SSE conversion does it: a value outside the
// 32-bit range, or a NaN, gives 0x80000000. Written out so that it is defined
// behaviour in C++ and matches the packed conversion lane for lane.
inline int32_t truncate_to_i32(float x) {
    if (x > -2147483648.0f && x < 2147483648.0f) return static_cast<int32_t>(x);
    return INT32_MIN;
}

// About 1 / x for x > 0; relative error up to about 1.22e-5.
inline float fast_rcp(float x) {
    float y = bits_float(0x7ef0e840u - float_bits(x));
    y = (y + y) - ((x * y) * y);
    y = (y + y) - ((x * y) * y);
    return y;
}

// About sin(2 pi x) for any x; absolute error up to about 0.0108.
inline float fast_sin2pi(float x) {
    // floor(x): truncate, then step down for negative non-integers. Floats of
    // magnitude 2^23 and more are integers already.
    float t = (x > -8388608.0f && x < 8388608.0f) ? static_cast<float>(static_cast<int32_t>(x)) : x;
    if (t > x) t = t - 1.0f;
    float f = x - t;
    float y = (f + f) - 1.0f;
    float ay = y < 0.0f ? -y : y;
    float a = (ay + ay) - 1.0f;
    if (a < 0.0f) a = -a;
    float z = a * -1.5707964f + 1.5707964f;
    float s = (float_bits(-y) & 0x80000000u) ? -1.0f : 1.0f;
    return ((z * -0.11073982f + -0.05738534f) * (z * z) + z) * s;
}

// About tan(2 pi x) for 0 <= x < 0.25.
inline float fast_tan2pi(float x) {
    return fast_sin2pi(x) * fast_rcp(fast_sin2pi(x + 0.25f));
}

// About log2 x for x >= 8; absolute error up to about 0.0053.
inline float fast_log2(float x) {
    uint32_t b = float_bits(x);
    float e = static_cast<float>(static_cast<int32_t>(b) >> 23);
    float m = bits_float((b & 0x7fffffu) | 0x3f800000u);
    return ((m * 0.16404256f + -1.0988653f) * m + 3.148298f) * m + (e + -129.21347f);
}

// About 2^x for x >= -126; relative error up to about 6.1e-4.
inline float fast_exp2(float x) {
    uint32_t i = static_cast<uint32_t>(truncate_to_i32(x));
    if (float_bits(x) & 0x80000000u) i -= 1u;
    float f = x - static_cast<float>(static_cast<int32_t>(i));
    float p = bits_float((i << 23) + 0x3f800000u);
    return ((f * 0.07944154f + 0.22741129f) * f + 0.6931472f) * (f * p) + p;
}

// About the Wright omega function: the w with w + ln w = x.
inline float fast_omega(float x) {
    // Written as "not below 1e9" so that a NaN passes through unchanged, as in
    // the packed form.
    if (!(x < 1e9f)) return x;
    float w0;
    if (x < -3.3414595f) {
        w0 = 0.0f;
    } else if (x < 8.0f) {
        w0 = ((x * -0.0013142931f + 0.047759313f) * x + 0.36319527f) * x + 0.63131833f;
    } else {
        w0 = fast_log2(x) * -0.6931472f + x;
    }
    float d = (x - w0) * 1.442695f;
    float e = d < -126.0f ? 0.0f : fast_exp2(d);
    return w0 - fast_rcp(w0 + 1.0f) * (w0 - e);
}

// ---------------------------------------------------------------------------
// Packed forms, for any lane count: F is a vector of floats (__m128, or
// __m256 inside AVX2 code), I and U the signed and unsigned 32-bit integer
// vectors of the same size. Written with the compiler's vector operators, so
// one definition serves the SSE2 and the AVX2 clipper: always inlined, it
// compiles to the instructions of the function it lands in. (Vectors pass by
// reference: a 256-bit vector passed by value would need AVX in this
// function's own signature.) Every branch is computed and each lane selects
// with the same comparisons as the scalar form, so results are equal bit for
// bit.

template <class F, class U>
[[gnu::always_inline]] inline void packed_rcp(const F& x, F& y) {
    y = (F)((U{} + 0x7ef0e840u) - (U)x);
    y = (y + y) - ((x * y) * y);
    y = (y + y) - ((x * y) * y);
}

template <class F, class I, class U>
[[gnu::always_inline]] inline void packed_log2(const F& x, F& r) {
    F e = __builtin_convertvector((I)x >> 23, F);
    F m = (F)(((U)x & 0x7fffffu) | 0x3f800000u);
    r = m * 0.16404256f + -1.0988653f;
    r = r * m + 3.148298f;
    r = r * m + (e + -129.21347f);
}

// The float-to-integer conversion compiles to the processor's truncating
// packed conversion. A lane outside the 32-bit range (0x80000000 there, as
// truncate_to_i32 gives in the scalar form) reaches it only from arguments
// whose result packed_omega's selections then drop: d below -126, x of 1e9
// and more, NaN.
template <class F, class I, class U>
[[gnu::always_inline]] inline void packed_exp2(const F& x, F& r) {
    // Integer sums in unsigned lanes: they wrap, as the packed instructions do.
    U i = (U)__builtin_convertvector(x, I) + (U)((I)x >> 31);  // -1 where the sign bit is set
    F f = x - __builtin_convertvector((I)i, F);
    F p = (F)((i << 23) + 0x3f800000u);
    r = f * 0.07944154f + 0.22741129f;
    r = r * f + 0.6931472f;
    r = r * (f * p) + p;
}

template <class F, class I, class U>
[[gnu::always_inline]] inline void packed_omega(const F& x, F& w) {
    const F zero{};
    F poly = x * -0.0013142931f + 0.047759313f;
    poly = poly * x + 0.36319527f;
    poly = poly * x + 0.63131833f;
    F big;
    packed_log2<F, I, U>(x, big);
    big = big * -0.6931472f + x;
    F w0 = x < 8.0f ? poly : big;
    w0 = x < -3.3414595f ? zero : w0;
    F d = (x - w0) * 1.442695f;
    F e;
    packed_exp2<F, I, U>(d, e);
    e = d >= -126.0f ? e : zero;
    F r;
    packed_rcp<F, U>(w0 + 1.0f, r);
    w = w0 - r * (w0 - e);
    w = x < 1e9f ? w : x;
}

// Four lanes of SSE2.
inline __m128 fast_omega4(__m128 x) {
    __m128 w;
    packed_omega<__m128, __v4si, __v4su>(x, w);
    return w;
}

}  // namespace vexo
