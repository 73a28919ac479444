// Host call sequences on the built VST3 module, as a hostile host would make
// them: setups at odd rates and block sizes, activation in any order, process
// with parameter queues (unknown IDs, offsets outside the block, values
// outside 0..1, NaN) and wild input samples, states saved, loaded, damaged,
// and the controller's calls. Two twin components get the same calls; a
// third one makes valid states. Checked after every call: the twins answer
// alike with known result codes, no output sample is ever non-finite, the
// twins' outputs are bit-identical, the reported Modulated Cutoff stays in
// 0..1, a refused state changes nothing and an accepted one is applied.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "tests/state_values.h"
#include "tests/test_signal.h"
#include "tests/vst3_host.h"

using namespace vexo_test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kRates[] = {44100, 48000, 96000, 8000, 50, 49, 1, 192000, 0, -1, NAN, 1e9, 1e300, -kInf};
const int32_t kBlocks[] = {4096, 1, 0, 64, 1000, -5};
const double kNormalized[] = {0, 1, 0.5, 7.0 / 15, 1.5, -0.25, NAN, kInf};
const ParamID kIds[] = {kCutoffId, kLfoAmtId, kLfoSpeedId, kModId, 12345};
constexpr int32_t kMaxBuffer = 2048;

bool known_code(tresult r) {
    return r == kResultOk || r == kResultFalse || r == kInvalidArgument || r == kNotImplemented;
}

LoadedVst3& module() {
    static LoadedVst3 m(VEXO_VST3_MODULE_PATH);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    LoadedVst3& m = module();
    CHECK(m.factory);
    const Uid component_cid = m.class_id(0), controller_cid = m.class_id(1);
    Proc a(m, component_cid, 48000, true, kMaxBuffer), b(m, component_cid, 48000, true, kMaxBuffer),
        maker(m, component_cid, 48000, true, kMaxBuffer);
    CHECK(a.comp && b.comp && maker.comp);
    Proc* twins[2] = {&a, &b};
    void* ctrl = m.create(controller_cid, kIEditControllerIid);
    CHECK(ctrl);
    VCALL(IEditControllerVtbl, ctrl, initialize, nullptr);

    for (int call = 0; call < 300 && in.remaining_bytes() > 0; ++call) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: {  // setupProcessing
                ProcessSetup setup{0, kSample32, in.PickValueInArray(kBlocks), in.PickValueInArray(kRates)};
                const tresult ra = VCALL(IAudioProcessorVtbl, a.proc, setupProcessing, &setup);
                const tresult rb = VCALL(IAudioProcessorVtbl, b.proc, setupProcessing, &setup);
                CHECK(ra == rb && known_code(ra));
                break;
            }
            case 1: {  // setActive
                const TBool on = in.ConsumeBool();
                const tresult ra = VCALL(IComponentVtbl, a.comp, setActive, on);
                const tresult rb = VCALL(IComponentVtbl, b.comp, setActive, on);
                CHECK(ra == rb && known_code(ra));
                break;
            }
            case 2: {  // process with parameter changes and now and then a wild sample
                const int32_t n = in.ConsumeIntegralInRange<int32_t>(0, kMaxBuffer);
                std::vector<float> signal = test_signal(static_cast<uint32_t>(n), in.ConsumeIntegral<uint32_t>());
                const int wild = in.ConsumeIntegralInRange<int>(0, 2);
                for (int k = 0; k < wild && n > 0; ++k)
                    signal[in.ConsumeIntegralInRange<int32_t>(0, n - 1)] = in.PickValueInArray(kWildSamples);
                const int points = in.ConsumeIntegralInRange<int>(0, 4);
                for (int k = 0; k < points; ++k) {
                    const ParamID id = in.PickValueInArray(kIds);
                    const int32_t offset = in.ConsumeIntegralInRange<int32_t>(-2, n + 2);
                    const double v = in.ConsumeBool() ? in.PickValueInArray(kNormalized) : in.ConsumeProbability<double>();
                    for (Proc* t : twins) t->in_changes.point(id, offset, v);
                }
                tresult r[2];
                for (int t = 0; t < 2; ++t) {
                    std::copy(signal.begin(), signal.end(), twins[t]->in.begin());
                    r[t] = twins[t]->run(n);
                    CHECK(known_code(r[t]));
                    if (r[t] != kResultOk) continue;
                    for (int32_t k = 0; k < n; ++k) CHECK(std::isfinite(twins[t]->out[k]));
                    for (const Queue& q : twins[t]->out_changes.queues)
                        for (const Queue::Point& p : q.points) CHECK(q.id == kModId && p.value >= 0.0 && p.value <= 1.0);
                }
                CHECK(r[0] == r[1]);
                if (r[0] == kResultOk) CHECK(std::memcmp(a.out.data(), b.out.data(), n * sizeof(float)) == 0);
                break;
            }
            case 3:  // getState: the twins say the same
                CHECK(a.state() == b.state());
                break;
            case 4: {  // a valid state with other values is applied
                for (ParamID id : {kCutoffId, kLfoAmtId, kLfoSpeedId})
                    maker.in_changes.point(id, 0, in.ConsumeBool() ? in.PickValueInArray(kNormalized) : in.ConsumeProbability<double>());
                CHECK(maker.run(1) == kResultOk);
                const std::vector<unsigned char> bytes = maker.state();
                CHECK(!bytes.empty());
                for (Proc* t : twins) {
                    CHECK(t->load(bytes) == kResultOk);
                    CHECK(values_in(t->state()) == values_in(bytes));
                }
                break;
            }
            case 5: {  // damaged or arbitrary bytes
                const std::vector<unsigned char> valid = maker.state();
                CHECK(!valid.empty());
                const std::vector<unsigned char> bytes = damaged(in, valid);
                const std::vector<unsigned char> before = a.state();
                const tresult ra = a.load(bytes), rb = b.load(bytes);
                CHECK(ra == rb && (ra == kResultOk || ra == kResultFalse));
                if (ra != kResultOk) CHECK(a.state() == before);
                break;
            }
            case 6: {  // the controller: host values stay normalized
                const ParamID id = in.PickValueInArray(kIds);
                const double v = in.ConsumeBool() ? in.PickValueInArray(kNormalized) : in.ConsumeProbability<double>();
                const tresult r = VCALL(IEditControllerVtbl, ctrl, setParamNormalized, id, v);
                CHECK(r == (id == 12345 ? kResultFalse : kResultOk));
                for (ParamID known : {kCutoffId, kLfoAmtId, kLfoSpeedId, kModId}) {
                    const double n = VCALL(IEditControllerVtbl, ctrl, getParamNormalized, known);
                    CHECK(n >= 0.0 && n <= 1.0);
                }
                break;
            }
            case 7: {  // the controller follows a component's state
                MemoryStream s;
                s.bytes = a.state();
                CHECK(VCALL(IEditControllerVtbl, ctrl, setComponentState, &s) == kResultOk);
                const Triple t = values_in(s.bytes);
                CHECK(VCALL(IEditControllerVtbl, ctrl, getParamNormalized, kCutoffId) == t.c / 15.0);
                break;
            }
        }
    }
    VCALL(IEditControllerVtbl, ctrl, terminate);
    release(ctrl);
    return 0;
}
