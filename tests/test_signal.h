// Deterministic test signals and helpers shared by the test programs. Built
// from integer arithmetic only, so both builds (and both C libraries) make
// the same samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace vexo_test {

// A small linear congruential generator (Numerical Recipes constants).
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed) {}
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Uniform in [-1, 1), exactly representable.
    float noise() { return static_cast<float>(static_cast<int32_t>(next()) >> 8) * (1.0f / 8388608.0f); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(next()) * n) >> 32); }
};

// Noise with a slow square-wave level change and occasional silent stretches:
// exercises the filters' transients, the clipper's negative side and the
// zero-input path.
inline std::vector<float> test_signal(uint32_t n, uint32_t seed, float level = 1.0f) {
    Lcg rng(seed);
    std::vector<float> s(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t phase = (i / 3000) % 8;
        float v = rng.noise() * level;
        if (phase == 3) v *= 6.0f;        // loud enough to hit the soft clipper hard
        if (phase == 6) v = 0.0f;         // silence
        if (phase == 1) v += (i % 200 < 100) ? 0.5f : -0.5f;  // square wave, DC steps
        s[i] = v;
    }
    return s;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Index of the first sample whose bits differ, or -1.
inline long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(a.size() < b.size() ? a.size() : b.size());
}

// FNV-1a over the bytes of a float buffer.
inline uint64_t fnv1a(const float* data, size_t count, uint64_t h = 1469598103934665603ull) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count * sizeof(float); ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Single samples that hosts and upstream plug-ins do produce, and that the
// plug-in must survive.
struct BrokenSample {
    const char* name;
    float value;
};
inline const BrokenSample kBrokenSamples[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                              {"+infinity", std::numeric_limits<float>::infinity()},
                                              {"-infinity", -std::numeric_limits<float>::infinity()},
                                              {"3.4e38", 3.4e38f},
                                              {"1e30", 1e30f}};

// Runs `seconds` of test signal at `rate` through two fresh instances in
// blocks of 512, one of them with `broken` at sample `at`. Returns the
// number of samples after `at` until the two outputs are the same bits for
// good, or -1 when the broken one ever output a non-finite sample.
using BlockFn = std::function<void(const float* in, float* out, uint32_t n)>;
inline long samples_until_recovered(const BlockFn& broken_fn, const BlockFn& twin_fn, uint32_t rate, uint32_t seconds,
                                    uint32_t at, float broken) {
    const uint32_t n = rate * seconds;
    const std::vector<float> clean = test_signal(n, 11);
    std::vector<float> in = clean, out(n), twin(n);
    in[at] = broken;
    for (uint32_t pos = 0; pos < n; pos += 512) {
        const uint32_t len = n - pos < 512 ? n - pos : 512;
        broken_fn(in.data() + pos, out.data() + pos, len);
        twin_fn(clean.data() + pos, twin.data() + pos, len);
    }
    long last = static_cast<long>(at);
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(out[i])) return -1;
        if (std::memcmp(&out[i], &twin[i], sizeof(float)) != 0) last = static_cast<long>(i);
    }
    return last + 1 - static_cast<long>(at);
}

}  // namespace vexo_test
