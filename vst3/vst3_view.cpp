// The plug-in view: IPlugView over the editor host. Attached to a host
// window it opens the editor page there, sends it the four values and turns
// the page's gestures into beginEdit / performEdit / endEdit on the
// controller's component handler.
//
// [main-thread] The host calls every method on its user-interface thread,
// which becomes the editor's owner thread; the edit callbacks run there too.
//
// Where the editor lives on the host's run loop (Linux), the view asks its
// IPlugFrame for the host's IRunLoop when it is attached and has it call
// ui_host_idle when the editor's descriptors are readable and on a timer;
// a host without a run loop gets no editor. On Windows the editor runs its
// own thread.
//
// The host's display scale comes through IPlugViewContentScaleSupport: the
// view's size is then 800 x 600 times the factor in physical pixels, the
// page keeps its layout and is drawn at the factor, and a change while
// attached asks the frame for the new size.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ui/ui_host.h"
#include "vst3_controller.h"
#include "vst3_object.h"
#include "vst3_plugin.h"

using namespace vst3;

namespace vexo {

static_assert(kParamCount == kUiIndexSampleRate, "the editor's filter state values follow the parameters");

struct Vst3View {
    const IPlugViewVtbl* view;
    const IEventHandlerVtbl* event_handler;  // given to the host's run loop (Linux)
    const ITimerHandlerVtbl* timer_handler;
    const IPlugViewContentScaleSupportVtbl* scale_support;
    std::atomic<uint32_t> ref_count;
    void* frame;                 // the host's IPlugFrame; no reference
    UiHost* ui_host;             // while attached
    Vst3Controller* controller;  // no reference; null once the controller is gone
    uintptr_t timer_id;          // the editor window's idle timer while attached
    void* run_loop;              // the host's IRunLoop while attached (Linux), one reference
    double scale;                // the host's display scale; 0 while it has given none
};

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;
constexpr uint32_t kIdleIntervalMs = 20;

Vst3View* view_of(void* iface) { return InterfaceOf<Vst3View, offsetof(Vst3View, view)>::object(iface); }

double scale_of(const Vst3View* self) { return self->scale > 0 ? self->scale : 1.0; }

}  // namespace

// Found by the interface thunks (vst3_object.h) through the object type.
tresult object_query(Vst3View* self, const uint8_t* iid, void** obj) {
    if (!obj) return kInvalidArgument;
    void* found = nullptr;
    if (iid) {
        if (same_uid(iid, kFUnknownIid) || same_uid(iid, kIPlugViewIid)) found = &self->view;
        else if (same_uid(iid, kIPlugViewContentScaleSupportIid)) found = &self->scale_support;
    }
    *obj = found;
    if (!found) return kNoInterface;
    self->ref_count.fetch_add(1);
    return kResultOk;
}

void detach(Vst3View* self) {
    if (!self->ui_host) return;
    if (void* loop = self->run_loop) {
        const IRunLoopVtbl* r = vtbl<IRunLoopVtbl>(loop);
        r->unregisterEventHandler(loop, &self->event_handler);
        r->unregisterTimer(loop, &self->timer_handler);
        r->release(loop);
        self->run_loop = nullptr;
    }
    ui_host_stop_idle_timer(self->ui_host, reinterpret_cast<uintptr_t>(self));
    ui_host_destroy(self->ui_host);
    self->ui_host = nullptr;
    self->timer_id = 0;
}

uint32_t object_release(Vst3View* self) {
    const uint32_t left = self->ref_count.fetch_sub(1) - 1;
    if (left == 0) {
        detach(self);
        if (Vst3Controller* c = self->controller) {
            for (size_t i = 0; i < c->view_count; ++i) {
                if (c->views[i] == self) {
                    c->views[i] = nullptr;
                    break;
                }
            }
        }
        self->ref_count.~atomic();
        std::free(self);
    }
    return left;
}

namespace {

// ---------------------------------------------------------------------------
// Page edits, on the owner thread. Each step carries the current value,
// snapped to a whole step, so the host always records a value the plug-in
// can take. The read-only Modulated Cutoff is never edited.

enum class Step { begin, set, end };

void page_edit(void* data, uint32_t index, float value, Step step) {
    Vst3View* self = static_cast<Vst3View*>(data);
    Vst3Controller* c = self->controller;
    if (!c || index >= kParamCount || kParams[index].is_output) return;
    const double v = param_snap_row(value, kParams[index]);
    c->values[index] = v;
    void* handler = c->component_handler;
    if (!handler) return;
    const IComponentHandlerVtbl* h = vtbl<IComponentHandlerVtbl>(handler);
    const ParamID id = kParamIds[index];
    const double normalized = param_normalized(static_cast<int>(index), v);
    if (step == Step::begin) h->beginEdit(handler, id);
    h->performEdit(handler, id, normalized);
    if (step == Step::end) h->endEdit(handler, id);
}

void page_begin(void* data, uint32_t index, float value) { page_edit(data, index, value, Step::begin); }
void page_set(void* data, uint32_t index, float value) { page_edit(data, index, value, Step::set); }
void page_end(void* data, uint32_t index, float value) { page_edit(data, index, value, Step::end); }

const char* binary_dir(void*) { return vst3_module_dir(); }
const char* resources_dir(void*) { return vst3_resources_dir(); }

// ---------------------------------------------------------------------------
// IPlugView

bool is_platform_type(const char* type) {
    const char* ours = ui_host_platform_type();
    return type && ours && std::strcmp(type, ours) == 0;
}

tresult is_platform_type_supported(void*, const char* type) { return is_platform_type(type) ? kResultTrue : kResultFalse; }

// The host's IRunLoop from the frame, with one reference, or null.
void* host_run_loop(Vst3View* self) {
    void* frame = self->frame;
    void* loop = nullptr;
    if (!frame || vtbl<FUnknownVtbl>(frame)->queryInterface(frame, kIRunLoopIid.data(), &loop) != kResultOk)
        return nullptr;
    return loop;
}

// Has the run loop call the editor when its descriptors are readable and on
// a timer. False when the host refuses.
bool join_run_loop(Vst3View* self) {
    const IRunLoopVtbl* r = vtbl<IRunLoopVtbl>(self->run_loop);
    int fds[4];
    const int n = ui_host_poll_fds(self->ui_host, fds, 4);
    for (int i = 0; i < n; ++i)
        if (r->registerEventHandler(self->run_loop, &self->event_handler, fds[i]) != kResultOk) return false;
    return r->registerTimer(self->run_loop, &self->timer_handler, ui_host_poll_interval_ms()) == kResultOk;
}

tresult attached(void* iface, void* parent, const char* type) {
    Vst3View* self = view_of(iface);
    if (!is_platform_type(type) || self->ui_host) return kInvalidArgument;
    Vst3Controller* c = self->controller;
    if (!c) return kResultFalse;
    if (ui_host_needs_run_loop()) {
        self->run_loop = host_run_loop(self);
        if (!self->run_loop) return kResultFalse;  // nothing could drive the editor
    }
    const UiHostCallbacks callbacks{self, "vst3", binary_dir, resources_dir, page_begin, page_set, page_end};
    self->ui_host = ui_host_create(1, parent, &callbacks, nullptr, ui_scaled(kWidth, scale_of(self)),
                                   ui_scaled(kHeight, scale_of(self)), kUiValueCount);
    if (!self->ui_host) {
        if (self->run_loop) vtbl<FUnknownVtbl>(self->run_loop)->release(self->run_loop);
        self->run_loop = nullptr;
        return kResultFalse;
    }
    if (self->scale > 0) ui_host_set_scale(self->ui_host, self->scale);
    self->timer_id = ui_host_start_idle_timer(self->ui_host, reinterpret_cast<uintptr_t>(self), kIdleIntervalMs);
    if (self->timer_id == 0 || (self->run_loop && !join_run_loop(self))) {
        detach(self);
        return kResultFalse;
    }
    for (uint32_t row = 0; row < kParamCount; ++row)
        ui_host_set_parameter(self->ui_host, row, static_cast<float>(c->values[row]));
    ui_host_set_parameter(self->ui_host, kUiIndexSampleRate, static_cast<float>(c->sample_rate_hz));
    ui_host_set_parameter(self->ui_host, kUiIndexReferenceHz, static_cast<float>(c->reference_hz));
    return kResultOk;
}

tresult removed(void* iface) {
    detach(view_of(iface));
    return kResultOk;
}

tresult on_wheel(void*, float) { return kResultFalse; }
tresult on_key(void*, char16, int16_t, int16_t) { return kResultFalse; }

tresult get_size(void* iface, ViewRect* size) {
    if (!size) return kInvalidArgument;
    Vst3View* self = view_of(iface);
    *size = ViewRect{0, 0, 0, 0};
    int32_t w = 0, h = 0;
    if (self->ui_host && ui_host_window_size(self->ui_host, &w, &h) && w > 0 && h > 0) {
        size->right = w;
        size->bottom = h;
    } else {
        size->right = ui_scaled(kWidth, scale_of(self));
        size->bottom = ui_scaled(kHeight, scale_of(self));
    }
    return kResultOk;
}

tresult on_size(void* iface, ViewRect* new_size) {
    Vst3View* self = view_of(iface);
    if (!self->ui_host) return kResultFalse;
    if (!new_size) return kInvalidArgument;
    ui_host_window_resize(self->ui_host, new_size->right - new_size->left, new_size->bottom - new_size->top);
    return kResultOk;
}

tresult on_focus(void*, TBool) { return kResultFalse; }

tresult set_frame(void* iface, void* frame) {
    view_of(iface)->frame = frame;
    return kResultOk;
}

tresult can_resize(void*) { return kResultTrue; }

// IPlugViewContentScaleSupport. Before attached the factor only changes
// the size getSize reports; while attached the page is drawn at it and the
// frame is asked for the editor's size scaled alike (the host then calls
// onSize). An impossible factor changes nothing.
tresult set_content_scale_factor(void* iface, float factor) {
    Vst3View* self = InterfaceOf<Vst3View, offsetof(Vst3View, scale_support)>::object(iface);
    if (!ui_scale_valid(factor)) return kInvalidArgument;
    const double old_scale = scale_of(self);
    self->scale = factor;
    if (!self->ui_host) return kResultTrue;
    if (!ui_host_set_scale(self->ui_host, factor)) return kResultFalse;
    int32_t w = 0, h = 0;
    if (!ui_host_window_size(self->ui_host, &w, &h) || w <= 0 || h <= 0) {
        w = ui_scaled(kWidth, old_scale);
        h = ui_scaled(kHeight, old_scale);
    }
    // The same CSS size as before, at the new scale.
    ViewRect rect{0, 0, ui_rescaled(w, old_scale, factor), ui_rescaled(h, old_scale, factor)};
    void* frame = self->frame;
    if (!frame || vtbl<IPlugFrameVtbl>(frame)->resizeView(frame, &self->view, &rect) != kResultOk)
        ui_host_window_resize(self->ui_host, rect.right, rect.bottom);
    return kResultTrue;
}
tresult check_size_constraint(void*, ViewRect*) { return kResultTrue; }

// The run loop's calls, on the host's UI thread. The two handlers are parts
// of the view that the view registers and unregisters itself; a run loop
// that holds references to them must not keep the view alive (a host that
// releases an attached view would otherwise never see it go), so their
// reference counting does not touch the view's.
tresult handler_query(void* iface, const uint8_t* iid, void** obj, const Uid& own) {
    if (!obj) return kInvalidArgument;
    *obj = iid && (same_uid(iid, kFUnknownIid) || same_uid(iid, own)) ? iface : nullptr;
    return *obj ? kResultOk : kNoInterface;
}
tresult event_handler_query(void* iface, const uint8_t* iid, void** obj) {
    return handler_query(iface, iid, obj, kIEventHandlerIid);
}
tresult timer_handler_query(void* iface, const uint8_t* iid, void** obj) {
    return handler_query(iface, iid, obj, kITimerHandlerIid);
}
uint32_t handler_ref(void*) { return 1; }

void on_fd_is_set(void* iface, int) {
    Vst3View* self = InterfaceOf<Vst3View, offsetof(Vst3View, event_handler)>::object(iface);
    if (self->ui_host) ui_host_idle(self->ui_host);
}

void on_timer(void* iface) {
    Vst3View* self = InterfaceOf<Vst3View, offsetof(Vst3View, timer_handler)>::object(iface);
    if (self->ui_host) ui_host_idle(self->ui_host);
}

const IEventHandlerVtbl kEventHandlerVtbl = {
    .queryInterface = event_handler_query,
    .addRef = handler_ref,
    .release = handler_ref,
    .onFDIsSet = on_fd_is_set,
};

const ITimerHandlerVtbl kTimerHandlerVtbl = {
    .queryInterface = timer_handler_query,
    .addRef = handler_ref,
    .release = handler_ref,
    .onTimer = on_timer,
};

const IPlugViewContentScaleSupportVtbl kScaleSupportVtbl = {
    VEXO_FUNKNOWN_SLOTS(Vst3View, scale_support),
    .setContentScaleFactor = set_content_scale_factor,
};

const IPlugViewVtbl kViewVtbl = {
    VEXO_FUNKNOWN_SLOTS(Vst3View, view),
    .isPlatformTypeSupported = is_platform_type_supported,
    .attached = attached,
    .removed = removed,
    .onWheel = on_wheel,
    .onKeyDown = on_key,
    .onKeyUp = on_key,
    .getSize = get_size,
    .onSize = on_size,
    .onFocus = on_focus,
    .setFrame = set_frame,
    .canResize = can_resize,
    .checkSizeConstraint = check_size_constraint,
};

}  // namespace

Vst3View* vst3_view_new(Vst3Controller* owner) {
    Vst3View* self = static_cast<Vst3View*>(std::calloc(1, sizeof(Vst3View)));
    if (!self) return nullptr;
    self->view = &kViewVtbl;
    self->event_handler = &kEventHandlerVtbl;
    self->timer_handler = &kTimerHandlerVtbl;
    self->scale_support = &kScaleSupportVtbl;
    new (&self->ref_count) std::atomic<uint32_t>(1);
    self->controller = owner;
    return self;
}

void* vst3_view_interface(Vst3View* view) { return &view->view; }

void vst3_view_orphan(Vst3View* view) { view->controller = nullptr; }

void vst3_view_show_value(Vst3View* view, uint32_t index, double value) {
    if (view->ui_host) ui_host_set_parameter(view->ui_host, index, static_cast<float>(value));
}

}  // namespace vexo
