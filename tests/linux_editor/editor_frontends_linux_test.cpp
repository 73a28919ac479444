// The Linux editor as hosts open it, through the built modules, under Xvfb
// with the real helper and WebKitGTK: the VST3 view in a host that gives it
// a run loop (attached, values, page gestures as begin/perform/end, onSize,
// removed, released, the filter state the component reports) and in hosts
// that give none (attached fails, nothing is left); the LV2 X11 UI with
// ui:parent, ui:resize, ui:touch and the idle interface; the CLAP gui in a
// host with timer-support and posix-fd-support (create, set_parent, values
// both ways through flush and process, page drags as gesture and value
// events, set_size, destroy, closed when the host's window goes) and in
// hosts without them (no editor).
//
// The bundles are copied into a temporary folder with the test probe added
// to their page (tests/linux_editor/probe.js), so that the test can read
// back what the page shows.
//
// Usage: editor_frontends_linux_tests <VST3 bundle> <LV2 bundle> <probe.js> <CLAP folder>
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <poll.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/clap_host.h"
#include "tests/host_recorders.h"
#include "tests/linux_editor/linux_editor_support.h"
#include "tests/lv2_host.h"
#include "tests/vst3_host.h"

using namespace linux_editor_test;
using namespace vexo_test;

namespace {

fs::path g_vst3_bundle, g_lv2_bundle, g_probe, g_clap_bundle;

// ---------------------------------------------------------------------------
// A host's IPlugFrame with (or without) a Linux IRunLoop: handlers and timers
// are kept and called from pump(), as a host's UI thread would.

struct Frame {
    const IPlugFrameVtbl* frame = &kFrame;
    const IRunLoopVtbl* loop = &kLoop;
    std::atomic<int> refs{1};
    bool offers_run_loop;
    struct FdHandler {
        void* handler;
        int fd;
    };
    struct Timer {
        void* handler;
        uint64_t ms;
        std::chrono::steady_clock::time_point next;
    };
    std::vector<FdHandler> fd_handlers;
    std::vector<Timer> timers;
    int handler_refs_held = 0;

    explicit Frame(bool run_loop) : offers_run_loop(run_loop) {}
    static Frame* of_frame(void* p) { return reinterpret_cast<Frame*>(static_cast<char*>(p) - offsetof(Frame, frame)); }
    static Frame* of_loop(void* p) { return reinterpret_cast<Frame*>(static_cast<char*>(p) - offsetof(Frame, loop)); }
    static tresult query(Frame* f, const uint8_t* iid, void** obj) {
        *obj = nullptr;
        if (same_uid(iid, kFUnknownIid) || same_uid(iid, kIPlugFrameIid)) *obj = &f->frame;
        if (same_uid(iid, kIRunLoopIid) && f->offers_run_loop) *obj = &f->loop;
        if (!*obj) return kNoInterface;
        ++f->refs;
        return kResultOk;
    }
    static tresult frame_qi(void* p, const uint8_t* iid, void** obj) { return query(of_frame(p), iid, obj); }
    static tresult loop_qi(void* p, const uint8_t* iid, void** obj) { return query(of_loop(p), iid, obj); }
    static uint32_t frame_add(void* p) { return static_cast<uint32_t>(++of_frame(p)->refs); }
    static uint32_t frame_release(void* p) { return static_cast<uint32_t>(--of_frame(p)->refs); }
    static uint32_t loop_add(void* p) { return static_cast<uint32_t>(++of_loop(p)->refs); }
    static uint32_t loop_release(void* p) { return static_cast<uint32_t>(--of_loop(p)->refs); }
    // Records the sizes the view asks for ("1200x900") and refuses them, so
    // that the view sizes its editor itself.
    std::vector<std::string> resize_requests;
    static tresult resize_view(void* p, void*, ViewRect* r) {
        if (r) of_frame(p)->resize_requests.push_back(std::to_string(r->right - r->left) + "x" +
                                                       std::to_string(r->bottom - r->top));
        return kResultFalse;
    }
    // As hosts do, the loop holds a reference to each registered handler.
    static tresult register_fd(void* p, void* handler, int fd) {
        if (!handler || fd < 0) return kInvalidArgument;
        Frame* f = of_loop(p);
        VCALL(FUnknownVtbl, handler, addRef);
        ++f->handler_refs_held;
        f->fd_handlers.push_back({handler, fd});
        return kResultOk;
    }
    static tresult unregister_fd(void* p, void* handler) {
        Frame* f = of_loop(p);
        std::erase_if(f->fd_handlers, [&](const FdHandler& h) {
            if (h.handler != handler) return false;
            VCALL(FUnknownVtbl, handler, release);
            --f->handler_refs_held;
            return true;
        });
        return kResultOk;
    }
    static tresult register_timer(void* p, void* handler, uint64_t ms) {
        if (!handler || ms == 0) return kInvalidArgument;
        Frame* f = of_loop(p);
        VCALL(FUnknownVtbl, handler, addRef);
        ++f->handler_refs_held;
        f->timers.push_back({handler, ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }
    static tresult unregister_timer(void* p, void* handler) {
        Frame* f = of_loop(p);
        std::erase_if(f->timers, [&](const Timer& t) {
            if (t.handler != handler) return false;
            VCALL(FUnknownVtbl, handler, release);
            --f->handler_refs_held;
            return true;
        });
        return kResultOk;
    }
    static constexpr IPlugFrameVtbl kFrame = {frame_qi, frame_add, frame_release, resize_view};
    static constexpr IRunLoopVtbl kLoop = {loop_qi,          loop_add,       loop_release,    register_fd,
                                           unregister_fd,    register_timer, unregister_timer};

    // One turn of the host's loop: readable descriptors, then due timers.
    void pump() {
        std::vector<pollfd> fds;
        for (const FdHandler& h : fd_handlers) fds.push_back({h.fd, POLLIN, 0});
        if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
            const std::vector<FdHandler> handlers = fd_handlers;
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents) VCALL(IEventHandlerVtbl, handlers[i].handler, onFDIsSet, handlers[i].fd);
        }
        const auto now = std::chrono::steady_clock::now();
        for (Timer& t : timers) {
            if (now < t.next) continue;
            t.next = now + std::chrono::milliseconds(t.ms);
            VCALL(ITimerHandlerVtbl, t.handler, onTimer);
        }
    }
};

// A copy of the three bundles with the probe in their pages.
struct ProbedBundles {
    TempDir dir;
    fs::path vst3, lv2, clap;
    bool ok = false;
    ProbedBundles() {
        std::error_code e;
        vst3 = dir.path / "brume-vexo.vst3";
        lv2 = dir.path / "brume-vexo.lv2";
        clap = dir.path / "brume-vexo";
        fs::copy(g_vst3_bundle, vst3, fs::copy_options::recursive, e);
        if (e) return;
        fs::copy(g_lv2_bundle, lv2, fs::copy_options::recursive, e);
        if (e) return;
        fs::copy(g_clap_bundle, clap, fs::copy_options::recursive, e);
        if (e) return;
        ok = add_probe(g_probe, vst3 / "Contents" / "Resources") && add_probe(g_probe, lv2) &&
             add_probe(g_probe, clap / "Resources");
    }
    fs::path vst3_module() const { return vst3 / "Contents" / "x86_64-linux" / "brume-vexo.so"; }
    fs::path lv2_module() const { return lv2 / "brume-vexo.so"; }
    fs::path clap_module() const { return clap / "brume-vexo.clap"; }
};

ProbedBundles* g_bundles = nullptr;

// What the page shows, as the probe writes it into the document's title,
// which the helper gives its window (the child of the editor's window in
// the host's window): "probe values 15 0 7 248 size ..." or "".
std::string page_title(HostWindow& host) {
    Window root, parent, *editors = nullptr, *pages = nullptr;
    unsigned n_editors = 0, n_pages = 0;
    std::string title;
    if (!XQueryTree(host.display, host.window, &root, &parent, &editors, &n_editors) || n_editors == 0) return title;
    const Window editor = editors[0];
    XFree(editors);
    if (!XQueryTree(host.display, editor, &root, &parent, &pages, &n_pages) || n_pages == 0) return title;
    const Window page = pages[0];
    XFree(pages);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(host.display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(host.display, "UTF8_STRING", False);
    if (XGetWindowProperty(host.display, page, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// The part of the title after `key `, up to the next key ("values", "size",
// "rate", "reference", "knob0", "dpr"), or "".
std::string title_field(const std::string& title, const std::string& key) {
    static const char* keys[] = {" values ", " size ", " rate ", " reference ", " knob0 ", " dpr "};
    const size_t at = title.find(" " + key + " ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    size_t to = title.size();
    for (const char* k : keys) {
        const size_t next = title.find(k, from);
        if (next != std::string::npos && next < to) to = next;
    }
    return title.substr(from, to - from);
}

// ---------------------------------------------------------------------------
// VST3

struct Vst3LinuxEditor {
    LoadedVst3& module;
    void* controller = nullptr;
    void* view = nullptr;
    Frame frame;
    HostWindow parent;

    Vst3LinuxEditor(LoadedVst3& m, bool run_loop, bool set_frame = true) : module(m), frame(run_loop) {
        controller = m.create(m.class_id(1), kIEditControllerIid);
        if (!controller) return;
        VCALL(IEditControllerVtbl, controller, initialize, nullptr);
        view = VCALL(IEditControllerVtbl, controller, createView, "editor");
        if (view && set_frame) VCALL(IPlugViewVtbl, view, setFrame, &frame);
    }
    ~Vst3LinuxEditor() {
        if (view) release(view);
        if (controller) {
            VCALL(IEditControllerVtbl, controller, terminate);
            release(controller);
        }
    }
    tresult attach() {
        return VCALL(IPlugViewVtbl, view, attached, reinterpret_cast<void*>(parent.window), "X11EmbedWindowID");
    }
    bool pump(const std::function<bool()>& done, int timeout_ms = 20000) {
        return pump_until([this] { frame.pump(); parent.drain(); }, done, timeout_ms);
    }
};

}  // namespace

namespace {

class Vst3LinuxView : public testing::Test {
protected:
    static void SetUpTestSuite() { module = new LoadedVst3(g_bundles->vst3_module().c_str()); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(g_bundles->ok);
        ASSERT_NE(module->factory, nullptr);
    }
    static LoadedVst3* module;
};
LoadedVst3* Vst3LinuxView::module = nullptr;

TEST_F(Vst3LinuxView, AttachedInARunLoopHostShowsValuesAndReportsDrags) {
    Vst3LinuxEditor e(*module, true);
    ASSERT_NE(e.view, nullptr);
    editor_test::Recorder handler;
    VCALL(IEditControllerVtbl, e.controller, setComponentHandler, &handler);
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, isPlatformTypeSupported, "X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, isPlatformTypeSupported, "HWND"), kResultFalse);
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, canResize), kResultTrue);
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kLfoAmtId, 3.0 / 15);
    ASSERT_EQ(e.attach(), kResultOk);
    EXPECT_EQ(e.attach(), kInvalidArgument) << "attached already";
    EXPECT_EQ(e.frame.fd_handlers.size(), 2u) << "the helper's socket and the X connection";
    EXPECT_EQ(e.frame.timers.size(), 1u);
    std::string title;
    // The four values, then rate and reference, 0 before an activation was reported.
    ASSERT_TRUE(e.pump([&] {
        title = page_title(e.parent);
        return title_field(title, "values") == "15 3 7 248" && title_field(title, "reference") == "0";
    })) << title;
    EXPECT_EQ(title_field(title, "rate"), "0");

    // The host's values reach the page without an echo.
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kLfoAmtId, 5.0 / 15);
    VCALL(IEditControllerVtbl, e.controller, setParamNormalized, kModId, 200.0 / 255);
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "values") == "15 5 7 200"; })) << title;
    EXPECT_TRUE(handler.calls.empty());

    // A real drag down the Cutoff knob: whole steps, begun, performed, ended.
    int x = 0, y = 0, sx = 0, sy = 0;
    ASSERT_EQ(std::sscanf(title_field(title, "knob0").c_str(), "%d %d", &x, &y), 2) << title;
    e.parent.to_screen(x, y, &sx, &sy);
    ASSERT_TRUE(drag_up(sx, sy, -20, 2)) << "xdotool";
    ASSERT_TRUE(e.pump([&] { return !handler.calls.empty() && handler.calls.back().rfind("end", 0) == 0; }));
    using editor_test::call;
    EXPECT_EQ(handler.calls, (std::vector<std::string>{call("begin", kCutoffId), call("perform", kCutoffId, 1.0),
                                                       call("perform", kCutoffId, 14.0 / 15),
                                                       call("perform", kCutoffId, 13.0 / 15),
                                                       call("perform", kCutoffId, 13.0 / 15), call("end", kCutoffId)}));

    // The host resizes the view; the page follows.
    ViewRect r{0, 0, 1000, 700};
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, onSize, &r), kResultOk);
    ViewRect got{};
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, getSize, &got), kResultOk);
    EXPECT_EQ(got.right, 1000);
    EXPECT_EQ(got.bottom, 700);
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "size") == "1000 700"; })) << title;

    // Removed: the editor's window, its helper and the loop's handlers go.
    EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, removed), kResultOk);
    EXPECT_EQ(e.parent.children(), 0);
    EXPECT_TRUE(helpers_of(getpid()).empty());
    EXPECT_TRUE(e.frame.fd_handlers.empty());
    EXPECT_TRUE(e.frame.timers.empty());
    EXPECT_EQ(e.frame.handler_refs_held, 0);
    EXPECT_EQ(e.frame.refs.load(), 1) << "the run loop is released";
    VCALL(IEditControllerVtbl, e.controller, setComponentHandler, nullptr);
}

// A host without a run loop, or one that never set a frame: no editor (the
// page could never be driven), and nothing is left.
TEST_F(Vst3LinuxView, WithoutARunLoopAttachedFailsCleanly) {
    const int fds_before = open_descriptors();
    for (bool set_frame : {true, false}) {
        Vst3LinuxEditor e(*module, false, set_frame);
        ASSERT_NE(e.view, nullptr);
        EXPECT_EQ(e.attach(), kResultFalse) << (set_frame ? "frame without a run loop" : "no frame");
        EXPECT_EQ(e.parent.children(), 0);
        EXPECT_TRUE(children_of(getpid()).empty());
        EXPECT_EQ(e.frame.refs.load(), 1);
        ViewRect r{};
        EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, getSize, &r), kResultOk);
        EXPECT_EQ(r.right, 800);
        EXPECT_EQ(VCALL(IPlugViewVtbl, e.view, removed), kResultOk);
    }
    EXPECT_EQ(open_descriptors(), fds_before);
}

// Released while attached (a host that skips removed): everything goes.
// Then the filter state the component reports reaches a new editor.
TEST_F(Vst3LinuxView, ReleasedWhileAttachedAndTheFilterState) {
    {
        Vst3LinuxEditor e(*module, true);
        ASSERT_EQ(e.attach(), kResultOk);
        ASSERT_TRUE(e.pump([&] { return !title_field(page_title(e.parent), "values").empty(); }));
        release(e.view);
        e.view = nullptr;
        EXPECT_EQ(e.parent.children(), 0);
        EXPECT_EQ(e.frame.handler_refs_held, 0);
    }
    EXPECT_TRUE(children_of(getpid()).empty());

    Vst3LinuxEditor e(*module, true);
    HostApplication app;
    void* peer = query(e.controller, kIConnectionPointIid);
    {
        Proc p(*module, module->class_id(0), 96000, true, 4096, &app, peer);
        ASSERT_NE(p.comp, nullptr);
    }
    ASSERT_EQ(e.attach(), kResultOk);
    std::string title;
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "rate") == "96000"; })) << title;
    EXPECT_EQ(title_field(title, "reference"), "0.00000643097");
    release(peer);
}

// ---------------------------------------------------------------------------
// LV2

struct Lv2LinuxUi {
    const LV2UI_Descriptor* desc = nullptr;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    HostWindow parent;
    editor_test::Lv2UiHostSide host_side;
    std::vector<std::string> resizes;
    const LV2UI_Idle_Interface* idle = nullptr;

    static int resize(LV2UI_Feature_Handle h, int w, int hgt) {
        static_cast<Lv2LinuxUi*>(h)->resizes.push_back(std::to_string(w) + "x" + std::to_string(hgt));
        return 0;
    }
    LV2UI_Touch touch_feature{&host_side, editor_test::Lv2UiHostSide::touch};
    LV2UI_Resize resize_feature{this, resize};

    Lv2LinuxUi(void* module, LV2_Handle instance, std::vector<const LV2_Feature*> extra = {}) {
        auto fn = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
            vexo::platform_module_symbol(module, "lv2ui_descriptor"));
        desc = fn ? fn(0) : nullptr;
        if (!desc) return;
        idle = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
        LV2_Feature f_parent{LV2_UI__parent, reinterpret_cast<void*>(parent.window)};
        LV2_Feature f_touch{LV2_UI__touch, &touch_feature};
        LV2_Feature f_resize{LV2_UI__resize, &resize_feature};
        LV2_Feature f_instance{LV2_INSTANCE_ACCESS_URI, instance};
        std::vector<const LV2_Feature*> features = {&f_parent, &f_touch, &f_resize, &f_instance};
        features.insert(features.end(), extra.begin(), extra.end());
        features.push_back(nullptr);
        ui = desc->instantiate(desc, "https://brume-audio.org/plugins/vexo", g_bundles->lv2.c_str(),
                               editor_test::Lv2UiHostSide::write, &host_side, &widget, features.data());
    }
    ~Lv2LinuxUi() {
        if (ui) desc->cleanup(ui);
    }
    void port_event(uint32_t port, float v) { desc->port_event(ui, port, sizeof v, 0, &v); }
    bool pump(const std::function<bool()>& done, int timeout_ms = 20000) {
        return pump_until([this] { idle->idle(ui); parent.drain(); }, done, timeout_ms);
    }
};

// The plug-in instance a UI belongs to, at 44.1 kHz, activated.
class Lv2LinuxUiTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_bundles->ok);
        ASSERT_NE(plugin_module.descriptor(), nullptr);
        instance = std::make_unique<Lv2Plugin>(plugin_module.descriptor(), 44100, features.list);
        ASSERT_NE(instance->handle, nullptr);
        instance->desc->activate(instance->handle);
    }
    LoadedModule plugin_module{g_bundles->lv2_module().c_str()};
    HostFeatures features;
    std::unique_ptr<Lv2Plugin> instance;
};

TEST_F(Lv2LinuxUiTest, X11UiInTheHostsWindowDrivenByIdle) {
    {
        Lv2LinuxUi u(plugin_module.handle, instance->handle);
        ASSERT_NE(u.ui, nullptr);
        ASSERT_NE(u.idle, nullptr);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        ASSERT_TRUE(XQueryTree(u.parent.display, u.parent.window, &root, &parent, &kids, &n));
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(u.widget), kids[0]) << "the widget is the editor's X window";
        XFree(kids);
        EXPECT_EQ(u.resizes, (std::vector<std::string>{"800x600"})) << "asks the host for its size";
        u.port_event(2, 4.0f);
        u.port_event(3, 9.5f);
        u.port_event(4, 2.0f);
        u.port_event(5, 72.0f);
        std::string title;
        // The page asks for all six values once it runs; the rate, read
        // from the instance, comes after the four.
        ASSERT_TRUE(u.pump([&] {
            title = page_title(u.parent);
            return title_field(title, "values") == "4 10 2 72" && title_field(title, "rate") == "44100";
        })) << title;

        // A drag up the Cutoff knob: touch, writes in whole steps, release.
        int x = 0, y = 0, sx = 0, sy = 0;
        ASSERT_EQ(std::sscanf(title_field(title, "knob0").c_str(), "%d %d", &x, &y), 2) << title;
        u.parent.to_screen(x, y, &sx, &sy);
        ASSERT_TRUE(drag_up(sx, sy, 20, 2));
        std::vector<std::string>& events = u.host_side.events;
        ASSERT_TRUE(u.pump([&] { return !events.empty() && events.back() == "touch 2 released"; }));
        using editor_test::write_event;
        EXPECT_EQ(events, (std::vector<std::string>{"touch 2 grabbed", write_event(2, 4), write_event(2, 5),
                                                    write_event(2, 6), write_event(2, 6), "touch 2 released"}));

        // The host resizes the UI through the UI's own ui:resize.
        auto* resize = static_cast<const LV2UI_Resize*>(u.desc->extension_data(LV2_UI__resize));
        ASSERT_NE(resize, nullptr);
        resize->ui_resize(u.ui, 700, 500);
        ASSERT_TRUE(u.pump([&] { return title_field(title = page_title(u.parent), "size") == "700 500"; })) << title;
        EXPECT_EQ(u.idle->idle(u.ui), 0) << "open";
    }
    EXPECT_TRUE(children_of(getpid()).empty()) << "cleanup ends the helper";
}


// ---------------------------------------------------------------------------
// CLAP

// A CLAP host's main loop around one instance: the descriptors the plug-in
// registered are polled and handed to on_fd, its timers fire at their
// periods, as a host's GUI thread would do.
struct ClapLinuxEditor {
    TestHost host;
    HostWindow parent;
    std::unique_ptr<ClapInstance> instance;
    const clap::PluginGui* gui = nullptr;
    std::map<clap::Id, std::chrono::steady_clock::time_point> timer_due;

    ClapLinuxEditor(LoadedClap& m, bool timer = true, bool fd = true) {
        host.offer_timer = timer;
        host.offer_fd = fd;
        instance = std::make_unique<ClapInstance>(m, host);
        if (instance->plugin) gui = instance->ext<clap::PluginGui>(clap::kExtGui);
    }
    const clap::Plugin* plugin() const { return instance->plugin; }
    bool set_parent() {
        const clap::Window w{clap::kWindowApiX11, {.x11 = parent.window}};
        return gui->set_parent(plugin(), &w);
    }
    // Embedded, as hosts open it: create, the size, set_parent, show.
    bool open() {
        uint32_t w = 0, h = 0;
        return gui->create(plugin(), clap::kWindowApiX11, false) && gui->get_size(plugin(), &w, &h) &&
               set_parent() && gui->show(plugin());
    }
    // One turn of the loop: readable descriptors, then due timers.
    void turn() {
        auto* fd_ext = instance->ext<clap::PluginPosixFdSupport>(clap::kExtPosixFdSupport);
        std::vector<pollfd> fds;
        for (int fd : host.fds) fds.push_back({fd, POLLIN, 0});
        if (fd_ext && !fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
            for (const pollfd& p : fds) {
                const bool registered = std::find(host.fds.begin(), host.fds.end(), p.fd) != host.fds.end();
                if (!p.revents || !registered) continue;
                const uint32_t flags = (p.revents & POLLIN ? clap::kPosixFdRead : 0) |
                                       (p.revents & (POLLERR | POLLHUP) ? clap::kPosixFdError : 0);
                fd_ext->on_fd(plugin(), p.fd, flags);
            }
        }
        auto* timer_ext = instance->ext<clap::PluginTimerSupport>(clap::kExtTimerSupport);
        const auto now = std::chrono::steady_clock::now();
        const std::vector<TestHost::Timer> timers = host.timers;
        for (const TestHost::Timer& t : timers) {
            auto due = timer_due.find(t.id);
            if (due == timer_due.end()) due = timer_due.emplace(t.id, now).first;
            if (now < due->second || !timer_ext || !host.is_timer(t.id)) continue;
            due->second = now + std::chrono::milliseconds(t.period_ms);
            timer_ext->on_timer(plugin(), t.id);
        }
        if (parent.window) parent.drain();
    }
    bool pump(const std::function<bool()>& done, int timeout_ms = 20000) {
        return pump_until([this] { turn(); }, done, timeout_ms);
    }
    // What the plug-in reports through get_value, as the probe writes the
    // page's values: "15 0 7 248".
    std::string values() const {
        char text[64];
        std::snprintf(text, sizeof text, "%g %g %g %g", instance->value(kClapCutoff), instance->value(kClapLfoAmt),
                      instance->value(kClapLfoSpeed), instance->value(kClapMod));
        return text;
    }
};

class ClapLinuxGui : public testing::Test {
protected:
    static void SetUpTestSuite() { module = new LoadedClap(g_bundles->clap_module().c_str()); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(g_bundles->ok);
        ASSERT_NE(module->factory, nullptr) << g_bundles->clap_module();
    }
    static LoadedClap* module;
};
LoadedClap* ClapLinuxGui::module = nullptr;

// A host without timer-support or without posix-fd-support could never drive
// the editor.
struct MainLoopCase {
    const char* name;
    bool timer, fd;
};

void PrintTo(const MainLoopCase& c, std::ostream* os) { *os << c.name; }

class ClapLinuxGuiWithoutMainLoop : public ClapLinuxGui, public testing::WithParamInterface<MainLoopCase> {};

// The editor is offered (hosts ask a bare instance whether there is one),
// but such a host cannot open it: create refuses, and nothing starts.
TEST_P(ClapLinuxGuiWithoutMainLoop, OpensNoEditor) {
    const MainLoopCase& c = GetParam();
    const int fds_before = open_descriptors();
    {
        ClapLinuxEditor e(*module, c.timer, c.fd);
        ASSERT_NE(e.plugin(), nullptr);
        ASSERT_NE(e.gui, nullptr);
        EXPECT_TRUE(e.gui->is_api_supported(e.plugin(), clap::kWindowApiX11, false));
        EXPECT_FALSE(e.gui->create(e.plugin(), clap::kWindowApiX11, false));
        EXPECT_FALSE(e.set_parent());
        EXPECT_EQ(e.parent.children(), 0);
        EXPECT_TRUE(children_of(getpid()).empty());
        EXPECT_TRUE(e.host.timers.empty());
        EXPECT_TRUE(e.host.fds.empty());
    }
    EXPECT_EQ(open_descriptors(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapLinuxGuiWithoutMainLoop,
                         testing::Values(MainLoopCase{"TimerOnly", true, false}, MainLoopCase{"FdOnly", false, true},
                                         MainLoopCase{"Neither", false, false}),
                         [](const testing::TestParamInfo<MainLoopCase>& i) { return i.param.name; });

// A host that refuses one of the registrations set_parent makes: no editor,
// and what was registered before the refusal is unregistered again; the
// next set_parent, with a host that accepts, opens it.
struct RefusalCase {
    const char* name;
    int timers_accepted, fds_accepted;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ClapLinuxGuiRefused : public ClapLinuxGui, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ClapLinuxGuiRefused, SetParentFailsAndLeavesNothing) {
    const RefusalCase& c = GetParam();
    ClapLinuxEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    ASSERT_TRUE(e.gui->create(e.plugin(), clap::kWindowApiX11, false));
    const int fds_before = open_descriptors();
    e.host.timers_accepted = c.timers_accepted;
    e.host.fds_accepted = c.fds_accepted;
    EXPECT_FALSE(e.set_parent());
    EXPECT_EQ(e.parent.children(), 0);
    EXPECT_TRUE(children_of(getpid()).empty()) << "the helper is ended and reaped";
    EXPECT_TRUE(e.host.timers.empty());
    EXPECT_TRUE(e.host.fds.empty());
    EXPECT_EQ(open_descriptors(), fds_before);

    e.host.timers_accepted = e.host.fds_accepted = -1;
    ASSERT_TRUE(e.set_parent());
    EXPECT_EQ(e.host.fds.size(), 2u);
    EXPECT_EQ(e.host.timers.size(), 1u);
    e.gui->destroy(e.plugin());
    EXPECT_TRUE(helpers_of(getpid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapLinuxGuiRefused,
                         testing::Values(RefusalCase{"FirstFd", -1, 0}, RefusalCase{"SecondFd", -1, 1},
                                         RefusalCase{"Timer", 0, -1}),
                         [](const testing::TestParamInfo<RefusalCase>& i) { return i.param.name; });

TEST_F(ClapLinuxGui, EmbeddedFollowsTheHostAndReportsDrags) {
    ClapLinuxEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    const clap::Plugin* plugin = e.plugin();
    EXPECT_TRUE(e.gui->is_api_supported(plugin, clap::kWindowApiX11, false));
    EXPECT_FALSE(e.gui->is_api_supported(plugin, clap::kWindowApiX11, true)) << "never floating";
    EXPECT_FALSE(e.gui->is_api_supported(plugin, clap::kWindowApiWin32, false));
    EXPECT_FALSE(e.gui->create(plugin, clap::kWindowApiX11, true));
    const int fds_before = open_descriptors();

    // A value the host set before the editor opened.
    e.instance->in_events.value(kClapLfoAmt, 0, 3);
    e.instance->flush();
    ASSERT_TRUE(e.gui->create(plugin, clap::kWindowApiX11, false));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(e.gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    ASSERT_TRUE(e.set_parent());
    EXPECT_TRUE(e.gui->show(plugin));
    EXPECT_FALSE(e.set_parent()) << "in a window already";
    ASSERT_EQ(e.host.fds.size(), 2u) << "the helper's socket and the X connection";
    for (uint32_t flags : e.host.fd_flags) EXPECT_TRUE(flags & clap::kPosixFdRead);
    ASSERT_EQ(e.host.timers.size(), 1u);
    EXPECT_GT(e.host.timers[0].period_ms, 0u);
    std::string title;
    ASSERT_TRUE(e.pump([&] {
        title = page_title(e.parent);
        return title_field(title, "values") == "15 3 7 248" && title_field(title, "size") == "800 600";
    })) << title;
    EXPECT_EQ(title_field(title, "rate"), "0") << "not activated yet";

    // The host's change through flush reaches the page and is not echoed.
    e.instance->in_events.value(kClapLfoAmt, 0, 5);
    e.instance->flush();
    EXPECT_TRUE(edits_of(e.instance->out_events.events, kClapLfoAmt).empty());
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "values") == "15 5 7 248"; })) << title;

    // A real drag down the Cutoff knob: the page's gesture becomes the
    // host's gesture and value events in the next flush, which the plug-in
    // asks for.
    int x = 0, y = 0, sx = 0, sy = 0;
    ASSERT_EQ(std::sscanf(title_field(title, "knob0").c_str(), "%d %d", &x, &y), 2) << title;
    e.parent.to_screen(x, y, &sx, &sy);
    const int flushes_before = e.host.flush_requests;
    ASSERT_TRUE(drag_up(sx, sy, -20, 2)) << "xdotool";
    std::vector<OutEvents::Event> reported;
    int flushes_done = flushes_before;
    ASSERT_TRUE(e.pump([&] {
        if (e.host.flush_requests > flushes_done) {
            flushes_done = e.host.flush_requests;
            e.instance->flush();
            reported.insert(reported.end(), e.instance->out_events.events.begin(), e.instance->out_events.events.end());
        }
        const auto cutoff = edits_of(reported, kClapCutoff);
        return !cutoff.empty() && cutoff.back() == "end";
    })) << "flush requests " << e.host.flush_requests - flushes_before;
    EXPECT_EQ(edits_of(reported, kClapCutoff),
              (std::vector<std::string>{"begin", "value 15", "value 14", "value 13", "value 13", "end"}));
    EXPECT_EQ(e.instance->value(kClapCutoff), 13);
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "values") == e.values(); }))
        << title << " / " << e.values();

    // Activated and processing: the rate reaches the page, and a value from
    // the host's process events too.
    ASSERT_TRUE(e.instance->activate(48000));
    e.instance->in_events.value(kClapCutoff, 0, 9);
    e.instance->run(256);
    EXPECT_EQ(e.instance->value(kClapCutoff), 9);
    ASSERT_TRUE(e.pump([&] {
        title = page_title(e.parent);
        return title_field(title, "values") == e.values() && title_field(title, "rate") == "48000";
    })) << title << " / " << e.values();

    // Sizes: what adjust_size proposes is what set_size gives the page.
    struct Size {
        uint32_t w, h, want_w, want_h;
    };
    for (Size s : {Size{1000, 700, 1000, 700}, Size{100, 100, 320, 240}}) {
        uint32_t aw = s.w, ah = s.h;
        ASSERT_TRUE(e.gui->adjust_size(plugin, &aw, &ah));
        EXPECT_EQ(aw, s.want_w);
        EXPECT_EQ(ah, s.want_h);
        ASSERT_TRUE(e.gui->set_size(plugin, s.w, s.h));
        ASSERT_TRUE(e.gui->get_size(plugin, &w, &h));
        EXPECT_EQ(w, s.want_w);
        EXPECT_EQ(h, s.want_h);
        const std::string want = std::to_string(s.want_w) + " " + std::to_string(s.want_h);
        ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "size") == want; })) << title;
    }
    EXPECT_TRUE(e.host.resize_requests.empty()) << "the host's own sizes are not asked back";

    // Hidden and shown again by the host; destroyed: the editor's window, its
    // helper and the host's registrations go; the host is not told "closed".
    EXPECT_TRUE(e.gui->hide(plugin));
    EXPECT_TRUE(e.gui->show(plugin));
    e.gui->destroy(plugin);
    EXPECT_EQ(e.parent.children(), 0);
    EXPECT_TRUE(children_of(getpid()).empty());
    EXPECT_TRUE(e.host.fds.empty());
    EXPECT_TRUE(e.host.timers.empty());
    EXPECT_EQ(open_descriptors(), fds_before);
    EXPECT_EQ(e.host.closed_calls, 0);
    EXPECT_FALSE(e.gui->get_size(plugin, &w, &h));
}

// The host's window goes away under the open editor: the host is told
// closed(true), once, and then destroys the editor, later or from inside
// closed() itself.
struct ClosedCase {
    const char* name;
    bool destroy_inside_closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClapLinuxGuiClosed : public ClapLinuxGui, public testing::WithParamInterface<ClosedCase> {};

TEST_P(ClapLinuxGuiClosed, HostWindowDestroyed) {
    ClapLinuxEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    ASSERT_TRUE(e.open());
    ASSERT_TRUE(e.pump([&] { return !title_field(page_title(e.parent), "values").empty(); }));
    if (GetParam().destroy_inside_closed) e.host.on_closed = [&](bool) { e.gui->destroy(e.plugin()); };
    e.parent.destroy();
    ASSERT_TRUE(e.pump([&] { return e.host.closed_calls > 0; }));
    EXPECT_TRUE(e.host.closed_destroyed);
    e.pump([] { return false; }, 300);  // more turns of the loop: told once only
    EXPECT_EQ(e.host.closed_calls, 1);
    if (!GetParam().destroy_inside_closed) e.gui->destroy(e.plugin());
    EXPECT_TRUE(children_of(getpid()).empty());
    EXPECT_TRUE(e.host.fds.empty());
    EXPECT_TRUE(e.host.timers.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapLinuxGuiClosed,
                         testing::Values(ClosedCase{"DestroysLater", false}, ClosedCase{"DestroysInsideClosed", true}),
                         [](const testing::TestParamInfo<ClosedCase>& i) { return i.param.name; });

// The instance destroyed with its editor open (a host that skips
// gui.destroy): everything goes with it.
TEST_F(ClapLinuxGui, InstanceDestroyedWithTheEditorOpen) {
    ClapLinuxEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    ASSERT_TRUE(e.open());
    ASSERT_TRUE(e.pump([&] { return !title_field(page_title(e.parent), "values").empty(); }));
    e.instance.reset();
    EXPECT_EQ(e.parent.children(), 0);
    EXPECT_TRUE(children_of(getpid()).empty());
    EXPECT_TRUE(e.host.fds.empty());
    EXPECT_TRUE(e.host.timers.empty());
    EXPECT_EQ(e.host.closed_calls, 0);
}

// ---------------------------------------------------------------------------
// Display scale: at each factor a host gives, every front-end reports and
// asks for 800 x 600 times the factor, and the page keeps its layout in
// CSS pixels (window.innerWidth and innerHeight stay 800 x 600) while WebKit
// draws it at the factor. Impossible factors change nothing.

constexpr double kScales[] = {1.0, 1.25, 1.5, 2.0};
constexpr double kImpossibleScales[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 100.0};

std::string size_text(double scale) {
    return std::to_string(static_cast<int>(800 * scale + 0.5)) + "x" + std::to_string(static_cast<int>(600 * scale + 0.5));
}

// The editor window's size (the host window's only child), as "1200x900".
std::string editor_size(HostWindow& host) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(host.display, host.window, &root, &parent, &kids, &n) || n == 0) return "";
    XWindowAttributes a{};
    const bool ok = XGetWindowAttributes(host.display, kids[0], &a);
    XFree(kids);
    return ok ? std::to_string(a.width) + "x" + std::to_string(a.height) : "";
}

// The page's CSS size as the probe reports it, once the page shows it.
bool page_size_is(const std::function<bool(const std::function<bool()>&)>& pump, HostWindow& host,
                  const std::string& want, std::string* title) {
    return pump([&] { return title_field(*title = page_title(host), "size") == want; });
}

TEST_F(Vst3LinuxView, ContentScaleSizesTheViewAndZoomsThePage) {
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        Vst3LinuxEditor e(*module, true);
        ASSERT_NE(e.view, nullptr);
        void* support = nullptr;
        ASSERT_EQ(VCALL(FUnknownVtbl, e.view, queryInterface, kIPlugViewContentScaleSupportIid.data(), &support),
                  kResultOk);
        for (double bad : kImpossibleScales)
            EXPECT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(bad)),
                      kInvalidArgument)
                << bad;
        EXPECT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(scale)),
                  kResultTrue);
        ViewRect r{};
        ASSERT_EQ(VCALL(IPlugViewVtbl, e.view, getSize, &r), kResultOk);
        EXPECT_EQ(std::to_string(r.right) + "x" + std::to_string(r.bottom), size_text(scale));
        XResizeWindow(e.parent.display, e.parent.window, 1700, 1300);
        ASSERT_EQ(e.attach(), kResultOk);
        EXPECT_EQ(editor_size(e.parent), size_text(scale));
        std::string title;
        ASSERT_TRUE(page_size_is([&](auto done) { return e.pump(done); }, e.parent, "800 600", &title)) << title;

        // A new factor while attached: the frame is asked for the same CSS
        // size at it (this frame refuses, so the view resizes itself).
        const double next = scale == 2.0 ? 1.0 : 2.0;
        EXPECT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(next)),
                  kResultTrue);
        EXPECT_EQ(e.frame.resize_requests, (std::vector<std::string>{size_text(next)}));
        EXPECT_EQ(editor_size(e.parent), size_text(next));
        ASSERT_TRUE(page_size_is([&](auto done) { return e.pump(done); }, e.parent, "800 600", &title)) << title;
        for (double bad : kImpossibleScales)
            EXPECT_EQ(VCALL(IPlugViewContentScaleSupportVtbl, support, setContentScaleFactor, static_cast<float>(bad)),
                      kInvalidArgument);
        EXPECT_EQ(e.frame.resize_requests.size(), 1u) << "an impossible factor asks for nothing";
        EXPECT_EQ(editor_size(e.parent), size_text(next));
        release(support);
        VCALL(IPlugViewVtbl, e.view, removed);
    }
}

// The ui:scaleFactor option as a host gives it: a terminated list holding
// the factor as an atom:Float.
struct ScaleOption {
    float factor;
    LV2_Options_Option list[2];
    ScaleOption(LV2_URID key, LV2_URID float_type, double f)
        : factor(static_cast<float>(f)),
          list{{LV2_OPTIONS_INSTANCE, 0, key, sizeof factor, float_type, &factor},
               {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}} {}
    ScaleOption(const ScaleOption&) = delete;
    ScaleOption& operator=(const ScaleOption&) = delete;
};

// The ui:scaleFactor option at instantiation, and a new one through the
// options interface while open.
TEST_F(Lv2LinuxUiTest, ScaleFactorOptionSizesTheUiAndZoomsThePage) {
    const LV2_URID key = features.map.map(features.map.handle, LV2_UI__scaleFactor);
    const LV2_URID float_type = features.map.map(features.map.handle, LV2_ATOM__Float);
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        ScaleOption option(key, float_type, scale);
        LV2_Feature f_options{LV2_OPTIONS__options, option.list};
        Lv2LinuxUi u(plugin_module.handle, instance->handle, {&features.map_feature, &f_options});
        ASSERT_NE(u.ui, nullptr);
        XResizeWindow(u.parent.display, u.parent.window, 1700, 1300);
        EXPECT_EQ(u.resizes, (std::vector<std::string>{size_text(scale)}));
        EXPECT_EQ(editor_size(u.parent), size_text(scale));
        std::string title;
        ASSERT_TRUE(page_size_is([&](auto done) { return u.pump(done); }, u.parent, "800 600", &title)) << title;

        auto* iface = static_cast<const LV2_Options_Interface*>(u.desc->extension_data(LV2_OPTIONS__interface));
        ASSERT_NE(iface, nullptr);
        for (double bad : kImpossibleScales) {
            ScaleOption change(key, float_type, bad);
            EXPECT_EQ(iface->set(u.ui, change.list), static_cast<uint32_t>(LV2_OPTIONS_ERR_BAD_VALUE)) << bad;
        }
        const double next = scale == 2.0 ? 1.0 : 2.0;
        ScaleOption change(key, float_type, next);
        EXPECT_EQ(iface->set(u.ui, change.list), static_cast<uint32_t>(LV2_OPTIONS_SUCCESS));
        EXPECT_EQ(u.resizes, (std::vector<std::string>{size_text(scale), size_text(next)}));
        EXPECT_EQ(editor_size(u.parent), size_text(next));
        ASSERT_TRUE(page_size_is([&](auto done) { return u.pump(done); }, u.parent, "800 600", &title)) << title;
    }
    // With an impossible factor it keeps 800 x 600.
    for (double bad : kImpossibleScales) {
        ScaleOption option(key, float_type, bad);
        LV2_Feature f_options{LV2_OPTIONS__options, option.list};
        Lv2LinuxUi u(plugin_module.handle, instance->handle, {&features.map_feature, &f_options});
        ASSERT_NE(u.ui, nullptr);
        EXPECT_EQ(u.resizes, (std::vector<std::string>{"800x600"})) << bad;
    }
}

// The editor window's pixels (RGB, row by row), once the page has drawn.
std::vector<uint8_t> editor_pixels(HostWindow& host, int* width, int* height) {
    std::vector<uint8_t> rgb;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(host.display, host.window, &root, &parent, &kids, &n) || n == 0) return rgb;
    const Window editor = kids[0];
    XFree(kids);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(host.display, editor, &a)) return rgb;
    XImage* image = XGetImage(host.display, editor, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return rgb;
    *width = a.width;
    *height = a.height;
    rgb.reserve(static_cast<size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(static_cast<uint8_t>(p >> 16));
            rgb.push_back(static_cast<uint8_t>(p >> 8));
            rgb.push_back(static_cast<uint8_t>(p));
        }
    }
    XDestroyImage(image);
    return rgb;
}

void write_ppm(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
    }
}

// The editor opened at 1.0 and at 2.0 through the CLAP gui: the 2.0 picture,
// halved, is the 1.0 picture (the same layout, drawn twice as fine), while
// the 1.0 picture against a copy moved by 8 pixels shows what a different
// layout would differ by. The pictures are written to the working folder
// (editor-scale-1.ppm, editor-scale-2.ppm) for people to look at.
TEST_F(ClapLinuxGui, PageAtTwiceTheScaleIsThePageDrawnTwiceAsFine) {
    std::vector<uint8_t> pictures[2];
    int widths[2] = {0, 0}, heights[2] = {0, 0};
    const double scales[2] = {1.0, 2.0};
    for (int i = 0; i < 2; ++i) {
        ClapLinuxEditor e(*module);
        ASSERT_NE(e.gui, nullptr);
        XResizeWindow(e.parent.display, e.parent.window, 1700, 1300);
        ASSERT_TRUE(e.gui->create(e.plugin(), clap::kWindowApiX11, false));
        ASSERT_TRUE(e.gui->set_scale(e.plugin(), scales[i]));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(e.gui->get_size(e.plugin(), &w, &h));
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), size_text(scales[i]));
        ASSERT_TRUE(e.set_parent());
        std::string title;
        ASSERT_TRUE(e.pump([&] {
            title = page_title(e.parent);
            return title_field(title, "size") == "800 600" && title_field(title, "values") == "15 0 7 248";
        })) << title;
        // Let the page settle (fonts, the first frames), then take it.
        e.pump([] { return false; }, 1500);
        pictures[i] = editor_pixels(e.parent, &widths[i], &heights[i]);
        write_ppm("editor-scale-" + std::to_string(static_cast<int>(scales[i])) + ".ppm", pictures[i], widths[i],
                  heights[i]);
    }
    ASSERT_EQ(widths[0], 800);
    ASSERT_EQ(heights[0], 600);
    ASSERT_EQ(widths[1], 1600);
    ASSERT_EQ(heights[1], 1200);
    // Mean absolute difference per channel of the halved 2.0 picture and of
    // a shifted 1.0 picture against the 1.0 picture.
    double halved = 0, shifted = 0;
    const int shift = 8;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int k, int px, int py) { return pictures[k][(static_cast<size_t>(py) * widths[k] + px) * 3 + c]; };
                const int small = at(0, x, y);
                const int big = (at(1, 2 * x, 2 * y) + at(1, 2 * x + 1, 2 * y) + at(1, 2 * x, 2 * y + 1) +
                                 at(1, 2 * x + 1, 2 * y + 1) + 2) / 4;
                halved += std::abs(big - small);
                shifted += std::abs(at(0, std::min(x + shift, 799), y) - small);
            }
        }
    }
    halved /= 800.0 * 600 * 3;
    shifted /= 800.0 * 600 * 3;
    std::printf("mean difference per channel: halved 2.0 picture %.2f, 1.0 picture moved by %d px %.2f\n", halved,
                shift, shifted);
    EXPECT_LT(halved, 4.0);
    EXPECT_LT(halved, shifted / 3);
}

// set_scale while open asks the host for the same CSS size at the new
// factor; impossible factors are refused and change nothing.
TEST_F(ClapLinuxGui, ScaleWhileOpenAsksForTheScaledSize) {
    ClapLinuxEditor e(*module);
    ASSERT_NE(e.gui, nullptr);
    XResizeWindow(e.parent.display, e.parent.window, 1700, 1300);
    ASSERT_TRUE(e.gui->create(e.plugin(), clap::kWindowApiX11, false));
    for (double bad : kImpossibleScales) EXPECT_FALSE(e.gui->set_scale(e.plugin(), bad)) << bad;
    ASSERT_TRUE(e.gui->set_scale(e.plugin(), 1.25));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(e.gui->get_size(e.plugin(), &w, &h));
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "1000x750");
    uint32_t aw = 100, ah = 100;
    ASSERT_TRUE(e.gui->adjust_size(e.plugin(), &aw, &ah));
    EXPECT_EQ(std::to_string(aw) + "x" + std::to_string(ah), "400x300") << "the smallest size scales too";
    ASSERT_TRUE(e.set_parent());
    std::string title;
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "size") == "800 600"; })) << title;
    EXPECT_TRUE(e.host.resize_requests.empty());

    ASSERT_TRUE(e.gui->set_scale(e.plugin(), 1.5));
    ASSERT_EQ(e.host.resize_requests.size(), 1u);
    EXPECT_EQ(e.host.resize_requests[0], std::make_pair(1200u, 900u));
    ASSERT_TRUE(e.gui->set_size(e.plugin(), 1200, 900));  // as the host answers
    EXPECT_EQ(editor_size(e.parent), "1200x900");
    ASSERT_TRUE(e.pump([&] { return title_field(title = page_title(e.parent), "size") == "800 600"; })) << title;
    for (double bad : kImpossibleScales) EXPECT_FALSE(e.gui->set_scale(e.plugin(), bad)) << bad;
    EXPECT_EQ(e.host.resize_requests.size(), 1u);
    ASSERT_TRUE(e.gui->get_size(e.plugin(), &w, &h));
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "1200x900");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <VST3 bundle> <LV2 bundle> <probe.js> <CLAP folder>\n", argv[0]);
        return 2;
    }
    g_vst3_bundle = argv[1];
    g_lv2_bundle = argv[2];
    g_probe = argv[3];
    g_clap_bundle = argv[4];
    ProbedBundles bundles;
    g_bundles = &bundles;
    return RUN_ALL_TESTS();
}
