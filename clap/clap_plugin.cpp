// The CLAP plug-in instance: lifecycle, processing with sample-accurate
// parameter events, and the audio-ports, params, state, latency and tail
// extensions, around one Engine.
//
// Threads: process (and flush while active) run on the host's audio thread
// and allocate nothing, take no blocking lock, log nothing and make no
// system call; the state operations run on the main thread at any time and
// meet the audio side only through the parameter exchange. The editor's
// edits reach the audio side through a ring (ClapEditRing) and the audio
// side's values reach the main thread through atomics (the mirror).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clap_param_text.h"
#include "clap_plugin.h"
#include "engine/sample_rate.h"
#include "platform/platform.h"
#include "state/state_alloc.h"
#include "state/state_archive.h"

namespace vexo {

namespace {

// How long the filter keeps sounding after its input stops, until its
// output stays below -120 dBFS: the worst case over every setting and rate,
// measured (the tail test measures it again against this figure).
constexpr double kTailSeconds = 2.0;

// Input samples of at most this magnitude (-180 dBFS) count as silence.
constexpr float kQuietLevel = 1e-9f;

constexpr char kFormat[] = "clap";
constexpr const char* kParamNames[kParamCount] = {"Cutoff", "LFO Amount", "LFO Speed", "Modulated Cutoff"};

// ---------------------------------------------------------------------------
// Events

uint32_t event_count(const clap::InputEvents* in) {
    return in && in->size && in->get ? in->size(in) : 0;
}

// A host's parameter value event as (row, snapped value); false for every
// other event, a malformed one (too small for its type, outside the core
// space), an unknown ID or the read-only Modulated Cutoff.
bool read_param_event(const clap::EventHeader* h, uint32_t* row, float* value) {
    if (!h || h->size < sizeof(clap::EventHeader) || h->space_id != clap::kCoreEventSpaceId ||
        h->type != clap::kEventParamValue || h->size < sizeof(clap::EventParamValue))
        return false;
    clap::EventParamValue event;
    std::memcpy(&event, h, sizeof event);  // the host's list need not be aligned for doubles
    const int r = clap_param_row(event.param_id);
    if (r < 0 || kParams[r].is_output) return false;
    *row = static_cast<uint32_t>(r);
    *value = static_cast<float>(param_snap_row(event.value, kParams[r]));
    return true;
}

bool push(const clap::OutputEvents* out, const clap::EventHeader* event) {
    return out && out->try_push && out->try_push(out, event);
}

bool push_value(const clap::OutputEvents* out, uint32_t time, uint32_t row, float value, uint32_t flags) {
    clap::EventParamValue e{};
    e.header = {sizeof e, time, clap::kCoreEventSpaceId, clap::kEventParamValue, flags};
    e.param_id = kClapParamIds[row];
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return push(out, &e.header);
}

bool push_gesture(const clap::OutputEvents* out, uint32_t time, uint32_t row, bool begin) {
    clap::EventParamGesture e{};
    e.header = {sizeof e, time, clap::kCoreEventSpaceId,
                begin ? clap::kEventParamGestureBegin : clap::kEventParamGestureEnd, clap::kEventIsLive};
    e.param_id = kClapParamIds[row];
    return push(out, &e.header);
}

// ---------------------------------------------------------------------------
// The audio side: process and flush. [audio-thread], or [main-thread] for
// flush while inactive; never both at once.

// The editor's edits since the last call, applied and reported at `time` 0
// as the host's gestures and values.
void take_edits(ClapPlugin* self, bool locked, const clap::OutputEvents* out) {
    ClapEditRing& ring = self->edits;
    uint32_t tail = ring.tail.load(std::memory_order_relaxed);
    const uint32_t head = ring.head.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        const ClapEdit e = ring.slots[tail & (kClapEditCapacity - 1)];
        param_exchange_host_value(&self->params, &self->engine, locked, e.index, e.value);
        if (e.kind == kEditBegin) {
            push_gesture(out, 0, e.index, true);
            self->gesture_open[e.index] = true;
        }
        push_value(out, 0, e.index, e.value, clap::kEventIsLive);
        if (e.kind == kEditEnd) {
            push_gesture(out, 0, e.index, false);
            self->gesture_open[e.index] = false;
        }
    }
    ring.tail.store(tail, std::memory_order_release);
    // Edits that found the ring full: their latest values, closing any
    // gesture they belonged to.
    const uint8_t overflow = self->edit_overflow.exchange(0, std::memory_order_acq_rel);
    for (uint32_t row = 0; overflow && row < kInputParamCount; ++row) {
        if (!(overflow & (1u << row))) continue;
        const float v = self->edit_latest[row].load(std::memory_order_relaxed);
        param_exchange_host_value(&self->params, &self->engine, locked, row, v);
        push_value(out, 0, row, v, clap::kEventIsLive);
        if (self->gesture_open[row]) push_gesture(out, 0, row, false);
        self->gesture_open[row] = false;
    }
}

// The Modulated Cutoff as the host should know it now: the LFO's value
// while active, the unmodulated cutoff otherwise (where the next activation
// starts).
float current_mod(const ClapPlugin* self) {
    const Engine& e = self->engine;
    return static_cast<float>(self->active.load(std::memory_order_relaxed) ? e.cutoff_mod : e.cutoff_base);
}

void report_mod(ClapPlugin* self, uint32_t time, const clap::OutputEvents* out) {
    const float r = current_mod(self);
    if (r == self->reported_mod) return;
    // Only what reached the host counts as reported; otherwise the next
    // tick tries again with its value.
    if (push_value(out, time, kParamCutoffMod, r, 0)) self->reported_mod = r;
}

// Renders samples [from, to), cut at every LFO tick so that a change of the
// Modulated Cutoff is reported at the sample of the tick that made it. The
// engine's output does not depend on where its blocks are cut.
void render(ClapPlugin* self, const float* in, float* out, uint32_t from, uint32_t to,
            const clap::OutputEvents* events) {
    Engine* e = &self->engine;
    while (from < to) {
        const uint32_t left = to - from;
        if (e->tick_countdown == 0) {
            // A tick falls on `from`: up to the next one.
            const uint32_t m = left < e->tick_period ? left : e->tick_period;
            engine_process(e, in + from, out + from, m);
            report_mod(self, from, events);
            from += m;
        } else {
            const uint32_t m = left < e->tick_countdown ? left : e->tick_countdown;
            engine_process(e, in + from, out + from, m);
            from += m;
        }
    }
}

// The host's parameter events, each applied at its own sample; audio is
// rendered between them when `in` and `out` are given. Events out of order
// take effect where the block has got to; times past the block, at its end.
void apply_events(ClapPlugin* self, bool locked, const clap::InputEvents* in_events, const float* in, float* out,
                  uint32_t n, const clap::OutputEvents* out_events) {
    uint32_t pos = 0;
    const uint32_t count = event_count(in_events);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t row = 0;
        float value = 0.0f;
        const clap::EventHeader* h = in_events->get(in_events, i);
        if (!read_param_event(h, &row, &value)) continue;
        uint32_t t = h->time < pos ? pos : h->time;
        if (t > n) t = n;
        if (out && t > pos) {
            render(self, in, out, pos, t, out_events);
            pos = t;
        }
        param_exchange_host_value(&self->params, &self->engine, locked, row, value);
    }
    if (out && pos < n) render(self, in, out, pos, n, out_events);
}

// After a block: the values the main thread reads, and a call to the main
// thread when an open editor has no timer of its own to notice them. Each
// value is compared with what the mirror holds, not with what this side
// wrote last: a state load writes its values there too, and when the host
// sends its own value again in the block that takes the load up, that value
// plays and must replace the loaded one. A load that writes just after this
// side did is put right by the next block the same way.
void update_mirror(ClapPlugin* self) {
    bool changed = false;
    for (uint32_t row = 0; row < kParamCount; ++row) {
        const float v = row == kParamCutoffMod ? current_mod(self) : engine_get_parameter(&self->engine, row);
        if (v == self->mirror[row].load(std::memory_order_relaxed)) continue;
        self->mirror[row].store(v, std::memory_order_relaxed);
        changed = true;
    }
    if (changed && self->gui_wants_callback.load(std::memory_order_relaxed) &&
        self->callback_requested.exchange(1, std::memory_order_acq_rel) == 0 && self->host->request_callback)
        self->host->request_callback(self->host);
}

// A state loaded since the last block, applied to the engine now, so that
// what the mirror is then given is what the next block plays (and not the
// values from before the load). process and flush do this first thing;
// activate, deactivate and reset, which also update the mirror, call this.
// [audio-thread], or [main-thread] while inactive
void take_up_loaded_state(ClapPlugin* self) {
    const bool locked = param_exchange_begin(&self->params, &self->engine);
    param_exchange_end(&self->params, locked);
}

// The first channel of the first buffer, or null.
float* first_channel(const clap::AudioBuffer* buffers, uint32_t count) {
    if (!buffers || count == 0 || !buffers[0].data32 || buffers[0].channel_count == 0) return nullptr;
    return buffers[0].data32[0];
}

// Zeros on every output channel there is, or a copy of the mono output on
// every output channel after the first (a host that gives more channels
// than the one port has hears the filter on all of them).
void fill_outputs(const clap::Process* p, const float* mono, uint32_t n) {
    if (!p->audio_outputs || n == 0) return;
    for (uint32_t b = 0; b < p->audio_outputs_count; ++b) {
        clap::AudioBuffer& buffer = p->audio_outputs[b];
        if (buffer.data32 == nullptr) continue;
        for (uint32_t ch = 0; ch < buffer.channel_count; ++ch) {
            float* out = buffer.data32[ch];
            if (!out || out == mono) continue;
            if (mono && b == 0) {
                std::memmove(out, mono, n * sizeof(float));
            } else {
                std::memset(out, 0, n * sizeof(float));
            }
        }
        // Every value is written out: no channel is constant by promise.
        buffer.constant_mask = 0;
    }
}

// True when no sample of the block is louder than kQuietLevel. Audio that
// plays shows it at once, so the scan stops at the first loud sample.
bool block_is_quiet(const float* in, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(in[i]) > kQuietLevel) return false;
    return true;
}

// The first call after the host let the instance sleep: the filter as if it
// had run on silence meanwhile (its frame counter tells for how long).
void wake(ClapPlugin* self, int64_t steady_time) {
    uint64_t skipped = 0;
    if (steady_time >= 0 && self->next_steady_time >= 0 && steady_time > self->next_steady_time)
        skipped = static_cast<uint64_t>(steady_time - self->next_steady_time);
    engine_rest(&self->engine, skipped);
    self->sleeping = false;
}

// [audio-thread]
int32_t plugin_process(const clap::Plugin* plugin, const clap::Process* p) {
    ClapPlugin* self = clap_self(plugin);
    if (!p) return clap::kProcessError;
    const uint32_t n = p->frames_count;
    if (!self->active.load(std::memory_order_acquire)) {
        fill_outputs(p, nullptr, n);
        return clap::kProcessError;
    }
    const uint32_t saved_fp = platform_denormals_off();
    const float* in = first_channel(p->audio_inputs, p->audio_inputs_count);
    float* out = first_channel(p->audio_outputs, p->audio_outputs_count);
    const bool audio = n > 0 && in && out;
    if (self->sleeping && audio) wake(self, p->steady_time);

    const bool locked = param_exchange_begin(&self->params, &self->engine);
    take_edits(self, locked, p->out_events);
    apply_events(self, locked, p->in_events, in, audio ? out : nullptr, n, p->out_events);
    param_exchange_end(&self->params, locked);

    int32_t status = clap::kProcessContinue;
    if (audio) {
        fill_outputs(p, out, n);
        self->quiet_frames = block_is_quiet(in, n) ? self->quiet_frames + n : 0;
        if (self->quiet_frames > self->tail_samples) {
            self->sleeping = true;
            status = clap::kProcessSleep;
        }
    } else if (n > 0) {
        // Frames without an input or an output channel: nothing to filter.
        fill_outputs(p, nullptr, n);
        status = clap::kProcessError;
    }
    // A counter so large that the next would overflow is no counter (a
    // host's garbage): the next wake then counts no pause.
    const bool counted = p->steady_time >= 0 && p->steady_time <= INT64_MAX - static_cast<int64_t>(n);
    self->next_steady_time = counted ? p->steady_time + n : -1;
    update_mirror(self);
    platform_denormals_restore(saved_fp);
    return status;
}

// [audio-thread] while active, else [main-thread]
void params_flush(const clap::Plugin* plugin, const clap::InputEvents* in, const clap::OutputEvents* out) {
    ClapPlugin* self = clap_self(plugin);
    const bool locked = param_exchange_begin(&self->params, &self->engine);
    take_edits(self, locked, out);
    apply_events(self, locked, in, nullptr, nullptr, 0, out);
    param_exchange_end(&self->params, locked);
    report_mod(self, 0, out);
    update_mirror(self);
}

// ---------------------------------------------------------------------------
// Lifecycle. [main-thread] but for reset and the processing calls.

const void* host_extension(const clap::Host* host, const char* id) {
    return host->get_extension ? host->get_extension(host, id) : nullptr;
}

bool plugin_init(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    if (self->initialised) return true;
    const clap::Host* host = self->host;
    auto* log = static_cast<const clap::HostLog*>(host_extension(host, clap::kExtLog));
    self->host_log = log && log->log ? log : nullptr;
    auto* params = static_cast<const clap::HostParams*>(host_extension(host, clap::kExtParams));
    self->host_params = params;
    self->host_gui = static_cast<const clap::HostGui*>(host_extension(host, clap::kExtGui));
    auto* timer = static_cast<const clap::HostTimerSupport*>(host_extension(host, clap::kExtTimerSupport));
    self->host_timer = timer && timer->register_timer && timer->unregister_timer ? timer : nullptr;
    auto* fd = static_cast<const clap::HostPosixFdSupport*>(host_extension(host, clap::kExtPosixFdSupport));
    self->host_fd = fd && fd->register_fd && fd->unregister_fd ? fd : nullptr;
    self->initialised = true;
    return true;
}

void plugin_deactivate(const clap::Plugin* plugin);

void plugin_destroy(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    if (self->active.load()) {
        clap_log(self, clap::kLogHostMisbehaving, "Vexo: destroyed while active; deactivating it first");
        plugin_deactivate(plugin);
    }
    clap_gui_release(self);
    self->~ClapPlugin();
    std::free(self);
}

bool plugin_activate(const clap::Plugin* plugin, double sample_rate, uint32_t, uint32_t) {
    ClapPlugin* self = clap_self(plugin);
    if (self->active.load()) {
        clap_log(self, clap::kLogHostMisbehaving, "Vexo: activate while already active; the first activation stays");
        return false;
    }
    if (!sample_rate_usable(sample_rate)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Vexo: cannot run at a sample rate of %g Hz; it must be finite, above 0 and below %g Hz",
                      sample_rate, static_cast<double>(kMaxSampleRate));
        clap_log(self, clap::kLogError, text);
        return false;
    }
    Engine* e = &self->engine;
    engine_set_sample_rate(e, static_cast<float>(sample_rate));
    take_up_loaded_state(self);  // the reset starts the Modulated Cutoff from the cutoff
    engine_reset(e);
    self->sample_rate = static_cast<float>(sample_rate);
    const double tail = std::ceil(kTailSeconds * sample_rate);
    self->tail_samples = tail < 2147483647.0 ? static_cast<uint32_t>(tail) : 2147483647u;
    self->quiet_frames = 0;
    self->sleeping = false;
    self->next_steady_time = -1;
    self->reported_mod = -1.0f;  // the first tick reports
    self->mirror_sample_rate.store(engine_sample_rate(e));
    self->mirror_reference_hz.store(engine_reference_hz(e));
    self->active.store(1, std::memory_order_release);
    update_mirror(self);
    clap_gui_pull(self);
    return true;
}

void plugin_deactivate(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    if (!self->active.load()) {
        clap_log(self, clap::kLogHostMisbehaving, "Vexo: deactivate while not active; nothing to do");
        return;
    }
    if (self->processing.load()) {
        // Some hosts (Qtractor) deactivate without stopping first.
        clap_log(self, clap::kLogHostMisbehaving, "Vexo: deactivated while processing; stopping it first");
        self->processing.store(0);
    }
    self->active.store(0, std::memory_order_release);
    take_up_loaded_state(self);
    update_mirror(self);
}

// [audio-thread]
bool plugin_start_processing(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    if (!self->active.load(std::memory_order_acquire)) return false;
    self->processing.store(1);
    return true;
}

void plugin_stop_processing(const clap::Plugin* plugin) { clap_self(plugin)->processing.store(0); }

// [audio-thread] The filter starts afresh, as at activation, with the
// parameters it has.
void plugin_reset(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    if (!self->active.load(std::memory_order_acquire)) return;
    take_up_loaded_state(self);
    engine_reset(&self->engine);
    self->quiet_frames = 0;
    self->sleeping = false;
    self->reported_mod = -1.0f;
    self->mirror_reference_hz.store(engine_reference_hz(&self->engine));
    update_mirror(self);
}

void plugin_on_main_thread(const clap::Plugin* plugin) {
    ClapPlugin* self = clap_self(plugin);
    self->callback_requested.store(0, std::memory_order_release);
    clap_gui_pull(self);
}

// ---------------------------------------------------------------------------
// audio-ports: one mono input, one mono output, usable in place. [main-thread]

uint32_t ports_count(const clap::Plugin*, bool) { return 1; }

bool ports_get(const clap::Plugin*, uint32_t index, bool is_input, clap::AudioPortInfo* info) {
    if (index != 0 || !info) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", is_input ? "Input" : "Output");
    info->flags = clap::kAudioPortIsMain;
    info->channel_count = 1;
    info->port_type = clap::kPortMono;
    info->in_place_pair = 0;
    return true;
}

const clap::PluginAudioPorts kAudioPorts = {
    .count = ports_count,
    .get = ports_get,
};

// ---------------------------------------------------------------------------
// params. [main-thread] but flush

uint32_t params_count(const clap::Plugin*) { return kParamCount; }

bool params_get_info(const clap::Plugin*, uint32_t index, clap::ParamInfo* info) {
    if (index >= kParamCount || !info) return false;
    const ParamInfo& p = kParams[index];
    std::memset(info, 0, sizeof *info);
    info->id = kClapParamIds[index];
    info->flags = clap::kParamIsStepped | (p.is_output ? clap::kParamIsReadonly : clap::kParamIsAutomatable);
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof info->name, "%s", kParamNames[index]);
    info->min_value = p.minimum;
    info->max_value = p.maximum;
    info->default_value = p.default_value;
    return true;
}

bool params_get_value(const clap::Plugin* plugin, clap::Id id, double* out) {
    const int row = clap_param_row(id);
    if (row < 0 || !out) return false;
    *out = clap_self(plugin)->mirror[row].load(std::memory_order_relaxed);
    return true;
}

bool params_value_to_text(const clap::Plugin*, clap::Id id, double value, char* out, uint32_t capacity) {
    const int row = clap_param_row(id);
    return row >= 0 && param_value_text(static_cast<uint32_t>(row), value, out, capacity);
}

bool params_text_to_value(const clap::Plugin*, clap::Id id, const char* text, double* out) {
    const int row = clap_param_row(id);
    return row >= 0 && param_text_value(static_cast<uint32_t>(row), text, out);
}

const clap::PluginParams kParamsExt = {
    .count = params_count,
    .get_info = params_get_info,
    .get_value = params_get_value,
    .value_to_text = params_value_to_text,
    .text_to_value = params_text_to_value,
    .flush = params_flush,
};

// ---------------------------------------------------------------------------
// state: the state document every format writes, with format "clap".
// [main-thread] May run while the audio side processes.

bool state_save(const clap::Plugin* plugin, const clap::OStream* stream) {
    if (!stream || !stream->write) return false;
    ClapPlugin* self = clap_self(plugin);
    float values[kInputParamCount];
    param_exchange_snapshot(&self->params, &self->engine, values);
    size_t len = 0;
    unsigned char* bytes = static_cast<unsigned char*>(plugin_state_encode(
        kFormat, sizeof kFormat - 1, engine_sample_rate(&self->engine), values[0], values[1], values[2], &len));
    if (!bytes) return false;
    size_t written = 0;
    while (written < len) {
        const int64_t did = stream->write(stream, bytes + written, len - written);
        if (did <= 0 || static_cast<uint64_t>(did) > len - written) break;  // an error, or a host that says too much
        written += static_cast<size_t>(did);
    }
    state_free(bytes);
    return written == len;
}

float snap_row_float(uint32_t row, float value) {
    return static_cast<float>(param_snap_row(value, kParams[row]));
}

// Reads the whole stream, a piece at a time, refusing more than
// kMaxStateBytes. A heap block (release with state_free) or null.
unsigned char* read_stream(const clap::IStream* stream, size_t* out_len) {
    size_t capacity = 8192, have = 0;
    unsigned char* buffer = static_cast<unsigned char*>(state_malloc(capacity));
    while (buffer) {
        if (have == capacity) {
            if (capacity > kMaxStateBytes) break;  // over the bound
            const size_t grown = capacity * 2 > kMaxStateBytes + 1 ? kMaxStateBytes + 1 : capacity * 2;
            unsigned char* bigger = static_cast<unsigned char*>(state_realloc(buffer, grown));
            if (!bigger) break;
            buffer = bigger;
            capacity = grown;
        }
        const int64_t got = stream->read(stream, buffer + have, capacity - have);
        if (got == 0) {
            *out_len = have;
            return buffer;
        }
        if (got < 0 || static_cast<uint64_t>(got) > capacity - have) break;
        have += static_cast<size_t>(got);
    }
    state_free(buffer);
    return nullptr;
}

bool state_load(const clap::Plugin* plugin, const clap::IStream* stream) {
    if (!stream || !stream->read) return false;
    ClapPlugin* self = clap_self(plugin);
    size_t len = 0;
    unsigned char* bytes = read_stream(stream, &len);
    if (!bytes) return false;
    ParamExchangeSink target{&self->params, snap_row_float};
    const StateSink sink = param_exchange_sink(&target);
    const bool loaded = plugin_state_load(bytes, len, &sink) == 0;
    state_free(bytes);
    if (!loaded) return false;
    // The loaded values, for get_value and the editor before the audio side
    // takes them up.
    float values[kInputParamCount];
    param_exchange_snapshot(&self->params, &self->engine, values);
    for (uint32_t row = 0; row < kInputParamCount; ++row) self->mirror[row].store(values[row]);
    if (self->host_params && self->host_params->rescan) self->host_params->rescan(self->host, clap::kParamRescanValues);
    clap_gui_pull(self);
    return true;
}

const clap::PluginState kStateExt = {
    .save = state_save,
    .load = state_load,
};

// ---------------------------------------------------------------------------
// latency and tail

uint32_t latency_get(const clap::Plugin*) { return 0; }

// [main-thread, audio-thread] In samples at the rate of the activation.
uint32_t tail_get(const clap::Plugin* plugin) { return clap_self(plugin)->tail_samples; }

const clap::PluginLatency kLatencyExt = {.get = latency_get};
const clap::PluginTail kTailExt = {.get = tail_get};

// ---------------------------------------------------------------------------

// [thread-safe]
const void* plugin_get_extension(const clap::Plugin* plugin, const char* id) {
    if (!id) return nullptr;
    ClapPlugin* self = clap_self(plugin);
    if (std::strcmp(id, clap::kExtAudioPorts) == 0) return &kAudioPorts;
    if (std::strcmp(id, clap::kExtParams) == 0) return &kParamsExt;
    if (std::strcmp(id, clap::kExtState) == 0) return &kStateExt;
    if (std::strcmp(id, clap::kExtLatency) == 0) return &kLatencyExt;
    if (std::strcmp(id, clap::kExtTail) == 0) return &kTailExt;
    return clap_gui_extension(self, id);
}

}  // namespace

void clap_log(const ClapPlugin* self, int32_t severity, const char* text) {
    if (self->host_log) self->host_log->log(self->host, severity, text);
}

void clap_edit_push(ClapPlugin* self, ClapEditKind kind, uint32_t row, float value) {
    if (row >= kInputParamCount) return;
    ClapEditRing& ring = self->edits;
    const uint32_t head = ring.head.load(std::memory_order_relaxed);
    const uint32_t tail = ring.tail.load(std::memory_order_acquire);
    if (head - tail < kClapEditCapacity) {
        ring.slots[head & (kClapEditCapacity - 1)] = ClapEdit{kind, static_cast<uint8_t>(row), value};
        ring.head.store(head + 1, std::memory_order_release);
    } else {
        self->edit_latest[row].store(value, std::memory_order_relaxed);
        self->edit_overflow.fetch_or(static_cast<uint8_t>(1u << row), std::memory_order_acq_rel);
    }
    // The host then calls process or flush soon, which report the edit.
    if (self->host_params && self->host_params->request_flush) self->host_params->request_flush(self->host);
}

const clap::Plugin* clap_plugin_new(const clap::Host* host) {
    void* memory = std::calloc(1, sizeof(ClapPlugin));
    if (!memory) return nullptr;
    ClapPlugin* self = new (memory) ClapPlugin();
    self->host = host;
    self->plugin = clap::Plugin{
        .desc = &kClapDescriptor,
        .plugin_data = self,
        .init = plugin_init,
        .destroy = plugin_destroy,
        .activate = plugin_activate,
        .deactivate = plugin_deactivate,
        .start_processing = plugin_start_processing,
        .stop_processing = plugin_stop_processing,
        .reset = plugin_reset,
        .process = plugin_process,
        .get_extension = plugin_get_extension,
        .on_main_thread = plugin_on_main_thread,
    };
    engine_init(&self->engine);
    param_exchange_init(&self->params, &self->engine);
    self->reported_mod = -1.0f;
    self->next_steady_time = -1;
    for (uint32_t row = 0; row < kParamCount; ++row)
        self->mirror[row].store(static_cast<float>(kParams[row].default_value));
    return &self->plugin;
}

}  // namespace vexo
