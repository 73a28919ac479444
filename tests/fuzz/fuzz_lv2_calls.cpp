// Host call sequences on the built LV2 module, as a hostile host would make
// them: the input picks a sample rate, then a sequence of control changes,
// port (dis)connections, runs with odd block sizes and wild input samples,
// activations, saves and restores of valid, damaged and foreign states.
// Two twin instances get the same calls; a third one makes valid states.
// Checked after every call: unusable rates give no instance, port 5 stays a
// register value 0..255, no output sample is ever non-finite, the twins'
// outputs are bit-identical, a refused restore changes nothing and an
// accepted one is applied.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/sample_rate.h"
#include "tests/lv2_host.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/state_values.h"
#include "tests/test_signal.h"

using namespace vexo_test;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const double kRates[] = {44100, 48000, 96000, 8000, 50, 49, 1, 192000, 0, -1, std::nan(""), 1e9, 1e300, -44100};
const float kValues[] = {0, 1, 7, 7.5f, 15, 15.9f, -3, 100, NAN, kInf, -kInf, 3.4e38f};

struct Twin {
    Lv2Plugin plugin;
    bool connected[3] = {true, true, true};
    Twin(const LV2_Descriptor* d, double rate, const LV2_Feature* const* f) : plugin(d, rate, f, 1024) {}
};

const LV2_Descriptor* descriptor() {
    static LoadedModule module(VEXO_LV2_MODULE_PATH);
    return module.descriptor();
}

std::vector<unsigned char> save(const LV2_State_Interface* s, Lv2Plugin& p) {
    PropertyStore store;
    if (s->save(p.handle, PropertyStore::store, &store, 0, nullptr) != LV2_STATE_SUCCESS || store.props.size() != 1)
        fuzz_fail("save");
    return store.props[0].value;
}

int restore(const LV2_State_Interface* s, Lv2Plugin& p, HostFeatures& h, const std::vector<unsigned char>& bytes) {
    PropertyStore store;
    const uint32_t key = UridTable::map(&h.urids, "https://brume-audio.org/plugins/vexo#state_data");
    const uint32_t chunk = UridTable::map(&h.urids, LV2_ATOM__Chunk);
    store.props.push_back({key, chunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, bytes});
    return s->restore(p.handle, PropertyStore::retrieve, &store, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const LV2_Descriptor* desc = descriptor();
    CHECK(desc);
    const auto* state = static_cast<const LV2_State_Interface*>(desc->extension_data(LV2_STATE__interface));
    CHECK(state);
    HostFeatures host;  // one map for all three, as one host would have
    const double rate = in.PickValueInArray(kRates);
    Twin a(desc, rate, host.list), b(desc, rate, host.list);
    if (!vexo::sample_rate_usable(rate)) {
        CHECK(!a.plugin.handle && !b.plugin.handle);
        return 0;
    }
    CHECK(a.plugin.handle && b.plugin.handle);
    Lv2Plugin maker(desc, rate, host.list, 16);
    CHECK(maker.handle);
    desc->activate(maker.handle);
    Twin* twins[2] = {&a, &b};

    for (int call = 0; call < 300 && in.remaining_bytes() > 0; ++call) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: {  // a control value
                const int i = in.ConsumeIntegralInRange<int>(0, 2);
                const float v = in.ConsumeBool() ? in.PickValueInArray(kValues) : in.ConsumeFloatingPoint<float>();
                for (Twin* t : twins) t->plugin.controls[i] = v;
                break;
            }
            case 1: {  // connect or disconnect a control port
                const int i = in.ConsumeIntegralInRange<int>(0, 2);
                const bool on = in.ConsumeBool();
                for (Twin* t : twins) {
                    desc->connect_port(t->plugin.handle, 2 + i, on ? &t->plugin.controls[i] : nullptr);
                    t->connected[i] = on;
                }
                break;
            }
            case 2: {  // a run of odd length with noise and now and then a wild sample
                const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 1024);
                const uint32_t seed = in.ConsumeIntegral<uint32_t>();
                std::vector<float> signal = test_signal(n, seed);
                const int wild = in.ConsumeIntegralInRange<int>(0, 2);
                for (int k = 0; k < wild && n > 0; ++k)
                    signal[in.ConsumeIntegralInRange<uint32_t>(0, n - 1)] = in.PickValueInArray(kWildSamples);
                for (Twin* t : twins) {
                    std::copy(signal.begin(), signal.end(), t->plugin.in.begin());
                    t->plugin.run(n);
                    CHECK(t->plugin.cutoff_mod >= 0.0f && t->plugin.cutoff_mod <= 255.0f);
                    for (uint32_t k = 0; k < n; ++k) CHECK(std::isfinite(t->plugin.out[k]));
                }
                CHECK(std::memcmp(a.plugin.out.data(), b.plugin.out.data(), n * sizeof(float)) == 0);
                CHECK(a.plugin.cutoff_mod == b.plugin.cutoff_mod);
                break;
            }
            case 3:  // activate again
                for (Twin* t : twins) desc->activate(t->plugin.handle);
                break;
            case 4: {  // save: both twins say the same
                CHECK(save(state, a.plugin) == save(state, b.plugin));
                break;
            }
            case 5: {  // restore a valid state with other values
                for (int i = 0; i < 3; ++i)
                    maker.controls[i] = in.ConsumeBool() ? in.PickValueInArray(kValues) : in.ConsumeFloatingPoint<float>();
                maker.run(1);
                const std::vector<unsigned char> bytes = save(state, maker);
                const Triple wanted = values_in(bytes);
                for (Twin* t : twins) {
                    CHECK(restore(state, t->plugin, host, bytes) == LV2_STATE_SUCCESS);
                    // With every control port disconnected nothing can override the state.
                    if (!t->connected[0] && !t->connected[1] && !t->connected[2]) {
                        t->plugin.run(0);
                        CHECK(values_in(save(state, t->plugin)) == wanted);
                    }
                }
                break;
            }
            case 6: {  // restore damaged or arbitrary bytes
                const std::vector<unsigned char> bytes = damaged(in, save(state, maker));
                const std::vector<unsigned char> before = save(state, a.plugin);
                const int ra = restore(state, a.plugin, host, bytes);
                const int rb = restore(state, b.plugin, host, bytes);
                CHECK(ra == rb);
                CHECK(ra == LV2_STATE_SUCCESS || ra == LV2_STATE_ERR_UNKNOWN || ra == LV2_STATE_ERR_NO_PROPERTY);
                if (ra != LV2_STATE_SUCCESS) CHECK(save(state, a.plugin) == before);
                break;
            }
        }
    }
    return 0;
}
