// Our own declarations of the CLAP 1.2 binary interface: the entry, the
// plug-in factory, the plug-in and host records, processing and events,
// streams, and the extensions this plug-in offers or asks its host for.
// Written from the published facts; no CLAP header is used.
//
// Layouts are plain C: natural alignment, no packing, the same on Linux
// x86-64 and Windows x64 but for the x11 member of Window (unsigned long:
// 8 bytes on Linux, 4 on Windows, inside an 8-byte union either way). Every
// size and offset the plug-in relies on is checked at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clap {

using Id = uint32_t;
// All 32 bits set, 4294967295, the largest value an Id can hold, so it stays apart from ids
// counted up from zero.
constexpr Id kInvalidId = 0xFFFFFFFFu;

// Sizes the fixed name arrays in AudioPortInfo and ParamInfo, so a name keeps at most 255
// characters before its terminating null.
constexpr uint32_t kNameSize = 256;
// Together with kNameSize this fixes ParamInfo's layout: name starts at 16, module at 16 + 256 =
// 272, and min_value at 272 + 1024 = 1296.
constexpr uint32_t kPathSize = 1024;

// Three 4-byte fields give 12 bytes at alignment 4, so any record that starts with a Version pads
// it to 16 before its first pointer.
struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
// The version these declarations follow. A host accepts any 1.x plug-in.
constexpr Version kVersion = {1, 2, 10};

// ---------------------------------------------------------------------------
// Entry and plug-in factory

struct PluginEntry {
    // Occupies bytes 0 to 12; 4 bytes of padding follow, which puts init at offset 16.
    Version clap_version;
    // The path argument may be ignored: entry_init in this program takes no name for it and only
    // counts nested calls.
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    // The result is untyped and the caller casts it according to factory_id; for any id other than
    // kPluginFactoryId this program's get_factory returns null.
    const void* (*get_factory)(const char* factory_id);
};

// Declared ahead because PluginFactory::create_plugin names both Host and Plugin before their
// definitions below.
struct Host;
struct Plugin;

// A 16-byte version slot followed by nine pointers gives 16 + 9 × 8 = 88 bytes.
struct PluginDescriptor {
    Version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // ended by a null pointer
};

// Matched with strcmp against the factory_id the host passes in, so the text must agree exactly,
// case included.
constexpr char kPluginFactoryId[] = "clap.plugin-factory";

// Each function receives the factory record itself; this program's single static factory ignores
// that argument.
struct PluginFactory {
    uint32_t (*get_plugin_count)(const PluginFactory* factory);
    const PluginDescriptor* (*get_plugin_descriptor)(const PluginFactory* factory, uint32_t index);
    // Null means no instance: this program's factory returns null for a null host, a null or
    // different plugin_id, or a host whose major version is below 1.
    const Plugin* (*create_plugin)(const PluginFactory* factory, const Host* host, const char* plugin_id);
};

// ---------------------------------------------------------------------------
// Plug-in and host

struct Process;

// Two pointers and ten function pointers give 96 bytes. Every function receives this record, so
// plugin_data is where an instance keeps its own state.
struct Plugin {
    const PluginDescriptor* desc;
    void* plugin_data;
    bool (*init)(const Plugin* plugin);
    void (*destroy)(const Plugin* plugin);
    // The host passes the sample rate and the smallest and largest frames_count that later Process
    // blocks may carry.
    bool (*activate)(const Plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate)(const Plugin* plugin);
    bool (*start_processing)(const Plugin* plugin);
    void (*stop_processing)(const Plugin* plugin);
    void (*reset)(const Plugin* plugin);
    // Returns one of the kProcess values below.
    int32_t (*process)(const Plugin* plugin, const Process* process);
    const void* (*get_extension)(const Plugin* plugin, const char* id);
    void (*on_main_thread)(const Plugin* plugin);
};

// The 12-byte version pads to 16, and host_data, four strings and four functions follow: 16 + 9 ×
// 8 = 88 bytes.
struct Host {
    Version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Takes one of the kExt IDs below and returns the matching Host table, which the caller must
    // cast.
    const void* (*get_extension)(const Host* host, const char* extension_id);
    void (*request_restart)(const Host* host);
    void (*request_process)(const Host* host);
    void (*request_callback)(const Host* host);
};

// ---------------------------------------------------------------------------
// Processing

// Results of Plugin::process. 0 discards the block's output.
constexpr int32_t kProcessError = 0;
// Only kProcessError is zero, so a result that was never set reads as an error.
constexpr int32_t kProcessContinue = 1;
constexpr int32_t kProcessContinueIfNotQuiet = 2;
constexpr int32_t kProcessTail = 3;
constexpr int32_t kProcessSleep = 4;

// Holds one pointer-to-pointers for each sample width. channel_count and latency share bytes 16 to
// 24, and constant_mask starts at 24, for 32 bytes in all.
struct AudioBuffer {
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
};

// Every field is 4 bytes or smaller, so the header has alignment 4 and a size of 16; event records
// embed it at offset 0.
struct EventHeader {
    uint32_t size;  // the whole event, header included
    uint32_t time;  // frame offset in the block
    // space_id and type together fill the 4-byte slot at offset 8, at offsets 8 and 10.
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

// The EventType values below are read as core types only when space_id holds this value.
constexpr uint16_t kCoreEventSpaceId = 0;

// The uint16_t base keeps each value the width of EventHeader::type, so a type can be compared
// with the header field directly.
enum EventType : uint16_t {
    kEventNoteOn = 0,
    kEventNoteOff = 1,
    kEventNoteChoke = 2,
    kEventNoteEnd = 3,
    kEventNoteExpression = 4,
    kEventParamValue = 5,
    kEventParamMod = 6,
    kEventParamGestureBegin = 7,
    kEventParamGestureEnd = 8,
    kEventTransport = 9,
    kEventMidi = 10,
    kEventMidiSysex = 11,
    kEventMidi2 = 12,
};

// These are single bits, so they combine with | in EventHeader::flags.
constexpr uint32_t kEventIsLive = 1;
constexpr uint32_t kEventDontRecord = 2;

// param_id ends at 20, then 4 padding bytes align cookie to 24. note_id sits at 32 and the three
// int16 fields at 36, 38 and 40; padding to 48 aligns value, for 56 bytes.
struct EventParamValue {
    EventHeader header;
    Id param_id;
    void* cookie;
    int32_t note_id;  // -1: any
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Laid out byte for byte like EventParamValue, with amount in value's place at 48.
struct EventParamMod {
    EventHeader header;
    Id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
};

// It has no pointer or double, so its alignment stays 4 and its size is 16 + 4 = 20.
struct EventParamGesture {
    EventHeader header;
    Id param_id;
};

// get takes indices from 0 to size() − 1. A reader checks each header's space_id and type before
// casting it to EventParamValue or another event record.
struct InputEvents {
    void* ctx;
    uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, uint32_t index);
};

// A false result from try_push means the list did not take the event.
struct OutputEvents {
    void* ctx;
    bool (*try_push)(const OutputEvents* list, const EventHeader* event);
};

// Left incomplete, so only pointers to it can be formed, which is all that Process::transport
// needs.
struct EventTransport;  // never read: the filter follows no tempo

// steady_time takes bytes 0 to 8 and frames_count 8 to 12; 4 padding bytes align the pointers to
// 16. The two counts share bytes 40 to 48, for 64 bytes.
struct Process {
    int64_t steady_time;  // -1 when unknown
    uint32_t frames_count;
    const EventTransport* transport;
    const AudioBuffer* audio_inputs;
    AudioBuffer* audio_outputs;
    // audio_inputs and audio_outputs each point to an array of this many AudioBuffer records.
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const InputEvents* in_events;
    const OutputEvents* out_events;
};

// ---------------------------------------------------------------------------
// Streams

struct IStream {
    // Because a read may come back short, a loader has to keep calling it until it has the bytes
    // it wants, gets 0, or gets −1.
    void* ctx;
    // Bytes read (maybe fewer than asked), 0 at the end, -1 on error.
    int64_t (*read)(const IStream* stream, void* buffer, uint64_t size);
};

struct OStream {
    // A writer repeats the call with the rest of its buffer until every byte is written or the
    // call returns −1.
    void* ctx;
    // Bytes written (maybe fewer than asked), -1 on error.
    int64_t (*write)(const OStream* stream, const void* buffer, uint64_t size);
};

// ---------------------------------------------------------------------------
// Extensions: IDs

constexpr char kExtAudioPorts[] = "clap.audio-ports";
// Each ID is matched as a whole string by a get_extension, and the pointer returned is cast to the
// Plugin or Host table of the same name below.
constexpr char kExtParams[] = "clap.params";
constexpr char kExtState[] = "clap.state";
constexpr char kExtLatency[] = "clap.latency";
constexpr char kExtTail[] = "clap.tail";
constexpr char kExtGui[] = "clap.gui";
constexpr char kExtTimerSupport[] = "clap.timer-support";
constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";
constexpr char kExtLog[] = "clap.log";
constexpr char kExtThreadCheck[] = "clap.thread-check";

// ---------------------------------------------------------------------------
// audio-ports

constexpr uint32_t kAudioPortIsMain = 1;
// Port flags are single bits and combine in AudioPortInfo::flags.
constexpr uint32_t kAudioPortSupports64Bits = 2;
// A value for AudioPortInfo::port_type.
constexpr char kPortMono[] = "mono";

// name runs from 4 to 260, and flags and channel_count sit at 260 and 264. 4 padding bytes align
// port_type to 272, and in_place_pair sits at 280; the record pads to 288.
struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // Holds kInvalidId when the port has no pair.
    Id in_place_pair;
};

// get fills info for an index from 0 up to count(is_input) − 1, taken separately for inputs and
// outputs.
struct PluginAudioPorts {
    uint32_t (*count)(const Plugin* plugin, bool is_input);
    bool (*get)(const Plugin* plugin, uint32_t index, bool is_input, AudioPortInfo* info);
};

// ---------------------------------------------------------------------------
// params

constexpr uint32_t kParamIsStepped = 1;
// Single bits that combine with |. This one is bit 1, kParamIsModulatable is bit 10 and
// kParamRequiresProcess is bit 15; the bits in between are not declared here.
constexpr uint32_t kParamIsPeriodic = 2;
constexpr uint32_t kParamIsHidden = 4;
constexpr uint32_t kParamIsReadonly = 8;
constexpr uint32_t kParamIsBypass = 16;
constexpr uint32_t kParamIsAutomatable = 32;
constexpr uint32_t kParamIsModulatable = 1024;
constexpr uint32_t kParamRequiresProcess = 32768;

// Bits for the flags argument of HostParams::rescan.
constexpr uint32_t kParamRescanValues = 1;
constexpr uint32_t kParamRescanText = 2;
constexpr uint32_t kParamRescanInfo = 4;
constexpr uint32_t kParamRescanAll = 8;

// id and flags fill 0 to 8 and cookie 8 to 16. 272 + 1024 = 1296 is already 8-aligned, so the
// three doubles follow without padding and end at 1320.
struct ParamInfo {
    Id id;
    uint32_t flags;
    // The same kind of field appears in EventParamValue and EventParamMod.
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double min_value;
    double max_value;
    double default_value;
};

// Six functions give 48 bytes. get_info is asked by index, from 0 to count() − 1; the other
// functions are asked by param_id.
struct PluginParams {
    uint32_t (*count)(const Plugin* plugin);
    bool (*get_info)(const Plugin* plugin, uint32_t param_index, ParamInfo* info);
    bool (*get_value)(const Plugin* plugin, Id param_id, double* out_value);
    // The text goes into the caller's buffer, which holds out_buffer_capacity bytes.
    bool (*value_to_text)(const Plugin* plugin, Id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const Plugin* plugin, Id param_id, const char* param_value_text, double* out_value);
    // Carries parameter events in and out through the same list types that Process uses.
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// rescan takes kParamRescan bits; clear takes an Id and flags.
struct HostParams {
    void (*rescan)(const Host* host, uint32_t flags);
    void (*clear)(const Host* host, Id param_id, uint32_t flags);
    void (*request_flush)(const Host* host);
};

// ---------------------------------------------------------------------------
// state

struct PluginState {
    // save writes through an OStream and load reads through an IStream; either one returns false
    // on failure.
    bool (*save)(const Plugin* plugin, const OStream* stream);
    bool (*load)(const Plugin* plugin, const IStream* stream);
};

struct HostState {
    // A table with a single function, 8 bytes, as the checks below confirm.
    void (*mark_dirty)(const Host* host);
};

// ---------------------------------------------------------------------------
// latency and tail

struct PluginLatency {
    // Returns a count of frames.
    uint32_t (*get)(const Plugin* plugin);
};

struct HostLatency {
    // Called by the plug-in so that the host asks PluginLatency::get again.
    void (*changed)(const Host* host);
};

struct PluginTail {
    // Like PluginLatency, it returns a count of frames.
    uint32_t (*get)(const Plugin* plugin);
};

struct HostTail {
    void (*changed)(const Host* host);
};

// ---------------------------------------------------------------------------
// gui

constexpr char kWindowApiWin32[] = "win32";
// These names are compared as strings with Window::api and with the api arguments of PluginGui.
constexpr char kWindowApiX11[] = "x11";
constexpr char kWindowApiWayland[] = "wayland";
constexpr char kWindowApiCocoa[] = "cocoa";

// api takes bytes 0 to 8 and the union 8 to 16. The union's pointer members keep it 8 bytes even
// where x11 is only 4, so the record is 16 bytes on both targets.
struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;  // 8 bytes on Linux, 4 on Windows
        void* win32;
        void* ptr;
    };
};

// The three bools take bytes 0 to 2, then one padding byte aligns the two uint32_t fields at 4 and
// 8, for 12 bytes at alignment 4.
struct GuiResizeHints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// Fifteen function pointers give 120 bytes.
struct PluginGui {
    bool (*is_api_supported)(const Plugin* plugin, const char* api, bool is_floating);
    // Writes through both out-pointers.
    bool (*get_preferred_api)(const Plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const Plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const Plugin* plugin);
    bool (*set_scale)(const Plugin* plugin, double scale);
    bool (*get_size)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const Plugin* plugin);
    bool (*get_resize_hints)(const Plugin* plugin, GuiResizeHints* hints);
    // Changes width and height in place before a set_size call.
    bool (*adjust_size)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const Plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const Plugin* plugin, const Window* window);
    bool (*set_transient)(const Plugin* plugin, const Window* window);
    void (*suggest_title)(const Plugin* plugin, const char* title);
    bool (*show)(const Plugin* plugin);
    bool (*hide)(const Plugin* plugin);
};

// Five function pointers give 40 bytes.
struct HostGui {
    void (*resize_hints_changed)(const Host* host);
    bool (*request_resize)(const Host* host, uint32_t width, uint32_t height);
    bool (*request_show)(const Host* host);
    bool (*request_hide)(const Host* host);
    void (*closed)(const Host* host, bool was_destroyed);
};

// ---------------------------------------------------------------------------
// timer-support and posix-fd-support: the host's main loop

struct PluginTimerSupport {
    // timer_id is the value that HostTimerSupport::register_timer wrote out.
    void (*on_timer)(const Plugin* plugin, Id timer_id);
};

struct HostTimerSupport {
    // On success the new id is written through timer_id; period_ms is in milliseconds.
    bool (*register_timer)(const Host* host, uint32_t period_ms, Id* timer_id);
    bool (*unregister_timer)(const Host* host, Id timer_id);
};

// Bits that combine in the flags of register_fd, modify_fd and on_fd.
constexpr uint32_t kPosixFdRead = 1;
constexpr uint32_t kPosixFdWrite = 2;
constexpr uint32_t kPosixFdError = 4;

struct PluginPosixFdSupport {
    void (*on_fd)(const Plugin* plugin, int fd, uint32_t flags);
};

struct HostPosixFdSupport {
    // The fd then reaches PluginPosixFdSupport::on_fd with the flags that fired.
    bool (*register_fd)(const Host* host, int fd, uint32_t flags);
    bool (*modify_fd)(const Host* host, int fd, uint32_t flags);
    bool (*unregister_fd)(const Host* host, int fd);
};

// ---------------------------------------------------------------------------
// log and thread-check (host side only)

constexpr int32_t kLogDebug = 0;
// Severities rise from kLogDebug at 0 to kLogPluginMisbehaving at 6 and are passed as HostLog's
// severity argument.
constexpr int32_t kLogInfo = 1;
constexpr int32_t kLogWarning = 2;
constexpr int32_t kLogError = 3;
constexpr int32_t kLogFatal = 4;
constexpr int32_t kLogHostMisbehaving = 5;
constexpr int32_t kLogPluginMisbehaving = 6;

struct HostLog {
    // A single function, 8 bytes.
    void (*log)(const Host* host, int32_t severity, const char* msg);
};

struct HostThreadCheck {
    // Two functions, with is_audio_thread at offset 8.
    bool (*is_main_thread)(const Host* host);
    bool (*is_audio_thread)(const Host* host);
};

// ---------------------------------------------------------------------------
// Layout checks: the published sizes and offsets, the same on both targets
// (but for the width of Window::x11).

static_assert(sizeof(Version) == 12 && alignof(Version) == 4);
// A mismatch in any check below stops the build, so a field moved by a change in alignment or
// member order cannot reach a host unnoticed.
static_assert(offsetof(Version, minor) == 4 && offsetof(Version, revision) == 8);
// 12 bytes of version plus 4 of padding, then three 8-byte pointers: 16 + 24 = 40.
static_assert(sizeof(PluginEntry) == 40 && offsetof(PluginEntry, init) == 16 && offsetof(PluginEntry, deinit) == 24 &&
              offsetof(PluginEntry, get_factory) == 32);
static_assert(sizeof(PluginFactory) == 24 && offsetof(PluginFactory, get_plugin_descriptor) == 8 &&
              offsetof(PluginFactory, create_plugin) == 16);
static_assert(sizeof(PluginDescriptor) == 88 && offsetof(PluginDescriptor, id) == 16 &&
              offsetof(PluginDescriptor, name) == 24 && offsetof(PluginDescriptor, vendor) == 32 &&
              offsetof(PluginDescriptor, url) == 40 && offsetof(PluginDescriptor, manual_url) == 48 &&
              offsetof(PluginDescriptor, support_url) == 56 && offsetof(PluginDescriptor, version) == 64 &&
              offsetof(PluginDescriptor, description) == 72 && offsetof(PluginDescriptor, features) == 80);
static_assert(sizeof(Plugin) == 96 && offsetof(Plugin, plugin_data) == 8 && offsetof(Plugin, init) == 16 &&
              offsetof(Plugin, destroy) == 24 && offsetof(Plugin, activate) == 32 &&
              offsetof(Plugin, deactivate) == 40 && offsetof(Plugin, start_processing) == 48 &&
              offsetof(Plugin, stop_processing) == 56 && offsetof(Plugin, reset) == 64 &&
              offsetof(Plugin, process) == 72 && offsetof(Plugin, get_extension) == 80 &&
              offsetof(Plugin, on_main_thread) == 88);
static_assert(sizeof(Host) == 88 && offsetof(Host, host_data) == 16 && offsetof(Host, name) == 24 &&
              offsetof(Host, vendor) == 32 && offsetof(Host, url) == 40 && offsetof(Host, version) == 48 &&
              offsetof(Host, get_extension) == 56 && offsetof(Host, request_restart) == 64 &&
              offsetof(Host, request_process) == 72 && offsetof(Host, request_callback) == 80);
// The counts at 40 and 44 share one 8-byte slot, which keeps in_events at 48.
static_assert(sizeof(Process) == 64 && offsetof(Process, frames_count) == 8 && offsetof(Process, transport) == 16 &&
              offsetof(Process, audio_inputs) == 24 && offsetof(Process, audio_outputs) == 32 &&
              offsetof(Process, audio_inputs_count) == 40 && offsetof(Process, audio_outputs_count) == 44 &&
              offsetof(Process, in_events) == 48 && offsetof(Process, out_events) == 56);
static_assert(sizeof(AudioBuffer) == 32 && offsetof(AudioBuffer, data64) == 8 &&
              offsetof(AudioBuffer, channel_count) == 16 && offsetof(AudioBuffer, latency) == 20 &&
              offsetof(AudioBuffer, constant_mask) == 24);
static_assert(sizeof(EventHeader) == 16 && alignof(EventHeader) == 4 && offsetof(EventHeader, time) == 4 &&
              offsetof(EventHeader, space_id) == 8 && offsetof(EventHeader, type) == 10 &&
              offsetof(EventHeader, flags) == 12);
static_assert(sizeof(EventParamValue) == 56 && offsetof(EventParamValue, param_id) == 16 &&
              offsetof(EventParamValue, cookie) == 24 && offsetof(EventParamValue, note_id) == 32 &&
              offsetof(EventParamValue, port_index) == 36 && offsetof(EventParamValue, channel) == 38 &&
              offsetof(EventParamValue, key) == 40 && offsetof(EventParamValue, value) == 48);
static_assert(sizeof(EventParamMod) == 56 && offsetof(EventParamMod, param_id) == 16 &&
              offsetof(EventParamMod, amount) == 48);
static_assert(sizeof(EventParamGesture) == 20 && alignof(EventParamGesture) == 4 &&
              offsetof(EventParamGesture, param_id) == 16);
static_assert(sizeof(InputEvents) == 24 && offsetof(InputEvents, size) == 8 && offsetof(InputEvents, get) == 16);
static_assert(sizeof(OutputEvents) == 16 && offsetof(OutputEvents, try_push) == 8);
static_assert(sizeof(IStream) == 16 && offsetof(IStream, read) == 8);
static_assert(sizeof(OStream) == 16 && offsetof(OStream, write) == 8);
// 4 + 256 = 260 for flags; the padding before port_type and the tail padding are what make it 288.
static_assert(sizeof(AudioPortInfo) == 288 && offsetof(AudioPortInfo, name) == 4 &&
              offsetof(AudioPortInfo, flags) == 260 && offsetof(AudioPortInfo, channel_count) == 264 &&
              offsetof(AudioPortInfo, port_type) == 272 && offsetof(AudioPortInfo, in_place_pair) == 280);
static_assert(sizeof(PluginAudioPorts) == 16 && offsetof(PluginAudioPorts, get) == 8);
static_assert(sizeof(ParamInfo) == 1320 && offsetof(ParamInfo, flags) == 4 && offsetof(ParamInfo, cookie) == 8 &&
              offsetof(ParamInfo, name) == 16 && offsetof(ParamInfo, module) == 272 &&
              offsetof(ParamInfo, min_value) == 1296 && offsetof(ParamInfo, max_value) == 1304 &&
              offsetof(ParamInfo, default_value) == 1312);
static_assert(sizeof(PluginParams) == 48 && offsetof(PluginParams, get_info) == 8 &&
              offsetof(PluginParams, get_value) == 16 && offsetof(PluginParams, value_to_text) == 24 &&
              offsetof(PluginParams, text_to_value) == 32 && offsetof(PluginParams, flush) == 40);
static_assert(sizeof(HostParams) == 24 && offsetof(HostParams, clear) == 8 &&
              offsetof(HostParams, request_flush) == 16);
static_assert(sizeof(PluginState) == 16 && offsetof(PluginState, load) == 8);
static_assert(sizeof(HostState) == 8 && sizeof(PluginLatency) == 8 && sizeof(HostLatency) == 8);
static_assert(sizeof(PluginTail) == 8 && sizeof(HostTail) == 8);
// x11 shares offset 8 with the pointer members, so whatever width it has on a target, the union
// starts at the same place.
static_assert(sizeof(Window) == 16 && offsetof(Window, x11) == 8 && offsetof(Window, win32) == 8 &&
              offsetof(Window, ptr) == 8);
#if defined(_WIN32)
// unsigned long is 4 bytes on Windows x64, so x11 is narrower than the union's pointers there.
static_assert(sizeof(Window::x11) == 4);
#else
static_assert(sizeof(Window::x11) == 8);
#endif
static_assert(sizeof(GuiResizeHints) == 12 && alignof(GuiResizeHints) == 4 &&
              offsetof(GuiResizeHints, can_resize_vertically) == 1 &&
              offsetof(GuiResizeHints, preserve_aspect_ratio) == 2 &&
              offsetof(GuiResizeHints, aspect_ratio_width) == 4 && offsetof(GuiResizeHints, aspect_ratio_height) == 8);
static_assert(sizeof(PluginGui) == 120 && offsetof(PluginGui, get_preferred_api) == 8 &&
              offsetof(PluginGui, create) == 16 && offsetof(PluginGui, destroy) == 24 &&
              offsetof(PluginGui, set_scale) == 32 && offsetof(PluginGui, get_size) == 40 &&
              offsetof(PluginGui, can_resize) == 48 && offsetof(PluginGui, get_resize_hints) == 56 &&
              offsetof(PluginGui, adjust_size) == 64 && offsetof(PluginGui, set_size) == 72 &&
              offsetof(PluginGui, set_parent) == 80 && offsetof(PluginGui, set_transient) == 88 &&
              offsetof(PluginGui, suggest_title) == 96 && offsetof(PluginGui, show) == 104 &&
              offsetof(PluginGui, hide) == 112);
static_assert(sizeof(HostGui) == 40 && offsetof(HostGui, request_resize) == 8 &&
              offsetof(HostGui, request_show) == 16 && offsetof(HostGui, request_hide) == 24 &&
              offsetof(HostGui, closed) == 32);
static_assert(sizeof(PluginTimerSupport) == 8 && sizeof(HostTimerSupport) == 16 &&
              offsetof(HostTimerSupport, unregister_timer) == 8);
static_assert(sizeof(PluginPosixFdSupport) == 8 && sizeof(HostPosixFdSupport) == 24 &&
              offsetof(HostPosixFdSupport, modify_fd) == 8 && offsetof(HostPosixFdSupport, unregister_fd) == 16);
static_assert(sizeof(HostLog) == 8);
static_assert(sizeof(HostThreadCheck) == 16 && offsetof(HostThreadCheck, is_audio_thread) == 8);
// GuiResizeHints' offsets 1 and 2, and the bool fields and results everywhere, rely on bool taking
// a single byte.
static_assert(sizeof(bool) == 1);

}  // namespace clap
