// What the parts of the CLAP module share: the plug-in instance, the
// parameter IDs, the module paths, and the pieces each file offers the
// others. Nothing here is exported except through clap_entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "clap_abi.h"
#include "engine/engine.h"
#include "state/param_exchange.h"
#include "ui/ui_protocol.h"

namespace vexo {

struct UiHost;

// The plug-in's ID, stored by hosts in their projects: never changes.
constexpr char kClapPluginId[] = "org.brume-audio.vexo";

// The clap_id of each row of the parameter table: the VST3 parameter IDs,
// so that automation and saved values map one to one between the formats.
constexpr clap::Id kClapParamIds[kParamCount] = {1784049613u, 394330366u, 793359101u, 558397322u};

// The row of a parameter ID, or -1.
inline int clap_param_row(clap::Id id) {
    for (int row = 0; row < static_cast<int>(kParamCount); ++row)
        if (kClapParamIds[row] == id) return row;
    return -1;
}

// The editor page's edits travel from the main thread to whoever next runs
// process or flush through this single-producer, single-consumer ring.
struct ClapEdit {
    uint8_t kind;   // ClapEditKind
    uint8_t index;  // parameter row
    float value;    // snapped
};
enum ClapEditKind : uint8_t { kEditBegin = 0, kEditSet = 1, kEditEnd = 2 };
constexpr uint32_t kClapEditCapacity = 256;  // a power of two

struct ClapEditRing {
    std::atomic<uint32_t> head;  // written by the producer (main thread)
    std::atomic<uint32_t> tail;  // written by the consumer (process or flush)
    ClapEdit slots[kClapEditCapacity];
};

// The editor, while the host has one created (clap_gui.cpp).
struct ClapGui {
    bool created;
    bool closed_reported;   // the host was told the editor closed on its own
    UiHost* ui_host;        // from set_parent to destroy
    uint32_t width, height;  // what get_size reports and the editor has, in physical pixels
    double scale;            // the host's display scale; 0 while it has given none
    bool timer_registered;
    clap::Id timer_id;
    int fd_count;
    int fds[4];
    float shown[kUiValueCount];  // what the page was last sent
    bool shown_valid[kUiValueCount];
    // After a page edit of a row, the pulls left during which the mirror's
    // older value is not sent back (the host has not applied the edit yet).
    uint32_t edit_settling[kInputParamCount];
    float edited[kInputParamCount];
};

struct ClapPlugin {
    clap::Plugin plugin;  // handed to the host; plugin_data points back here
    const clap::Host* host;

    // The host's extensions, asked for in init (null when absent).
    const clap::HostLog* host_log;
    const clap::HostParams* host_params;
    const clap::HostGui* host_gui;
    const clap::HostTimerSupport* host_timer;
    const clap::HostPosixFdSupport* host_fd;

    // Lifecycle, on the main thread (process reads `active`).
    bool initialised;
    std::atomic<uint8_t> active;
    std::atomic<uint8_t> processing;

    // The DSP, driven by process and flush; shared with the state
    // operations only through the parameter exchange.
    Engine engine;
    ParamExchange params;
    float sample_rate;
    uint32_t tail_samples;

    // Audio side: the Modulated Cutoff last reported to the host (-1: none
    // yet), and the quiet detector.
    float reported_mod;
    uint64_t quiet_frames;
    bool sleeping;
    int64_t next_steady_time;  // where the host's frame counter should be next; -1 unknown

    // The current value of every parameter and the filter state, for the
    // main thread (get_value, the editor). Written by the audio side after
    // each block and by the main thread after activate and load.
    std::atomic<float> mirror[kParamCount];
    std::atomic<float> mirror_sample_rate;
    std::atomic<float> mirror_reference_hz;
    std::atomic<uint8_t> callback_requested;  // a request_callback is on its way
    std::atomic<uint8_t> gui_wants_callback;  // an open editor has no timer: call the main thread on changes

    ClapEditRing edits;
    // When the ring is full the page's latest value per row waits here
    // (bit `row` of edit_overflow set), so that no edit is lost.
    std::atomic<float> edit_latest[kInputParamCount];
    std::atomic<uint8_t> edit_overflow;
    bool gesture_open[kInputParamCount];  // consumer side: a begin was reported without its end

    ClapGui gui;
};

inline ClapPlugin* clap_self(const clap::Plugin* plugin) { return static_cast<ClapPlugin*>(plugin->plugin_data); }

// Module paths, valid from the first clap_entry init to the last deinit:
// the folder of the .clap file (the editor helper and the WebView2 loader
// lie there) and its Resources folder (the editor page). Null when not
// known; the plug-in then offers no editor.
const char* clap_module_dir();
const char* clap_resources_dir();

// The plug-in's descriptor, and a new instance for `host` (null when memory
// runs out).
extern const clap::PluginDescriptor kClapDescriptor;
const clap::Plugin* clap_plugin_new(const clap::Host* host);

// A line to the host's log when it has one. [any thread but audio]
void clap_log(const ClapPlugin* self, int32_t severity, const char* text);

// The editor's extensions for `id`: gui, when this host can show the editor
// (on Linux it must offer timer-support and posix-fd-support), and the
// main-loop extensions the editor uses; null for any other ID.
const void* clap_gui_extension(const ClapPlugin* self, const char* id);
// [main-thread] Brings the open editor up to date with the mirror; also the
// answer to on_main_thread.
void clap_gui_pull(ClapPlugin* self);
// [main-thread] Closes the editor when the instance goes.
void clap_gui_release(ClapPlugin* self);

// [main-thread] A page edit of parameter `row` (snapped), for process or
// flush to apply and report to the host.
void clap_edit_push(ClapPlugin* self, ClapEditKind kind, uint32_t row, float value);

}  // namespace vexo
