// A small CLAP host for the tests: loads the built module by path as hosts
// do (clap_entry, init, the plug-in factory), and provides the host-side
// records the plug-in calls: the host with the extensions a test chooses
// (log, params, gui, timer-support, posix-fd-support), input and output
// event lists, and memory streams that can be made to misbehave.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clap/clap_abi.h"
#include "platform/platform.h"

namespace vexo_test {

// The plug-in's parameter IDs as hosts see them (the VST3 IDs).
constexpr clap::Id kClapCutoff = 1784049613u;
constexpr clap::Id kClapLfoAmt = 394330366u;
constexpr clap::Id kClapLfoSpeed = 793359101u;
constexpr clap::Id kClapMod = 558397322u;
constexpr char kClapId[] = "org.brume-audio.vexo";

// The module, loaded through the platform loader; clap_entry initialised
// with the module's path and deinitialised at the end.
struct LoadedClap {
    void* handle = nullptr;
    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;
    bool initialised = false;
    explicit LoadedClap(const char* path) {
        handle = vexo::platform_module_load(path);
        if (!handle) return;
        entry = static_cast<const clap::PluginEntry*>(vexo::platform_module_symbol(handle, "clap_entry"));
        if (!entry || !entry->init) return;
        initialised = entry->init(path);
        factory = static_cast<const clap::PluginFactory*>(entry->get_factory(clap::kPluginFactoryId));
    }
    ~LoadedClap() {
        if (initialised) entry->deinit();
        vexo::platform_module_free(handle);
    }
    LoadedClap(const LoadedClap&) = delete;
    LoadedClap& operator=(const LoadedClap&) = delete;
};

// ---------------------------------------------------------------------------
// The host and its extensions. Each extension is offered only when its
// switch is on; every call is recorded.

struct TestHost {
    clap::Host host{};
    bool offer_log = true, offer_params = true, offer_gui = true, offer_timer = true, offer_fd = true;

    struct LogLine {
        int32_t severity;
        std::string text;
    };
    std::vector<LogLine> log;
    int flush_requests = 0, callback_requests = 0, restart_requests = 0, process_requests = 0;
    std::vector<uint32_t> rescans;
    struct Timer {
        clap::Id id;
        uint32_t period_ms;
    };
    std::vector<Timer> timers;
    std::vector<int> fds;
    std::vector<uint32_t> fd_flags;  // the flags of fds[i], as registered or modified last
    // Registrations accepted before the host refuses the next ones (-1: all).
    int timers_accepted = -1, fds_accepted = -1;
    std::vector<std::pair<uint32_t, uint32_t>> resize_requests;
    int closed_calls = 0;
    bool closed_destroyed = false;
    // Runs inside closed(), as a host that reacts at once would (for
    // instance by destroying the editor there).
    std::function<void(bool was_destroyed)> on_closed;
    std::vector<std::string> asked;  // extension IDs the plug-in asked for
    clap::Id next_timer_id = 100;

    clap::HostLog log_ext{log_fn};
    clap::HostParams params_ext{rescan_fn, clear_fn, request_flush_fn};
    clap::HostGui gui_ext{hints_changed_fn, request_resize_fn, request_show_fn, request_hide_fn, closed_fn};
    clap::HostTimerSupport timer_ext{register_timer_fn, unregister_timer_fn};
    clap::HostPosixFdSupport fd_ext{register_fd_fn, modify_fd_fn, unregister_fd_fn};

    TestHost() {
        host.clap_version = clap::kVersion;
        host.host_data = this;
        host.name = "Vexo test host";
        host.vendor = "Brumeworks";
        host.url = "";
        host.version = "1";
        host.get_extension = get_extension;
        host.request_restart = [](const clap::Host* h) { ++self(h)->restart_requests; };
        host.request_process = [](const clap::Host* h) { ++self(h)->process_requests; };
        host.request_callback = [](const clap::Host* h) { ++self(h)->callback_requests; };
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static TestHost* self(const clap::Host* h) { return static_cast<TestHost*>(h->host_data); }
    static const void* get_extension(const clap::Host* h, const char* id) {
        TestHost* t = self(h);
        t->asked.push_back(id ? id : "");
        if (!id) return nullptr;
        if (t->offer_log && std::strcmp(id, clap::kExtLog) == 0) return &t->log_ext;
        if (t->offer_params && std::strcmp(id, clap::kExtParams) == 0) return &t->params_ext;
        if (t->offer_gui && std::strcmp(id, clap::kExtGui) == 0) return &t->gui_ext;
        if (t->offer_timer && std::strcmp(id, clap::kExtTimerSupport) == 0) return &t->timer_ext;
        if (t->offer_fd && std::strcmp(id, clap::kExtPosixFdSupport) == 0) return &t->fd_ext;
        return nullptr;
    }
    static void log_fn(const clap::Host* h, int32_t severity, const char* msg) {
        self(h)->log.push_back({severity, msg ? msg : ""});
    }
    static void rescan_fn(const clap::Host* h, uint32_t flags) { self(h)->rescans.push_back(flags); }
    static void clear_fn(const clap::Host*, clap::Id, uint32_t) {}
    static void request_flush_fn(const clap::Host* h) { ++self(h)->flush_requests; }
    static void hints_changed_fn(const clap::Host*) {}
    static bool request_resize_fn(const clap::Host* h, uint32_t w, uint32_t hh) {
        self(h)->resize_requests.emplace_back(w, hh);
        return true;
    }
    static bool request_show_fn(const clap::Host*) { return true; }
    static bool request_hide_fn(const clap::Host*) { return true; }
    static void closed_fn(const clap::Host* h, bool was_destroyed) {
        TestHost* t = self(h);
        ++t->closed_calls;
        t->closed_destroyed = was_destroyed;
        if (t->on_closed) t->on_closed(was_destroyed);
    }
    static bool register_timer_fn(const clap::Host* h, uint32_t period, clap::Id* id) {
        TestHost* t = self(h);
        if (!id || t->timers_accepted == 0) return false;
        if (t->timers_accepted > 0) --t->timers_accepted;
        *id = t->next_timer_id++;
        t->timers.push_back({*id, period});
        return true;
    }
    static bool unregister_timer_fn(const clap::Host* h, clap::Id id) {
        auto& v = self(h)->timers;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].id == id) return v.erase(v.begin() + static_cast<long>(i)), true;
        return false;
    }
    static bool register_fd_fn(const clap::Host* h, int fd, uint32_t flags) {
        TestHost* t = self(h);
        if (t->fds_accepted == 0) return false;
        if (t->fds_accepted > 0) --t->fds_accepted;
        t->fds.push_back(fd);
        t->fd_flags.push_back(flags);
        return true;
    }
    static bool modify_fd_fn(const clap::Host* h, int fd, uint32_t flags) {
        TestHost* t = self(h);
        for (size_t i = 0; i < t->fds.size(); ++i)
            if (t->fds[i] == fd) return t->fd_flags[i] = flags, true;
        return false;
    }
    static bool unregister_fd_fn(const clap::Host* h, int fd) {
        TestHost* t = self(h);
        for (size_t i = 0; i < t->fds.size(); ++i) {
            if (t->fds[i] != fd) continue;
            t->fds.erase(t->fds.begin() + static_cast<long>(i));
            t->fd_flags.erase(t->fd_flags.begin() + static_cast<long>(i));
            return true;
        }
        return false;
    }
    // The host's main loop firing every registered timer once (the plug-in
    // may unregister timers from inside on_timer).
    void fire_timers(const clap::Plugin* plugin) {
        auto* ext = static_cast<const clap::PluginTimerSupport*>(plugin->get_extension(plugin, clap::kExtTimerSupport));
        if (!ext) return;
        const std::vector<Timer> now = timers;
        for (const Timer& t : now)
            if (is_timer(t.id)) ext->on_timer(plugin, t.id);
    }
    bool is_timer(clap::Id id) const {
        for (const Timer& t : timers)
            if (t.id == id) return true;
        return false;
    }
    bool logged(int32_t severity) const {
        for (const LogLine& l : log)
            if (l.severity == severity) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------
// Event lists. Input events are kept as raw bytes in the order added (a
// test may add them out of order on purpose); output events are copied as
// the plug-in pushes them.

struct InEvents {
    clap::InputEvents list{this, size_fn, get_fn};
    std::vector<std::vector<unsigned char>> events;

    static uint32_t size_fn(const clap::InputEvents* l) {
        return static_cast<uint32_t>(static_cast<InEvents*>(l->ctx)->events.size());
    }
    static const clap::EventHeader* get_fn(const clap::InputEvents* l, uint32_t i) {
        auto& e = static_cast<InEvents*>(l->ctx)->events;
        return i < e.size() ? reinterpret_cast<const clap::EventHeader*>(e[i].data()) : nullptr;
    }
    void add_raw(const void* event, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(event);
        events.emplace_back(p, p + size);
    }
    void value(clap::Id id, uint32_t time, double v) {
        clap::EventParamValue e{};
        e.header = {sizeof e, time, clap::kCoreEventSpaceId, clap::kEventParamValue, 0};
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = v;
        add_raw(&e, sizeof e);
    }
    void clear() { events.clear(); }
};

struct OutEvents {
    clap::OutputEvents list{this, push_fn};
    struct Event {
        uint16_t type;
        uint32_t time;
        uint32_t flags;
        clap::Id id;
        double value;
    };
    std::vector<Event> events;
    bool refuse = false;  // try_push answers false

    static bool push_fn(const clap::OutputEvents* l, const clap::EventHeader* h) {
        OutEvents* o = static_cast<OutEvents*>(l->ctx);
        if (o->refuse || !h) return false;
        Event e{h->type, h->time, h->flags, 0, 0.0};
        if (h->type == clap::kEventParamValue && h->size >= sizeof(clap::EventParamValue)) {
            clap::EventParamValue v;
            std::memcpy(&v, h, sizeof v);
            e.id = v.param_id;
            e.value = v.value;
        } else if ((h->type == clap::kEventParamGestureBegin || h->type == clap::kEventParamGestureEnd) &&
                   h->size >= sizeof(clap::EventParamGesture)) {
            clap::EventParamGesture g;
            std::memcpy(&g, h, sizeof g);
            e.id = g.param_id;
        }
        o->events.push_back(e);
        return true;
    }
    // The values reported for `id`, in order.
    std::vector<Event> values(clap::Id id) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.type == clap::kEventParamValue && e.id == id) out.push_back(e);
        return out;
    }
};

// The page's edits of `id` as the host got them: the gesture events and the
// values marked as a live user action, as "begin", "value 14", "end".
// (Values the plug-in reports by itself, such as the Modulated Cutoff, are
// not live.)
inline std::vector<std::string> edits_of(const std::vector<OutEvents::Event>& events, clap::Id id) {
    std::vector<std::string> out;
    for (const OutEvents::Event& e : events) {
        if (e.id != id) continue;
        if (e.type == clap::kEventParamGestureBegin) {
            out.push_back("begin");
        } else if (e.type == clap::kEventParamGestureEnd) {
            out.push_back("end");
        } else if (e.type == clap::kEventParamValue && (e.flags & clap::kEventIsLive)) {
            char text[32];
            std::snprintf(text, sizeof text, "value %g", e.value);
            out.push_back(text);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Streams over a byte vector: at most `chunk` bytes per call (0: all), and
// a failure (-1) once `fail_after` bytes have moved (-1: never).

struct OutStream {
    clap::OStream stream{this, write_fn};
    std::vector<unsigned char> bytes;
    uint64_t chunk = 0;
    int64_t fail_after = -1;
    int calls = 0;
    static int64_t write_fn(const clap::OStream* s, const void* buffer, uint64_t size) {
        OutStream* o = static_cast<OutStream*>(s->ctx);
        ++o->calls;
        if (o->fail_after >= 0 && static_cast<int64_t>(o->bytes.size()) >= o->fail_after) return -1;
        uint64_t n = o->chunk && size > o->chunk ? o->chunk : size;
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        o->bytes.insert(o->bytes.end(), p, p + n);
        return static_cast<int64_t>(n);
    }
};

struct InStream {
    clap::IStream stream{this, read_fn};
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    uint64_t chunk = 0;
    int64_t fail_after = -1;
    uint64_t endless = 0;  // > 0: after the bytes, this many more zero bytes
    int calls = 0;
    explicit InStream(std::vector<unsigned char> b = {}) : bytes(std::move(b)) {}
    static int64_t read_fn(const clap::IStream* s, void* buffer, uint64_t size) {
        InStream* in = static_cast<InStream*>(s->ctx);
        ++in->calls;
        if (in->fail_after >= 0 && static_cast<int64_t>(in->pos) >= in->fail_after) return -1;
        const uint64_t total = in->bytes.size() + in->endless;
        uint64_t left = total - in->pos;
        uint64_t n = size < left ? size : left;
        if (in->chunk && n > in->chunk) n = in->chunk;
        for (uint64_t i = 0; i < n; ++i) {
            const size_t at = in->pos + i;
            static_cast<unsigned char*>(buffer)[i] = at < in->bytes.size() ? in->bytes[at] : 0;
        }
        in->pos += n;
        return static_cast<int64_t>(n);
    }
};

// ---------------------------------------------------------------------------
// One instance: created, initialised, and (by activate) active and started.
// Mono in, mono out, separate buffers unless `in_place`.

struct ClapInstance {
    const clap::Plugin* plugin = nullptr;
    TestHost& host;
    std::vector<float> in, out;
    InEvents in_events;
    OutEvents out_events;
    int64_t steady_time = 0;
    bool in_place = false;
    bool active = false;

    ClapInstance(LoadedClap& m, TestHost& h, size_t max_block = 8192) : host(h), in(max_block), out(max_block) {
        if (!m.factory) return;
        plugin = m.factory->create_plugin(m.factory, &h.host, kClapId);
        if (plugin && !plugin->init(plugin)) {
            plugin->destroy(plugin);
            plugin = nullptr;
        }
    }
    ~ClapInstance() {
        if (!plugin) return;
        if (active) {
            plugin->stop_processing(plugin);
            plugin->deactivate(plugin);
        }
        plugin->destroy(plugin);
    }
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    template <typename T>
    const T* ext(const char* id) const {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
    bool activate(double rate = 48000, uint32_t min_frames = 1, uint32_t max_frames = 8192) {
        if (!plugin->activate(plugin, rate, min_frames, max_frames)) return false;
        active = true;
        return plugin->start_processing(plugin);
    }
    // One block of n samples from `in` to `out` (or in place in `in`) with
    // the queued input events, which are then cleared. Output events of
    // this block only.
    int32_t run(uint32_t n, int64_t time = -2) {
        float* ins[1] = {in.data()};
        float* outs[1] = {in_place ? in.data() : out.data()};
        clap::AudioBuffer ib{ins, nullptr, 1, 0, 0}, ob{outs, nullptr, 1, 0, 0};
        clap::Process p{};
        p.steady_time = time == -2 ? steady_time : time;
        p.frames_count = n;
        p.audio_inputs = &ib;
        p.audio_outputs = &ob;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = &in_events.list;
        p.out_events = &out_events.list;
        out_events.events.clear();
        const int32_t r = plugin->process(plugin, &p);
        in_events.clear();
        steady_time += n;
        return r;
    }
    // params.flush with the queued input events, which are then cleared.
    // Output events of this flush only.
    void flush() {
        auto* p = ext<clap::PluginParams>(clap::kExtParams);
        out_events.events.clear();
        if (p) p->flush(plugin, &in_events.list, &out_events.list);
        in_events.clear();
    }
    // The output of the last run.
    const float* output() const { return in_place ? in.data() : out.data(); }

    double value(clap::Id id) const {
        double v = -1;
        auto* p = ext<clap::PluginParams>(clap::kExtParams);
        return p && p->get_value(plugin, id, &v) ? v : -1;
    }
    std::vector<unsigned char> save() {
        OutStream s;
        auto* st = ext<clap::PluginState>(clap::kExtState);
        return st && st->save(plugin, &s.stream) ? s.bytes : std::vector<unsigned char>{};
    }
    bool load(const std::vector<unsigned char>& bytes, uint64_t chunk = 0) {
        InStream s(bytes);
        s.chunk = chunk;
        auto* st = ext<clap::PluginState>(clap::kExtState);
        return st && st->load(plugin, &s.stream);
    }
};

}  // namespace vexo_test
