// Renders a fixed test signal through the LV2 or the CLAP module, loaded by
// path, with parameter changes and mixed block sizes, and prints a checksum
// of the output bits and of the Modulated Cutoff after each block. The Linux
// and Windows builds, and both formats, must print the same line.
// Usage: render_checksum <module (.so/.dll of the LV2 bundle, or .clap)> [raw output file]
#include <cstdio>
#include <cstring>
#include <vector>

#include "clap_host.h"
#include "lv2_host.h"
#include "test_signal.h"

using namespace vexo_test;

namespace {

constexpr uint32_t kTotal = 48000 * 4;

// The blocks of the rendering: their sizes and the control changes at
// their starts, the same for every format.
struct Block {
    uint32_t frames;
    int control;  // -1: no change
    float value;
};

std::vector<Block> block_plan() {
    std::vector<Block> plan;
    Lcg rng(77);
    for (uint32_t pos = 0; pos < kTotal;) {
        Block b{rng.below(6) == 0 ? 1 : 1 + rng.below(1500), -1, 0};
        if (b.frames > kTotal - pos) b.frames = kTotal - pos;
        if (rng.below(20) == 0) {
            b.control = static_cast<int>(rng.below(3));
            b.value = static_cast<float>(rng.below(16));
        }
        plan.push_back(b);
        pos += b.frames;
    }
    return plan;
}

constexpr float kStartControls[3] = {9, 12, 5};

bool render_lv2(const char* path, const std::vector<float>& signal, std::vector<float>& rendered,
                std::vector<float>& mods) {
    LoadedModule module(path);
    if (!module.descriptor()) return false;
    HostFeatures host;
    Lv2Plugin p(module.descriptor(), 48000, host.list);
    p.set_controls(kStartControls[0], kStartControls[1], kStartControls[2]);
    module.descriptor()->activate(p.handle);
    uint32_t pos = 0;
    for (const Block& b : block_plan()) {
        if (b.control >= 0) p.controls[b.control] = b.value;
        std::copy(signal.begin() + pos, signal.begin() + pos + b.frames, p.in.begin());
        p.run(b.frames);
        std::copy(p.out.begin(), p.out.begin() + b.frames, rendered.begin() + pos);
        mods.push_back(p.cutoff_mod);
        pos += b.frames;
    }
    return true;
}

// The same through the CLAP module: each change is an event at the block's
// first sample, the Modulated Cutoff the last value it reported.
bool render_clap(const char* path, const std::vector<float>& signal, std::vector<float>& rendered,
                 std::vector<float>& mods) {
    LoadedClap module(path);
    TestHost host;
    host.offer_gui = host.offer_timer = host.offer_fd = false;
    ClapInstance p(module, host, 1500);
    if (!p.plugin || !p.activate(48000, 1, 1500)) return false;
    const clap::Id ids[3] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed};
    for (int i = 0; i < 3; ++i) p.in_events.value(ids[i], 0, kStartControls[i]);
    float mod = static_cast<float>(p.value(kClapMod));
    uint32_t pos = 0;
    for (const Block& b : block_plan()) {
        if (b.control >= 0) p.in_events.value(ids[b.control], 0, b.value);
        std::copy(signal.begin() + pos, signal.begin() + pos + b.frames, p.in.begin());
        if (p.run(b.frames) == clap::kProcessError) return false;
        std::copy(p.output(), p.output() + b.frames, rendered.begin() + pos);
        for (const auto& e : p.out_events.events)
            if (e.type == clap::kEventParamValue && e.id == kClapMod) mod = static_cast<float>(e.value);
        mods.push_back(mod);
        pos += b.frames;
    }
    return true;
}

bool ends_with(const char* s, const char* tail) {
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <module> [raw float output]\n", argv[0]);
        return 2;
    }
    const std::vector<float> signal = test_signal(kTotal, 2024);
    std::vector<float> rendered(kTotal);
    std::vector<float> mods;
    const bool ok = ends_with(argv[1], ".clap") ? render_clap(argv[1], signal, rendered, mods)
                                                : render_lv2(argv[1], signal, rendered, mods);
    if (!ok) {
        std::fprintf(stderr, "cannot render through %s\n", argv[1]);
        return 1;
    }
    uint64_t h = fnv1a(rendered.data(), rendered.size());
    h = fnv1a(mods.data(), mods.size(), h);
    std::printf("checksum %016llx over %u samples\n", static_cast<unsigned long long>(h), kTotal);
    if (argc > 2) {
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(rendered.data(), sizeof(float), kTotal, f) != kTotal) return 1;
        std::fclose(f);
    }
    return 0;
}
