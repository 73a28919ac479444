// What one second of audio costs through the LV2 module and through the
// CLAP module in the same harness, for bench/format-cost.sh to count with
// callgrind: only format_cost_render() is counted, so loading, instantiation and the
// signal cost nothing. 256-sample blocks; with "events", Cutoff moves every
// 64 samples (the LV2 host cuts its block at each move, the CLAP host sends
// an event at that sample), so that both render the same audio.
// Usage: format_cost lv2|clap <module> plain|events
#include <cstdio>
#include <cstring>
#include <vector>

#include "clap_host.h"
#include "lv2_host.h"
#include "test_signal.h"

using namespace vexo_test;

namespace {

constexpr uint32_t kRate = 48000, kBlock = 256, kEventEvery = 64;

float cutoff_at(uint32_t pos) { return (pos / kEventEvery) % 2 ? 10.0f : 9.0f; }

__attribute__((noinline)) float format_cost_render(Lv2Plugin& p, const std::vector<float>& signal, bool events) {
    float sum = 0;
    for (uint32_t pos = 0; pos < signal.size(); pos += kBlock) {
        const uint32_t step = events ? kEventEvery : kBlock;
        for (uint32_t at = 0; at < kBlock; at += step) {
            if (events) p.controls[0] = cutoff_at(pos + at);
            std::memcpy(p.in.data(), signal.data() + pos + at, step * sizeof(float));
            p.run(step);
            sum += p.out[step - 1];
        }
    }
    return sum;
}

__attribute__((noinline)) float format_cost_render(ClapInstance& p, const std::vector<float>& signal, bool events) {
    float sum = 0;
    for (uint32_t pos = 0; pos < signal.size(); pos += kBlock) {
        if (events)
            for (uint32_t at = 0; at < kBlock; at += kEventEvery) p.in_events.value(kClapCutoff, at, cutoff_at(pos + at));
        std::memcpy(p.in.data(), signal.data() + pos, kBlock * sizeof(float));
        p.run(kBlock);
        sum += p.output()[kBlock - 1];
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s lv2|clap <module> plain|events\n", argv[0]);
        return 2;
    }
    const bool events = std::strcmp(argv[3], "events") == 0;
    const std::vector<float> signal = test_signal(kRate / kBlock * kBlock, 5, 0.4f);
    float sum = 0;
    if (std::strcmp(argv[1], "lv2") == 0) {
        LoadedModule module(argv[2]);
        if (!module.descriptor()) return 1;
        HostFeatures host;
        Lv2Plugin p(module.descriptor(), kRate, host.list, kBlock);
        p.set_controls(9, 12, 10);
        module.descriptor()->activate(p.handle);
        sum = format_cost_render(p, signal, events);
    } else {
        LoadedClap module(argv[2]);
        TestHost host;
        host.offer_gui = host.offer_timer = host.offer_fd = false;
        ClapInstance p(module, host, kBlock);
        if (!p.plugin || !p.activate(kRate, 1, kBlock)) return 1;
        p.in_events.value(kClapCutoff, 0, 9);
        p.in_events.value(kClapLfoAmt, 0, 12);
        p.in_events.value(kClapLfoSpeed, 0, 10);
        p.run(1);  // the settings, before counting
        sum = format_cost_render(p, signal, events);
    }
    std::printf("%g\n", sum);
    return 0;
}
