// The editor: the gui extension over the editor host, embedded in the
// host's window ("win32" on Windows, "x11" on Linux; no floating window).
// Page gestures become the host's gesture and value events through the
// edit ring; values the host or the audio side changed reach the page from
// the mirror, on a timer of the host's or on a main-thread callback.
//
// [main-thread] Every function here runs on the host's main thread, which
// becomes the editor's owner thread; the page's edit callbacks run there
// too. Where the editor lives on the host's main loop (Linux), the host's
// timer-support and posix-fd-support drive it; a host without both gets no
// editor.
#include <cstring>

#include "clap_plugin.h"
#include "ui/ui_host.h"

namespace vexo {

namespace {

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
constexpr uint32_t kMinWidth = 320;
constexpr uint32_t kMinHeight = 240;
constexpr uint32_t kMaxWidth = 16384;
constexpr uint32_t kMaxHeight = 16384;
// How often the editor looks at the mirror when the host has a timer.
constexpr uint32_t kPullIntervalMs = 30;
// Pulls during which a row's older value is not sent back after a page
// edit (about 0.6 s at the pull interval).
constexpr uint32_t kEditSettlingPulls = 20;
constexpr uint32_t kIdleTimerInterval = 20;

// The CLAP window API of this platform's editor, or null where it has none.
const char* window_api() {
    const char* type = ui_host_platform_type();
    if (!type) return nullptr;
    if (std::strcmp(type, "HWND") == 0) return clap::kWindowApiWin32;
    if (std::strcmp(type, "X11EmbedWindowID") == 0) return clap::kWindowApiX11;
    return nullptr;
}

// The editor exists: this platform has one and the module found its files.
// Offered on that alone, because hosts decide whether a plug-in has an
// editor from an instance made with a bare host (Qtractor's scanner and
// its first instance offer no extension at all).
bool editor_offered() { return window_api() && clap_resources_dir() && clap_module_dir(); }

// The editor can open in this host: where it needs the host's run loop, the
// host offers timer and fd support.
bool editor_possible(const ClapPlugin* self) {
    return editor_offered() && (!ui_host_needs_run_loop() || (self->host_timer && self->host_fd));
}

bool our_api(const char* api) {
    const char* ours = window_api();
    return api && ours && std::strcmp(api, ours) == 0;
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---------------------------------------------------------------------------
// Page edits, on the main thread. The read-only Modulated Cutoff is never
// edited.

void page_edit(void* data, uint32_t index, float value, ClapEditKind kind) {
    ClapPlugin* self = static_cast<ClapPlugin*>(data);
    if (index >= kInputParamCount) return;
    const float v = static_cast<float>(param_snap_row(value, kParams[index]));
    self->gui.edited[index] = v;
    self->gui.edit_settling[index] = kEditSettlingPulls;
    clap_edit_push(self, kind, index, v);
}

void page_begin(void* data, uint32_t index, float value) { page_edit(data, index, value, kEditBegin); }
void page_set(void* data, uint32_t index, float value) { page_edit(data, index, value, kEditSet); }
void page_end(void* data, uint32_t index, float value) { page_edit(data, index, value, kEditEnd); }

const char* binary_dir(void*) { return clap_module_dir(); }
const char* resources_dir(void*) { return clap_resources_dir(); }

void show(ClapGui& gui, uint32_t index, float value) {
    if (gui.shown_valid[index] && gui.shown[index] == value) return;
    gui.shown[index] = value;
    gui.shown_valid[index] = true;
    ui_host_set_parameter(gui.ui_host, index, value);
}

// Stops the host's calls and closes the editor.
void close_editor(ClapPlugin* self) {
    ClapGui& gui = self->gui;
    self->gui_wants_callback.store(0);
    if (gui.timer_registered) self->host_timer->unregister_timer(self->host, gui.timer_id);
    gui.timer_registered = false;
    for (int i = 0; i < gui.fd_count; ++i) self->host_fd->unregister_fd(self->host, gui.fds[i]);
    gui.fd_count = 0;
    if (gui.ui_host) {
        ui_host_stop_idle_timer(gui.ui_host, reinterpret_cast<uintptr_t>(self));
        ui_host_destroy(gui.ui_host);
    }
    gui.ui_host = nullptr;
}

// ---------------------------------------------------------------------------
// gui

bool gui_is_api_supported(const clap::Plugin*, const char* api, bool is_floating) {
    return !is_floating && editor_offered() && our_api(api);
}

bool gui_get_preferred_api(const clap::Plugin*, const char** api, bool* is_floating) {
    if (!api || !is_floating || !editor_offered()) return false;
    *api = window_api();
    *is_floating = false;
    return true;
}

bool gui_create(const clap::Plugin* plugin, const char* api, bool is_floating) {
    ClapPlugin* self = clap_self(plugin);
    if (is_floating || !our_api(api) || !editor_offered() || self->gui.created) return false;
    if (!editor_possible(self)) {
        clap_log(self, clap::kLogError,
                 "Vexo: the host offers no timer and fd support (clap.timer-support, clap.posix-fd-support), "
                 "which the editor needs here; no editor");
        return false;
    }
    self->gui = ClapGui{};
    self->gui.created = true;
    self->gui.width = kWidth;
    self->gui.height = kHeight;
    return true;
}

void gui_destroy(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    close_editor(self);
    self->gui.created = false;
}

double scale_of(const ClapGui& gui) { return gui.scale > 0 ? gui.scale : 1.0; }
uint32_t scaled(uint32_t css_pixels, const ClapGui& gui) {
    return static_cast<uint32_t>(ui_scaled(static_cast<int32_t>(css_pixels), scale_of(gui)));
}
uint32_t clamp_width(uint32_t w, const ClapGui& gui) { return clamp(w, scaled(kMinWidth, gui), kMaxWidth); }
uint32_t clamp_height(uint32_t h, const ClapGui& gui) { return clamp(h, scaled(kMinHeight, gui), kMaxHeight); }

// The host's display scale ("x11" and "win32" sizes are physical pixels):
// the editor keeps its size in CSS pixels, so its physical size follows
// the factor, and the page is drawn at it. While open, the host is asked
// for the new size; it answers with set_size.
bool gui_set_scale(const clap::Plugin* plugin, double scale) {
    ClapPlugin* self = clap_self(plugin);
    ClapGui& gui = self->gui;
    if (!gui.created || !ui_scale_valid(scale)) return false;
    if (gui.ui_host && !ui_host_set_scale(gui.ui_host, scale)) return false;
    const double old_scale = scale_of(gui);
    gui.scale = scale;
    gui.width = clamp_width(static_cast<uint32_t>(ui_rescaled(static_cast<int32_t>(gui.width), old_scale, scale)), gui);
    gui.height =
        clamp_height(static_cast<uint32_t>(ui_rescaled(static_cast<int32_t>(gui.height), old_scale, scale)), gui);
    if (gui.ui_host && !(self->host_gui && self->host_gui->request_resize &&
                         self->host_gui->request_resize(self->host, gui.width, gui.height)))
        ui_host_window_resize(gui.ui_host, static_cast<int32_t>(gui.width), static_cast<int32_t>(gui.height));
    return true;
}

bool gui_get_size(const clap::Plugin* plugin, uint32_t* width, uint32_t* height) {
    ClapPlugin* self = clap_self(plugin);
    if (!self->gui.created || !width || !height) return false;
    *width = self->gui.width;
    *height = self->gui.height;
    return true;
}

bool gui_can_resize(const clap::Plugin*) { return true; }

bool gui_get_resize_hints(const clap::Plugin*, clap::GuiResizeHints* hints) {
    if (!hints) return false;
    *hints = clap::GuiResizeHints{true, true, false, 0, 0};
    return true;
}

bool gui_adjust_size(const clap::Plugin* plugin, uint32_t* width, uint32_t* height) {
    if (!width || !height) return false;
    const ClapGui& gui = clap_self(plugin)->gui;
    *width = clamp_width(*width, gui);
    *height = clamp_height(*height, gui);
    return true;
}

bool gui_set_size(const clap::Plugin* plugin, uint32_t width, uint32_t height) {
    ClapPlugin* self = clap_self(plugin);
    ClapGui& gui = self->gui;
    if (!gui.created) return false;
    gui.width = clamp_width(width, gui);
    gui.height = clamp_height(height, gui);
    if (gui.ui_host)
        ui_host_window_resize(gui.ui_host, static_cast<int32_t>(gui.width), static_cast<int32_t>(gui.height));
    return true;
}

// Opens the editor in the host's window and has the host drive it: on
// Linux the editor's descriptors and a timer on the host's main loop; on
// Windows the editor runs its own thread, and the host's timer (or, without
// one, a callback the audio side asks for) brings the page new values.
bool gui_set_parent(const clap::Plugin* plugin, const clap::Window* window) {
    ClapPlugin* self = clap_self(plugin);
    ClapGui& gui = self->gui;
    if (!gui.created || gui.ui_host || !window || !our_api(window->api)) return false;
    void* parent = std::strcmp(window->api, clap::kWindowApiX11) == 0
                       ? reinterpret_cast<void*>(static_cast<uintptr_t>(window->x11))
                       : window->win32;
    if (!parent) return false;
    const UiHostCallbacks callbacks{self, "clap", binary_dir, resources_dir, page_begin, page_set, page_end};
    gui.ui_host = ui_host_create(1, parent, &callbacks, nullptr, static_cast<int32_t>(gui.width),
                                 static_cast<int32_t>(gui.height), kUiValueCount);
    if (!gui.ui_host) return false;
    bool ok = gui.scale <= 0 || ui_host_set_scale(gui.ui_host, gui.scale);
    ok = ok && ui_host_start_idle_timer(gui.ui_host, reinterpret_cast<uintptr_t>(self), kIdleTimerInterval) != 0;
    if (ok && ui_host_needs_run_loop()) {
        int fds[4];
        const int n = ui_host_poll_fds(gui.ui_host, fds, 4);
        for (int i = 0; ok && i < n; ++i) {
            ok = self->host_fd->register_fd(self->host, fds[i], clap::kPosixFdRead | clap::kPosixFdError);
            if (ok) gui.fds[gui.fd_count++] = fds[i];
        }
    }
    if (ok && self->host_timer) {
        const uint32_t period = ui_host_needs_run_loop() ? ui_host_poll_interval_ms() : kPullIntervalMs;
        gui.timer_registered = self->host_timer->register_timer(self->host, period, &gui.timer_id);
        ok = gui.timer_registered || !ui_host_needs_run_loop();
    }
    if (!ok) {
        close_editor(self);
        return false;
    }
    self->gui_wants_callback.store(gui.timer_registered ? 0 : 1);
    clap_gui_pull(self);
    return true;
}

bool gui_set_transient(const clap::Plugin*, const clap::Window*) { return false; }
void gui_suggest_title(const clap::Plugin*, const char*) {}

// The editor is inside the host's window, which the host shows and hides.
bool gui_show(const clap::Plugin* plugin) { return clap_self(plugin)->gui.created; }
bool gui_hide(const clap::Plugin* plugin) { return clap_self(plugin)->gui.created; }

const clap::PluginGui kGui = {
    .is_api_supported = gui_is_api_supported,
    .get_preferred_api = gui_get_preferred_api,
    .create = gui_create,
    .destroy = gui_destroy,
    .set_scale = gui_set_scale,
    .get_size = gui_get_size,
    .can_resize = gui_can_resize,
    .get_resize_hints = gui_get_resize_hints,
    .adjust_size = gui_adjust_size,
    .set_size = gui_set_size,
    .set_parent = gui_set_parent,
    .set_transient = gui_set_transient,
    .suggest_title = gui_suggest_title,
    .show = gui_show,
    .hide = gui_hide,
};

// ---------------------------------------------------------------------------
// timer-support and posix-fd-support

void on_timer(const clap::Plugin* plugin, clap::Id timer_id) {
    ClapPlugin* self = clap_self(plugin);
    ClapGui& gui = self->gui;
    if (!gui.ui_host || !gui.timer_registered || timer_id != gui.timer_id) return;
    ui_host_idle(gui.ui_host);
    clap_gui_pull(self);
}

void on_fd(const clap::Plugin* plugin, int fd, uint32_t) {
    ClapPlugin* self = clap_self(plugin);
    ClapGui& gui = self->gui;
    if (!gui.ui_host) return;
    for (int i = 0; i < gui.fd_count; ++i) {
        if (gui.fds[i] == fd) {
            ui_host_idle(gui.ui_host);
            return;
        }
    }
}

const clap::PluginTimerSupport kTimerSupport = {.on_timer = on_timer};
const clap::PluginPosixFdSupport kPosixFdSupport = {.on_fd = on_fd};

}  // namespace

const void* clap_gui_extension(const ClapPlugin*, const char* id) {
    if (!editor_offered()) return nullptr;
    if (std::strcmp(id, clap::kExtGui) == 0) return &kGui;
    if (std::strcmp(id, clap::kExtTimerSupport) == 0) return &kTimerSupport;
    if (ui_host_needs_run_loop() && std::strcmp(id, clap::kExtPosixFdSupport) == 0) return &kPosixFdSupport;
    return nullptr;
}

void clap_gui_pull(ClapPlugin* self) {
    ClapGui& gui = self->gui;
    if (!gui.ui_host) return;
    if (ui_host_closed(gui.ui_host)) {
        // The window it lived in went away under it: the host must destroy it.
        if (!gui.closed_reported && self->host_gui && self->host_gui->closed) {
            gui.closed_reported = true;
            self->host_gui->closed(self->host, true);
        }
        return;
    }
    for (uint32_t row = 0; row < kParamCount; ++row) {
        const float v = self->mirror[row].load(std::memory_order_relaxed);
        if (row < kInputParamCount && gui.edit_settling[row] > 0) {
            // The page shows its own edit; the host has not taken it yet.
            if (v != gui.edited[row]) {
                --gui.edit_settling[row];
                continue;
            }
            gui.edit_settling[row] = 0;
            gui.shown[row] = v;
            gui.shown_valid[row] = true;
        }
        show(gui, row, v);
    }
    show(gui, kUiIndexSampleRate, self->mirror_sample_rate.load(std::memory_order_relaxed));
    show(gui, kUiIndexReferenceHz, self->mirror_reference_hz.load(std::memory_order_relaxed));
}

void clap_gui_release(ClapPlugin* self) {
    close_editor(self);
    self->gui.created = false;
}

}  // namespace vexo
