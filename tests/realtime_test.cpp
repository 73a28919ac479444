// The audio path of every format (LV2 run, VST3 process, CLAP process and
// flush) allocates nothing, takes no lock and does not yield, whatever the
// host feeds it and whatever the state operations do at the same time.
// Usage: realtime_tests <lv2 module> <vst3 module> <clap module>.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <limits>

#include "audio_thread_guard.h"
#include "clap_host.h"
#include "lv2_host.h"
#include "state_values.h"
#include "vst3_host.h"
#include "test_signal.h"

using namespace vexo_test;

namespace {

const char* g_module_path = nullptr;

void expect_none(const AudioThreadCounts& c) {
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.frees, 0u);
    EXPECT_EQ(c.locks, 0u);
    EXPECT_EQ(c.yields, 0u);
}
const char* g_vst3_path = nullptr;
const char* g_clap_path = nullptr;

TEST(Lv2Realtime, RunNeitherAllocatesNorLocks) {
    LoadedModule module(g_module_path);
    ASSERT_NE(module.descriptor(), nullptr);
    HostFeatures host;
    Lv2Plugin p(module.descriptor(), 44100, host.list);
    module.descriptor()->activate(p.handle);
    Lcg rng(5);
    const float specials[] = {7.5f, -3.0f, 1e30f, std::numeric_limits<float>::quiet_NaN(), 15.0f};

    // The guard itself must see an allocation, or the test proves nothing.
    audio_guard_begin();
    void* volatile probe = std::malloc(16);
    std::free(probe);
    AudioThreadCounts self_check = audio_guard_end();
    ASSERT_EQ(self_check.allocations, 1u);

    AudioThreadCounts total;
    for (int block = 0; block < 2000; ++block) {
        uint32_t n = block % 10 == 0 ? 0 : 1 + rng.below(2048);
        for (uint32_t i = 0; i < n; ++i) p.in[i] = rng.noise();
        for (float& c : p.controls) c = rng.below(4) == 0 ? specials[rng.below(5)] : static_cast<float>(rng.below(16));
        audio_guard_begin();
        p.run(n);
        AudioThreadCounts c = audio_guard_end();
        total += c;
    }
    expect_none(total);
}

// The same while another thread saves and restores the state all the time:
// run meets a held lock now and then and must carry on without waiting.
TEST(Lv2Realtime, RunNeverWaitsForSaveOrRestore) {
    LoadedModule module(g_module_path);
    const LV2_Descriptor* desc = module.descriptor();
    ASSERT_NE(desc, nullptr);
    HostFeatures host;
    Lv2Plugin p(desc, 48000, host.list, 512);
    desc->activate(p.handle);
    const LV2_State_Interface* iface = state_interface(desc);
    ASSERT_NE(iface, nullptr);

    std::atomic<bool> stop{false};
    std::thread state_thread([&] {
        PropertyStore store;
        while (!stop.load()) {
            store.props.clear();
            iface->save(p.handle, PropertyStore::store, &store, 0, host.list);
            iface->restore(p.handle, PropertyStore::retrieve, &store, 0, host.list);
        }
    });
    AudioThreadCounts total;
    Lcg rng(8);
    for (int block = 0; block < 20000; ++block) {
        for (float& c : p.controls) c = static_cast<float>(rng.below(16));
        audio_guard_begin();
        p.run(1 + rng.below(512));
        AudioThreadCounts c = audio_guard_end();
        total += c;
    }
    stop = true;
    state_thread.join();
    expect_none(total);
}

// process with parameter queues, empty blocks and odd buffers, while
// another thread calls getState and setState all the time.
TEST(Vst3Realtime, ProcessNeitherAllocatesNorWaits) {
    LoadedVst3 module(g_vst3_path);
    ASSERT_NE(module.factory, nullptr);
    Proc p(module, module.class_id(0), 48000, true, 2048);
    ASSERT_NE(p.proc, nullptr);
    const std::vector<unsigned char> saved = state_stream("vst3", 4, 9, 11);

    std::atomic<bool> stop{false};
    std::thread state_thread([&] {
        while (!stop.load()) {
            MemoryStream out;
            VCALL(IComponentVtbl, p.comp, getState, &out);
            MemoryStream in;
            in.bytes = saved;
            VCALL(IComponentVtbl, p.comp, setState, &in);
        }
    });
    Lcg rng(6);
    const ParamID ids[3] = {kCutoffId, kLfoAmtId, kLfoSpeedId};
    // Host objects are prepared outside the counted section, with room
    // reserved: their own containers may allocate, the plug-in must not.
    Changes in_changes, out_changes;
    out_changes.queues.push_back(Queue{});
    out_changes.queues[0].id = kModId;
    out_changes.queues[0].points.reserve(4);
    float* ins[1] = {p.in.data()};
    float* outs[1] = {p.out.data()};
    AudioBusBuffers ib{1, 0, {ins}}, ob{1, 0, {outs}};
    AudioThreadCounts total;
    for (int block = 0; block < 20000; ++block) {
        ProcessData d{};
        d.numSamples = block % 7 == 0 ? 0 : static_cast<int32_t>(1 + rng.below(2048));
        d.numInputs = d.numOutputs = 1;
        d.inputs = &ib;
        d.outputs = &ob;
        if (block % 11 == 0) d.inputs = d.outputs = nullptr;  // a flush without buffers
        in_changes.queues.clear();
        for (int k = static_cast<int>(rng.below(3)); k > 0; --k) {
            in_changes.point(ids[rng.below(3)], rng.below(2) ? 0 : d.numSamples / 2, rng.below(1001) / 1000.0);
            in_changes.point(ids[rng.below(3)], d.numSamples, rng.below(1001) / 1000.0);
        }
        out_changes.queues[0].points.clear();
        d.inputParameterChanges = &in_changes;
        d.outputParameterChanges = &out_changes;
        audio_guard_begin();
        VCALL(IAudioProcessorVtbl, p.proc, process, &d);
        AudioThreadCounts c = audio_guard_end();
        total += c;
    }
    stop = true;
    state_thread.join();
    expect_none(total);
}

// An output event list of fixed room that only counts what it takes: the
// host's side of process must not allocate either, or the counts would
// blame the plug-in for it.
struct CountingOutEvents {
    clap::OutputEvents list{this, push};
    uint32_t count = 0;        // this block's events; the room is 64
    uint64_t mod_reports = 0;  // Modulated Cutoff values taken, over all blocks
    static bool push(const clap::OutputEvents* l, const clap::EventHeader* h) {
        CountingOutEvents* o = static_cast<CountingOutEvents*>(l->ctx);
        if (o->count == 64) return false;
        ++o->count;
        if (h->type == clap::kEventParamValue && h->size >= sizeof(clap::EventParamValue)) {
            clap::EventParamValue v;
            std::memcpy(&v, h, sizeof v);
            if (v.param_id == kClapMod) ++o->mod_reports;
        }
        return true;
    }
};

// process with events in (out of order, past the block, unknown IDs, NaN,
// gestures) and out (the Modulated Cutoff at every tick), flush, reset,
// stop and start, sleep and wake, empty blocks and missing buffers, while
// another thread saves and loads the state and reads values and texts all
// the time.
TEST(ClapRealtime, ProcessAndFlushNeitherAllocateNorWait) {
    LoadedClap module(g_clap_path);
    ASSERT_NE(module.factory, nullptr);
    TestHost host;  // with a log: a line logged from the audio thread would count as allocations
    host.offer_gui = host.offer_timer = host.offer_fd = false;
    ClapInstance p(module, host, 2048);
    ASSERT_NE(p.plugin, nullptr);
    ASSERT_TRUE(p.plugin->activate(p.plugin, 48000, 1, 2048));
    p.active = true;
    auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
    auto* state = p.ext<clap::PluginState>(clap::kExtState);
    ASSERT_TRUE(params && state);
    const std::vector<unsigned char> saved = state_stream("clap", 4, 9, 11);

    std::atomic<bool> stop{false};
    std::thread main_thread([&] {
        char text[64];
        double v = 0;
        while (!stop.load()) {
            OutStream out;
            state->save(p.plugin, &out.stream);
            InStream in(saved);
            in.chunk = 700;
            state->load(p.plugin, &in.stream);
            for (clap::Id id : {kClapCutoff, kClapLfoAmt, kClapLfoSpeed, kClapMod}) {
                params->get_value(p.plugin, id, &v);
                params->value_to_text(p.plugin, id, v, text, sizeof text);
            }
            p.plugin->on_main_thread(p.plugin);
        }
    });

    // Host objects are prepared outside the counted section: events are
    // added to the list before each block, the output list has fixed room.
    const clap::Id ids[5] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed, kClapMod, 12345};
    const double values[6] = {0, 15, 7.4, -3, 1e300, std::numeric_limits<double>::quiet_NaN()};
    CountingOutEvents out_events;
    float* ins[1] = {p.in.data()};
    float* outs[1] = {p.out.data()};
    clap::AudioBuffer ib{ins, nullptr, 1, 0, 0}, ob{outs, nullptr, 1, 0, 0};
    Lcg rng(7);
    int64_t steady_time = 0;
    uint32_t sleeps = 0;
    AudioThreadCounts total;
    audio_guard_begin();
    const bool started = p.plugin->start_processing(p.plugin);
    total += audio_guard_end();
    ASSERT_TRUE(started);
    for (int block = 0; block < 20000; ++block) {
        const uint32_t n = block % 7 == 0 ? 0 : 1 + rng.below(2048);
        // Long silent stretches let the plug-in ask to sleep; the next block
        // after one comes later on the frame counter, as after a pause.
        const bool silent = (block / 400) % 3 == 2;
        for (uint32_t i = 0; i < n; ++i) p.in[i] = silent ? 0.0f : rng.noise();
        p.in_events.clear();
        for (int k = static_cast<int>(rng.below(4)); k > 0; --k)
            p.in_events.value(ids[rng.below(5)], rng.below(n + 8), values[rng.below(6)]);
        if (rng.below(8) == 0) {
            clap::EventParamGesture g{};
            g.header = {sizeof g, 0, clap::kCoreEventSpaceId, clap::kEventParamGestureBegin, 0};
            g.param_id = kClapCutoff;
            p.in_events.add_raw(&g, sizeof g);
        }
        // Keep the LFO swinging fast, so that most blocks report ticks.
        p.in_events.value(kClapLfoAmt, 0, 15);
        p.in_events.value(kClapLfoSpeed, 0, 15);
        out_events.count = 0;
        clap::Process d{};
        d.steady_time = steady_time;
        d.frames_count = n;
        d.audio_inputs = block % 11 == 0 ? nullptr : &ib;
        d.audio_outputs = block % 11 == 0 ? nullptr : &ob;
        d.audio_inputs_count = d.audio_outputs_count = block % 11 == 0 ? 0 : 1;
        d.in_events = &p.in_events.list;
        d.out_events = &out_events.list;
        audio_guard_begin();
        int32_t status = clap::kProcessContinue;
        if (block % 13 == 0) {
            params->flush(p.plugin, &p.in_events.list, &out_events.list);
        } else {
            status = p.plugin->process(p.plugin, &d);
        }
        if (block % 97 == 0 && !silent) p.plugin->reset(p.plugin);
        if (block % 301 == 0) {
            p.plugin->stop_processing(p.plugin);
            p.plugin->start_processing(p.plugin);
        }
        total += audio_guard_end();
        steady_time += n;
        if (status == clap::kProcessSleep) {
            ++sleeps;
            steady_time += 48000;
        }
    }
    stop = true;
    main_thread.join();
    expect_none(total);
    // The reports and the sleep and wake were among what was counted.
    EXPECT_GT(out_events.mod_reports, 1000u);
    EXPECT_GT(sleeps, 0u);
    EXPECT_TRUE(host.log.empty()) << host.log[0].text;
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
