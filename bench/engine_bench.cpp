// engine_process against the straightforward per-sample form at host block
// sizes of 1, 16, 256 and 1024 samples, with the block loop the processor
// check chose and with the SSE2 one that every x86-64 processor runs. Each
// benchmark processes one second of a 48 kHz test signal in blocks of the
// given size, with the LFO running and denormals flushed as the plug-ins do. Both forms run in the same
// process, interleaved, and the program ends with the ratio per block size,
// which is what to compare between machines (absolute times are noisy here).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/reference_engine.h"
#include "platform/platform.h"

namespace {

using vexo_bench::ProcessFn;

void run(benchmark::State& state, ProcessFn fn, bool sse2_only = false) {
    static const std::vector<float> signal = vexo_bench::make_signal();
    std::vector<float> out(signal.size());
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    vexo::Engine e = vexo_bench::make_engine(sse2_only);
    uint32_t saved = vexo::platform_denormals_off();
    for (auto _ : state) {
        vexo_bench::one_pass(fn, &e, signal, out, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    vexo::platform_denormals_restore(saved);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(signal.size()));
}

void BM_BlockLoop(benchmark::State& state) { run(state, vexo::engine_process); }
void BM_BlockLoopSse2(benchmark::State& state) { run(state, vexo::engine_process, true); }
void BM_PerSample(benchmark::State& state) { run(state, vexo::reference_process); }

// Interleaved registration so that both forms see the same machine state.
void register_all() {
    for (int block : {1, 16, 256, 1024}) {
        benchmark::RegisterBenchmark("BM_PerSample", BM_PerSample)->Arg(block)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_BlockLoop", BM_BlockLoop)->Arg(block)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_BlockLoopSse2", BM_BlockLoopSse2)->Arg(block)->Unit(benchmark::kMicrosecond);
    }
}

// Prints as the console reporter does, and keeps each run's time per
// iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nper-sample form / block loop (higher is better for the block loop); block loop %s\n",
                vexo::cpu_has_avx2() ? "with AVX2" : "with SSE2 (no AVX2 here)");
    std::printf("block size | block loop | SSE2 block loop\n");
    auto ratio = [&](const char* fast_name, const char* block) {
        auto slow = reporter.times.find(std::string("BM_PerSample/") + block);
        auto fast = reporter.times.find(std::string(fast_name) + "/" + block);
        return slow != reporter.times.end() && fast != reporter.times.end() && fast->second > 0
                   ? slow->second / fast->second
                   : 0.0;
    };
    for (const char* block : {"1", "16", "256", "1024"})
        std::printf("%10s | %9.2fx | %14.2fx\n", block, ratio("BM_BlockLoop", block), ratio("BM_BlockLoopSse2", block));
    benchmark::Shutdown();
    return 0;
}
