// What the call-sequence fuzzers share: an invariant check that stops the
// fuzzer with the broken condition, and the wild input samples hosts and
// upstream plug-ins do produce.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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
