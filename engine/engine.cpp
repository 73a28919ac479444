// Engine lifecycle, and engine_process, which picks the way a block runs.
//
// engine_process runs on the audio thread: no allocation, no lock, no system
// call. It runs the block loop of block_loop.h built for AVX2, with the
// 8-lane soft clipper, when engine_init found the processor able to run it,
// else built for SSE2 with the 4-lane one. Both give the same bits as the
// plain per-sample evaluation.
#include "engine.h"

#include "block.h"
#include "block_loop.h"
#include "filter.h"

namespace vexo {

void engine_init(Engine* e) {
    *e = Engine{};
    e->shaper_bias = bits_float(0x4080aba5u);  // 0.026 * fast_omega(159.69313)
    e->fc_register = 0.0f;
    e->cutoff_base = 248;
    e->lfo_amt_reg = 0;
    e->lfo_speed_reg = 7;
    e->param_values[kParamCutoff] = 15.0f;
    e->param_values[kParamLfoAmt] = 0.0f;
    e->param_values[kParamLfoSpeed] = 7.0f;
    e->sample_rate = 0.0f;
    e->tick_period = 1;  // until set_sample_rate; a period of 0 would stall the block loop
    e->clip_isa = cpu_has_avx2() ? kClipAvx2 : kClipSse2;
}

// Samples per tick: fs * 0.01 rounded half away from zero. Rates below 50 Hz
// would give 0, with which the block loop could not advance: one sample per
// tick is the least.
static uint32_t tick_period_for(float fs) {
    float ticks = fs * 0.01f;
    if (!(ticks >= 0.5f)) return 1;
    if (!(ticks < 4294967040.0f)) return 4294967040u;
    uint32_t whole = static_cast<uint32_t>(ticks);
    if (ticks - static_cast<float>(whole) >= 0.5f) ++whole;
    return whole;
}

void engine_set_sample_rate(Engine* e, float fs) {
    e->sample_rate = fs;
    e->pi_over_fs = 3.1415927f / fs;
    e->prewarp_max = 0.499f * fs;
    e->tick_period = tick_period_for(fs);
    float in_state = e->in_hp.state;
    float lp_state = e->out_lp.state;
    float hp_state = e->out_hp.state;
    e->in_hp = first_order_design(kInHpHz, fs, e->prewarp_max, true);
    e->out_lp = first_order_design(kOutLpHz, fs, e->prewarp_max, false);
    e->out_hp = first_order_design(kOutHpHz, fs, e->prewarp_max, true);
    // A new rate changes coefficients only; the signal state is reset's.
    e->in_hp.state = in_state;
    e->out_lp.state = lp_state;
    e->out_hp.state = hp_state;
    svf_cache(e, register_to_hz(e->fc_register), resonance_q());
}

// The signal state of every stage, as reset leaves it.
static void clear_signal(Engine* e) {
    e->in_hp.state = 0.0f;
    e->out_lp.state = 0.0f;
    e->out_hp.state = 0.0f;
    e->svf_hp = 0.0f;
    e->svf_lp = 0.0f;
    e->svf_bp = 0.0f;
}

void engine_reset(Engine* e) {
    clear_signal(e);
    e->fc_hz = register_to_hz(e->fc_register);
    e->q = resonance_q();
    e->ref_fc = e->fc_hz;
    svf_cache(e, e->fc_hz, e->q);
    e->tick_countdown = 0;
    e->lfo_phase = 0;
    e->cutoff_mod = e->cutoff_base;
}

void engine_rest(Engine* e, uint64_t frames) {
    clear_signal(e);
    const uint64_t countdown = e->tick_countdown;
    if (frames <= countdown) {
        e->tick_countdown = static_cast<uint32_t>(countdown - frames);
        return;
    }
    // Ticks fall on samples countdown, countdown + period, ... below
    // `frames`. All but the last only move the phase (a turn is 256); the
    // last is a whole tick, which also sets the cutoff and coefficients.
    const uint64_t period = e->tick_period;
    const uint64_t ticks = 1 + (frames - 1 - countdown) / period;
    const uint8_t speed = e->lfo_speed_reg > 15 ? 15 : e->lfo_speed_reg;
    e->lfo_phase = static_cast<uint8_t>(e->lfo_phase + ((ticks - 1) * kLfoSpeedSteps[speed] & 0xffu));
    lfo_tick(e);
    // The last tick's own sample and those after it are used up.
    const uint64_t last_tick = countdown + (ticks - 1) * period;
    e->tick_countdown = static_cast<uint32_t>(period - (frames - last_tick));
}

// Integer part of a parameter value kept to 8 bits. Values outside the 32-bit
// range and NaN convert as the processor does (to 0x80000000, low byte 0);
// written out so that no input is undefined behaviour.
static uint8_t register_byte(float value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(truncate_to_i32(value)) & 0xffu);
}

void engine_set_parameter(Engine* e, uint32_t index, float value) {
    switch (index) {
        case kParamCutoff:
            e->param_values[index] = value;
            e->cutoff_base = static_cast<uint8_t>(register_byte(value) * 16u + 8u);
            break;
        case kParamLfoAmt:
            e->param_values[index] = value;
            e->lfo_amt_reg = register_byte(value);
            break;
        case kParamLfoSpeed:
            e->param_values[index] = value;
            e->lfo_speed_reg = register_byte(value);
            break;
        default:
            break;
    }
}

float engine_sample_rate(const Engine* e) { return e->sample_rate; }

namespace {

// The 4-lane soft clipper of the SSE2 block loop.
struct ClipSse2 {
    static constexpr uint32_t kLanes = 4;
    [[gnu::always_inline]] static void run(const float* y, float* dst, float bias) {
        _mm_storeu_ps(dst, clip4(_mm_loadu_ps(y), bias));
    }
};

}  // namespace

void block_process_sse2(Engine* e, const float* input, float* output, uint32_t n) {
    any_block_process<ClipSse2>(e, input, output, n);
}

void clip_scalar_sse2(const float* x, float* c, uint32_t n, float bias) {
    for (uint32_t i = 0; i < n; ++i) c[i] = clip_scalar(x[i], bias);
}

void engine_process(Engine* e, const float* input, float* output, uint32_t n) {
    if (e->clip_isa == kClipAvx2) {
        block_process_avx2(e, input, output, n);
    } else {
        block_process_sse2(e, input, output, n);
    }
}

}  // namespace vexo
