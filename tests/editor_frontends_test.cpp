// The editor as hosts open it, under Wine against the stand-in runtime: the
// VST3 plug-in view through the module's factory and the controller's
// createView, the LV2 UI through the module's lv2ui_descriptor, and the
// CLAP gui extension of an instance made through clap_entry. The page's side
// is played through the stand-in (what the page receives is in its call
// log, what it sends is posted as a page message).
//
// Arguments: the VST3 module, the LV2 module (each inside its built bundle,
// beside WebView2Loader.dll and the page), the built stand-in runtime, the
// CLAP module (in its folder, beside its loader and Resources).
#include <windows.h>

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/clap_host.h"
#include "tests/editor_hosts.h"
#include "tests/editor_test_support.h"
#include "tests/lv2_host.h"
#include "tests/vst3_host.h"

using namespace editor_test;
using namespace vexo_test;

namespace {

std::string g_vst3_path;
std::string g_lv2_path;
std::string g_lv2_bundle;
std::string g_clap_path;


// The value messages the page received, as "index value" with the value in
// plain decimal, in order.
std::vector<std::string> page_values() {
    std::vector<std::string> out;
    for (const std::string& line : log_with("PostWebMessageAsString s ")) {
        unsigned index = 0, bits = 0;
        if (sscanf(line.c_str(), "PostWebMessageAsString s %x %x", &index, &bits) != 2) continue;
        char text[40];
        snprintf(text, sizeof text, "%u %g", index, from_bits(bits));
        out.emplace_back(text);
    }
    return out;
}

// The values sent to the page once `count` have been: the Modulated Cutoff
// may be held for up to a paint interval after one sent just before it.
std::vector<std::string> page_values_once(size_t count) {
    pump_until([&] { return page_values().size() >= count; }, 1000);
    return page_values();
}

// Posts a page gesture message ("b", "s" or "e") for `index` with `value`.
void page_sends(char kind, uint32_t index, float value) {
    wchar_t text[40];
    swprintf(text, 40, L"%c %x %08x", kind, index, bits_of(value));
    ASSERT_TRUE(g_api.page_post_string(text, -1));
}


struct Vst3Editor {
    LoadedVst3& module;
    void* controller = nullptr;
    Recorder handler;
    void* view = nullptr;
    HWND parent = nullptr;

    explicit Vst3Editor(LoadedVst3& m) : module(m) {
        controller = m.create(m.class_id(1), kIEditControllerIid);
        if (!controller) return;
        VCALL(IEditControllerVtbl, controller, initialize, nullptr);
        VCALL(IEditControllerVtbl, controller, setComponentHandler, &handler);
        view = VCALL(IEditControllerVtbl, controller, createView, "editor");
        parent = make_parent();
    }
    ~Vst3Editor() {
        if (view) release(view);
        if (controller) {
            VCALL(IEditControllerVtbl, controller, terminate);
            release(controller);
        }
        if (parent) DestroyWindow(parent);
    }
    tresult attach() { return VCALL(IPlugViewVtbl, view, attached, parent, "HWND"); }
    ViewRect size() {
        ViewRect r{-1, -1, -1, -1};
        VCALL(IPlugViewVtbl, view, getSize, &r);
        return r;
    }
    double normalized(ParamID id) { return VCALL(IEditControllerVtbl, controller, getParamNormalized, id); }
};

class Vst3ViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() { module = new LoadedVst3(g_vst3_path.c_str()); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(module->factory, nullptr) << g_vst3_path;
        g_api.reset();
    }
    static LoadedVst3* module;
};
LoadedVst3* Vst3ViewTest::module = nullptr;

TEST_F(Vst3ViewTest, OffersAnEditorForWindowsHandlesOnly) {
    Vst3Editor e(*module);
    ASSERT_NE(e.view, nullptr);
    EXPECT_EQ(VCALL(IEditControllerVtbl, e.controller, createView, "other"), nullptr);
    for (const char* type : {"X11EmbedWindowID", "NSView", "hwnd", "HWND ", ""})
        EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, isPlatformTypeSupported, type), kResultFalse) << type;
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, isPlatformTypeSupported, "HWND"), kResultTrue);
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, attached, e.parent, "X11EmbedWindowID"), kInvalidArgument);
    const ViewRect r = e.size();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 600);
    ViewRect bigger{0, 0, 1000, 700};
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, onSize, &bigger), kResultFalse) << "not attached";
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, removed), kResultOk) << "removed without attached is harmless";
    EXPECT_TRUE(log_with("entry ").empty()) << "nothing started before attached";
}

TEST_F(Vst3ViewTest, AttachedPageFollowsTheHostAndReportsGestures) {
    Watchdog dog(60000, "vst3 view");
    Vst3Editor e(*module);
    ASSERT_NE(e.view, nullptr);
    ASSERT_EQ(e.attach(), kResultOk);
    // The four parameters, then the rate and reference cutoff, unknown (0)
    // until the component reports them.
    EXPECT_EQ(page_values(), (std::vector<std::string>{"0 15", "1 0", "2 7", "3 248", "4 0", "5 0"}));

    // The LFO Speed gesture 7.4 / 9.6 / 12.2 arrives in whole steps.
    page_sends('b', 2, 7.4f);
    page_sends('s', 2, 9.6f);
    page_sends('e', 2, 12.2f);
    ASSERT_TRUE(pump_until([&] { return e.handler.calls.size() >= 5; }));
    const ParamID speed = kLfoSpeedId;
    EXPECT_EQ(e.handler.calls, (std::vector<std::string>{call("begin", speed), call("perform", speed, 7.0 / 15),
                                                         call("perform", speed, 10.0 / 15),
                                                         call("perform", speed, 12.0 / 15), call("end", speed)}));
    EXPECT_DOUBLE_EQ(e.normalized(speed), 12.0 / 15);

    // Out-of-range page values are limited; the read-only output is never edited.
    e.handler.calls.clear();
    page_sends('b', 0, 20.0f);
    page_sends('e', 0, 20.0f);
    page_sends('b', 3, 100.0f);
    page_sends('e', 3, 100.0f);
    page_sends('b', 1, 2.0f);  // a marker that the page messages before it were handled
    ASSERT_TRUE(pump_until([&] { return e.handler.calls.size() >= 6; }));
    EXPECT_EQ(e.handler.calls, (std::vector<std::string>{call("begin", kCutoffId), call("perform", kCutoffId, 1.0),
                                                         call("perform", kCutoffId, 1.0), call("end", kCutoffId),
                                                         call("begin", kLfoAmtId),
                                                         call("perform", kLfoAmtId, 2.0 / 15)}));
    EXPECT_DOUBLE_EQ(e.normalized(kModId), 248.0 / 255);

    // The host's values reach the page, and so does a loaded state.
    g_api.reset();
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kLfoAmtId, 5.0 / 15);
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kModId, 200.0 / 255);
    EXPECT_EQ(page_values_once(2), (std::vector<std::string>{"1 5", "3 200"}));
    {
        Proc p(*module, module->class_id(0));
        ASSERT_NE(p.comp, nullptr);
        p.in_changes.point(kCutoffId, 0, 3.0 / 15);
        p.in_changes.point(kLfoAmtId, 0, 9.0 / 15);
        p.in_changes.point(kLfoSpeedId, 0, 12.0 / 15);
        p.run(64);
        MemoryStream s;
        s.bytes = p.state();
        ASSERT_FALSE(s.bytes.empty());
        g_api.reset();
        EXPECT_EQ(VCALL(IEditControllerVtbl, e.controller, setComponentState, &s), kResultOk);
    }
    EXPECT_EQ(page_values(), (std::vector<std::string>{"0 3", "1 9", "2 12"}));

    // Only what changes the page is sent: a host repeating its output value
    // (as hosts do at their update rate) or echoing the page's own edit
    // sends nothing; a change after that does.
    g_api.reset();
    for (int i = 0; i < 5; ++i) VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kModId, 200.0 / 255);
    e.handler.calls.clear();
    page_sends('b', 1, 4.0f);
    page_sends('e', 1, 4.0f);
    ASSERT_TRUE(pump_until([&] { return !e.handler.calls.empty() && e.handler.calls.back() == call("end", kLfoAmtId); }));
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kLfoAmtId, 4.0 / 15);
    EXPECT_TRUE(page_values().empty()) << "repeats and echoes";
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kModId, 201.0 / 255);
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kLfoAmtId, 9.0 / 15);
    std::vector<std::string> changed = page_values_once(2);
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"1 9", "3 201"}));

    // Resizing, a second attach, removed and attached again.
    ViewRect bigger{10, 20, 1010, 720};
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, onSize, &bigger), kResultOk);
    const ViewRect r = e.size();
    EXPECT_EQ(r.right - r.left, 1000);
    EXPECT_EQ(r.bottom - r.top, 700);
    EXPECT_EQ(e.attach(), kInvalidArgument);
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, removed), kResultOk);
    EXPECT_EQ(child_windows(e.parent), 0) << "the editor left the host's window";
    g_api.reset();
    ASSERT_EQ(e.attach(), kResultOk);
    EXPECT_EQ(page_values(), (std::vector<std::string>{"0 3", "1 9", "2 12", "3 201", "4 0", "5 0"}));
}

// The component tells the controller the rate and the reference cutoff at
// every activation; open editors get them at once, editors opened later
// with their first values. A re-activation after the cutoff has moved
// changes the reference (which is what changes the filter's response).
TEST_F(Vst3ViewTest, PageGetsTheFilterStateTheComponentReports) {
    Watchdog dog(60000, "vst3 filter state");
    Vst3Editor e(*module);
    ASSERT_NE(e.view, nullptr);
    ASSERT_EQ(e.attach(), kResultOk);
    g_api.reset();
    HostApplication app;
    void* peer = query(e.controller, kIConnectionPointIid);
    ASSERT_NE(peer, nullptr);
    {
        Proc p(*module, module->class_id(0), 44100, true, 4096, &app, peer);
        ASSERT_NE(p.comp, nullptr);
        EXPECT_EQ(page_values(), (std::vector<std::string>{"4 44100", "5 6.43097e-06"})) << "first activation";
        p.in_changes.point(kCutoffId, 0, 7.0 / 15);
        p.run(1024);  // past the first LFO tick: the register now holds Cutoff 7's value
        g_api.reset();
        VCALL(IComponentVtbl, p.comp, setActive, 0);
        VCALL(IComponentVtbl, p.comp, setActive, 1);
        EXPECT_EQ(page_values(), (std::vector<std::string>{"5 585.218"}))
            << "activated again: only what changed (the page has the rate already)";
    }
    EXPECT_EQ(app.messages_made, 2);
    // A later editor starts with what the controller was told.
    VCALL(IPlugViewVtbl, e.view, removed);
    g_api.reset();
    ASSERT_EQ(e.attach(), kResultOk);
    const std::vector<std::string> values = page_values();
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[4], "4 44100");
    EXPECT_EQ(values[5], "5 585.218");

    // Other messages, and reports no running filter could make, change
    // nothing; notify answers kResultOk whatever it gets.
    struct Case {
        const char* id;
        double rate, reference;
    };
    g_api.reset();
    for (const Case& m : {Case{"Other", 48000, 400}, Case{"VexoFilterState", 0, 400},
                          Case{"VexoFilterState", 48000, -1}, Case{"VexoFilterState", NAN, 400},
                          Case{"VexoFilterState", 48000, INFINITY}}) {
        Message* message = new Message;
        message->id = m.id;
        Attributes::set_float(&message->attributes, "sample_rate", m.rate);
        Attributes::set_float(&message->attributes, "reference_hz", m.reference);
        EXPECT_EQ(VCALL(IConnectionPointVtbl, peer, notify, message), kResultOk) << m.id;
        EXPECT_EQ(Message::release(message), 0u) << "the controller keeps no reference";
    }
    EXPECT_EQ(VCALL(IConnectionPointVtbl, peer, notify, nullptr), kResultOk);
    EXPECT_TRUE(page_values().empty());
    release(peer);
}

TEST_F(Vst3ViewTest, ReleaseWhileAttachedLeavesNothing) {
    Watchdog dog(60000, "release attached");
    const Snapshot before = Snapshot::take();
    {
        Vst3Editor e(*module);
        ASSERT_EQ(e.attach(), kResultOk);
        const std::string folder = log_with("entry ")[0].substr(strlen("entry 1 0 "));
        release(e.view);  // the host's only reference, while attached
        e.view = nullptr;
        EXPECT_EQ(child_windows(e.parent), 0);
        EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "user-data folder";
    }
    expect_nothing_left(before, "after release while attached");
}

TEST_F(Vst3ViewTest, ViewOutlivingItsControllerStaysSafe) {
    Watchdog dog(60000, "view outlives controller");
    Vst3Editor e(*module);
    ASSERT_EQ(e.attach(), kResultOk);
    VCALL(IEditControllerVtbl, e.controller, terminate);
    release(e.controller);  // before the view, as some hosts do
    e.controller = nullptr;
    page_sends('b', 0, 4.0f);
    page_sends('e', 0, 4.0f);
    pump_until([] { return false; }, 200);
    EXPECT_TRUE(e.handler.calls.empty()) << "a view without its controller reports nothing";
    ViewRect r{};
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, getSize, &r), kResultOk);
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, removed), kResultOk);
}

TEST_F(Vst3ViewTest, WithoutTheRuntimeTheHostGoesOnWithoutAnEditor) {
    Watchdog dog(60000, "no runtime");
    Vst3Editor e(*module);
    const Snapshot before = Snapshot::take();
    g_install.reset();
    const tresult r = e.attach();
    ASSERT_TRUE(install_standin(utf8(g_standin_built)));
    EXPECT_EQ(r, kResultFalse);
    EXPECT_EQ(e.size().right, 800) << "still detached";
    EXPECT_EQ(child_windows(e.parent), 0);
    expect_nothing_left(before, "after a failed attach");
    ASSERT_EQ(e.attach(), kResultOk) << "works once the runtime is there";
}

// A start whose environment fails once, at once or late, is tried again
// and opens the editor; one that fails twice gives no editor and leaves
// nothing behind. The same cases for both front-ends.
struct StartFailureCase {
    const char* name;
    std::vector<int> failures;  // the environment start's failures, in order
    HRESULT code;
    bool opens;
};

const StartFailureCase kStartFailureCases[] = {
    {"AtOnceOnce", {STANDIN_FAIL_ENTRY}, E_ACCESSDENIED, true},
    {"LateOnce", {STANDIN_FAIL_ENVIRONMENT_LATE}, E_ABORT, true},
    {"AtOnceTwice", {STANDIN_FAIL_ENTRY, STANDIN_FAIL_ENTRY}, E_FAIL, false},
    {"LateTwice", {STANDIN_FAIL_ENVIRONMENT_LATE, STANDIN_FAIL_ENVIRONMENT_LATE},
     HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false},
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
std::string start_failure_name(const testing::TestParamInfo<StartFailureCase>& i) { return i.param.name; }

// What every retried start shows: two tries with the same user-data folder,
// then one page made visible.
void expect_one_editor_after_two_tries() {
    const auto entries = log_with("entry ");
    ASSERT_EQ(entries.size(), 2u) << standin_log_text(g_api);
    EXPECT_EQ(entries[1], entries[0]);
    EXPECT_EQ(log_with("Navigate ").size(), 1u);
    EXPECT_EQ(log_with("put_IsVisible 1").size(), 1u);
}

class Vst3ViewStartFailure : public Vst3ViewTest, public testing::WithParamInterface<StartFailureCase> {};

TEST_P(Vst3ViewStartFailure, AttachedOpensOnlyWhenARetrySucceeds) {
    Watchdog dog(60000, GetParam().name);
    const StartFailureCase& c = GetParam();
    Vst3Editor e(*module);
    ASSERT_NE(e.view, nullptr);
    const Snapshot before = Snapshot::take();
    arm_start_failures(c.failures, c.code);
    const tresult r = e.attach();
    if (c.opens) {
        ASSERT_EQ(r, kResultOk) << standin_log_text(g_api);
        expect_one_editor_after_two_tries();
        EXPECT_GT(child_windows(e.parent), 0);
        EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, removed), kResultOk);
    } else {
        EXPECT_EQ(r, kResultFalse);
    }
    EXPECT_EQ(child_windows(e.parent), 0);
    expect_nothing_left(before, c.name);
    if (!c.opens) {
        g_api.reset();
        EXPECT_EQ(e.attach(), kResultOk) << "the next attach starts afresh";
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, Vst3ViewStartFailure, testing::ValuesIn(kStartFailureCases),
                         start_failure_name);

// ---------------------------------------------------------------------------

struct Lv2Editor {
    const LV2UI_Descriptor* desc;
    Lv2UiHostSide host_side;
    LV2UI_Touch touch{&host_side, Lv2UiHostSide::touch};
    HWND parent = nullptr;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = reinterpret_cast<LV2UI_Widget>(1);

    // `instance`: the plug-in instance that an instance-access host offers, or null.
    Lv2Editor(const LV2UI_Descriptor* d, bool with_parent, bool with_touch, LV2_Handle instance = nullptr,
              std::vector<const LV2_Feature*> extra = {})
        : desc(d) {
        if (with_parent) parent = make_parent();
        LV2_Feature parent_feature{LV2_UI__parent, parent};
        LV2_Feature touch_feature{LV2_UI__touch, &touch};
        LV2_Feature instance_feature{LV2_INSTANCE_ACCESS_URI, instance};
        std::vector<const LV2_Feature*> features;
        if (with_parent) features.push_back(&parent_feature);
        if (with_touch) features.push_back(&touch_feature);
        if (instance) features.push_back(&instance_feature);
        features.insert(features.end(), extra.begin(), extra.end());
        features.push_back(nullptr);
        ui = desc->instantiate(desc, "https://brume-audio.org/plugins/vexo", g_lv2_bundle.c_str(),
                               Lv2UiHostSide::write, &host_side, &widget, features.data());
    }
    ~Lv2Editor() {
        if (ui) desc->cleanup(ui);
        if (parent) DestroyWindow(parent);
    }
    void port_event(uint32_t port, float v, uint32_t format = 0) { desc->port_event(ui, port, sizeof v, format, &v); }
};

class Lv2UiTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        module = vexo::platform_module_load(g_lv2_path.c_str());
        auto fn = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
            vexo::platform_module_symbol(module, "lv2ui_descriptor"));
        desc = fn ? fn(0) : nullptr;
        second = fn ? fn(1) : nullptr;
    }
    static void TearDownTestSuite() { vexo::platform_module_free(module); }
    void SetUp() override {
        ASSERT_NE(desc, nullptr) << g_lv2_path;
        g_api.reset();
    }
    static void* module;
    static const LV2UI_Descriptor* desc;
    static const LV2UI_Descriptor* second;
};
void* Lv2UiTest::module = nullptr;
const LV2UI_Descriptor* Lv2UiTest::desc = nullptr;
const LV2UI_Descriptor* Lv2UiTest::second = nullptr;

TEST_F(Lv2UiTest, DescriptorAndIdleInterface) {
    EXPECT_STREQ(desc->URI, "https://brume-audio.org/plugins/vexo#ui");
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(desc->extension_data("http://lv2plug.in/ns/extensions/ui#showInterface"), nullptr);
    EXPECT_EQ(desc->extension_data(LV2_UI__idleInterface "x"), nullptr);
    auto* idle = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);
    Lv2Editor e(desc, true, true);
    ASSERT_NE(e.ui, nullptr);
    EXPECT_EQ(idle->idle(e.ui), 0);
}

struct GestureCase {
    const char* name;
    bool touch;
    uint32_t index;
    float values[3];
    std::vector<std::string> expected;
};

class Lv2UiGesture : public Lv2UiTest, public testing::WithParamInterface<GestureCase> {};

TEST_P(Lv2UiGesture, BecomesPortWrites) {
    Watchdog dog(30000, GetParam().name);
    const GestureCase& c = GetParam();
    Lv2Editor e(desc, true, c.touch);
    ASSERT_NE(e.ui, nullptr);
    page_sends('b', c.index, c.values[0]);
    page_sends('s', c.index, c.values[1]);
    page_sends('e', c.index, c.values[2]);
    page_sends('b', 0, 1.0f);  // a marker that the gesture was handled
    ASSERT_TRUE(pump_until([&] {
        for (const std::string& ev : e.host_side.events)
            if (ev == write_event(2, 1.0f)) return true;
        return false;
    }));
    std::vector<std::string> gesture(e.host_side.events.begin(), e.host_side.events.end() - (c.touch ? 2 : 1));
    EXPECT_EQ(gesture, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lv2UiGesture,
    testing::Values(GestureCase{"LfoAmtWithTouch", true, 1, {3.2f, 3.6f, 4.4f},
                                {"touch 3 grabbed", write_event(3, 3), write_event(3, 4), write_event(3, 4),
                                 "touch 3 released"}},
                    GestureCase{"LfoAmtWithoutTouch", false, 1, {3.2f, 3.6f, 4.4f},
                                {write_event(3, 3), write_event(3, 4), write_event(3, 4)}},
                    GestureCase{"OutOfRangeIsLimited", false, 2, {-2.0f, 99.0f, NAN},
                                {write_event(4, 0), write_event(4, 15), write_event(4, 0)}},
                    GestureCase{"OutputIsNeverWritten", true, 3, {10.0f, 20.0f, 30.0f}, {}}),
    [](const testing::TestParamInfo<GestureCase>& i) { return i.param.name; });

TEST_F(Lv2UiTest, PortEventsReachThePage) {
    Lv2Editor e(desc, true, true);
    ASSERT_NE(e.ui, nullptr);
    EXPECT_EQ(GetAncestor(static_cast<HWND>(e.widget), GA_PARENT), e.parent) << "embedded in the host's window";
    g_api.reset();
    e.port_event(2, 9.5f);
    e.port_event(5, 200.0f);
    e.port_event(4, 99.0f);
    e.port_event(0, 1.0f);     // audio: no value for the editor
    e.port_event(1, 1.0f);
    e.port_event(6, 1.0f);     // no such port
    e.port_event(3, 5.0f, 1);  // not a control value
    e.desc->port_event(e.ui, 3, 2, 0, "\x01");  // too short to hold a float
    EXPECT_EQ(page_values(), (std::vector<std::string>{"0 10", "3 200", "2 15"}));
    EXPECT_TRUE(e.host_side.events.empty()) << "port events are not written back";
}

// With access to the plug-in instance the page gets the rate and the
// reference cutoff the filter runs with, and the idle callback passes on a
// re-activation; without it both stay unknown (0).
TEST_F(Lv2UiTest, PageGetsTheInstancesFilterState) {
    Watchdog dog(60000, "lv2 filter state");
    LoadedModule plugin_module(g_lv2_path.c_str());
    ASSERT_NE(plugin_module.descriptor(), nullptr);
    HostFeatures features;
    Lv2Plugin plugin(plugin_module.descriptor(), 96000, features.list);
    ASSERT_NE(plugin.handle, nullptr);
    {
        Lv2Editor e(desc, true, true);
        ASSERT_NE(e.ui, nullptr);
        EXPECT_EQ(page_values(), (std::vector<std::string>{"4 0", "5 0"})) << "no instance access";
    }
    g_api.reset();
    plugin.desc->activate(plugin.handle);
    Lv2Editor e(desc, true, true, plugin.handle);
    ASSERT_NE(e.ui, nullptr);
    EXPECT_EQ(page_values(), (std::vector<std::string>{"4 96000", "5 6.43097e-06"}));
    auto* idle = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
    g_api.reset();
    EXPECT_EQ(idle->idle(e.ui), 0);
    EXPECT_TRUE(page_values().empty()) << "nothing changed, nothing sent";
    plugin.set_controls(0, 0, 7);
    plugin.run(2048);
    plugin.desc->activate(plugin.handle);
    EXPECT_EQ(idle->idle(e.ui), 0);
    EXPECT_EQ(page_values(), (std::vector<std::string>{"5 398.72"})) << "activated again at Cutoff 0";
}

TEST_F(Lv2UiTest, WithoutParentTheEditorIsATopLevelWindow) {
    Watchdog dog(30000, "top-level lv2 ui");
    Lv2Editor e(desc, false, false);
    ASSERT_NE(e.ui, nullptr);
    HWND w = static_cast<HWND>(e.widget);
    ASSERT_TRUE(IsWindow(w));
    EXPECT_EQ(GetAncestor(w, GA_PARENT), GetDesktopWindow());
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION);
    // The user closes it: idle tells the host, which stops driving it.
    auto* idle = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
    EXPECT_EQ(idle->idle(e.ui), 0);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until([&] { return idle->idle(e.ui) == 1; }));
}

TEST_F(Lv2UiTest, FailedStartGivesNullAndLeavesNothing) {
    Watchdog dog(30000, "failed lv2 ui");
    HWND parent = make_parent();
    const Snapshot before = Snapshot::take();
    g_api.fail(STANDIN_FAIL_NAVIGATE, E_INVALIDARG);
    LV2_Feature parent_feature{LV2_UI__parent, parent};
    const LV2_Feature* features[] = {&parent_feature, nullptr};
    Lv2UiHostSide side;
    LV2UI_Widget widget = reinterpret_cast<LV2UI_Widget>(1);
    LV2UI_Handle ui = desc->instantiate(desc, "https://brume-audio.org/plugins/vexo", g_lv2_bundle.c_str(),
                                        Lv2UiHostSide::write, &side, &widget, features);
    EXPECT_EQ(ui, nullptr);
    EXPECT_EQ(widget, nullptr);
    EXPECT_EQ(child_windows(parent), 0);
    expect_nothing_left(before, "after a failed UI start");
    DestroyWindow(parent);
}

class Lv2UiStartFailure : public Lv2UiTest, public testing::WithParamInterface<StartFailureCase> {};

TEST_P(Lv2UiStartFailure, InstantiateGivesAnEditorOnlyWhenARetrySucceeds) {
    Watchdog dog(60000, GetParam().name);
    const StartFailureCase& c = GetParam();
    HWND parent = make_parent();
    const Snapshot before = Snapshot::take();
    arm_start_failures(c.failures, c.code);
    LV2_Feature parent_feature{LV2_UI__parent, parent};
    const LV2_Feature* features[] = {&parent_feature, nullptr};
    Lv2UiHostSide side;
    LV2UI_Widget widget = reinterpret_cast<LV2UI_Widget>(1);
    LV2UI_Handle ui = desc->instantiate(desc, "https://brume-audio.org/plugins/vexo", g_lv2_bundle.c_str(),
                                        Lv2UiHostSide::write, &side, &widget, features);
    if (c.opens) {
        EXPECT_NE(ui, nullptr) << standin_log_text(g_api);
        if (ui) {
            expect_one_editor_after_two_tries();
            EXPECT_EQ(GetAncestor(static_cast<HWND>(widget), GA_PARENT), parent);
            desc->cleanup(ui);
        }
    } else {
        EXPECT_EQ(ui, nullptr);
        EXPECT_EQ(widget, nullptr);
        if (ui) desc->cleanup(ui);
    }
    EXPECT_EQ(child_windows(parent), 0);
    expect_nothing_left(before, c.name);
    DestroyWindow(parent);
}

INSTANTIATE_TEST_SUITE_P(Environment, Lv2UiStartFailure, testing::ValuesIn(kStartFailureCases), start_failure_name);


// ---------------------------------------------------------------------------
// CLAP

// One instance with its gui extension, and the host's window to embed it in.
struct ClapEditor {
    TestHost host;
    HWND parent = nullptr;
    std::unique_ptr<ClapInstance> instance;
    const clap::PluginGui* gui = nullptr;

    explicit ClapEditor(LoadedClap& m, bool timer = true) {
        host.offer_timer = timer;
        instance = std::make_unique<ClapInstance>(m, host);
        if (instance->plugin) gui = instance->ext<clap::PluginGui>(clap::kExtGui);
        parent = make_parent();
    }
    ~ClapEditor() {
        instance.reset();
        if (parent) DestroyWindow(parent);
    }
    const clap::Plugin* plugin() const { return instance->plugin; }
    bool set_parent() {
        const clap::Window w{clap::kWindowApiWin32, {.win32 = parent}};
        return gui->set_parent(plugin(), &w);
    }
    // Embedded, as hosts open it: create, the size, set_parent, show.
    bool open() {
        uint32_t w = 0, h = 0;
        return gui && gui->create(plugin(), clap::kWindowApiWin32, false) && gui->get_size(plugin(), &w, &h) &&
               set_parent() && gui->show(plugin());
    }
    // The host's side of a flush request: a flush on the main thread
    // (inactive) each time one was asked for; the events it gave, added to
    // `reported`.
    int flushes_done = 0;
    std::vector<OutEvents::Event> reported;
    void serve_flush_requests() {
        if (host.flush_requests <= flushes_done) return;
        flushes_done = host.flush_requests;
        instance->flush();
        reported.insert(reported.end(), instance->out_events.events.begin(), instance->out_events.events.end());
    }
};

// The last value the page received for each of the four parameters, as
// "index value" (only indices it received).
std::map<unsigned, std::string> page_latest() {
    std::map<unsigned, std::string> out;
    for (const std::string& v : page_values()) {
        unsigned index = 0;
        if (sscanf(v.c_str(), "%u", &index) == 1 && index < 4) out[index] = v;
    }
    return out;
}

// page_latest() once it equals `want` (the Modulated Cutoff may be held for
// up to a paint interval), or as it is after a second.
std::map<unsigned, std::string> page_latest_once(const std::map<unsigned, std::string>& want) {
    pump_until([&] { return page_latest() == want; }, 1000);
    return page_latest();
}

// Parameters `indices` as the plug-in reports them, in page_latest's form.
std::map<unsigned, std::string> plugin_values(const ClapInstance& p, std::vector<unsigned> indices = {0, 1, 2, 3}) {
    const clap::Id ids[] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed, kClapMod};
    std::map<unsigned, std::string> out;
    for (unsigned i : indices) {
        char text[40];
        snprintf(text, sizeof text, "%u %g", i, p.value(ids[i]));
        out[i] = text;
    }
    return out;
}

class ClapGuiTest : public testing::Test {
protected:
    static void SetUpTestSuite() { module = new LoadedClap(g_clap_path.c_str()); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(module->factory, nullptr) << g_clap_path;
        g_api.reset();
    }
    static LoadedClap* module;
};
LoadedClap* ClapGuiTest::module = nullptr;

TEST_F(ClapGuiTest, OffersAnEmbeddedWin32EditorOnly) {
    ClapEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    const clap::Plugin* plugin = e.plugin();
    EXPECT_TRUE(e.gui->is_api_supported(plugin, clap::kWindowApiWin32, false));
    for (const char* api : {clap::kWindowApiX11, clap::kWindowApiCocoa, "Win32", ""})
        EXPECT_FALSE(e.gui->is_api_supported(plugin, api, false)) << api;
    EXPECT_FALSE(e.gui->is_api_supported(plugin, clap::kWindowApiWin32, true)) << "never floating";
    EXPECT_FALSE(e.gui->create(plugin, clap::kWindowApiWin32, true));
    ASSERT_TRUE(e.gui->create(plugin, clap::kWindowApiWin32, false));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(e.gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    uint32_t aw = 100, ah = 100;
    ASSERT_TRUE(e.gui->adjust_size(plugin, &aw, &ah));
    EXPECT_EQ(aw, 320u);
    EXPECT_EQ(ah, 240u);
    const clap::Window x11{clap::kWindowApiX11, {.win32 = e.parent}};
    EXPECT_FALSE(e.gui->set_parent(plugin, &x11));
    EXPECT_FALSE(e.gui->set_transient(plugin, &x11));
    EXPECT_TRUE(log_with("entry ").empty()) << "nothing started before set_parent";
    EXPECT_EQ(child_windows(e.parent), 0);
    e.gui->destroy(plugin);
}

TEST_F(ClapGuiTest, EmbeddedPageFollowsTheHostAndReportsGestures) {
    Watchdog dog(60000, "clap gui");
    ClapEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    const clap::Plugin* plugin = e.plugin();
    e.instance->in_events.value(kClapLfoAmt, 0, 3);  // the host's value before the editor opens
    e.instance->flush();
    ASSERT_TRUE(e.open());
    EXPECT_GT(child_windows(e.parent), 0);
    // The four parameters, then the rate and reference cutoff, unknown (0)
    // until an activation.
    EXPECT_EQ(page_values(), (std::vector<std::string>{"0 15", "1 3", "2 7", "3 248", "4 0", "5 0"}));
    ASSERT_EQ(e.host.timers.size(), 1u) << "the host's timer brings the page new values";
    EXPECT_TRUE(e.host.fds.empty());

    // An LFO Speed gesture: the host is asked to flush, and the flush
    // reports it in whole steps between gesture begin and end.
    page_sends('b', 2, 7.4f);
    page_sends('s', 2, 9.6f);
    page_sends('e', 2, 12.2f);
    ASSERT_TRUE(pump_until([&] {
        e.serve_flush_requests();
        const auto speed = edits_of(e.reported, kClapLfoSpeed);
        return !speed.empty() && speed.back() == "end";
    })) << "flush requests " << e.host.flush_requests;
    EXPECT_EQ(edits_of(e.reported, kClapLfoSpeed),
              (std::vector<std::string>{"begin", "value 7", "value 10", "value 12", "end"}));
    EXPECT_EQ(e.instance->value(kClapLfoSpeed), 12);

    // The host's changes reach the page at its next timer, the page's own
    // edit is not sent back.
    g_api.reset();
    e.instance->in_events.value(kClapLfoAmt, 0, 5);
    e.instance->flush();
    e.host.fire_timers(plugin);
    EXPECT_EQ(page_values(), (std::vector<std::string>{"1 5"}));

    // Activated: the rate and the reference cutoff at once; values from the
    // host's process events at the next timer.
    g_api.reset();
    ASSERT_TRUE(e.instance->activate(44100));
    EXPECT_EQ(page_values(), (std::vector<std::string>{"4 44100", "5 6.43097e-06"}));
    g_api.reset();
    e.instance->in_events.value(kClapCutoff, 0, 3);
    e.instance->run(2048);  // past the first LFO tick
    EXPECT_TRUE(page_values().empty()) << "before the timer";
    e.host.fire_timers(plugin);
    EXPECT_EQ(page_latest_once(plugin_values(*e.instance, {0, 3})), plugin_values(*e.instance, {0, 3}))
        << "what changed, as the plug-in has it";
    EXPECT_EQ(e.instance->value(kClapCutoff), 3);

    // Sizes reach the page's bounds, limited as adjust_size proposes.
    struct Size {
        uint32_t w, h, want_w, want_h;
    };
    for (Size s : {Size{1000, 700, 1000, 700}, Size{100, 100, 320, 240}}) {
        ASSERT_TRUE(e.gui->set_size(plugin, s.w, s.h));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(e.gui->get_size(plugin, &w, &h));
        EXPECT_EQ(w, s.want_w);
        EXPECT_EQ(h, s.want_h);
        char bounds[64];
        snprintf(bounds, sizeof bounds, "put_Bounds 0 0 %u %u", s.want_w, s.want_h);
        EXPECT_TRUE(wait_log(bounds)) << bounds;
    }
    EXPECT_TRUE(e.host.resize_requests.empty()) << "the host's own sizes are not asked back";

    // Destroyed: the editor leaves the host's window and the timer goes; the
    // host is not told "closed".
    e.gui->destroy(plugin);
    EXPECT_EQ(child_windows(e.parent), 0);
    EXPECT_TRUE(e.host.timers.empty());
    EXPECT_EQ(e.host.closed_calls, 0);
    g_api.reset();
    ASSERT_TRUE(e.open()) << "opens again";
    EXPECT_EQ(page_latest(), plugin_values(*e.instance));
}

// Page gestures, each followed by a marker edit of Cutoff to 1 that shows
// the gesture was handled.
struct ClapGestureCase {
    const char* name;
    uint32_t index;
    float values[3];
    clap::Id id;
    std::vector<std::string> expected;
};

void PrintTo(const ClapGestureCase& c, std::ostream* os) { *os << c.name; }

class ClapGuiGesture : public ClapGuiTest, public testing::WithParamInterface<ClapGestureCase> {};

TEST_P(ClapGuiGesture, BecomesEventsInTheNextFlush) {
    Watchdog dog(30000, GetParam().name);
    const ClapGestureCase& c = GetParam();
    ClapEditor e(*module);
    ASSERT_TRUE(e.open());
    page_sends('b', c.index, c.values[0]);
    page_sends('s', c.index, c.values[1]);
    page_sends('e', c.index, c.values[2]);
    page_sends('b', 0, 1.0f);
    ASSERT_TRUE(pump_until([&] {
        e.serve_flush_requests();
        const auto marker = edits_of(e.reported, kClapCutoff);
        return marker.size() >= 2 && marker[marker.size() - 2] == "begin" && marker.back() == "value 1";
    }));
    EXPECT_EQ(edits_of(e.reported, c.id), c.expected);
    EXPECT_GT(e.host.flush_requests, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClapGuiGesture,
    testing::Values(ClapGestureCase{"LfoAmtInWholeSteps", 1, {3.2f, 3.6f, 4.4f}, kClapLfoAmt,
                                    {"begin", "value 3", "value 4", "value 4", "end"}},
                    ClapGestureCase{"OutOfRangeIsLimited", 2, {-2.0f, 99.0f, NAN}, kClapLfoSpeed,
                                    {"begin", "value 0", "value 15", "value 0", "end"}},
                    ClapGestureCase{"OutputIsNeverEdited", 3, {10.0f, 20.0f, 30.0f}, kClapMod, {}}),
    [](const testing::TestParamInfo<ClapGestureCase>& i) { return i.param.name; });

// Without the host's timer-support the editor asks for a main-thread
// callback when the audio side changed a value, once until it is answered.
TEST_F(ClapGuiTest, WithoutAHostTimerValuesComeThroughOnMainThread) {
    Watchdog dog(30000, "clap gui without timer");
    ClapEditor e(*module, false);
    ASSERT_NE(e.gui, nullptr);
    ASSERT_TRUE(e.open());
    EXPECT_TRUE(e.host.timers.empty());
    ASSERT_TRUE(e.instance->activate(48000));
    g_api.reset();
    const int before = e.host.callback_requests;
    e.instance->in_events.value(kClapLfoAmt, 0, 6);
    e.instance->run(64);
    e.instance->in_events.value(kClapLfoSpeed, 0, 2);
    e.instance->run(64);
    EXPECT_EQ(e.host.callback_requests, before + 1) << "one request until on_main_thread";
    EXPECT_TRUE(page_values().empty()) << "nothing reaches the page from the audio side itself";
    e.plugin()->on_main_thread(e.plugin());
    EXPECT_EQ(page_latest_once(plugin_values(*e.instance, {1, 2, 3})), plugin_values(*e.instance, {1, 2, 3}))
        << "what changed, as the plug-in has it";
    EXPECT_EQ(page_latest()[1], "1 6");
    EXPECT_EQ(page_latest()[2], "2 2");
    e.instance->in_events.value(kClapLfoAmt, 0, 7);
    e.instance->run(64);
    EXPECT_EQ(e.host.callback_requests, before + 2) << "asked again after the answer";
}

// The host destroys its window under the open editor: the host is told
// closed(true), once, and then destroys the editor, later or from inside
// closed() itself; nothing is left.
struct ClapClosedCase {
    const char* name;
    bool destroy_inside_closed;
};

void PrintTo(const ClapClosedCase& c, std::ostream* os) { *os << c.name; }

class ClapGuiClosed : public ClapGuiTest, public testing::WithParamInterface<ClapClosedCase> {};

TEST_P(ClapGuiClosed, HostWindowDestroyed) {
    Watchdog dog(30000, GetParam().name);
    // Taken before the host's window exists: the test destroys that window too.
    const Snapshot before = Snapshot::take();
    {
        ClapEditor e(*module);
        ASSERT_TRUE(e.open());
        if (GetParam().destroy_inside_closed) e.host.on_closed = [&](bool) { e.gui->destroy(e.plugin()); };
        DestroyWindow(e.parent);
        e.parent = nullptr;
        ASSERT_TRUE(pump_until([&] {
            e.host.fire_timers(e.plugin());
            return e.host.closed_calls > 0;
        }));
        EXPECT_TRUE(e.host.closed_destroyed);
        e.host.fire_timers(e.plugin());
        EXPECT_EQ(e.host.closed_calls, 1) << "told once";
        if (!GetParam().destroy_inside_closed) e.gui->destroy(e.plugin());
        EXPECT_TRUE(e.host.timers.empty());
    }
    expect_nothing_left(before, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapGuiClosed,
                         testing::Values(ClapClosedCase{"DestroysLater", false},
                                         ClapClosedCase{"DestroysInsideClosed", true}),
                         [](const testing::TestParamInfo<ClapClosedCase>& i) { return i.param.name; });

TEST_F(ClapGuiTest, InstanceDestroyedWithTheEditorOpenLeavesNothing) {
    Watchdog dog(30000, "clap instance destroyed");
    ClapEditor e(*module);
    const Snapshot before = Snapshot::take();
    {
        TestHost host;
        ClapInstance p(*module, host);
        auto* gui = p.ext<clap::PluginGui>(clap::kExtGui);
        ASSERT_NE(gui, nullptr);
        const clap::Window w{clap::kWindowApiWin32, {.win32 = e.parent}};
        ASSERT_TRUE(gui->create(p.plugin, clap::kWindowApiWin32, false));
        ASSERT_TRUE(gui->set_parent(p.plugin, &w));
    }  // the instance goes without gui.destroy
    EXPECT_EQ(child_windows(e.parent), 0);
    expect_nothing_left(before, "after the instance was destroyed with its editor open");
}

TEST_F(ClapGuiTest, WithoutTheRuntimeSetParentFailsCleanly) {
    Watchdog dog(60000, "clap no runtime");
    ClapEditor e(*module);
    ASSERT_TRUE(e.gui->create(e.plugin(), clap::kWindowApiWin32, false));
    const Snapshot before = Snapshot::take();
    g_install.reset();
    const bool opened = e.set_parent();
    ASSERT_TRUE(install_standin(utf8(g_standin_built)));
    EXPECT_FALSE(opened);
    EXPECT_EQ(child_windows(e.parent), 0);
    EXPECT_TRUE(e.host.timers.empty());
    expect_nothing_left(before, "after a failed set_parent");
    ASSERT_TRUE(e.set_parent()) << "works once the runtime is there";
}

// ---------------------------------------------------------------------------
// Open and close each front-end's editor 100 times while the audio side keeps
// processing on another thread.

// ---------------------------------------------------------------------------
// Display scale. A factor from the host makes the WebView draw at it with
// physical-pixel bounds and no longer follow the monitor; the front-ends
// report and set 800 x 600 times the factor. Without a factor nothing of
// this is asked (WebView2 follows the monitor). Impossible factors change
// nothing.

constexpr double kScales[] = {1.0, 1.25, 1.5, 2.0};
constexpr double kImpossibleScales[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 100.0};

std::string scaled_bounds(double scale) {
    char text[64];
    snprintf(text, sizeof text, "put_Bounds 0 0 %d %d", static_cast<int>(800 * scale + 0.5),
             static_cast<int>(600 * scale + 0.5));
    return text;
}
std::string raster_line(double scale) {
    char text[64];
    snprintf(text, sizeof text, "put_RasterizationScale %.3f", scale);
    return text;
}
// The scale calls the WebView got, in order.
std::vector<std::string> scale_calls() {
    std::vector<std::string> out;
    for (const char* prefix : {"put_RasterizationScale", "put_ShouldDetectMonitorScaleChanges", "put_BoundsMode"})
        for (const std::string& l : log_with(prefix)) out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::string> expected_scale_calls(double scale) {
    std::vector<std::string> out{raster_line(scale), "put_ShouldDetectMonitorScaleChanges 0", "put_BoundsMode 0"};
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Vst3ViewTest, ContentScaleDrawsThePageAtTheHostsFactor) {
    Watchdog dog(120000, "vst3 scale");
    {
        Vst3Editor e(*module);
        ASSERT_EQ(e.attach(), kResultOk);
        ASSERT_TRUE(wait_log("put_Bounds 0 0 800 600"));
        EXPECT_TRUE(scale_calls().empty()) << "without a factor WebView2 follows the monitor";
        VCALL(IPlugViewVtbl, e.view, removed);
    }
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        g_api.reset();
        Vst3Editor e(*module);
        void* support = nullptr;
        ASSERT_EQ(VCALL(FUnknownVtbl, e.view, queryInterface, kIPlugViewContentScaleSupportIid.data(), &support),
                  kResultOk);
        for (double bad : kImpossibleScales)
            EXPECT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(bad)),
                      kInvalidArgument);
        ASSERT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(scale)),
                  kResultTrue);
        const ViewRect r = e.size();
        EXPECT_EQ(r.right, static_cast<int>(800 * scale + 0.5));
        EXPECT_EQ(r.bottom, static_cast<int>(600 * scale + 0.5));
        ASSERT_EQ(e.attach(), kResultOk);
        EXPECT_TRUE(wait_log(scaled_bounds(scale))) << standin_log_text(g_api);
        EXPECT_EQ(scale_calls(), expected_scale_calls(scale));

        // A new factor while attached (no frame here: the view resizes itself).
        const double next = scale == 2.0 ? 1.5 : 2.0;
        ASSERT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(next)),
                  kResultTrue);
        EXPECT_TRUE(wait_log(raster_line(next)));
        EXPECT_TRUE(wait_log(scaled_bounds(next))) << standin_log_text(g_api);
        const size_t calls = scale_calls().size();
        for (double bad : kImpossibleScales)
            EXPECT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(bad)),
                      kInvalidArgument);
        EXPECT_EQ(scale_calls().size(), calls) << "an impossible factor reaches nothing";
        release(support);
        VCALL(IPlugViewVtbl, e.view, removed);
    }
}

TEST_F(ClapGuiTest, SetScaleDrawsThePageAtTheHostsFactor) {
    Watchdog dog(120000, "clap scale");
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        g_api.reset();
        ClapEditor e(*module);
        ASSERT_TRUE(e.gui->create(e.plugin(), clap::kWindowApiWin32, false));
        for (double bad : kImpossibleScales) EXPECT_FALSE(e.gui->set_scale(e.plugin(), bad));
        ASSERT_TRUE(e.gui->set_scale(e.plugin(), scale));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(e.gui->get_size(e.plugin(), &w, &h));
        EXPECT_EQ(w, static_cast<uint32_t>(800 * scale + 0.5));
        EXPECT_EQ(h, static_cast<uint32_t>(600 * scale + 0.5));
        ASSERT_TRUE(e.set_parent());
        EXPECT_TRUE(wait_log(scaled_bounds(scale))) << standin_log_text(g_api);
        EXPECT_EQ(scale_calls(), expected_scale_calls(scale));
        const double next = scale == 2.0 ? 1.5 : 2.0;
        ASSERT_TRUE(e.gui->set_scale(e.plugin(), next));
        ASSERT_EQ(e.host.resize_requests.size(), 1u);
        EXPECT_EQ(e.host.resize_requests[0],
                  std::make_pair(static_cast<uint32_t>(800 * next + 0.5), static_cast<uint32_t>(600 * next + 0.5)));
        EXPECT_TRUE(wait_log(raster_line(next)));
        e.gui->destroy(e.plugin());
    }
}

TEST_F(Lv2UiTest, ScaleFactorOptionDrawsThePageAtTheHostsFactor) {
    Watchdog dog(120000, "lv2 scale");
    HostFeatures features;
    const LV2_URID key = features.map.map(features.map.handle, LV2_UI__scaleFactor);
    const LV2_URID float_type = features.map.map(features.map.handle, LV2_ATOM__Float);
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        g_api.reset();
        float factor = static_cast<float>(scale);
        LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, key, sizeof factor, float_type, &factor},
                                        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        LV2_Feature f_options{LV2_OPTIONS__options, options};
        Lv2Editor e(desc, true, false, nullptr, {&features.map_feature, &f_options});
        ASSERT_NE(e.ui, nullptr) << standin_log_text(g_api);
        EXPECT_TRUE(wait_log(scaled_bounds(scale))) << standin_log_text(g_api);
        EXPECT_EQ(scale_calls(), expected_scale_calls(scale));
    }
}

struct AudioThread {
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    double longest_ms = 0;
    std::function<void(float*, float*, int)> process;
    HANDLE thread = nullptr;

    void start() {
        thread = CreateThread(
            nullptr, 0,
            [](void* p) -> DWORD {
                auto* a = static_cast<AudioThread*>(p);
                std::vector<float> in(256), out(256);
                LARGE_INTEGER f, t0, t1;
                QueryPerformanceFrequency(&f);
                for (long n = 0; !a->stop.load(); ++n) {
                    for (int i = 0; i < 256; ++i) in[i] = ((n * 256 + i) % 97) / 97.0f - 0.5f;
                    QueryPerformanceCounter(&t0);
                    a->process(in.data(), out.data(), 256);
                    QueryPerformanceCounter(&t1);
                    const double ms = 1e3 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
                    if (ms > a->longest_ms) a->longest_ms = ms;
                    for (float v : out)
                        if (!std::isfinite(v)) a->finite = false;
                    ++a->blocks;
                    Sleep(1);
                }
                return 0;
            },
            this, 0, nullptr);
    }
    void finish() {
        stop = true;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
};

void print_leaks(const char* what, const Snapshot& before, const Snapshot& after, const AudioThread& audio) {
    printf("[ leaks    ] %s, 100 cycles: handles %d -> %d, threads %d -> %d, top-level windows %d -> %d, "
           "dor entries %zu -> %zu; audio blocks meanwhile %ld, longest %.2f ms\n",
           what, before.handles, after.handles, before.threads, after.threads, before.windows, after.windows,
           before.dora, after.dora, audio.blocks.load(), audio.longest_ms);
}

TEST_F(Vst3ViewTest, HundredEditorsWhileTheAudioRuns) {
    Watchdog dog(300000, "vst3 cycles");
    Proc p(*module, module->class_id(0));
    ASSERT_NE(p.comp, nullptr);
    AudioThread audio;
    audio.process = [&](float* in, float* out, int n) {
        std::copy(in, in + n, p.in.begin());
        p.run(n);
        std::copy(p.out.begin(), p.out.begin() + n, out);
    };
    // The audio thread's own handle and thread count are part of "before".
    audio.start();
    pump_until([&] { return audio.blocks > 5; });
    const Snapshot before = Snapshot::take();
    const long blocks_before = audio.blocks;
    for (int i = 0; i < 100; ++i) {
        Vst3Editor e(*module);
        ASSERT_EQ(e.attach(), kResultOk) << "cycle " << i;
        if (i % 2) VCALL(IPlugViewVtbl, e.view, removed);  // half removed first, half released while attached
    }
    const long blocks_during = audio.blocks - blocks_before;
    expect_nothing_left(before, "after 100 VST3 editors");
    const Snapshot after = Snapshot::take();
    audio.finish();  // the block figures are read once the audio thread has ended
    print_leaks("VST3 view", before, after, audio);
    EXPECT_GT(blocks_during, 100) << "the audio thread kept processing";
    EXPECT_TRUE(audio.finite);
}

TEST_F(Lv2UiTest, HundredEditorsWhileTheAudioRuns) {
    Watchdog dog(300000, "lv2 cycles");
    LoadedModule plugin_module(g_lv2_path.c_str());
    ASSERT_NE(plugin_module.descriptor(), nullptr);
    HostFeatures features;
    Lv2Plugin plugin(plugin_module.descriptor(), 48000, features.list);
    ASSERT_NE(plugin.handle, nullptr);
    plugin.desc->activate(plugin.handle);
    AudioThread audio;
    audio.process = [&](float* in, float* out, int n) {
        std::copy(in, in + n, plugin.in.begin());
        plugin.run(static_cast<uint32_t>(n));
        std::copy(plugin.out.begin(), plugin.out.begin() + n, out);
    };
    audio.start();
    pump_until([&] { return audio.blocks > 5; });
    const Snapshot before = Snapshot::take();
    const long blocks_before = audio.blocks;
    for (int i = 0; i < 100; ++i) {
        Lv2Editor e(desc, i % 2 == 0, true);
        ASSERT_NE(e.ui, nullptr) << "cycle " << i;
        e.port_event(5, plugin.cutoff_mod);
    }
    const long blocks_during = audio.blocks - blocks_before;
    expect_nothing_left(before, "after 100 LV2 editors");
    const Snapshot after = Snapshot::take();
    audio.finish();  // the block figures are read once the audio thread has ended
    print_leaks("LV2 UI", before, after, audio);
    if (plugin.desc->deactivate) plugin.desc->deactivate(plugin.handle);
    EXPECT_GT(blocks_during, 100) << "the audio thread kept processing";
    EXPECT_TRUE(audio.finite);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 5) {
        fprintf(stderr,
                "usage: editor_frontends_tests <VST3 module> <LV2 module> <stand-in runtime dll> <CLAP module>\n");
        return 2;
    }
    g_clap_path = full_path(argv[4]);
    g_vst3_path = full_path(argv[1]);
    g_lv2_path = full_path(argv[2]);
    g_lv2_bundle = g_lv2_path.substr(0, g_lv2_path.find_last_of('\\'));
    if (!install_standin(full_path(argv[3]))) {
        fprintf(stderr, "cannot install the stand-in runtime\n");
        return 2;
    }
    // Each bundle has its own loader library. Through each, the first editor
    // loads what stays loaded (COM, the runtime), and the first failed
    // look-up of a runtime whatever a loader keeps from it; the resource
    // checks count from after both.
    std::string why;
    {
        LoadedVst3 module(g_vst3_path.c_str());
        const auto open_close = [&] {
            Vst3Editor e(module);
            return e.view && e.attach() == kResultOk;
        };
        if (!warm_up(open_close, &why)) {
            fprintf(stderr, "VST3 warm-up: %s\n", why.c_str());
            return 2;
        }
    }
    {
        void* lv2 = vexo::platform_module_load(g_lv2_path.c_str());
        auto fn = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
            lv2 ? vexo::platform_module_symbol(lv2, "lv2ui_descriptor") : nullptr);
        const LV2UI_Descriptor* desc = fn ? fn(0) : nullptr;
        const bool warmed = desc && warm_up([&] { return Lv2Editor(desc, true, true).ui != nullptr; }, &why);
        if (lv2) vexo::platform_module_free(lv2);
        if (!warmed) {
            fprintf(stderr, "LV2 warm-up: %s\n", desc ? why.c_str() : "no UI descriptor");
            return 2;
        }
    }
    {
        LoadedClap module(g_clap_path.c_str());
        const auto open_close = [&] {
            ClapEditor e(module);
            return e.open();
        };
        if (!module.factory || !warm_up(open_close, &why)) {
            fprintf(stderr, "CLAP warm-up: %s\n", module.factory ? why.c_str() : "no plug-in factory");
            return 2;
        }
    }
    const int result = RUN_ALL_TESTS();
    g_install.reset();
    return result;
}
