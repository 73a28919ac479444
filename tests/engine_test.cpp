// Engine tests: fast maths, the parameter snap rule, the filter's figures,
// the LFO, and the block loop's promise that output depends only on the
// samples and parameter changes, never on how a host cuts its blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "bench/reference_engine.h"
#include "engine/block.h"
#include "engine/engine.h"
#include "engine/filter.h"
#include "test_signal.h"

using namespace vexo;
using vexo_test::Lcg;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Parameters are set after the rate, and reset comes last. ReferenceCutoffTakenAtReset shows that
// ref_fc is then the value from before any tick.
Engine make_engine(float rate, float cutoff = 15, float amt = 0, float speed = 7) {
    Engine e;
    engine_init(&e);
    engine_set_sample_rate(&e, rate);
    engine_set_parameter(&e, kParamCutoff, cutoff);
    engine_set_parameter(&e, kParamLfoAmt, amt);
    engine_set_parameter(&e, kParamLfoSpeed, speed);
    engine_reset(&e);
    return e;
}

// The cut sizes repeat in turn, and the last block is shortened to what remains. For example, 10
// samples with cuts {4} run as 4, 4, 2. An empty list processes everything in one call.
std::vector<float> run_blocks(Engine& e, const std::vector<float>& in, const std::vector<uint32_t>& cuts) {
    std::vector<float> out(in.size());
    size_t pos = 0;
    size_t k = 0;
    while (pos < in.size()) {
        // k only grows, and the modulo cycles through the cut list.
        uint32_t n = cuts.empty() ? static_cast<uint32_t>(in.size()) : cuts[k++ % cuts.size()];
        if (n > in.size() - pos) n = static_cast<uint32_t>(in.size() - pos);
        engine_process(&e, in.data() + pos, out.data() + pos, n);
        pos += n;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Fast maths

struct MathCase {
    const char* name;
    float (*fn)(float);
    float x;
    float expected;
    float tolerance;
};

class FastMathValues : public ::testing::TestWithParam<MathCase> {};

TEST_P(FastMathValues, MatchesFigure) {
    const MathCase& c = GetParam();
    EXPECT_NEAR(c.fn(c.x), c.expected, c.tolerance) << c.name;
}

// The expected figures are the approximations' own outputs, not the exact functions': rcp_4
// expects 0.24999698, not 0.25. tan_cutoff_48k takes the register-320 cutoff 2057.9094 Hz over
// twice 48 kHz. IntegratorGainAt48k's g of 0.134755 sits close to this figure.
const MathCase kMathCases[] = {
    {"rcp_4", fast_rcp, 4.0f, 0.24999698f, 2e-8f},
    {"rcp_1", fast_rcp, 1.0f, 0.9999879f, 1e-7f},
    {"rcp_3", fast_rcp, 3.0f, 0.33333275f, 1e-7f},
    {"sin_0", fast_sin2pi, 0.0f, 0.0f, 0.0f},
    {"sin_quarter", fast_sin2pi, 0.25f, 1.0f, 0.0f},
    {"sin_half", fast_sin2pi, 0.5f, 0.0f, 0.0f},
    {"sin_three_quarters", fast_sin2pi, 0.75f, -1.0f, 0.0f},
    {"sin_minus_quarter", fast_sin2pi, -0.25f, -1.0f, 0.0f},
    {"sin_quarter_plus_3", fast_sin2pi, 3.25f, 1.0f, 0.0f},
    {"sin_quarter_minus_5", fast_sin2pi, -4.75f, 1.0f, 0.0f},
    {"sin_eighth", fast_sin2pi, 0.125f, 0.6963495f, 1e-7f},
    {"tan_cutoff_48k", fast_tan2pi, 2057.9094f / 96000.0f, 0.13476f, 1e-5f},
    {"log2_8", fast_log2, 8.0f, 3.0f, 1e-5f},
    {"omega_minus_10", fast_omega, -10.0f, 4.54e-5f, 1e-7f},
    {"omega_2e9", fast_omega, 2e9f, 2e9f, 0.0f},
    {"omega_shaper_rest", fast_omega, 159.69313f, 154.6520f, 1e-4f},
};

INSTANTIATE_TEST_SUITE_P(Figures, FastMathValues, ::testing::ValuesIn(kMathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FastMath, ErrorBoundsOverTheirDomains) {
    double worst_rcp = 0, worst_sin = 0, worst_log = 0, worst_exp = 0;
    // Geometric steps of 0.07 % cover nine decades for rcp. rcp and exp2 are measured by relative
    // error, sin and log2 by absolute error, each against double-precision library values.
    for (double x = 1e-3; x < 1e6; x *= 1.0007) {
        float xf = static_cast<float>(x);
        worst_rcp = std::fmax(worst_rcp, std::fabs(fast_rcp(xf) * double(xf) - 1.0));
    }
    for (double x = -3.0; x < 3.0; x += 0.000731) {
        float xf = static_cast<float>(x);
        worst_sin = std::fmax(worst_sin, std::fabs(fast_sin2pi(xf) - std::sin(2 * std::numbers::pi * double(xf))));
    }
    for (double x = 8.0; x < 1e7; x *= 1.0013) {
        float xf = static_cast<float>(x);
        worst_log = std::fmax(worst_log, std::fabs(fast_log2(xf) - std::log2(double(xf))));
    }
    for (double x = -125.99; x < 60.0; x += 0.00713) {
        float xf = static_cast<float>(x);
        worst_exp = std::fmax(worst_exp, std::fabs(fast_exp2(xf) / std::exp2(double(xf)) - 1.0));
    }
    EXPECT_LT(worst_rcp, 1.23e-5);
    EXPECT_GT(worst_rcp, 1.0e-5);  // the figure is the approximation's, not a better one
    EXPECT_LT(worst_sin, 0.0109);
    EXPECT_LT(worst_log, 0.0054);
    EXPECT_LT(worst_exp, 6.2e-4);
}

TEST(FastMath, OmegaSolvesItsEquation) {
    // Against omega from Newton's method in double precision: within about 4 %
    // where omega is small, much closer for large arguments.
    for (double x = -20.0; x < 5000.0; x += (x < 20 ? 0.01 : 1.7)) {
        // Newton's method on w + ln w = x, whose derivative in w is 1 + 1/w. The start, x - ln x
        // above 1 and e^x otherwise, is near the root at both ends, and 60 iterations settle it to
        // double precision.
        double w = x > 1 ? x - std::log(x) : std::exp(x);
        for (int i = 0; i < 60; ++i) w -= (w + std::log(w) - x) / (1 + 1 / w);
        double got = fast_omega(static_cast<float>(x));
        ASSERT_LT(std::fabs(got - w) / w, x < 0 ? 0.045 : 0.01) << "x=" << x;
    }
}

// Holds a packed omega of `lanes` lanes to the scalar form, bit for bit, on
// edge values, on every kind of bit pattern and on the soft clipper's range.
void expect_packed_omega_equals_scalar(uint32_t lanes, void (*packed)(const float* x, float* w)) {
    // The pairs 7.9999995/8 and 999999940/1e9 are neighbouring floats at the two ends of the
    // clipper's usual range [8, 1e9). Denormals, infinities and the largest finite floats complete
    // the edges.
    std::vector<float> xs = {0.0f, -0.0f, 1.0f, -1.0f, 8.0f, 7.9999995f, -3.3414595f, -3.3414593f, 1e9f,
                             999999940.0f, kInf, -kInf, 159.69313f, -1e30f, 1e30f, 1e-40f, -1e-40f,
                             -126.0f, 3.4e38f, -3.4e38f};
    Lcg rng(7);
    for (int i = 0; i < 200000; ++i) xs.push_back(bits_float(rng.next()));  // any bit pattern
    for (int i = 0; i < 200000; ++i) xs.push_back(rng.noise() * 400.0f);   // the clipper's range
    for (size_t i = 0; i < xs.size(); i += lanes) {
        float in[8], out[8];
        // The modulo wraps the last group back to the start, so every lane always holds a real
        // input.
        for (uint32_t j = 0; j < lanes; ++j) in[j] = xs[(i + j) % xs.size()];
        packed(in, out);
        for (uint32_t j = 0; j < lanes; ++j) {
            float s = fast_omega(in[j]);
            // Any NaN is accepted for a NaN result, since only the other results are compared by
            // bits.
            if (std::isnan(s)) {
                ASSERT_TRUE(std::isnan(out[j])) << in[j];
            } else {
                ASSERT_EQ(float_bits(s), float_bits(out[j])) << "x=" << in[j] << " lane " << j;
            }
        }
    }
}

TEST(FastMath, PackedOmegaEqualsScalarBitForBit) {
    expect_packed_omega_equals_scalar(4, [](const float* x, float* w) { _mm_storeu_ps(w, fast_omega4(_mm_loadu_ps(x))); });
}

// The block loop's 8-lane clipper; this needs a processor with AVX2 (the
// SSE2 form above runs everywhere).
TEST(FastMath, EightLaneOmegaEqualsScalarBitForBit) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    expect_packed_omega_equals_scalar(8, fast_omega8_avx2);
}

// The scalar soft clipper of short blocks, in each build, against fast_omega
// with the output scale, the bias and the broken-input limit applied as
// clip4 applies them. Its usual range [8, 1e9) takes a path of its own that
// leaves out checks which cannot fire there. Where that is closest to
// failing, at the range's two ends (the smallest logarithm; the coarsest
// rounding of x - w0 and the largest exp2 argument), every float is
// checked, and every 61st float between; outside the range, the edges and
// any bit pattern.
using ClipScalarFn = void (*)(const float* x, float* c, uint32_t n, float bias);

float clip_reference(float x, float bias) {
    // Mirrors the clip: a result whose magnitude exceeds 1e30, or a NaN (the comparison is then
    // false), becomes 0.
    const float c = fast_omega(x) * kShaperOutScale - bias;
    return std::fabs(c) <= 1e30f ? c : 0.0f;
}

void expect_clip_scalar_equals_reference(ClipScalarFn clip, const std::vector<float>& xs, float bias) {
    std::vector<float> c(xs.size());
    // One call over the whole vector, so the clipper runs through long inputs rather than one
    // sample at a time. FAIL stops at the first mismatch.
    clip(xs.data(), c.data(), static_cast<uint32_t>(xs.size()), bias);
    for (size_t i = 0; i < xs.size(); ++i) {
        const float want = clip_reference(xs[i], bias);
        if (float_bits(c[i]) != float_bits(want)) {
            FAIL() << "x=" << xs[i] << " (bits " << std::hex << float_bits(xs[i]) << "): " << c[i] << ", want " << want;
        }
    }
}

TEST(FastMath, ShortBlockClipperEqualsFastOmegaClipper) {
    // The same bit pattern RegistersFollowParameters expects in shaper_bias.
    const float bias = bits_float(0x4080aba5u);
    const struct {
        const char* name;
        ClipScalarFn clip;
        bool runs_here;
    } builds[] = {{"SSE2", clip_scalar_sse2, true}, {"AVX2", clip_scalar_avx2, cpu_has_avx2()}};
    std::vector<float> outside = {0.0f,  -0.0f,       1.0f,        -1.0f,       7.9999995f, 1e9f,
                                  1.0000001e9f, 1e30f, -1e30f, -3.3414595f, -3.3414593f, kInf,
                                  -kInf, kNaN, -kNaN, 3.4e38f, 1e-40f};
    Lcg rng(11);
    for (int i = 0; i < 200000; ++i) {
        const float x = bits_float(rng.next());
        // The negated test also keeps NaNs, which fail both comparisons.
        if (!(x >= 8.0f && x < 1e9f)) outside.push_back(x);
    }
    for (const auto& build : builds) {
        if (!build.runs_here) continue;
        SCOPED_TRACE(build.name);
        expect_clip_scalar_equals_reference(build.clip, outside, bias);
        std::vector<float> xs;
        const auto check = [&](float from, float to, uint32_t stride) {
            // For positive floats, bit order is value order, so stepping the bits walks [from, to)
            // in value order. Stride 1 takes every float, and 536870912 is 2^29.
            for (uint32_t b = float_bits(from); b < float_bits(to); b += stride) xs.push_back(bits_float(b));
            expect_clip_scalar_equals_reference(build.clip, xs, bias);
            xs.clear();
        };
        check(8.0f, 16.0f, 1);
        check(16.0f, 536870912.0f, 61);
        check(536870912.0f, 1e9f, 1);
    }
}

// ---------------------------------------------------------------------------
// Parameter table and snapping

struct SnapCase {
    const char* name;
    double value;
    double expected;
};

class Snap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snap, RoundsHalfAwayAndLimits) {
    const SnapCase& c = GetParam();
    // The same cases go through the double, float and table-row forms. The lfo_amt row's range is
    // also 0 to 15.
    EXPECT_EQ(param_snap(c.value, 0.0, 15.0), c.expected);
    EXPECT_EQ(param_snap(static_cast<float>(c.value), 0.0f, 15.0f), static_cast<float>(c.expected));
    EXPECT_EQ(param_snap_row(c.value, kParams[kParamLfoAmt]), c.expected);
}

// Halves round away from zero and then limit to [0, 15]: -0.5 would round to -1, so it gives 0.
// NaN and -infinity give the minimum, and values beyond any integer type give 15.
const SnapCase kSnapCases[] = {
    {"seven_and_a_half", 7.5, 8},   {"just_below_half", 7.49, 7},     {"minus_half", -0.5, 0},
    {"above_range", 15.5, 15},      {"thousand", 1000, 15},           {"minus_three", -3, 0},
    {"nan", std::nan(""), 0},       {"minus_infinity", -HUGE_VAL, 0}, {"plus_infinity", HUGE_VAL, 15},
    {"beyond_int32", 3e9, 15},      {"beyond_int64", 1e300, 15},      {"zero", 0, 0},
    {"one_and_a_half", 1.5, 2},     {"fifteen", 15, 15},              {"half_of_normalised", 0.5 * 15, 8},
};

INSTANTIATE_TEST_SUITE_P(Table, Snap, ::testing::ValuesIn(kSnapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParamTable, RowsInOrder) {
    // The fourth row is the cutoff_mod output: range 0 to 255, with default 248, which is 16 × 15
    // + 8, the base of the default cutoff. Only that row is an output, and it has no state key.
    const double mins[] = {0, 0, 0, 0}, maxs[] = {15, 15, 15, 255}, defs[] = {15, 0, 7, 248};
    const char* keys[] = {"cutoff", "lfo_amt", "lfo_speed", nullptr};
    for (uint32_t i = 0; i < kParamCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kParams[i].index, i);
        EXPECT_EQ(kParams[i].minimum, mins[i]);
        EXPECT_EQ(kParams[i].maximum, maxs[i]);
        EXPECT_EQ(kParams[i].default_value, defs[i]);
        EXPECT_EQ(kParams[i].flags, kParamFlagInteger);
        EXPECT_EQ(kParams[i].is_output, i == kParamCutoffMod);
        if (keys[i]) {
            EXPECT_STREQ(kParams[i].state_key, keys[i]);
        } else {
            EXPECT_EQ(kParams[i].state_key, nullptr);
        }
    }
    // The output's default is what the default cutoff gives unmodulated.
    Engine e = make_engine(48000);
    EXPECT_EQ(engine_get_parameter(&e, kParamCutoffMod), kParams[kParamCutoffMod].default_value);
}

TEST(Engine, RegistersFollowParameters) {
    // The base is 16 × cutoff + 8: 0 gives 8, 7 gives 120, 15 gives 248. 7.9 gives the same base
    // as 7 yet reads back as 7.9, so the register takes the whole part while the stored value
    // stays as given.
    struct { float cutoff; int base; } cases[] = {{0, 8}, {7, 120}, {15, 248}, {7.9f, 120}};
    for (auto c : cases) {
        Engine e = make_engine(48000, c.cutoff);
        EXPECT_EQ(e.cutoff_base, c.base) << c.cutoff;
        EXPECT_EQ(engine_get_parameter(&e, kParamCutoff), c.cutoff);
    }
    Engine e;
    engine_init(&e);
    EXPECT_EQ(e.cutoff_base, 248);
    EXPECT_EQ(e.lfo_amt_reg, 0);
    EXPECT_EQ(e.lfo_speed_reg, 7);
    EXPECT_EQ(float_bits(e.shaper_bias), 0x4080aba5u);
    EXPECT_EQ(engine_get_parameter(&e, kParamLfoSpeed), 7.0f);
}

// ---------------------------------------------------------------------------
// Sample-rate dependent values

TEST(Engine, TickPeriodPerRate) {
    // The period is rate / 100 rounded, with a minimum of 1: 22050 gives 220.5 and so 221, 11025
    // gives 110, 150 gives 2. 49 would round to 0 and is held at 1.
    struct { float rate; uint32_t period; } cases[] = {
        {44100, 441}, {48000, 480}, {96000, 960}, {22050, 221}, {11025, 110}, {192000, 1920},
        {8000, 80},   {150, 2},     {50, 1},      {49, 1},      {10, 1},      {0.001f, 1},
    };
    for (auto c : cases) {
        Engine e = make_engine(c.rate);
        EXPECT_EQ(e.tick_period, c.period) << c.rate;
        EXPECT_EQ(engine_sample_rate(&e), c.rate);
    }
}

TEST(Engine, FirstOrderCoefficientsAt48k) {
    Engine e = make_engine(48000);
    EXPECT_NEAR(e.in_hp.b0, 0.99971712f, 2e-7f);
    // Equal and opposite b coefficients give the input filter a zero at DC, while equal ones give
    // out_lp a zero at Nyquist.
    EXPECT_EQ(e.in_hp.b1, -e.in_hp.b0);
    EXPECT_NEAR(e.in_hp.a1, -0.99943477f, 2e-7f);
    EXPECT_NEAR(e.out_lp.b0, 0.63234329f, 2e-7f);
    EXPECT_EQ(e.out_lp.b1, e.out_lp.b0);
    EXPECT_NEAR(e.out_lp.a1, 0.26468760f, 2e-7f);
    EXPECT_NEAR(e.out_hp.b0, 0.99992240f, 2e-7f);
    EXPECT_NEAR(e.out_hp.a1, -0.99985683f, 2e-7f);
}

TEST(Engine, CutoffRegisterToFrequency) {
    // Registers above 2047 give the same frequency as 2047, and register 320 gives the default
    // cutoff 2057.9094 Hz. The tolerance is relative, 2e-7 of each frequency.
    struct { float reg; float hz; } cases[] = {
        {62, 398.72f}, {320, 2057.9094f}, {342, 2199.3906f}, {2047, 13164.189f}, {5000, 13164.189f}, {0, 6.430967e-6f},
    };
    for (auto c : cases) EXPECT_NEAR(register_to_hz(c.reg), c.hz, c.hz * 2e-7f) << c.reg;
    EXPECT_NEAR(resonance_q(), 2.6957777f, 1e-4f);
}

TEST(Engine, IntegratorGainAt48k) {
    // Arguments in order: cutoff, Q, the same cutoff again, pi over the rate, a limit just under
    // Nyquist, and the rate.
    SvfCoeffs c = svf_coeffs(2057.9094f, resonance_q(), 2057.9094f, 3.1415927f / 48000.0f, 0.499f * 48000.0f, 48000.0f);
    EXPECT_NEAR(c.g, 0.134755f, 2e-6f);
    EXPECT_EQ(c.g, c.gz);
}

TEST(Engine, ReferenceCutoffTakenAtReset) {
    Engine e = make_engine(48000);
    EXPECT_NEAR(e.ref_fc, 6.43e-6f, 1e-8f);  // no tick has run yet
    std::vector<float> in(1000, 0.1f), out(1000);
    // 1000 samples at a 480-sample period run at least one tick, so reset captures the ticked
    // cutoff.
    engine_process(&e, in.data(), out.data(), 1000);
    engine_reset(&e);
    EXPECT_NEAR(e.ref_fc, 2057.9094f, 1e-3f);
    EXPECT_EQ(e.fc_register, 320.0f);  // survives reset
}

// ---------------------------------------------------------------------------
// Sound

TEST(Engine, ImpulseResponseAfterFirstReset) {
    Engine e = make_engine(48000);
    std::vector<float> in(48000, 0.0f), out(48000);
    in[0] = 1.0f;
    engine_process(&e, in.data(), out.data(), 48000);
    EXPECT_NEAR(out[0], 0.0792f, 5e-4f);
    EXPECT_NEAR(out[1], 0.1310f, 5e-4f);
    EXPECT_NEAR(out[2], 0.1036f, 5e-4f);
    EXPECT_NEAR(out[3], 0.0956f, 5e-4f);
    // After 47000 samples, the tail must be below 1e-10.
    for (int i = 47000; i < 48000; ++i) ASSERT_LT(std::fabs(out[i]), 1e-10f) << i;
}

TEST(Engine, SilenceGivesExactZerosForEverySetting) {
    for (float cutoff : {0.0f, 7.0f, 15.0f})
        for (float amt : {0.0f, 15.0f})
            for (float speed : {0.0f, 15.0f}) {
                Engine e = make_engine(44100, cutoff, amt, speed);
                // The output is pre-filled with 1.0, so every sample is shown to be written. Zero
                // bits mean exactly +0.0, not -0.0 or a denormal.
                std::vector<float> in(20000, 0.0f), out(20000, 1.0f);
                engine_process(&e, in.data(), out.data(), 20000);
                for (float v : out) ASSERT_EQ(float_bits(v), 0u) << cutoff << " " << amt << " " << speed;
            }
}

TEST(Engine, ConstantInputDecaysToZero) {
    Engine e = make_engine(48000, 3, 10, 12);
    // Six seconds of DC at 0.5. The peak check shows sound got through, and the last 4800 samples
    // (0.1 s) must have decayed below 1e-4.
    std::vector<float> in(48000 * 6, 0.5f), out(in.size());
    engine_process(&e, in.data(), out.data(), static_cast<uint32_t>(in.size()));
    float peak = 0;
    for (float v : out) peak = std::fmax(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    for (size_t i = out.size() - 4800; i < out.size(); ++i) ASSERT_LT(std::fabs(out[i]), 1e-4f) << i;
}

TEST(Engine, SoftClipperLimitsNegativeSide) {
    // The output scale and bias are chosen so that 0 in gives exactly 0 out. The negative side
    // flattens at -4.0209527, reached exactly at -5.
    auto clip = [](float y) { return fast_omega(y * kShaperInScale + kShaperInOffset) * kShaperOutScale - bits_float(0x4080aba5u); };
    EXPECT_EQ(clip(0.0f), 0.0f);
    EXPECT_NEAR(clip(1.0f), 0.99425f, 1e-5f);
    EXPECT_NEAR(clip(10.0f), 9.9676f, 1e-4f);
    EXPECT_NEAR(clip(-4.0f), -3.90626f, 1e-5f);
    EXPECT_EQ(clip(-5.0f), -4.0209527f);
    // y = 0.97y + 0.001 climbs geometrically from -1e6 and passes 0, since its fixed point is
    // about +0.033. The loop therefore ends after covering the negative range.
    for (float y = -1e6f; y < 0.0f; y = y * 0.97f + 0.001f) ASSERT_GE(clip(y), -4.0209527f) << y;
}

// One broken sample (hosts and upstream plug-ins do produce them) in noise,
// with the LFO moving: no output sample is ever non-finite, and the output
// becomes the undisturbed twin's again by itself, bit for bit. Both
// clippers, in blocks of 256 and in single samples (the scalar clipper).
// The sample where the two meet for good is printed.
TEST(Engine, RecoversFromOneBrokenInputSample) {
    struct Case {
        const char* name;
        float value;
    };
    const Case cases[] = {{"NaN", kNaN},
                          {"+infinity", std::numeric_limits<float>::infinity()},
                          {"-infinity", -std::numeric_limits<float>::infinity()},
                          {"3.4e38", 3.4e38f},
                          {"1e30", 1e30f}};
    const uint32_t n = 48000 * 30;
    const std::vector<float> clean = vexo_test::test_signal(n, 5);
    for (uint8_t isa : {uint8_t{kClipSse2}, uint8_t{kClipAvx2}}) {
        if (isa == kClipAvx2 && !cpu_has_avx2()) continue;
        for (uint32_t block : {256u, 1u}) {
            for (const Case& c : cases) {
                const std::string how =
                    std::string(isa == kClipAvx2 ? "AVX2" : "SSE2") + ", blocks of " + std::to_string(block);
                SCOPED_TRACE(std::string(c.name) + " " + how);
                Engine broken = make_engine(48000, 9, 15, 12), twin = make_engine(48000, 9, 15, 12);
                broken.clip_isa = twin.clip_isa = isa;
                std::vector<float> in = clean, out(n), twin_out(n);
                // 4837 samples in, a little after the first tenth of a second.
                const uint32_t at = 4800 + 37;
                in[at] = c.value;
                // Both engines get the same block sizes, so any difference comes only from the
                // broken sample.
                for (uint32_t pos = 0; pos < n; pos += block) {
                    const uint32_t len = std::min<uint32_t>(block, n - pos);
                    engine_process(&broken, in.data() + pos, out.data() + pos, len);
                    engine_process(&twin, clean.data() + pos, twin_out.data() + pos, len);
                }
                uint32_t last_difference = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
                    if (std::memcmp(&out[i], &twin_out[i], sizeof(float)) != 0) last_difference = i;
                }
                // last_difference is the final sample that differs, so from last_difference + 1
                // onward the outputs match. The printed time counts from the broken sample to that
                // point.
                ASSERT_LT(last_difference, n - 48000) << "not the twin again within the last second";
                printf("[ recovery ] %-9s %s: the twin's output again from %.3f s after the broken sample\n", c.name,
                       how.c_str(), (last_difference + 1 - at) / 48000.0);
                // A reset still clears everything at once.
                engine_reset(&broken);
                engine_reset(&twin);
                engine_process(&broken, clean.data(), out.data(), 4096);
                engine_process(&twin, clean.data(), twin_out.data(), 4096);
                EXPECT_EQ(std::memcmp(out.data(), twin_out.data(), 4096 * sizeof(float)), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// LFO and ticks

// cutoff_mod and fc_register after each of the first ticks, one tick period
// per process call.
void tick_sequence(Engine& e, size_t ticks, std::vector<int>& mods, std::vector<int>& regs) {
    // One tick period per call. On a fresh engine the countdown is 0, so each call holds exactly
    // one tick, the first falling on sample 0.
    std::vector<float> in(e.tick_period, 0.0f), out(e.tick_period);
    for (size_t t = 0; t < ticks; ++t) {
        engine_process(&e, in.data(), out.data(), e.tick_period);
        mods.push_back(static_cast<int>(engine_get_parameter(&e, kParamCutoffMod)));
        regs.push_back(static_cast<int>(e.fc_register));
    }
}

TEST(Lfo, FastestSpeedDeepestTable) {
    Engine e = make_engine(44100, 7, 15, 15);
    std::vector<int> mods, regs;
    tick_sequence(e, 6, mods, regs);
    // At speed 15 the phase steps 64 per tick (SpeedChangeKeepsPhase shows 3 becoming 67), so 256
    // / 64 gives a period of 4 ticks and the fifth value repeats the first.
    EXPECT_EQ(mods, (std::vector<int>{247, 117, 0, 123, 247, 117}));
    EXPECT_EQ(regs, (std::vector<int>{317, 89, 62, 94, 317, 89}));
}

TEST(Lfo, DeepSweepClipsAtTheTop) {
    Engine e = make_engine(48000, 15, 15, 7);
    std::vector<int> mods, regs;
    tick_sequence(e, 65, mods, regs);
    // Base 248 plus the positive half of the deepest sine clips at 255 for the first 15 ticks.
    std::vector<int> expected(15, 255);
    for (int v : {245, 220, 197, 175, 156, 141, 130, 123, 121, 124, 132, 144, 160, 180, 202, 226, 251}) expected.push_back(v);
    for (int i = 0; i < 32; ++i) expected.push_back(expected[i]);  // one period is 32 ticks
    expected.push_back(expected[0]);
    EXPECT_EQ(mods, expected);
}

TEST(Lfo, NoDepthKeepsBaseCutoffAtEverySpeed) {
    for (int cutoff = 0; cutoff < 16; ++cutoff)
        for (int speed = 0; speed < 16; ++speed) {
            Engine e = make_engine(48000, static_cast<float>(cutoff), 0, static_cast<float>(speed));
            std::vector<int> mods, regs;
            tick_sequence(e, 5, mods, regs);
            for (size_t t = 0; t < mods.size(); ++t) {
                // With no depth, the modulated value stays at the base 16 × cutoff + 8 on every
                // tick, and the register is the curve's entry at that index.
                ASSERT_EQ(mods[t], 16 * cutoff + 8);
                ASSERT_EQ(regs[t], kCutoffCurve[16 * cutoff + 8]);
            }
        }
    Engine e = make_engine(48000);
    std::vector<float> one(1, 0.0f), out(1);
    // One sample is enough to run the first tick.
    engine_process(&e, one.data(), out.data(), 1);
    EXPECT_EQ(engine_get_parameter(&e, kParamCutoffMod), 248.0f);
    EXPECT_EQ(e.fc_register, 320.0f);
    EXPECT_NEAR(e.fc_hz, 2057.9094f, 1e-3f);
}

TEST(Lfo, TablesFollowTheirRule) {
    const int peaks[16] = {0, 8, 17, 25, 34, 42, 51, 59, 68, 76, 85, 93, 102, 110, 119, 127};
    for (int a = 0; a < 16; ++a) {
        for (int i = 0; i < 256; ++i) {
            // Entry i holds round(127 × a / 15 × sin(2π(i + 1) / 256)). For a = 15 and i = 0, that
            // is 127 × 0.0245 ≈ 3.12, rounded to 3. Index 63 is the quarter turn, and 191 is the
            // three-quarter turn.
            double v = 127.0 * a / 15.0 * std::sin(2 * std::numbers::pi * (i + 1) / 256.0);
            ASSERT_EQ(kLfoSineTables[a][i], static_cast<int>(std::lround(v))) << a << " " << i;
        }
        EXPECT_EQ(kLfoSineTables[a][63], peaks[a]);
        EXPECT_EQ(kLfoSineTables[a][191], -peaks[a]);
        EXPECT_EQ(kLfoSineTables[a][127], 0);
        EXPECT_EQ(kLfoSineTables[a][255], 0);
    }
    EXPECT_EQ(kLfoSineTables[15][0], 3);
    EXPECT_EQ(kLfoSineTables[15][4], 16);
    for (int i = 1; i < 256; ++i) ASSERT_GE(kCutoffCurve[i], kCutoffCurve[i - 1]);
    const int at_settings[16] = {62, 62, 63, 65, 68, 74, 81, 91, 105, 121, 142, 167, 197, 232, 273, 320};
    // Settings c map to curve index 16c + 8. Setting 15 gives 320, the default register.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(kCutoffCurve[16 * c + 8], at_settings[c]);
}

TEST(Lfo, TicksFallEveryPeriodAcrossBlocks) {
    // Speed 0 steps the phase by 1 per tick, so the phase counts the ticks.
    Engine e = make_engine(44100, 15, 0, 0);
    Lcg rng(3);
    std::vector<float> buf(2000, 0.0f);
    uint32_t done = 0;
    while (done < 44100) {
        uint32_t n = 1 + rng.below(900);
        engine_process(&e, buf.data(), buf.data(), n);
        done += n;
        // The first tick is at sample 0, so after `done` samples, (done - 1) / 441 + 1 ticks have
        // run. 441 samples give 1 tick and 442 give 2. The countdown is then the samples left
        // before the next tick: 440 after the first sample. 100 ticks stay below the uint8 wrap.
        ASSERT_EQ(e.lfo_phase, static_cast<uint8_t>((done - 1) / 441 + 1)) << done;
        ASSERT_EQ(e.tick_countdown, 441 - (done - 1) % 441 - 1);
    }
}

TEST(Lfo, SpeedChangeKeepsPhase) {
    Engine e = make_engine(48000, 15, 15, 0);
    std::vector<float> buf(480 * 3, 0.0f);
    engine_process(&e, buf.data(), buf.data(), 480 * 3);  // three ticks of step 1
    EXPECT_EQ(e.lfo_phase, 3);
    engine_set_parameter(&e, kParamLfoSpeed, 15);
    // Ticks fell at samples 0, 480 and 960, so the countdown is 0 after 1440 samples and this
    // sample ticks. The new speed adds 64 to the kept phase.
    engine_process(&e, buf.data(), buf.data(), 1);
    EXPECT_EQ(e.lfo_phase, 67);
}

TEST(Lfo, OutOfRangeRegistersStayInsideTables) {
    // Callers that skip snapping can store any byte; the tick treats registers
    // above 15 as 15 (the sanitizer build checks the reads).
    Engine wild = make_engine(48000, 7, 300, 1000);
    Engine deep = make_engine(48000, 7, 15, 15);
    std::vector<int> wm, wr, dm, dr;
    tick_sequence(wild, 8, wm, wr);
    tick_sequence(deep, 8, dm, dr);
    // Only the modulation sequences are compared. Registers above 15 act as 15.
    EXPECT_EQ(wm, dm);
    for (float v : {kNaN, kInf, -kInf, 3e9f, -1e20f}) {
        Engine e = make_engine(48000, v, v, v);
        std::vector<int> m, r;
        tick_sequence(e, 4, m, r);
        for (int x : m) ASSERT_LE(x, 255);
    }
}

// ---------------------------------------------------------------------------
// Block loop

TEST(BlockLoop, ZeroSamplesChangeNothing) {
    Engine e = make_engine(48000, 9, 12, 13);
    std::vector<float> buf(700, 0.25f);
    engine_process(&e, buf.data(), buf.data(), 700);
    Engine before = e;
    engine_process(&e, nullptr, nullptr, 0);
    // The whole engine, padding included, must be byte-identical after a call with no samples.
    EXPECT_EQ(std::memcmp(&before, &e, sizeof e), 0);
    Engine fresh = make_engine(48000);
    engine_process(&fresh, nullptr, nullptr, 0);
    EXPECT_EQ(engine_get_parameter(&fresh, kParamCutoffMod), 248.0f);
    // A fresh engine already reports the default 248 before any tick, and its countdown stays at
    // 0, so the first sample of a later call ticks.
    EXPECT_EQ(fresh.tick_countdown, 0u);
}

TEST(BlockLoop, OutputIndependentOfBlockCuttingAndInPlace) {
    const std::vector<float> in = vexo_test::test_signal(44100 * 2, 11);
    Engine whole_engine = make_engine(44100, 9, 14, 15);
    const std::vector<float> whole = run_blocks(whole_engine, in, {});
    // 440, 441 and 442 sit around the 441-sample tick period at 44.1 kHz. first_difference returns
    // -1 when two outputs are identical.
    const std::vector<std::vector<uint32_t>> cuttings = {
        {1}, {2}, {3}, {4}, {5}, {440}, {441}, {442}, {1, 440, 3, 441, 442}, {64}, {4096}, {7, 1, 1, 13, 2},
        // Around the sample-by-sample path's limit, the lane counts and the
        // chunk length of the block loop.
        {7}, {8}, {9}, {15, 16, 17}, {31, 33, 12, 100, 6},
    };
    for (const auto& cuts : cuttings) {
        Engine e = make_engine(44100, 9, 14, 15);
        std::vector<float> out = run_blocks(e, in, cuts);
        EXPECT_EQ(vexo_test::first_difference(out, whole), -1) << "block " << cuts[0];
    }
    Engine e = make_engine(44100, 9, 14, 15);
    std::vector<float> buf = in;
    engine_process(&e, buf.data(), buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(vexo_test::first_difference(buf, whole), -1) << "in place";
}

// The block loop against the straightforward per-sample form: long random
// signals, random parameter changes between blocks, random block sizes.
// Each soft clipper the processor can run is tested.
TEST(BlockLoop, EqualsPerSampleFormBitForBit) {
    for (uint8_t isa : {kClipSse2, kClipAvx2}) {
        if (isa == kClipAvx2 && !cpu_has_avx2()) continue;
        for (float rate : {44100.0f, 48000.0f, 96000.0f, 22050.0f, 16000.0f, 8000.0f, 192000.0f, 100.0f}) {
            // Seeded by the rate, so each rate's run is reproducible.
            Lcg rng(static_cast<uint32_t>(rate));
            const uint32_t total = 200000;
            std::vector<float> in = vexo_test::test_signal(total, static_cast<uint32_t>(rate) + 1, 0.8f);
            std::vector<float> fast(total), slow(total);
            Engine a = make_engine(rate, 4, 9, 2);
            a.clip_isa = isa;
            Engine b = a;
            uint32_t pos = 0;
            while (pos < total) {
                // One block in eight is 1 to 3000 samples; the rest are 0 to 299, zero included.
                uint32_t n = rng.below(8) == 0 ? 1 + rng.below(3000) : rng.below(300);
                if (n > total - pos) n = total - pos;
                if (rng.below(4) == 0) {
                    // Only the three input parameters, indices 0 to 2, with whole values 0 to 15.
                    uint32_t index = rng.below(3);
                    float v = static_cast<float>(rng.below(16));
                    engine_set_parameter(&a, index, v);
                    engine_set_parameter(&b, index, v);
                }
                if (rng.below(500) == 0) {
                    engine_reset(&a);
                    engine_reset(&b);
                }
                bool in_place = rng.below(3) == 0;
                // About a third of blocks run in place. The input is copied into the output first,
                // so both forms see the same samples.
                if (in_place) {
                    std::copy(in.begin() + pos, in.begin() + pos + n, fast.begin() + pos);
                    engine_process(&a, fast.data() + pos, fast.data() + pos, n);
                } else {
                    engine_process(&a, in.data() + pos, fast.data() + pos, n);
                }
                reference_process(&b, in.data() + pos, slow.data() + pos, n);
                pos += n;
            }
            ASSERT_EQ(vexo_test::first_difference(fast, slow), -1) << "rate " << rate << " clipper " << int(isa);
            // Beyond equal output, the two engines must end in byte-identical states.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "engine state, rate " << rate << " clipper " << int(isa);
        }
    }
}

// The coefficients cached per tick follow a new rate even when a caller
// skips the reset that should follow it: the block loop still matches the
// per-sample evaluation.
TEST(BlockLoop, CachedCoefficientsFollowTheRate) {
    Engine a = make_engine(48000, 6, 10, 9);
    std::vector<float> in = vexo_test::test_signal(30000, 8), fast(in.size()), slow(in.size());
    engine_process(&a, in.data(), fast.data(), 1000);
    // Copied after 1000 samples, so both engines carry the same cached tick state into the rate
    // change.
    Engine b = a;
    engine_set_sample_rate(&a, 22050);
    engine_set_sample_rate(&b, 22050);
    engine_process(&a, in.data() + 1000, fast.data() + 1000, 29000);
    reference_process(&b, in.data() + 1000, slow.data() + 1000, 29000);
    // b did not produce the first 1000 samples, so they are copied across before comparing.
    std::copy(fast.begin(), fast.begin() + 1000, slow.begin());
    EXPECT_EQ(vexo_test::first_difference(fast, slow), -1);
}

// Low rates: a reference cutoff far above the current one must not make the
// filter grow. Worst case: reset while the cutoff is at the top, then sweep
// at the bottom (and the other way round).
TEST(BlockLoop, LowSampleRatesStayBounded) {
    for (float rate : {1.0f, 10.0f, 49.0f, 50.0f, 100.0f, 1000.0f, 4000.0f, 8000.0f, 11025.0f, 15300.0f,
                       15999.0f, 16000.0f, 22050.0f}) {
        for (int order = 0; order < 2; ++order) {
            // Order 0 warms up at the top cutoff and then sweeps at the bottom, and order 1 does
            // the reverse. The 4096 warm-up samples run ticks, so the reset captures that cutoff
            // as the reference.
            Engine e = make_engine(rate, order ? 0.0f : 15.0f, 0, 0);
            std::vector<float> warm(4096, 0.0f);
            engine_process(&e, warm.data(), warm.data(), 4096);
            engine_reset(&e);
            engine_set_parameter(&e, kParamCutoff, order ? 15.0f : 0.0f);
            engine_set_parameter(&e, kParamLfoAmt, 15.0f);
            engine_set_parameter(&e, kParamLfoSpeed, 3.0f);
            std::vector<float> in = vexo_test::test_signal(200000, 5), out(in.size());
            engine_process(&e, in.data(), out.data(), static_cast<uint32_t>(in.size()));
            float peak = 0;
            for (float v : out) {
                ASSERT_TRUE(std::isfinite(v)) << "rate " << rate;
                peak = std::fmax(peak, std::fabs(v));
            }
            // Bounded means finite and below 100 in magnitude.
            EXPECT_LT(peak, 100.0f) << "rate " << rate << " order " << order;
        }
    }
}

}  // namespace
