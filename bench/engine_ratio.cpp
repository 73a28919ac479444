// The engine benchmark's ratios without Google Benchmark, so that the
// Windows build can report them too (under Wine): the per-sample form, the
// block loop the processor check chose and the SSE2 block loop take turns
// over the same one-second signal, many rounds per block size, and the
// program prints the median time of each as ratios to the per-sample form.
// Timings never decide a test; the ratios are for reading.
//
// Usage: engine_ratio [rounds, default 21]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/reference_engine.h"
#include "platform/platform.h"

namespace {

struct Form {
    const char* name;
    vexo_bench::ProcessFn fn;
    bool sse2_only;
};

const Form kForms[] = {
    {"per-sample form", vexo::reference_process, false},
    {"block loop", vexo::engine_process, false},
    {"SSE2 block loop", vexo::engine_process, true},
};
constexpr size_t kFormCount = sizeof kForms / sizeof kForms[0];

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::vector<float> signal = vexo_bench::make_signal();
    std::vector<float> out(signal.size());
    const uint32_t saved = vexo::platform_denormals_off();
    std::printf("block loop %s; median of %d rounds of one second at 48 kHz\n",
                vexo::cpu_has_avx2() ? "with AVX2" : "with SSE2 (no AVX2 here)", rounds);
    std::printf("block size | per-sample form ns/sample | per-sample form / block loop | per-sample form / SSE2 block loop\n");
    for (uint32_t block : {1u, 16u, 256u, 1024u}) {
        vexo::Engine engines[kFormCount];
        std::vector<double> times[kFormCount];
        for (size_t f = 0; f < kFormCount; ++f) engines[f] = vexo_bench::make_engine(kForms[f].sse2_only);
        for (int r = 0; r < rounds; ++r) {
            for (size_t f = 0; f < kFormCount; ++f) {
                const auto start = std::chrono::steady_clock::now();
                vexo_bench::one_pass(kForms[f].fn, &engines[f], signal, out, block);
                const auto stop = std::chrono::steady_clock::now();
                times[f].push_back(std::chrono::duration<double>(stop - start).count());
            }
        }
        const double slow = median(times[0]);
        std::printf("%10u | %25.1f | %27.2fx | %32.2fx\n", block, slow * 1e9 / signal.size(),
                    slow / median(times[1]), slow / median(times[2]));
    }
    vexo::platform_denormals_restore(saved);
    return 0;
}
