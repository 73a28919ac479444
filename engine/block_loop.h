// The engine's block loop, written once and compiled once per instruction
// set: engine.cpp builds it with the 4-lane SSE2 soft clipper,
// block_avx2.cpp with the 8-lane AVX2 one. Included by those two files only.
//
// Everything here has internal linkage (unnamed namespace): each including
// file compiles it for its own instruction set, and the linker must never
// merge an AVX2 copy into the SSE2 path.
//
// Runs on the audio thread: no allocation, no lock, no system call.
//
// How a block runs. It is cut at the LFO ticks; between ticks every
// coefficient is constant. Each segment runs in chunks. The recursive stages
// (input high-pass, state-variable filter, gain, output low-pass) run sample
// by sample over a chunk and leave their result in the output buffer. In the
// same loop, a group of the previous chunk's samples goes through the soft
// clipper (packed, one group of Clip::kLanes at a time) and then through the
// output high-pass. The state-variable filter's feedback chain sets the pace;
// the clipper and the output high-pass depend only on earlier chunks, so the
// processor runs them while the recursion waits on its own results. Every
// stage still sees its samples in order with the same operations as the
// plain per-sample evaluation, so the output is the same bit for bit.
#pragma once

#include <cmath>

#include "engine.h"
#include "filter.h"

namespace vexo {
namespace {

// Samples per chunk: a multiple of every lane count, small enough that the
// last chunk of a block, whose clipper and output high-pass nothing can hide,
// stays short.
constexpr uint32_t kChunk = 16;

// The stages from the input high-pass to the output low-pass, with the
// state-variable filter's states and the current tick's coefficients.
struct LinearStages {
    FirstOrder in_hp;
    FirstOrder out_lp;
    float hp, bp, lp;
    float g, gz, kg, d;

    float step(float in) {
        float x = first_order_step(in_hp, in);
        float s1 = gz * hp + bp;
        float s2 = gz * bp + lp;
        hp = ((x * kInputScale - kg * s1) - s2) * d;
        bp = g * hp + s1;
        lp = g * bp + s2;
        return first_order_step(out_lp, -bp * kOutputGain);
    }

    void load_coefficients(const Engine* e) {
        g = e->svf_g;
        gz = e->svf_gz;
        kg = e->svf_kg;
        d = e->svf_d;
    }
};

// A local copy of the engine's running state: kept in registers, because
// the audio buffers could otherwise alias the Engine.
inline LinearStages load_stages(const Engine* e) {
    return LinearStages{e->in_hp, e->out_lp, e->svf_hp, e->svf_bp, e->svf_lp,
                        e->svf_g, e->svf_gz, e->svf_kg, e->svf_d};
}

// Only the states: the coefficients do not change while a block runs.
inline void store_stages(Engine* e, const LinearStages& st) {
    e->in_hp.state = st.in_hp.state;
    e->out_lp.state = st.out_lp.state;
    e->svf_hp = st.hp;
    e->svf_bp = st.bp;
    e->svf_lp = st.lp;
}

// A clipper result beyond this is not audio but the trace of a broken input
// (a NaN or an infinity from the host, or a huge sample that overflowed
// inside): it leaves as 0, so that no such value reaches the output
// high-pass or the host. NaN fails the comparison too. Audio never comes
// near the limit, so ordinary signals keep their bits.
constexpr float kClipLimit = 1e30f;

// The soft clipper on four lanes (SSE intrinsics; in the AVX2 build they
// compile to the shorter three-operand forms).
[[gnu::always_inline]] inline __m128 clip4(__m128 y, float bias) {
    __m128 v = _mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(kShaperInScale)), _mm_set1_ps(kShaperInOffset));
    v = _mm_sub_ps(_mm_mul_ps(fast_omega4(v), _mm_set1_ps(kShaperOutScale)), _mm_set1_ps(bias));
    const __m128 usable = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(kClipLimit));
    return _mm_and_ps(v, usable);
}

// Signal states beyond this are the trace of a broken input too: audio keeps
// them many orders of magnitude smaller.
constexpr float kStateLimit = 1e20f;

// A signal state that is no longer finite would make every later sample
// NaN, and a huge one would take many seconds to decay through the 1 Hz
// output high-pass. Checked at every LFO tick, such a state is cleared as
// engine_reset clears it, while the LFO runs on; until then the clipper's
// mask keeps the output finite. NaN fails the comparisons.
[[gnu::always_inline]] inline void clear_if_broken(LinearStages& st, FirstOrder& out_hp) {
    const auto fits = [](float x) { return std::fabs(x) <= kStateLimit; };
    if (!(fits(st.in_hp.state) && fits(st.out_lp.state) && fits(st.hp) && fits(st.bp) && fits(st.lp) &&
          fits(out_hp.state))) {
        st.in_hp.state = st.out_lp.state = st.hp = st.bp = st.lp = 0.0f;
        out_hp.state = 0.0f;
    }
}

// Soft clipper and output high-pass over `count` samples in place, with no
// recursion to share the loop with: the last chunk of a block.
template <class Clip>
[[gnu::always_inline]] inline void clip_and_high_pass(float* y, uint32_t count, float bias, FirstOrder& out_hp) {
    constexpr uint32_t W = Clip::kLanes;
    uint32_t i = 0;
    for (; i + W <= count; i += W) {
        alignas(sizeof(float) * W) float c[W];
        Clip::run(y + i, c, bias);
        for (uint32_t j = 0; j < W; ++j) y[i + j] = first_order_step(out_hp, c[j]);
    }
    if (i < count) {
        // The last few samples take a lane each in one more packed pass; the
        // unused lanes compute on zeros and are dropped.
        alignas(sizeof(float) * W) float in[W] = {};
        alignas(sizeof(float) * W) float c[W];
        for (uint32_t j = 0; i + j < count; ++j) in[j] = y[i + j];
        Clip::run(in, c, bias);
        for (uint32_t j = 0; i + j < count; ++j) y[i + j] = first_order_step(out_hp, c[j]);
    }
}

// The block loop for n samples (any n; engine_process sends it the blocks
// long enough for the chunk machinery to pay). Kept out of line so that
// short blocks do not pay for the registers and stack it sets up.
template <class Clip>
[[gnu::noinline]] void block_process(Engine* e, const float* input, float* output, uint32_t n) {
    constexpr uint32_t W = Clip::kLanes;
    static_assert(kChunk % W == 0, "a chunk holds whole groups of lanes");
    LinearStages st = load_stages(e);
    FirstOrder out_hp = e->out_hp;
    const float bias = e->shaper_bias;
    // The previous chunk: recursive stages done, clipper and high-pass not.
    float* pending = nullptr;
    uint32_t pending_count = 0;
    uint32_t countdown = e->tick_countdown;
    uint32_t pos = 0;
    while (pos < n) {
        if (countdown == 0) {
            lfo_tick(e);
            st.load_coefficients(e);
            clear_if_broken(st, out_hp);
            countdown = e->tick_countdown;
        }
        const uint32_t m = n - pos < countdown ? n - pos : countdown;
        for (uint32_t start = 0; start < m; start += kChunk) {
            const uint32_t len = m - start < kChunk ? m - start : kChunk;
            const float* src = input + pos + start;
            float* dst = output + pos + start;
            const uint32_t paired = (len < pending_count ? len : pending_count) / W * W;
            uint32_t i = 0;
            for (; i < paired; i += W) {
                alignas(sizeof(float) * W) float c[W];
                Clip::run(pending + i, c, bias);
                for (uint32_t j = 0; j < W; ++j) {
                    dst[i + j] = st.step(src[i + j]);
                    pending[i + j] = first_order_step(out_hp, c[j]);
                }
            }
            for (uint32_t k = i; k < len; ++k) dst[k] = st.step(src[k]);
            clip_and_high_pass<Clip>(pending + i, pending_count - i, bias, out_hp);
            pending = dst;
            pending_count = len;
        }
        countdown -= m;
        pos += m;
    }
    clip_and_high_pass<Clip>(pending, pending_count, bias, out_hp);
    e->tick_countdown = countdown;
    store_stages(e, st);
    e->out_hp = out_hp;
}

// Blocks shorter than this run sample by sample, without chunks (hosts that
// call with single samples, or split blocks at their own events).
constexpr uint32_t kShortBlock = 8;

// The tick out of line: it runs once in hundreds of samples, and inline
// it would take registers from the sample path.
[[gnu::noinline]] void short_tick(Engine* e) {
    lfo_tick(e);
    LinearStages st = load_stages(e);
    clear_if_broken(st, e->out_hp);
    store_stages(e, st);
}

// The scalar soft clipper (blocks of a few samples), from its omega argument
// x = y * kShaperInScale + kShaperInOffset: the same bits as clip4 gives
// for one lane.

// Arguments outside the usual range below: fast_omega itself, and the
// broken-input limit as in clip4. Out of line, so that the usual path keeps
// its registers.
[[gnu::noinline]] float clip_unusual(float x, float bias) {
    const float c = fast_omega(x) * kShaperOutScale - bias;
    return std::fabs(c) <= kClipLimit ? c : 0.0f;
}

// Audio puts x in [8, 1e9) (the offset alone is 159.7). There fast_omega
// takes its logarithmic first guess w0, which is x less a positive amount,
// rounded: x - w0 is never negative, so the exp2 argument has a clear sign
// bit (its floor is its truncation) and never falls below fast_omega's -126
// limit; and the result is finite and far inside the broken-input limit.
// So the usual path is those operations alone, in fast_omega's order, with
// one range check on the bits (positive floats order as their bits;
// negatives and NaN lie far above the range). The engine tests hold it to
// clip_unusual's result across the range.
[[gnu::always_inline]] inline float clip_scalar(float x, float bias) {
    constexpr uint32_t kLow = 0x41000000u;   // 8.0f
    constexpr uint32_t kHigh = 0x4e6e6b28u;  // 1e9f
    if (float_bits(x) - kLow >= kHigh - kLow) [[unlikely]] {
        return clip_unusual(x, bias);
    }
    // Single-lane intrinsics: the constants stay memory operands and the bit
    // manipulation stays in the vector registers, with no trip through the
    // integer registers and back on the sample's dependency chain.
    const auto mul = [](__m128 a, float c) { return _mm_mul_ss(a, _mm_set_ss(c)); };
    const auto add = [](__m128 a, float c) { return _mm_add_ss(a, _mm_set_ss(c)); };
    const auto plus_bits = [](__m128i a, uint32_t b) {
        return _mm_castsi128_ps(_mm_add_epi32(a, _mm_cvtsi32_si128(static_cast<int>(b))));
    };
    const __m128 v = _mm_set_ss(x);
    const __m128i vb = _mm_castps_si128(v);
    // w0 = fast_log2(x) * -ln 2 + x
    const __m128 ex = _mm_cvtepi32_ps(_mm_srai_epi32(vb, 23));
    const __m128 m = plus_bits(_mm_and_si128(vb, _mm_cvtsi32_si128(0x7fffff)),
                               0x3f800000u);  // an or: no carry
    __m128 w0 = _mm_mul_ss(add(mul(m, 0.16404256f), -1.0988653f), m);
    w0 = _mm_add_ss(_mm_mul_ss(add(w0, 3.148298f), m), add(ex, -129.21347f));
    w0 = _mm_add_ss(mul(w0, -0.6931472f), v);
    // e = fast_exp2((x - w0) log2 e)
    const __m128 d = mul(_mm_sub_ss(v, w0), 1.442695f);
    const __m128i i = _mm_cvttps_epi32(d);
    const __m128 f = _mm_sub_ss(d, _mm_cvtepi32_ps(i));
    const __m128 p = plus_bits(_mm_slli_epi32(i, 23), 0x3f800000u);
    __m128 e = _mm_mul_ss(add(mul(f, 0.07944154f), 0.22741129f), f);
    e = _mm_add_ss(_mm_mul_ss(add(e, 0.6931472f), _mm_mul_ss(f, p)), p);
    // r = fast_rcp(w0 + 1)
    const __m128 a = add(w0, 1.0f);
    __m128 r = _mm_castsi128_ps(_mm_sub_epi32(_mm_cvtsi32_si128(0x7ef0e840), _mm_castps_si128(a)));
    r = _mm_sub_ss(_mm_add_ss(r, r), _mm_mul_ss(_mm_mul_ss(a, r), r));
    r = _mm_sub_ss(_mm_add_ss(r, r), _mm_mul_ss(_mm_mul_ss(a, r), r));
    const __m128 w = _mm_sub_ss(w0, _mm_mul_ss(r, _mm_sub_ss(w0, e)));
    return _mm_cvtss_f32(_mm_sub_ss(mul(w, kShaperOutScale), _mm_set_ss(bias)));
}

// The whole chain for one sample, on the Engine's own fields: with a sample
// or two per call, copying the state in and out would cost more than the
// filtering. The soft clipper is the scalar form: for one lane it is
// shorter than the packed form, which computes every branch.
[[gnu::always_inline]] inline void one_sample(Engine* e, const float* input, float* output) {
    if (e->tick_countdown == 0) short_tick(e);
    e->tick_countdown -= 1;
    LinearStages st = load_stages(e);
    const float y = st.step(*input);
    store_stages(e, st);
    *output = first_order_step(e->out_hp, clip_scalar(y * kShaperInScale + kShaperInOffset, e->shaper_bias));
}

[[gnu::noinline]] void short_loop(Engine* e, const float* input, float* output, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) one_sample(e, input + i, output + i);
}

// A single sample, the most common short block (hosts that render sample by
// sample), runs straight, with no loop whose constants would be loaded into
// registers first (registers that the Windows calling convention makes a
// function save and restore).
inline void short_process(Engine* e, const float* input, float* output, uint32_t n) {
    if (n == 1) {
        one_sample(e, input, output);
    } else {
        short_loop(e, input, output, n);
    }
}

// A block of any length.
template <class Clip>
void any_block_process(Engine* e, const float* input, float* output, uint32_t n) {
    if (n < kShortBlock) {
        short_process(e, input, output, n);
    } else {
        block_process<Clip>(e, input, output, n);
    }
}

}  // namespace
}  // namespace vexo
