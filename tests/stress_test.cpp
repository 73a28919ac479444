// One thread runs the plug-in without pause while another saves and restores
// its state thousands of times, in every format. Whatever the interleaving,
// a restore is applied whole (never a mix of two restores), and once both
// threads stop the instance holds exactly the last restored values, or the
// last port values where the host drives the ports. Built with
// ThreadSanitizer in CI.
// Usage: stress_tests <lv2 module> <vst3 module> <clap module>.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "clap_host.h"
#include "lv2_host.h"
#include "vst3_host.h"
#include "state/state_alloc.h"
#include "state/state_archive.h"
#include "state_values.h"
#include "test_signal.h"

using namespace vexo_test;

namespace {

const char* g_module_path = nullptr;
const char* g_vst3_path = nullptr;
const char* g_clap_path = nullptr;
constexpr int kRounds = 3000;

// Restores use triples in which each value determines the other two, so a
// mix of two restores cannot pass for one.
Triple restore_triple(int k) {
    return Triple{static_cast<float>(k % 16), static_cast<float>((k + 5) % 16), static_cast<float>((k + 10) % 16)};
}
bool is_restore_triple(const Triple& t) { return t == restore_triple(static_cast<int>(t.c)); }

std::vector<unsigned char> stream_of(const Triple& t) { return state_stream("lv2", t.c, t.a, t.s); }

class Stress : public ::testing::Test {
protected:
    void SetUp() override {
        module = std::make_unique<LoadedModule>(g_module_path);
        ASSERT_NE(module->descriptor(), nullptr);
        desc = module->descriptor();
        iface = state_interface(desc);
        key = host.map.map(host.map.handle, "https://brume-audio.org/plugins/vexo#state_data");
        chunk = host.map.map(host.map.handle, LV2_ATOM__Chunk);
    }
    int restore(Lv2Plugin& p, const Triple& t) {
        PropertyStore store;
        store.props.push_back({key, chunk, 3, stream_of(t)});
        return iface->restore(p.handle, PropertyStore::retrieve, &store, 0, nullptr);
    }
    Triple save(Lv2Plugin& p) {
        PropertyStore store;
        if (iface->save(p.handle, PropertyStore::store, &store, 0, nullptr) != 0 || store.props.empty()) return {};
        return values_in(store.props.back().value);
    }
    std::unique_ptr<LoadedModule> module;
    const LV2_Descriptor* desc = nullptr;
    const LV2_State_Interface* iface = nullptr;
    HostFeatures host;
    uint32_t key = 0, chunk = 0;
};

TEST_F(Stress, RestoresApplyWholeWhileRunning) {
    // The ports are not connected: only restores set the parameters.
    Lv2Plugin p(desc, 48000, host.list, 256);
    for (uint32_t port = 2; port <= 4; ++port) desc->connect_port(p.handle, port, nullptr);
    desc->activate(p.handle);
    ASSERT_EQ(restore(p, restore_triple(0)), 0);
    p.run(1);

    std::atomic<bool> stop{false};
    std::atomic<long> runs{0};
    std::thread audio([&] {
        Lcg rng(1);
        while (!stop.load(std::memory_order_relaxed)) {
            for (float& s : p.in) s = rng.noise();
            p.run(1 + rng.below(256));
            runs.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int last = 0, mixed = 0, failed = 0;
    for (int k = 1; k <= kRounds; ++k) {
        last = k * 7 % 1000;
        if (restore(p, restore_triple(last)) != 0) ++failed;
        Triple seen = save(p);
        if (!is_restore_triple(seen)) ++mixed;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(runs.load(), 0);
    p.run(1);
    EXPECT_EQ(save(p), restore_triple(last));
}

TEST_F(Stress, PortsWinOnceTheHostStops) {
    Lv2Plugin p(desc, 48000, host.list, 256);
    desc->activate(p.handle);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        Lcg rng(2);
        while (!stop.load(std::memory_order_relaxed)) {
            for (float& s : p.in) s = rng.noise();
            // Ports change now and then, sometimes between whole steps.
            if (rng.below(4) == 0) p.controls[rng.below(3)] = static_cast<float>(rng.below(160)) / 10.0f;
            p.run(1 + rng.below(256));
        }
    });
    for (int k = 1; k <= kRounds; ++k) {
        restore(p, restore_triple(k));
        save(p);
    }
    stop = true;
    audio.join();
    p.run(1);
    // Ports go up to 15.9: the plug-in rounds, then limits to 15.
    auto step = [](float v) { return std::min(15.0f, static_cast<float>(static_cast<int>(v + 0.5f))); };
    EXPECT_EQ(save(p), (Triple{step(p.controls[0]), step(p.controls[1]), step(p.controls[2])}));
}

// The VST3 component: process on one thread (with host parameter changes
// now and then), setState and getState on another.
TEST(Vst3Stress, StatesApplyWholeWhileProcessing) {
    LoadedVst3 module(g_vst3_path);
    ASSERT_NE(module.factory, nullptr);
    Proc p(module, module.class_id(0), 48000, true, 256);
    ASSERT_NE(p.proc, nullptr);
    auto load = [&](const Triple& t) {
        MemoryStream s;
        s.bytes = state_stream("vst3", t.c, t.a, t.s);
        return VCALL(IComponentVtbl, p.comp, setState, &s);
    };
    ASSERT_EQ(load(restore_triple(0)), kResultOk);
    p.run(1);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        Lcg rng(3);
        while (!stop.load(std::memory_order_relaxed)) {
            for (float& s : p.in) s = rng.noise();
            p.run(static_cast<int32_t>(rng.below(257)));
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int last = 0, mixed = 0, failed = 0;
    for (int k = 1; k <= kRounds; ++k) {
        last = k * 13 % 1000;
        if (load(restore_triple(last)) != kResultOk) ++failed;
        if (!is_restore_triple(values_in(p.state()))) ++mixed;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(blocks.load(), 0);
    p.run(1);
    EXPECT_EQ(values_in(p.state()), restore_triple(last));
}


// The CLAP plug-in as hosts drive it from two threads. The audio thread
// calls process, flush, reset and stop/start processing (one at a time, as
// that thread's calls never overlap); the main thread at the same time
// loads and saves states, reads values and their texts and answers the
// host's main-thread callback, all of which a host may do while the
// instance processes.
class ClapStress : public ::testing::Test {
protected:
    void SetUp() override {
        module = std::make_unique<LoadedClap>(g_clap_path);
        ASSERT_NE(module->factory, nullptr);
        host.offer_gui = host.offer_timer = host.offer_fd = false;
        p = std::make_unique<ClapInstance>(*module, host, 256);
        ASSERT_NE(p->plugin, nullptr);
        params = p->ext<clap::PluginParams>(clap::kExtParams);
        ASSERT_NE(params, nullptr);
        ASSERT_TRUE(p->activate(48000, 1, 256));
    }
    bool load(const Triple& t) { return p->load(state_stream("clap", t.c, t.a, t.s), 1000); }

    // [audio thread] Blocks of any length with noise, or now and then a
    // flush, a reset, or a stop and start, until `stop`. With `changes`,
    // host parameter events at any offset in both. Returns the calls made.
    long audio_loop(const std::atomic<bool>& stop, uint32_t seed, bool changes) {
        Lcg rng(seed);
        InEvents flush_in;
        OutEvents flush_out;
        long calls = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const uint32_t n = rng.below(257);
            for (uint32_t i = 0; i < n; ++i) p->in[i] = rng.noise();
            const uint32_t what = rng.below(16);
            InEvents& events = what == 0 ? flush_in : p->in_events;
            if (changes && rng.below(3) == 0) events.value(kInputIds[rng.below(3)], rng.below(n + 1), rng.below(16));
            if (what == 0) {
                flush_out.events.clear();
                params->flush(p->plugin, &flush_in.list, &flush_out.list);
                flush_in.clear();
            } else if (what == 1) {
                p->plugin->reset(p->plugin);
            } else if (what == 2) {
                p->plugin->stop_processing(p->plugin);
                p->plugin->start_processing(p->plugin);
            } else {
                p->run(n);
            }
            ++calls;
        }
        return calls;
    }

    // [main thread] What a host reads while the instance processes: every
    // value a whole step in range, its text read back to it. Returns the
    // number of readings that were not.
    int read_values() {
        int bad = 0;
        for (clap::Id id : {kClapCutoff, kClapLfoAmt, kClapLfoSpeed, kClapMod}) {
            double v = -1, back = -1;
            char text[64];
            const double top = id == kClapMod ? 255 : 15;
            if (!params->get_value(p->plugin, id, &v) || !(v >= 0 && v <= top && v == std::floor(v))) ++bad;
            if (!params->value_to_text(p->plugin, id, v, text, sizeof text) ||
                !params->text_to_value(p->plugin, id, text, &back) || back != v)
                ++bad;
        }
        p->plugin->on_main_thread(p->plugin);
        return bad;
    }

    static constexpr clap::Id kInputIds[3] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed};
    std::unique_ptr<LoadedClap> module;
    TestHost host;
    std::unique_ptr<ClapInstance> p;
    const clap::PluginParams* params = nullptr;
};

TEST_F(ClapStress, StatesApplyWholeWhileProcessing) {
    ASSERT_TRUE(load(restore_triple(0)));
    p->run(1);
    std::atomic<bool> stop{false};
    long calls = 0;
    std::thread audio([&] { calls = audio_loop(stop, 4, false); });
    int last = 0, mixed = 0, failed = 0, bad = 0;
    for (int k = 1; k <= kRounds; ++k) {
        last = k * 17 % 1000;
        if (!load(restore_triple(last))) ++failed;
        if (!is_restore_triple(values_in(p->save()))) ++mixed;
        bad += read_values();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(calls, 0);
    // Once the threads stop, the instance and what the host reads of it hold
    // the last state loaded.
    p->run(1);
    const Triple want = restore_triple(last);
    EXPECT_EQ(values_in(p->save()), want);
    EXPECT_EQ((Triple{static_cast<float>(p->value(kClapCutoff)), static_cast<float>(p->value(kClapLfoAmt)),
                      static_cast<float>(p->value(kClapLfoSpeed))}),
              want);
}

// Host parameter changes on the audio thread and states on the main thread
// at once: every save is a document of whole steps, and the first block
// after the storm that carries changes ends with exactly those values, in
// the instance and in what the host reads.
TEST_F(ClapStress, HostChangesAndStatesMeetWithoutHarm) {
    std::atomic<bool> stop{false};
    long calls = 0;
    std::thread audio([&] { calls = audio_loop(stop, 5, true); });
    int failed = 0, bad = 0;
    for (int k = 1; k <= kRounds; ++k) {
        if (!load(restore_triple(k))) ++failed;
        const Triple seen = values_in(p->save());
        for (float v : {seen.c, seen.a, seen.s})
            if (!(v >= 0 && v <= 15 && v == std::floor(v))) ++bad;
        bad += read_values();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(calls, 0);
    p->in_events.clear();  // what the audio loop left for a block it did not run
    p->in_events.value(kClapCutoff, 0, 3);
    p->in_events.value(kClapLfoAmt, 5, 9);
    p->in_events.value(kClapLfoSpeed, 9, 12);
    p->run(16);
    EXPECT_EQ(values_in(p->save()), (Triple{3, 9, 12}));
    EXPECT_EQ(p->value(kClapCutoff), 3.0);
    EXPECT_EQ(p->value(kClapLfoAmt), 9.0);
    EXPECT_EQ(p->value(kClapLfoSpeed), 12.0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 4) return 2;
    g_module_path = argv[1];
    g_vst3_path = argv[2];
    g_clap_path = argv[3];
    return RUN_ALL_TESTS();
}
