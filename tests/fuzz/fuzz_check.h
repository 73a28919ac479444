// What the call-sequence fuzzers share: an invariant check that stops the
// fuzzer with the broken condition, the wild input samples hosts and
// upstream plug-ins do produce, and damaged states.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

[[noreturn]] inline void fuzz_fail(const char* what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

#define CHECK(cond)                    \
    do {                               \
        if (!(cond)) fuzz_fail(#cond); \
    } while (0)

inline constexpr float kWildSamples[] = {0,     0.5f,   -1,   1e-38f, 1e30f, -1e30f, 3.4e38f,
                                         NAN,   INFINITY, -INFINITY};

// Arbitrary bytes, or `valid` (a non-empty state) with a few bytes changed.
inline std::vector<unsigned char> damaged(FuzzedDataProvider& in, std::vector<unsigned char> valid) {
    if (in.ConsumeBool()) return in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 6000));
    const int flips = in.ConsumeIntegralInRange<int>(1, 8);
    for (int k = 0; k < flips; ++k)
        valid[in.ConsumeIntegralInRange<size_t>(0, valid.size() - 1)] ^= in.ConsumeIntegral<uint8_t>();
    return valid;
}
