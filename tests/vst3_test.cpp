// The VST3 module driven as a host drives it, after loading the built module
// by path: factory, component lifecycle, processing with parameter queues,
// the output parameter, state, and the controller's texts and conversions.
// Usage: vst3_tests <vst3 module> <lv2 module>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/engine.h"
#include "engine/filter.h"
#include "engine/lfo_tables.h"
#include "lv2_host.h"
#include "state/state_alloc.h"
#include "state/state_archive.h"
#include "state/state_map.h"
#include "state/tar.h"
#include "state_values.h"
#include "test_signal.h"
#include "vst3_host.h"

using namespace vexo_test;
using namespace vst3;

namespace {

// Path of the VST3 module under test, set by main before any test runs and read by the suite's
// one-time load.
const char* g_vst3_path = nullptr;
// Path of the LV2 build of the same plug-in, used only where states are crossed between the two
// formats.
const char* g_lv2_path = nullptr;


// Copies a UTF-16 string up to its terminator, so fixed-size char16 fields from the plug-in
// compare as whole strings.
std::u16string text16(const char16* s) { return std::u16string(s); }

// Fixture shared by every test: the module is loaded once per suite, and each test reads its two
// class IDs fresh from the factory.
class Vst3Module : public ::testing::Test {
protected:
    // One load serves the whole suite; the pointer stays non-null even if loading fails, so SetUp
    // can report the failure per test.
    static void SetUpTestSuite() { module = new LoadedVst3(g_vst3_path); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    // A failed load stops each test here with the module path in the message, instead of crashing
    // on a null factory later.
    void SetUp() override {
        ASSERT_NE(module->handle, nullptr) << "cannot load " << g_vst3_path;
        ASSERT_NE(module->factory, nullptr);
        // Class index 0 is taken as the component and index 1 as the controller, the order
        // FactoryDescribesTwoClasses checks.
        component_cid = module->class_id(0);
        controller_cid = module->class_id(1);
    }
    static LoadedVst3* module;
    Uid component_cid{}, controller_cid{};
};
LoadedVst3* Vst3Module::module = nullptr;

// ---------------------------------------------------------------------------
// Factory

TEST_F(Vst3Module, FactoryDescribesTwoClasses) {
    void* f = module->factory;
    // The exported entry point must hand back the same factory object the loader already holds.
    auto get = reinterpret_cast<void* (*)()>(vexo::platform_module_symbol(module->handle, "GetPluginFactory"));
    EXPECT_EQ(get(), f);
    // The factory keeps a fixed count of 1: release does not drop it, and addRef does not raise
    // it, so hosts may balance these calls freely.
    EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, release), 1u);  // static: never freed
    EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, addRef), 1u);
    for (const Uid* iid : {&kFUnknownIid, &kIPluginFactoryIid, &kIPluginFactory2Iid, &kIPluginFactory3Iid})
        EXPECT_EQ(query(f, *iid), f);
    // The out pointer is preset to non-null so the test can see that a refused query clears it.
    void* out = f;
    EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, queryInterface, kIComponentIid.data(), &out), kNoInterface);
    EXPECT_EQ(out, nullptr);

    // The vendor and flags of the factory info are checked as fixed values.
    PFactoryInfo fi{};
    ASSERT_EQ(VCALL(IPluginFactory3Vtbl, f, getFactoryInfo, &fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "Brumeworks");
    EXPECT_EQ(fi.flags, 16);
    EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, countClasses), 2);

    // Index 2 is one past the two classes; -1 and 1000 check that negative and far-out indices are
    // refused the same way by all three info calls.
    PClassInfo ci{};
    for (int32_t bad : {2, -1, 1000}) {
        EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, getClassInfo, bad, &ci), kInvalidArgument);
        PClassInfo2 c2{};
        EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, getClassInfo2, bad, &c2), kInvalidArgument);
        PClassInfoW cw{};
        EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, getClassInfoUnicode, bad, &cw), kInvalidArgument);
    }
    // Expected per-class values, in factory index order: component first, then controller.
    struct Expected {
        const char* category;
        const char* name;
        uint32_t flags;
        const char* sub;
    } expected[2] = {{"Audio Module Class", "Vexo", 1, "Fx|Filter"}, {"Component Controller Class", "Vexo Controller", 0, ""}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        PClassInfo2 c2{};
        ASSERT_EQ(VCALL(IPluginFactory3Vtbl, f, getClassInfo2, i, &c2), kResultOk);
        // Both classes report the same cardinality value, which is checked as a constant.
        EXPECT_EQ(c2.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(c2.category, expected[i].category);
        EXPECT_STREQ(c2.name, expected[i].name);
        EXPECT_EQ(c2.classFlags, expected[i].flags);
        EXPECT_STREQ(c2.subCategories, expected[i].sub);
        EXPECT_STREQ(c2.vendor, "");
        EXPECT_STREQ(c2.version, "1.2.5.1");
        EXPECT_STREQ(c2.sdkVersion, "VST 3.8.0 | Gantry");
        PClassInfoW cw{};
        ASSERT_EQ(VCALL(IPluginFactory3Vtbl, f, getClassInfoUnicode, i, &cw), kResultOk);
        // The Unicode description must name the same class ID as the ASCII one, byte for byte.
        EXPECT_EQ(std::memcmp(cw.cid, c2.cid, 16), 0);
        EXPECT_EQ(text16(cw.name), i == 0 ? u"Vexo" : u"Vexo Controller");
        EXPECT_EQ(text16(cw.sdkVersion), u"VST 3.8.0");
        EXPECT_EQ(text16(cw.version), u"1.2.5.1");
        EXPECT_EQ(text16(cw.vendor), u"");
        EXPECT_STREQ(cw.subCategories, expected[i].sub);
    }
    // Component and controller must have distinct IDs, or a host would create the wrong class.
    EXPECT_NE(component_cid, controller_cid);
    // A host context is not accepted by the factory, and null is enough to check that.
    EXPECT_EQ(VCALL(IPluginFactory3Vtbl, f, setHostContext, nullptr), kNotImplemented);
}

// An instance may be asked for only through its entry interfaces; other interfaces come later
// through queryInterface.
TEST_F(Vst3Module, CreateInstanceAcceptsOnlyTheEntryInterfaces) {
    tresult r = 0;
    // The sentinel shows whether a refused call writes the out pointer. A known class with a wrong
    // interface leaves it alone; an unknown class ID sets it to null.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* out = sentinel;
    r = VCALL(IPluginFactory3Vtbl, module->factory, createInstance, reinterpret_cast<const char*>(component_cid.data()),
              reinterpret_cast<const char*>(kIAudioProcessorIid.data()), &out);
    EXPECT_EQ(r, kNoInterface);
    EXPECT_EQ(out, sentinel);  // untouched
    // A class ID that no factory entry uses.
    Uid unknown = make_uid(1, 2, 3, 4);
    r = VCALL(IPluginFactory3Vtbl, module->factory, createInstance, reinterpret_cast<const char*>(unknown.data()),
              reinterpret_cast<const char*>(kFUnknownIid.data()), &out);
    EXPECT_EQ(r, kNoInterface);
    EXPECT_EQ(out, nullptr);  // cleared

    // Every accepted interface returns an object with one reference, so an addRef gives 2 and two
    // releases bring it to 0, which ends the object.
    for (const Uid* iid : {&kIComponentIid, &kIPluginBaseIid, &kFUnknownIid}) {
        void* c = module->create(component_cid, *iid);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(VCALL(FUnknownVtbl, c, addRef), 2u);  // created with one reference
        EXPECT_EQ(release(c), 1u);
        EXPECT_EQ(release(c), 0u);
    }
    // The controller is created through its own entry interfaces, and a single release frees it.
    for (const Uid* iid : {&kIEditControllerIid, &kIPluginBaseIid, &kFUnknownIid}) {
        void* c = module->create(controller_cid, *iid);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(release(c), 0u);
    }
    // Asking the controller class for the component interface fails with no object, and the result
    // code comes back through r.
    EXPECT_EQ(module->create(controller_cid, kIComponentIid, &r), nullptr);
    EXPECT_EQ(r, kNoInterface);
}

// Every interface answers the others, shares one count, and has no empty slot.
TEST_F(Vst3Module, InterfacesShareOneObjectAndHaveNoEmptySlots) {
    // Slot counts per vtable. The inner check reads that many function pointers and expects none
    // of them to be null.
    struct Iface {
        const Uid* iid;
        size_t slots;
    };
    const Iface component_ifaces[] = {{&kIComponentIid, 14}, {&kIAudioProcessorIid, 11},
                                      {&kIProcessContextRequirementsIid, 4}, {&kIConnectionPointIid, 6}};
    const Iface controller_ifaces[] = {{&kIEditControllerIid, 18}, {&kIMidiMappingIid, 4}, {&kIConnectionPointIid, 6}};
    // The same checks run on a component and on a controller, each with its own interface list.
    for (bool is_component : {true, false}) {
        void* obj = module->create(is_component ? component_cid : controller_cid,
                                   is_component ? kIComponentIid : kIEditControllerIid);
        ASSERT_NE(obj, nullptr);
        const Iface* begin = is_component ? component_ifaces : controller_ifaces;
        const size_t n = is_component ? 4 : 3;
        for (size_t i = 0; i < n; ++i) {
            void* p = query(obj, *begin[i].iid);
            ASSERT_NE(p, nullptr);
            // The first word of an interface pointer is its vtable; reading it as an array of
            // pointers lets every slot be tested for null.
            const void* const* table = *static_cast<const void* const* const*>(p);
            for (size_t slot = 0; slot < begin[i].slots; ++slot) EXPECT_NE(table[slot], nullptr) << i << ":" << slot;
            // Each interface must hand out every other interface of the same object. Each query is
            // balanced by a release, so the count ends where it began.
            for (size_t j = 0; j < n; ++j) {
                void* q = query(p, *begin[j].iid);
                EXPECT_NE(q, nullptr);
                release(q);
            }
            // Querying FUnknown from any interface must give the object's identity pointer. The
            // two releases that follow undo that query and the outer query of p.
            EXPECT_EQ(query(p, kFUnknownIid), obj);
            release(obj);
            release(p);
        }
        // The object is not a view. A refused query must still set the out pointer to null.
        void* none = obj;
        EXPECT_EQ(VCALL(FUnknownVtbl, obj, queryInterface, kIPlugViewIid.data(), &none), kNoInterface);
        EXPECT_EQ(none, nullptr);
        // All queries were balanced, so this release is the last one and brings the count to 0.
        EXPECT_EQ(release(obj), 0u);
    }
}

// Test helper that owns one initialized controller and releases it when the scope ends.
struct Ctrl {
    void* ctrl;
    int host_context = 0;
    // If creation fails, ctrl stays null and both initialize and the destructor skip it. The host
    // context is a plain int the controller only receives.
    explicit Ctrl(LoadedVst3& m, const Uid& cid) : ctrl(m.create(cid, kIEditControllerIid)) {
        if (ctrl) VCALL(IEditControllerVtbl, ctrl, initialize, &host_context);
    }
    ~Ctrl() {
        if (ctrl) release(ctrl);
    }
    // Fetches the text for a normalized value. A refusal becomes the marker "<refused>", so tests
    // can compare it like any other string.
    std::u16string text(ParamID id, double normalized) {
        char16 buf[128];
        // The buffer is prefilled so that characters the plug-in did not write show up as '#' and
        // not as leftover stack contents.
        std::fill(std::begin(buf), std::end(buf), u'#');
        if (VCALL(IEditControllerVtbl, ctrl, getParamStringByValue, id, normalized, buf) != kResultOk) return u"<refused>";
        return std::u16string(buf);
    }
    // The result code is ignored here. A refused conversion leaves v at the -99 preset, which no
    // checked value equals.
    double value(ParamID id, const char16* text) {
        double v = -99;
        VCALL(IEditControllerVtbl, ctrl, getParamValueByString, id, const_cast<char16*>(text), &v);
        return v;
    }
    double normalized(ParamID id) { return VCALL(IEditControllerVtbl, ctrl, getParamNormalized, id); }
};

// A host that passes null pointers or wrong indices gets a refusal, never a
// crash.
TEST_F(Vst3Module, NullPointersAndBadIndicesAreRefused) {
    // Every factory entry that takes an out pointer or an ID pointer must refuse null without
    // touching memory.
    void* f = module->factory;
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, getFactoryInfo, nullptr), kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, getClassInfo, 0, nullptr), kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, getClassInfo2, 1, nullptr), kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, getClassInfoUnicode, 0, nullptr), kResultOk);
    void* out = nullptr;
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, createInstance, nullptr, reinterpret_cast<const char*>(kFUnknownIid.data()), &out), kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, createInstance, reinterpret_cast<const char*>(component_cid.data()), nullptr, &out), kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, createInstance, reinterpret_cast<const char*>(component_cid.data()),
                    reinterpret_cast<const char*>(kIComponentIid.data()), nullptr),
              kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, queryInterface, kFUnknownIid.data(), nullptr), kResultOk);
    EXPECT_NE(VCALL(IPluginFactory3Vtbl, f, queryInterface, nullptr, &out), kResultOk);

    // Proc comes from the test host; its comp and proc members are the component and
    // audio-processor interfaces of one instance.
    Proc p(*module, component_cid);
    EXPECT_NE(VCALL(FUnknownVtbl, p.comp, queryInterface, kIComponentIid.data(), nullptr), kResultOk);
    // A null interface ID is treated as "no such interface", not as an argument error.
    EXPECT_EQ(VCALL(FUnknownVtbl, p.comp, queryInterface, nullptr, &out), kNoInterface);
    EXPECT_EQ(VCALL(IComponentVtbl, p.comp, getBusInfo, kAudio, kInput, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(VCALL(IComponentVtbl, p.comp, getBusInfo, kAudio, kInput, 0x7fffffff, nullptr), kInvalidArgument);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, getBusArrangement, kInput, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, setBusArrangements, nullptr, 1, nullptr, 1), kResultFalse);
    EXPECT_NE(VCALL(IAudioProcessorVtbl, p.proc, setupProcessing, nullptr), kResultOk);
    // process with no data at all counts as a block with nothing to do, so it returns success.
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, process, nullptr), kResultOk);  // nothing to do

    // The controller refuses null info, text and value pointers with kResultFalse. A null
    // component handler and a null view name are accepted without effect.
    Ctrl c(*module, controller_cid);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParameterInfo, 0, nullptr), kResultFalse);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParamStringByValue, kCutoffId, 0.5, nullptr), kResultFalse);
    double v = 0;
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParamValueByString, kCutoffId, nullptr, &v), kResultFalse);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParamValueByString, kCutoffId, const_cast<char16*>(u"3"), nullptr), kResultFalse);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentHandler, nullptr), kResultOk);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, createView, nullptr), nullptr);
    void* midi = query(c.ctrl, kIMidiMappingIid);
    EXPECT_EQ(VCALL(IMidiMappingVtbl, midi, getMidiControllerAssignment, 0, 0, 1, nullptr), kInvalidArgument);
    release(midi);
}

// ---------------------------------------------------------------------------
// Component and processing

TEST_F(Vst3Module, BusesAndArrangements) {
    // A raw, uninitialized component, so the test can drive initialize and terminate itself.
    void* c = module->create(component_cid, kIComponentIid);
    void* p = query(c, kIAudioProcessorIid);
    int host_context = 0;  // the plug-in only stores it
    EXPECT_EQ(VCALL(IComponentVtbl, c, initialize, &host_context), kResultOk);
    // A second initialize without terminate is refused; a later terminate makes initialize work
    // again.
    EXPECT_EQ(VCALL(IComponentVtbl, c, initialize, &host_context), kResultFalse);
    uint8_t cid[16] = {};
    EXPECT_EQ(VCALL(IComponentVtbl, c, getControllerClassId, cid), kResultOk);
    EXPECT_EQ(std::memcmp(cid, controller_cid.data(), 16), 0);
    // A null buffer for the controller class ID is refused, not written.
    EXPECT_EQ(VCALL(IComponentVtbl, c, getControllerClassId, nullptr), kResultFalse);
    EXPECT_EQ(VCALL(IComponentVtbl, c, setIoMode, 0), kNotImplemented);
    EXPECT_EQ(VCALL(IComponentVtbl, c, getBusCount, kAudio, kInput), 1);
    EXPECT_EQ(VCALL(IComponentVtbl, c, getBusCount, kAudio, kOutput), 1);
    EXPECT_EQ(VCALL(IComponentVtbl, c, getBusCount, kEvent, kInput), 0);
    EXPECT_EQ(VCALL(IComponentVtbl, c, getBusCount, kEvent, kOutput), 0);
    BusInfo bus{};
    ASSERT_EQ(VCALL(IComponentVtbl, c, getBusInfo, kAudio, kOutput, 0, &bus), kResultOk);
    EXPECT_EQ(bus.direction, kOutput);
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(text16(bus.name), u"Output");
    EXPECT_EQ(bus.flags, 1u);
    ASSERT_EQ(VCALL(IComponentVtbl, c, getBusInfo, kAudio, kInput, 0, &bus), kResultOk);
    EXPECT_EQ(text16(bus.name), u"Input");
    // Each argument set here is bad: output bus index 1, input index -1, an event bus, and
    // direction 2. getBusInfo and activateBus must refuse each one the same way.
    for (auto args : {std::array<int32_t, 3>{kAudio, kOutput, 1}, {kAudio, kInput, -1}, {kEvent, kInput, 0}, {kAudio, 2, 0}}) {
        EXPECT_EQ(VCALL(IComponentVtbl, c, getBusInfo, args[0], args[1], args[2], &bus), kInvalidArgument);
        EXPECT_EQ(VCALL(IComponentVtbl, c, activateBus, args[0], args[1], args[2], 1), kInvalidArgument);
    }
    EXPECT_EQ(VCALL(IComponentVtbl, c, getRoutingInfo, nullptr, nullptr), kNotImplemented);

    // Only one mono input with one mono output is accepted. Stereo, two inputs and zero buses are
    // refused, and a negative count is an argument error.
    SpeakerArrangement mono = kSpeakerM, stereo = 3, two[2] = {kSpeakerM, kSpeakerM};
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, setBusArrangements, &mono, 1, &mono, 1), kResultOk);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, setBusArrangements, &mono, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, setBusArrangements, two, 2, &mono, 1), kResultFalse);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, setBusArrangements, &mono, -1, &mono, 1), kInvalidArgument);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, setBusArrangements, nullptr, 0, nullptr, 0), kResultFalse);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, getBusArrangement, kOutput, 0, &arr), kResultOk);
    EXPECT_EQ(arr, kSpeakerM);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, getBusArrangement, kOutput, 1, &arr), kInvalidArgument);
    // Only 32-bit samples are processed.
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, canProcessSampleSize, kSample32), kResultTrue);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, canProcessSampleSize, kSample64), kNotImplemented);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, getLatencySamples), 0u);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, getTailSamples), 0u);
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p, setProcessing, 1), kNotImplemented);
    // The component asks the host for no process-context fields, so the requirements mask is 0.
    void* req = query(c, kIProcessContextRequirementsIid);
    EXPECT_EQ(VCALL(IProcessContextRequirementsVtbl, req, getProcessContextRequirements), 0u);
    void* cp = query(c, kIConnectionPointIid);
    EXPECT_EQ(VCALL(IConnectionPointVtbl, cp, connect, nullptr), kInvalidArgument);
    // Connecting to itself succeeds here, since the point only needs a non-null peer; notify with
    // a null message is accepted and ignored.
    EXPECT_EQ(VCALL(IConnectionPointVtbl, cp, connect, cp), kResultOk);
    EXPECT_EQ(VCALL(IConnectionPointVtbl, cp, disconnect, cp), kResultOk);
    EXPECT_EQ(VCALL(IConnectionPointVtbl, cp, notify, nullptr), kResultOk);
    EXPECT_EQ(VCALL(IComponentVtbl, c, terminate), kResultOk);
    // After terminate the same object can be initialized again from the start.
    EXPECT_EQ(VCALL(IComponentVtbl, c, initialize, &host_context), kResultOk);  // starts over
    release(cp);
    release(req);
    release(p);
    EXPECT_EQ(release(c), 0u);
}

// The plug-in's output is compared sample for sample with the engine run directly on the same
// signal.
TEST_F(Vst3Module, OutputMatchesTheEngine) {
    Proc p(*module, component_cid);
    // The reference run processes the whole signal in one call, after a reset at 48 kHz.
    std::vector<float> signal = test_signal(48000, 31);
    vexo::Engine e;
    vexo::engine_init(&e);
    vexo::engine_set_sample_rate(&e, 48000.0f);
    vexo::engine_reset(&e);
    std::vector<float> expected(signal.size()), got(signal.size());
    // Denormals are turned off around the reference run and then restored, presumably to match how
    // the plug-in processes, since the comparison below needs exact equality.
    uint32_t saved = vexo::platform_denormals_off();
    vexo::engine_process(&e, signal.data(), expected.data(), static_cast<uint32_t>(signal.size()));
    vexo::platform_denormals_restore(saved);
    // A seeded generator makes the block sizes the same on every run.
    Lcg rng(5);
    for (size_t pos = 0; pos < signal.size();) {
        // Block sizes range over 0 to 1024 and are cut at the end of the signal, so empty blocks
        // and every split point are exercised.
        size_t n = std::min<size_t>(rng.below(1025), signal.size() - pos);  // zero-length blocks too
        std::copy(signal.begin() + pos, signal.begin() + pos + n, p.in.begin());
        ASSERT_EQ(p.run(static_cast<int32_t>(n)), kResultOk);
        std::copy(p.out.begin(), p.out.begin() + n, got.begin() + pos);
        pos += n;
    }
    // -1 means no differing sample: block splitting must not change a single bit of the output.
    EXPECT_EQ(first_difference(got, expected), -1);
}

TEST_F(Vst3Module, QueuesApplyAtBlockStartAndEnd) {
    // The output parameter (cutoff_mod = 16 * cutoff + 8 with no LFO depth)
    // shows when a value reached the engine.
    Proc p(*module, component_cid);
    // Worked value: the default cutoff is 15, and 16 * 15 + 8 = 248, which matches the starting
    // report, so no point is sent.
    p.run(16);  // defaults: 248 is the initial report value, nothing sent
    EXPECT_TRUE(p.reported().empty());

    // 0.5 of 15 steps is 7.5, which rounds to 8, and 16 * 8 + 8 = 136, reported as 136/255.
    p.in_changes.point(kCutoffId, 0, 0.5);  // 7.5 -> 8, before the block
    p.run(480);
    ASSERT_EQ(p.reported().size(), 1u);
    // The changed output value is reported once, at the last sample of the 480-sample block.
    EXPECT_EQ(p.reported()[0].offset, 479);
    EXPECT_DOUBLE_EQ(p.reported()[0].value, 136.0 / 255.0);

    // An unchanged output value produces no point in later blocks.
    p.run(480);
    EXPECT_TRUE(p.reported().empty());  // one point per change only

    // A point at offset 10 applies after the block, so this block still reports nothing. The value
    // 2 gives 16 * 2 + 8 = 40, seen one block later.
    p.in_changes.point(kCutoffId, 10, 2.0 / 15.0);  // after the block: heard from the next
    p.run(480);
    EXPECT_TRUE(p.reported().empty());
    p.run(480);
    ASSERT_EQ(p.reported().size(), 1u);
    EXPECT_DOUBLE_EQ(p.reported()[0].value, 40.0 / 255.0);

    // Three points: the first before, the last after, the middle never.
    p.in_changes.point(kCutoffId, 0, 4.0 / 15.0);
    // Only the first point (step 4, giving 72) applies before the block. The middle point (step 9)
    // is dropped, and the last (step 12, giving 200) shows in the next block.
    p.in_changes.point(kCutoffId, 20, 9.0 / 15.0);
    p.in_changes.point(kCutoffId, 40, 12.0 / 15.0);
    p.run(480);
    ASSERT_EQ(p.reported().size(), 1u);
    EXPECT_DOUBLE_EQ(p.reported()[0].value, 72.0 / 255.0);
    p.run(480);
    EXPECT_DOUBLE_EQ(p.reported().at(0).value, 200.0 / 255.0);

    // The output parameter's ID and unknown IDs change nothing.
    p.in_changes.point(kModId, 0, 0.1);
    p.in_changes.point(12345, 0, 0.1);
    p.run(480);
    EXPECT_TRUE(p.reported().empty());

    // Parameter changes in empty blocks (hosts flush them that way) are
    // taken; the change shows at the next tick.
    p.in_changes.point(kCutoffId, 0, 1.0);
    // An empty block takes the change, but without a tick cutoff_mod is not recomputed, so nothing
    // is reported until the 480-sample block: step 15 gives 248.
    p.run(0);
    EXPECT_TRUE(p.reported().empty());
    p.run(480);
    ASSERT_EQ(p.reported().size(), 1u);
    EXPECT_DOUBLE_EQ(p.reported()[0].value, 248.0 / 255.0);

    // A reset moves cutoff_mod to the base value without a tick; an empty
    // block then reports it at offset 0.
    p.in_changes.point(kCutoffId, 0, 0.0);
    // Cutoff goes to 0 in an empty block. The deactivate-activate pair resets the engine to 16 * 0
    // + 8 = 8, which the next empty block reports at offset 0.
    p.run(0);
    VCALL(IComponentVtbl, p.comp, setActive, 0);
    VCALL(IComponentVtbl, p.comp, setActive, 1);
    p.run(0);
    ASSERT_EQ(p.reported().size(), 1u);
    EXPECT_EQ(p.reported()[0].offset, 0);
    EXPECT_DOUBLE_EQ(p.reported()[0].value, 8.0 / 255.0);
}

TEST_F(Vst3Module, SilenceWithoutBusesOrChannels) {
    // Buses never activated: silence, but parameter changes are still taken.
    Proc quiet(*module, component_cid, 48000, false);
    std::fill(quiet.in.begin(), quiet.in.end(), 0.5f);
    std::fill(quiet.out.begin(), quiet.out.end(), 9.0f);
    quiet.in_changes.point(kLfoSpeedId, 0, 1.0);
    quiet.run(256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(quiet.out[i], 0.0f);
    // The speed change still reaches the state (speed 15, beside cutoff 15 and amount 0 at their
    // defaults), even though no audio was processed.
    EXPECT_EQ(values_in(quiet.state()), (Triple{15, 0, 15}));

    // Samples but no input channel: nothing filtered, the output is silent.
    Proc p(*module, component_cid);
    std::fill(p.out.begin(), p.out.end(), 9.0f);
    // One output bus with one channel and no inputs at all. The prefill of 9.0 shows that the
    // output is actively zeroed, not left as it was.
    float* outs[1] = {p.out.data()};
    AudioBusBuffers ob{1, 0, {outs}};
    ProcessData d{};
    d.numSamples = 64;
    d.numOutputs = 1;
    d.outputs = &ob;
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, process, &d), kResultOk);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p.out[i], 0.0f);
    // No buffers at all, as hosts do to flush parameters.
    ProcessData flush{};
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, process, &flush), kResultOk);
    flush.numSamples = 32;  // even with samples claimed
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, process, &flush), kResultOk);
    AudioBusBuffers empty_bus{0, 0, {nullptr}};
    flush.numInputs = flush.numOutputs = 1;
    flush.inputs = flush.outputs = &empty_bus;
    EXPECT_EQ(VCALL(IAudioProcessorVtbl, p.proc, process, &flush), kResultOk);
}

// State is written by one instance and read by another. Bad streams must be refused and must leave
// the loaded values as they were.
TEST_F(Vst3Module, StateRoundTripAndRefusals) {
    {
        // A fresh, never activated component records sample rate 0.
        void* c = module->create(component_cid, kIComponentIid);
        VCALL(IComponentVtbl, c, initialize, nullptr);
        MemoryStream s;
        ASSERT_EQ(VCALL(IComponentVtbl, c, getState, &s), kResultOk);
        // The saved state has a fixed size, which the 5632-byte junk stream below copies.
        EXPECT_EQ(s.bytes.size(), 5632u);
        vexo::StateArchive a;
        ASSERT_EQ(vexo::state_archive_decode(&a, s.bytes.data(), s.bytes.size()), 0);
        size_t len = 0;
        // The archive's info map holds the sample rate as a 4-byte float. It is copied out with
        // memcpy, since the stored bytes need not be aligned.
        const void* rate = vexo::state_map_get(a.info, "sample_rate", 11, &len);
        ASSERT_EQ(len, 4u);
        float r = -1;
        std::memcpy(&r, rate, 4);
        EXPECT_EQ(r, 0.0f);
        vexo::state_archive_free(&a);
        release(c);
    }
    Proc a(*module, component_cid);
    a.in_changes.point(kCutoffId, 0, 3.0 / 15.0);
    a.in_changes.point(kLfoAmtId, 0, 9.0 / 15.0);
    a.in_changes.point(kLfoSpeedId, 0, 12.0 / 15.0);
    a.run(64);
    // Normalized points of 3/15, 9/15 and 12/15 are stored as the step values 3, 9 and 12.
    const std::vector<unsigned char> saved = a.state();
    EXPECT_EQ(values_in(saved), (Triple{3, 9, 12}));

    Proc b(*module, component_cid);
    // This host value of 1 is applied before the load and must not survive it.
    b.in_changes.point(kCutoffId, 0, 1.0 / 15.0);  // a host value from before the load...
    b.run(16);
    ASSERT_EQ(b.load(saved), kResultOk);
    b.run(16);  // ...is overwritten by the loaded one
    EXPECT_EQ(values_in(b.state()), (Triple{3, 9, 12}));

    // Altering one byte of the archive's id string makes the archive invalid while leaving its
    // size and layout intact.
    std::vector<unsigned char> wrong_id = saved;
    for (size_t i = 0; i + 10 <= wrong_id.size(); ++i)
        if (std::memcmp(&wrong_id[i], "brume-vexo", 10) == 0) wrong_id[i] = 'x';
    // Refused inputs: an empty stream, the first 2000 bytes only, a changed id, a NaN sample rate,
    // and a full-size stream of filler bytes. After each, the values 3, 9, 12 must remain.
    const std::vector<std::vector<unsigned char>> refused = {
        {}, std::vector<unsigned char>(saved.begin(), saved.begin() + 2000), wrong_id,
        state_stream("vst3", std::numeric_limits<float>::quiet_NaN(), 1, 1), std::vector<unsigned char>(5632, 0x33)};
    for (const auto& bytes : refused) {
        EXPECT_EQ(b.load(bytes), kResultFalse);
        b.run(16);
        EXPECT_EQ(values_in(b.state()), (Triple{3, 9, 12}));
    }
    EXPECT_EQ(VCALL(IComponentVtbl, b.comp, setState, nullptr), kResultFalse);
    EXPECT_EQ(VCALL(IComponentVtbl, b.comp, getState, nullptr), kResultFalse);
    // A stream that cannot seek, and one that accepts at most 100 bytes per write, must make
    // setState and getState fail rather than succeed with partial data.
    MemoryStream unseekable;
    unseekable.bytes = saved;
    unseekable.fail_seek = true;
    EXPECT_EQ(VCALL(IComponentVtbl, b.comp, setState, &unseekable), kResultFalse);
    MemoryStream short_writes;
    short_writes.max_write = 100;
    EXPECT_EQ(VCALL(IComponentVtbl, b.comp, getState, &short_writes), kResultFalse);

    // A stream that claims far more than it holds is refused before anything
    // is read or allocated for it, by the component and the controller.
    Ctrl ctrl(*module, controller_cid);
    // The smallest claimed size is one byte past 1 << 20. The largest is INT64_MAX, which rules
    // out overflow when the claim is checked.
    for (int64_t claim : {int64_t{(1 << 20) + 1}, int64_t{4} << 30, int64_t{1} << 40, INT64_MAX}) {
        SCOPED_TRACE(claim);
        MemoryStream huge;
        huge.bytes = saved;
        huge.claimed_size = claim;
        EXPECT_EQ(VCALL(IComponentVtbl, b.comp, setState, &huge), kResultFalse);
        // reads == 0 shows the claim was rejected before any data was read.
        EXPECT_EQ(huge.reads, 0);
        b.run(16);
        EXPECT_EQ(values_in(b.state()), (Triple{3, 9, 12}));
        // The stream is rewound so the controller sees the same claim from the start. Its cutoff
        // stays at the default of 1.0 because nothing was applied.
        huge.pos = 0;
        EXPECT_EQ(VCALL(IEditControllerVtbl, ctrl.ctrl, setComponentState, &huge), kResultFalse);
        EXPECT_EQ(huge.reads, 0);
        EXPECT_DOUBLE_EQ(ctrl.normalized(kCutoffId), 1.0);
    }

    // Loaded values are snapped to the row's steps.
    ASSERT_EQ(b.load(state_stream("lv2", 7.5f, 20, -1)), kResultOk);
    b.run(1);
    EXPECT_EQ(values_in(b.state()), (Triple{8, 15, 0}));
}

// One broken input sample: no non-finite output, and the output is the
// undisturbed twin's again within two seconds.
TEST_F(Vst3Module, RecoversFromOneBrokenInputSample) {
    // Each broken sample kind runs in a fresh pair of instances, so one case cannot disturb the
    // next.
    for (const BrokenSample& b : kBrokenSamples) {
        SCOPED_TRACE(b.name);
        // Both instances get identical settings; only the broken one receives the bad sample.
        Proc broken(*module, component_cid, 48000, true, 512), twin(*module, component_cid, 48000, true, 512);
        // The runner re-sends the same three parameter points before every block, so both
        // instances run with high cutoff, full LFO amount and fast speed.
        auto runner = [](Proc& p) {
            return [&p](const float* in, float* out, uint32_t n) {
                std::copy(in, in + n, p.in.begin());
                p.in_changes.point(kCutoffId, 0, 9.0 / 15);
                p.in_changes.point(kLfoAmtId, 0, 1.0);
                p.in_changes.point(kLfoSpeedId, 0, 12.0 / 15);
                p.run(static_cast<int32_t>(n));
                std::copy(p.out.begin(), p.out.begin() + n, out);
            };
        };
        // A negative result means a non-finite output sample was seen; otherwise it is the number
        // of samples until the two outputs agree again.
        const long after = samples_until_recovered(runner(broken), runner(twin), 48000, 4, 4837, b.value);
        EXPECT_GE(after, 0) << "a non-finite output sample";
        // 2 * 48000 samples is two seconds at the 48 kHz rate both instances run at.
        EXPECT_LE(after, 2 * 48000);
    }
}

// The same parameter values saved by either format give the same document
// apart from "format", and each format loads the other's.
TEST_F(Vst3Module, StatesCrossBetweenFormats) {
    // Both formats run at 44100 Hz, so their sample_rate entries can match byte for byte.
    Proc v(*module, component_cid, 44100);
    v.in_changes.point(kCutoffId, 0, 5.0 / 15.0);
    v.in_changes.point(kLfoAmtId, 0, 6.0 / 15.0);
    v.in_changes.point(kLfoSpeedId, 0, 13.0 / 15.0);
    v.run(8);
    const std::vector<unsigned char> vst3_bytes = v.state();

    // The LV2 build is loaded from the second command-line path and given the same plain values,
    // 5, 6 and 13.
    LoadedModule lv2(g_lv2_path);
    ASSERT_NE(lv2.descriptor(), nullptr);
    HostFeatures host;
    Lv2Plugin l(lv2.descriptor(), 44100, host.list);
    l.set_controls(5, 6, 13);
    lv2.descriptor()->activate(l.handle);
    l.run(8);
    const LV2_State_Interface* iface = state_interface(lv2.descriptor());
    PropertyStore store;
    ASSERT_EQ(iface->save(l.handle, PropertyStore::store, &store, 0, host.list), LV2_STATE_SUCCESS);
    const std::vector<unsigned char>& lv2_bytes = store.props.at(0).value;

    // Both documents must be the same size before their info entries are compared key by key.
    ASSERT_EQ(vst3_bytes.size(), lv2_bytes.size());
    vexo::StateArchive a, b;
    ASSERT_EQ(vexo::state_archive_decode(&a, vst3_bytes.data(), vst3_bytes.size()), 0);
    ASSERT_EQ(vexo::state_archive_decode(&b, lv2_bytes.data(), lv2_bytes.size()), 0);
    // Each listed key must be present in both documents. All of them must be equal except
    // "format", which must differ.
    for (const char* key : {"id", "version_major", "version_minor", "version_revision", "version_build", "platform",
                            "sample_rate", "format"}) {
        size_t la = 0, lb = 0;
        const void* va = vexo::state_map_get(a.info, key, std::strlen(key), &la);
        const void* vb = vexo::state_map_get(b.info, key, std::strlen(key), &lb);
        ASSERT_TRUE(va && vb) << key;
        bool same = la == lb && std::memcmp(va, vb, la) == 0;
        // "same" must be false only for "format"; any other key differing, or "format" matching,
        // fails here.
        EXPECT_EQ(same, std::string(key) != "format") << key;
    }
    EXPECT_EQ(values_in(vst3_bytes), values_in(lv2_bytes));
    vexo::state_archive_free(&a);
    vexo::state_archive_free(&b);

    // Each loads in the other.
    Proc v2(*module, component_cid);
    ASSERT_EQ(v2.load(lv2_bytes), kResultOk);
    v2.run(1);
    EXPECT_EQ(values_in(v2.state()), (Triple{5, 6, 13}));
    // A second LV2 instance at 48000 Hz shows that a state saved at another rate still loads.
    Lv2Plugin l2(lv2.descriptor(), 48000, host.list);
    for (uint32_t port = 2; port <= 4; ++port) lv2.descriptor()->connect_port(l2.handle, port, nullptr);
    lv2.descriptor()->activate(l2.handle);
    PropertyStore from_vst3;
    // The VST3 bytes are given to the LV2 restore as a single stored property, and then saved
    // again to read back the values.
    from_vst3.props.push_back(
        {host.map.map(host.map.handle, "https://brume-audio.org/plugins/vexo#state_data"), 0, 3, vst3_bytes});
    ASSERT_EQ(iface->restore(l2.handle, PropertyStore::retrieve, &from_vst3, 0, host.list), LV2_STATE_SUCCESS);
    l2.run(1);
    PropertyStore again;
    iface->save(l2.handle, PropertyStore::store, &again, 0, host.list);
    EXPECT_EQ(values_in(again.props.at(0).value), (Triple{5, 6, 13}));
}

// ---------------------------------------------------------------------------
// Controller

TEST_F(Vst3Module, ControllerDescribesParameters) {
    // The Ctrl constructor has already initialized the controller, so the initialize below is a
    // second call and must be refused.
    Ctrl c(*module, controller_cid);
    ASSERT_NE(c.ctrl, nullptr);
    // Expected rows in index order. The three settable parameters have 15 steps; the output
    // parameter has 255 steps, a default of 248/255, and different flags.
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, initialize, &c.host_context), kResultFalse);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParameterCount), 4);
    struct Row {
        ParamID id;
        const char16* title;
        const char16* short_title;
        int32_t steps;
        double def;
        int32_t flags;
    } rows[4] = {{kCutoffId, u"Cutoff", u"Cutoff", 15, 1.0, 1},
                 {kLfoAmtId, u"LFO Amount", u"LFO Amt", 15, 0.0, 1},
                 {kLfoSpeedId, u"LFO Speed", u"LFO Speed", 15, 7.0 / 15.0, 1},
                 {kModId, u"Modulated Cutoff", u"Mod Cutoff", 255, 248.0 / 255.0, 2}};
    for (int i = 0; i < 4; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParameterInfo, i, &info), kResultOk);
        EXPECT_EQ(info.id, rows[i].id);
        EXPECT_EQ(text16(info.title), rows[i].title);
        EXPECT_EQ(text16(info.shortTitle), rows[i].short_title);
        EXPECT_EQ(text16(info.units), u"");
        EXPECT_EQ(info.stepCount, rows[i].steps);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, rows[i].def);
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(info.unitId, 0);
        // Before any state arrives, each parameter's current value is its default.
        EXPECT_DOUBLE_EQ(c.normalized(rows[i].id), rows[i].def);
    }
    ParameterInfo info{};
    // Index 4 is one past the four parameters, and -1 is negative; both are refused.
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParameterInfo, 4, &info), kResultFalse);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParameterInfo, -1, &info), kResultFalse);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setState, nullptr), kNotImplemented);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getState, nullptr), kNotImplemented);
    // Both platforms have an editor; only "editor" makes one.
    void* view = VCALL(IEditControllerVtbl, c.ctrl, createView, "editor");
    EXPECT_NE(view, nullptr);
    if (view) {
        // A view that is never attached must be freed by its single release.
        EXPECT_EQ(release(view), 0u) << "created and released without attaching";
    }
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, createView, "Editor"), nullptr);
    void* midi = query(c.ctrl, kIMidiMappingIid);
    ParamID mapped = 0;
    // The MIDI mapping interface exists, but this assignment is refused as an invalid argument.
    EXPECT_EQ(VCALL(IMidiMappingVtbl, midi, getMidiControllerAssignment, 0, 0, 7, &mapped), kInvalidArgument);
    release(midi);
}

// Plain value = normalized * steps, shown with two decimals: 0.5 * 15 = 7.50, and -0.1 gives
// -1.50, so texts are not limited to the range.
TEST_F(Vst3Module, ControllerTextsAndConversions) {
    Ctrl c(*module, controller_cid);
    struct TextCase {
        ParamID id;
        double normalized;
        const char16* text;
    } texts[] = {{kCutoffId, 1.0, u"15.00"},  {kCutoffId, 0.5, u"7.50"},       {kCutoffId, 0.02, u"0.29"},
                 {kCutoffId, 0.0, u"0.00"},   {kModId, 248.0 / 255.0, u"248.00"}, {kLfoAmtId, 7.0 / 15.0, u"7.00"},
                 {kCutoffId, -0.1, u"-1.50"}, {kModId, 1.0, u"255.00"}};
    for (const auto& t : texts) EXPECT_EQ(c.text(t.id, t.normalized), t.text) << t.normalized;
    // ID 42 is not a parameter.
    EXPECT_EQ(c.text(42, 0.5), u"<refused>");

    struct ValueCase {
        ParamID id;
        const char16* text;
        double normalized;
    } values[] = {{kLfoSpeedId, u"7.9", 7.0 / 15.0}, {kLfoSpeedId, u"-3", -0.2}, {kCutoffId, u"20", 4.0 / 3.0},
                  {kCutoffId, u"", 0.0},              {kCutoffId, u"abc", 0.0},  {kModId, u"200", 200.0 / 255.0}};
    // Text to normalized value: "7.9" gives 7/15, so the fraction is dropped. "-3" and "20" give
    // -0.2 and 20/15 without limiting. Empty or non-numeric text gives 0.
    for (const auto& v : values) EXPECT_DOUBLE_EQ(c.value(v.id, v.text), v.normalized);
    double untouched = -99;
    // An unknown ID is refused and the out value is left unwritten.
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, getParamValueByString, 42, const_cast<char16*>(u"3"), &untouched), kResultFalse);

    EXPECT_DOUBLE_EQ(VCALL(IEditControllerVtbl, c.ctrl, normalizedParamToPlain, kCutoffId, 0.5), 7.5);
    EXPECT_DOUBLE_EQ(VCALL(IEditControllerVtbl, c.ctrl, plainParamToNormalized, kModId, 51.0), 0.2);
    // normalized * 15 with no limiting: 2.0 gives 30.0.
    EXPECT_DOUBLE_EQ(VCALL(IEditControllerVtbl, c.ctrl, normalizedParamToPlain, kCutoffId, 2.0), 30.0);  // not limited

    // Setting snaps to a step: 0.5 * 15 = 7.5, which rounds to 8, stored as 8/15.
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setParamNormalized, kLfoAmtId, 0.5), kResultOk);
    EXPECT_DOUBLE_EQ(c.normalized(kLfoAmtId), 8.0 / 15.0);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setParamNormalized, kModId, 200.0 / 255.0), kResultOk);
    EXPECT_DOUBLE_EQ(c.normalized(kModId), 200.0 / 255.0);
    // 7.0 is first limited to 1.0, which is already a step value.
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setParamNormalized, kCutoffId, 7.0), kResultOk);
    EXPECT_DOUBLE_EQ(c.normalized(kCutoffId), 1.0);  // limited to the range
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setParamNormalized, 42, 0.5), kResultFalse);
}

TEST_F(Vst3Module, ControllerFollowsComponentState) {
    // The controller reads the component's state stream directly: cutoff 3.6 rounds to step 4, and
    // speed 11 becomes 11/15.
    Ctrl c(*module, controller_cid);
    MemoryStream s;
    s.bytes = state_stream("vst3", 3.6f, 2, 11);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentState, &s), kResultOk);
    EXPECT_DOUBLE_EQ(c.normalized(kCutoffId), 4.0 / 15.0);
    EXPECT_DOUBLE_EQ(c.normalized(kLfoSpeedId), 11.0 / 15.0);
    // With the id string altered, the stream is refused and the values loaded earlier are kept.
    for (size_t i = 0; i + 10 <= s.bytes.size(); ++i)
        if (std::memcmp(&s.bytes[i], "brume-vexo", 10) == 0) s.bytes[i] = 'x';
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentState, &s), kResultFalse);
    EXPECT_DOUBLE_EQ(c.normalized(kCutoffId), 4.0 / 15.0);
    EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentState, nullptr), kResultFalse);
}

TEST_F(Vst3Module, ControllerHoldsOneHandlerReference) {
    // The handlers are declared outside the scope so their counts can be checked after the
    // controller is gone.
    Handler h1, h2;
    {
        Ctrl c(*module, controller_cid);
        EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentHandler, &h1), kResultOk);
        // Setting the same handler again does not add a second reference: one belongs to the test
        // and one to the controller.
        EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentHandler, &h1), kResultOk);
        EXPECT_EQ(h1.refs.load(), 2);
        // Switching handlers releases the old one and takes the new one.
        EXPECT_EQ(VCALL(IEditControllerVtbl, c.ctrl, setComponentHandler, &h2), kResultOk);
        EXPECT_EQ(h1.refs.load(), 1);
        EXPECT_EQ(h2.refs.load(), 2);
    }
    // Destroying the controller drops its reference, leaving only the test's own.
    EXPECT_EQ(h2.refs.load(), 1);  // released with the controller
}

// At every activation the component tells its connected peer the sample
// rate and the reference cutoff the filter took: the cutoff register's
// value at the last LFO tick, which is 0 at the first activation. It holds
// one reference on its peer while connected, and sends nothing without a
// host that makes messages or without a peer.
TEST_F(Vst3Module, ComponentReportsTheFilterStateAtActivation) {
    HostApplication app;
    ConnectionRecorder peer;
    // Reference frequency for a cutoff step: the curve entry at 16 * step + 8, converted from
    // register value to Hz.
    auto expected_reference = [](int cutoff_step) {
        return static_cast<double>(vexo::register_to_hz(static_cast<float>(vexo::kCutoffCurve[cutoff_step * 16 + 8])));
    };
    {
        Proc p(*module, component_cid, 96000, true, 4096, &app, &peer);
        ASSERT_NE(p.comp, nullptr);
        // The peer starts with the test's reference, and the connection adds one more.
        EXPECT_EQ(peer.refs.load(), 2) << "one reference while connected";
        ASSERT_EQ(peer.reports.size(), 1u);
        EXPECT_EQ(peer.reports[0].id, "VexoFilterState");
        EXPECT_EQ(peer.reports[0].sample_rate, 96000.0);
        // The first activation reports the register value 0 converted to Hz, since no LFO tick has
        // happened yet.
        EXPECT_EQ(peer.reports[0].reference_hz, static_cast<double>(vexo::register_to_hz(0.0f)));

        // Cutoff 3 plays; the next activation takes its register as the reference.
        p.in_changes.point(kCutoffId, 0, 3.0 / 15);
        p.run(2000);
        VCALL(IComponentVtbl, p.comp, setActive, 0);
        VCALL(IComponentVtbl, p.comp, setActive, 1);
        ASSERT_EQ(peer.reports.size(), 2u);
        EXPECT_EQ(peer.reports[1].sample_rate, 96000.0);
        EXPECT_DOUBLE_EQ(peer.reports[1].reference_hz, expected_reference(3));

        // After disconnect, the peer's extra reference is gone and further activations send
        // nothing.
        void* cp = query(p.comp, kIConnectionPointIid);
        EXPECT_EQ(VCALL(IConnectionPointVtbl, cp, disconnect, &peer), kResultOk);
        EXPECT_EQ(peer.refs.load(), 1);
        VCALL(IComponentVtbl, p.comp, setActive, 1);
        EXPECT_EQ(peer.reports.size(), 2u) << "nothing after disconnect";
        release(cp);
    }
    // Two reports mean two messages were made; the host application's count stays at the test's
    // own reference.
    EXPECT_EQ(app.messages_made.load(), 2);
    EXPECT_EQ(app.refs.load(), 1) << "the host application is not held";
    {
        // With no host application, activation makes no message, so the peer still holds only the
        // two earlier reports.
        Proc p(*module, component_cid, 48000, true, 4096, nullptr, &peer);  // no host application
        ASSERT_NE(p.comp, nullptr);
        EXPECT_TRUE(peer.reports.size() == 2u);
    }
    EXPECT_EQ(peer.refs.load(), 1) << "terminate lets the peer go";
}

}  // namespace

// InitGoogleTest removes gtest's own flags first, so argv[1] and argv[2] are the two module paths.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Exit code 2 for missing paths, before any test runs.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <vst3 module> <lv2 module>\n", argv[0]);
        return 2;
    }
    g_vst3_path = argv[1];
    g_lv2_path = argv[2];
    return RUN_ALL_TESTS();
}
