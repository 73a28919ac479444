// The LV2 UI: the editor page embedded in the host's window. It talks to the
// plug-in only the LV2 way: the host reports control values (port_event),
// and page gestures become writes through the host's write function,
// bracketed by ui:touch when the host offers it.
//
// A host's display scale comes as the ui:scaleFactor option (at
// instantiation, or later through the options interface): the editor then
// asks for 800 x 600 times the factor through ui:resize and draws the page
// at the factor, its layout unchanged. Without it the editor keeps its size.
//
// [ui-thread] The host calls every entry on its UI thread, which becomes the
// editor's owner thread; the edit functions run there too.
#include <cstdlib>
#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "ui/ui_host.h"
#include "vexo_lv2.h"

namespace vexo {

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;
static_assert(kPortCount - kFirstControlPort == kUiIndexSampleRate,
              "the editor's filter state values follow the control ports");

struct Lv2Ui {
    UiHost* ui_host;
    char* bundle_path;
    LV2UI_Write_Function write_function;
    LV2UI_Controller host_controller;
    bool has_touch;
    LV2UI_Touch touch;
    // The plug-in instance, when the host gives access to it: the only way
    // to learn the rate and reference cutoff the filter runs with, which the
    // page draws with. Without it the page assumes a first activation.
    const Lv2Instance* instance;
    float shown_sample_rate;  // what the page was last sent
    float shown_reference_hz;
    const LV2UI_Resize* resize;  // the host's ui:resize, or null
    LV2_URID scale_factor_key;   // ui:scaleFactor and atom:Float, 0 without urid:map
    LV2_URID float_type;
    double scale;                // the host's display scale; 0 while it has given none
};

double scale_of(const Lv2Ui* self) { return self->scale > 0 ? self->scale : 1.0; }

// The scale factor among the host's options: a valid float, or 0.
double scale_in(const Lv2Ui* self, const LV2_Options_Option* options) {
    if (!self->scale_factor_key) return 0;
    for (const LV2_Options_Option* o = options; o && o->key; ++o) {
        if (o->key != self->scale_factor_key || o->type != self->float_type || o->size != sizeof(float) || !o->value)
            continue;
        float factor;
        std::memcpy(&factor, o->value, sizeof factor);
        return ui_scale_valid(factor) ? factor : 0;
    }
    return 0;
}

// Sends the instance's filter state to the page when it differs from what
// the page has (the host may activate the plug-in again at any time).
void show_filter_state(Lv2Ui* self, bool force) {
    float rate = 0.0f, reference = 0.0f;
    if (self->instance) lv2_instance_filter_state(self->instance, &rate, &reference);
    if (force || rate != self->shown_sample_rate) {
        self->shown_sample_rate = rate;
        ui_host_set_parameter(self->ui_host, kUiIndexSampleRate, rate);
    }
    if (force || reference != self->shown_reference_hz) {
        self->shown_reference_hz = reference;
        ui_host_set_parameter(self->ui_host, kUiIndexReferenceHz, reference);
    }
}

const char* bundle_dir(void* data) { return static_cast<Lv2Ui*>(data)->bundle_path; }

enum class Step { begin, set, end };

// A page edit of control `index` as a whole step, written to its port. The
// modulated cutoff is an output: the page cannot set it, and nothing is
// written to an output port.
void page_edit(void* data, uint32_t index, float value, Step step) {
    Lv2Ui* self = static_cast<Lv2Ui*>(data);
    const uint32_t port = index + kFirstControlPort;
    if (port >= kPortCutoffMod) return;
    const float v = round_to_step(value);
    if (step == Step::begin && self->has_touch) self->touch.touch(self->touch.handle, port, true);
    self->write_function(self->host_controller, port, sizeof v, 0, &v);
    if (step == Step::end && self->has_touch) self->touch.touch(self->touch.handle, port, false);
}

void page_begin(void* data, uint32_t index, float value) { page_edit(data, index, value, Step::begin); }
void page_set(void* data, uint32_t index, float value) { page_edit(data, index, value, Step::set); }
void page_end(void* data, uint32_t index, float value) { page_edit(data, index, value, Step::end); }

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char* bundle_path,
                         LV2UI_Write_Function write_function, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    *widget = nullptr;
    if (!bundle_path || !write_function) return nullptr;
    Lv2Ui* self = static_cast<Lv2Ui*>(std::calloc(1, sizeof(Lv2Ui)));
    if (!self) return nullptr;
    self->bundle_path = strdup(bundle_path);
    if (!self->bundle_path) {
        std::free(self);
        return nullptr;
    }
    // Later features win when a URI occurs twice.
    void* parent = nullptr;
    bool embedded = false;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (std::strcmp((*f)->URI, LV2_UI__parent) == 0) {
            parent = (*f)->data;
            embedded = true;
        } else if (std::strcmp((*f)->URI, LV2_UI__touch) == 0 && (*f)->data) {
            self->touch = *static_cast<const LV2UI_Touch*>((*f)->data);
            self->has_touch = self->touch.touch != nullptr;
        } else if (std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0) {
            self->instance = static_cast<const Lv2Instance*>((*f)->data);
        } else if (std::strcmp((*f)->URI, LV2_UI__resize) == 0) {
            self->resize = static_cast<const LV2UI_Resize*>((*f)->data);
        } else if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0) {
            options = static_cast<const LV2_Options_Option*>((*f)->data);
        } else if (std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data) {
            const auto* map = static_cast<const LV2_URID_Map*>((*f)->data);
            if (map->map) {
                self->scale_factor_key = map->map(map->handle, LV2_UI__scaleFactor);
                self->float_type = map->map(map->handle, LV2_ATOM__Float);
            }
        }
    }
    self->write_function = write_function;
    self->host_controller = controller;
    const UiHostCallbacks callbacks{self, "lv2", bundle_dir, bundle_dir, page_begin, page_set, page_end};
    self->scale = scale_in(self, options);
    const int32_t width = ui_scaled(kWidth, scale_of(self)), height = ui_scaled(kHeight, scale_of(self));
    self->ui_host = ui_host_create(embedded ? 1 : 0, parent, &callbacks, nullptr, width, height, kUiValueCount);
    if (!self->ui_host) {
        std::free(self->bundle_path);
        std::free(self);
        return nullptr;
    }
    *widget = ui_host_window(self->ui_host);
    if (self->scale > 0) ui_host_set_scale(self->ui_host, self->scale);
    // A host that sizes its window to the UI's asks; the editor starts at
    // 800 x 600 at the host's scale.
    if (self->resize && self->resize->ui_resize) self->resize->ui_resize(self->resize->handle, width, height);
    // The parameters arrive through port_event; the filter state only from here.
    show_filter_state(self, true);
    return self;
}

void cleanup(LV2UI_Handle handle) {
    Lv2Ui* self = static_cast<Lv2Ui*>(handle);
    ui_host_destroy(self->ui_host);
    std::free(self->bundle_path);
    std::free(self);
}

// Control values as the host reports them (format 0, one float). Anything
// else carries no value for the editor and is not read.
void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    Lv2Ui* self = static_cast<Lv2Ui*>(handle);
    if (format != 0 || size < sizeof(float) || !buffer) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (port == kPortCutoffMod)
        ui_host_set_parameter(self->ui_host, port - kFirstControlPort, value);
    else if (port >= kFirstControlPort && port < kPortCutoffMod)
        ui_host_set_parameter(self->ui_host, port - kFirstControlPort, round_to_step(value));
}

// Non-zero tells the host that the editor has been closed (the user closed
// its top-level window), so that it stops driving it.
// [ui-thread] Where the editor lives on the host's run loop (Linux), this is
// where the page's messages and edits are taken; the host calls it often
// (jalv and Ardour about 30 times a second).
int idle(LV2UI_Handle handle) {
    Lv2Ui* self = static_cast<Lv2Ui*>(handle);
    ui_host_idle(self->ui_host);
    if (ui_host_closed(self->ui_host)) return 1;
    show_filter_state(self, false);
    return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

// [ui-thread] The host resizes the UI (a host that embeds the X11 window in
// a widget of its own tells it the widget's size).
int resize_ui(LV2UI_Feature_Handle handle, int width, int height) {
    ui_host_window_resize(static_cast<Lv2Ui*>(handle)->ui_host, width, height);
    return 0;
}

const LV2UI_Resize kResize = {nullptr, resize_ui};

// [ui-thread] A new display scale while the editor is open: the same CSS
// size at the new factor, asked for through ui:resize.
uint32_t options_get(LV2_Handle, LV2_Options_Option*) { return LV2_OPTIONS_ERR_UNKNOWN; }

uint32_t options_set(LV2_Handle handle, const LV2_Options_Option* options) {
    Lv2Ui* self = static_cast<Lv2Ui*>(handle);
    bool named = false;
    for (const LV2_Options_Option* o = options; o && o->key; ++o) named = named || o->key == self->scale_factor_key;
    if (!named || !self->scale_factor_key) return LV2_OPTIONS_ERR_BAD_KEY;
    const double factor = scale_in(self, options);
    if (factor <= 0 || !ui_host_set_scale(self->ui_host, factor)) return LV2_OPTIONS_ERR_BAD_VALUE;
    const double old_scale = scale_of(self);
    self->scale = factor;
    int32_t w = 0, h = 0;
    if (!ui_host_window_size(self->ui_host, &w, &h) || w <= 0 || h <= 0) {
        w = ui_scaled(kWidth, old_scale);
        h = ui_scaled(kHeight, old_scale);
    }
    w = ui_rescaled(w, old_scale, factor);
    h = ui_rescaled(h, old_scale, factor);
    ui_host_window_resize(self->ui_host, w, h);
    if (self->resize && self->resize->ui_resize) self->resize->ui_resize(self->resize->handle, w, h);
    return LV2_OPTIONS_SUCCESS;
}

const LV2_Options_Interface kOptions = {options_get, options_set};

const void* extension_data(const char* uri) {
    if (uri && std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    if (uri && std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
    if (uri && std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &kOptions;
    return nullptr;
}

const LV2UI_Descriptor kUiDescriptor = {kUiUri, instantiate, cleanup, port_event, extension_data};

}  // namespace

}  // namespace vexo

// The UI exists where the platform has an editor.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 && vexo::ui_host_platform_type() ? &vexo::kUiDescriptor : nullptr;
}
