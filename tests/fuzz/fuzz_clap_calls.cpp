// Host call sequences on the CLAP plug-in, as a hostile host would make
// them: activation at any rate and block size, start and stop in any order,
// process with odd buffer layouts (missing, null, extra or shared channels),
// wild input samples and event lists holding anything (unknown IDs, NaN,
// infinities, huge values, times out of order or past the block, gestures,
// modulation, malformed headers, foreign cookies), flush, states saved and
// loaded through streams that move a few bytes at a time or fail, damaged
// states, the parameters' values and texts with fuzzed strings and small
// buffers, reset, and destroy in whatever state the instance is in.
//
// The plug-in's code is compiled into this program (not loaded as the
// module) so that its own branches steer the fuzzer. Two twin instances get
// the same calls; a third one makes valid states. Checked after every call:
// the twins answer alike and their outputs are bit-identical; no output
// sample is ever non-finite, and none is large while the input has been
// ordinary audio; outputs follow the process result (silence on error, the
// filter on every channel of the main output); output events are Modulated
// Cutoff values, whole register values in time order, the last of which is
// what get_value says; values from get_value are whole steps in range, and
// after a process or flush they are the values the instance saves;
// texts fit their buffers, are terminated and read back to the same step;
// a state refused or cut short changes nothing, an accepted one is applied,
// and loading an instance's own state changes nothing it plays.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "clap/clap_abi.h"
#include "engine/params.h"
#include "engine/sample_rate.h"
#include "tests/clap_host.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/state_values.h"
#include "tests/test_signal.h"

extern "C" const clap::PluginEntry clap_entry;  // clap/clap_entry.cpp, linked in

using namespace vexo_test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kRates[] = {44100, 48000, 96000, 8000, 50, 49, 1, 192000, 0, -1, kNaN, 1e9, 999999999, 1e300, -kInf, 1e-320};
const double kValues[] = {0, 1, 7, 7.5, 15, 15.9, 16, -0.5, -3, 255, 1e300, -1e300, kNaN, kInf, -kInf, 4.9e-324};
const clap::Id kIds[] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed, kClapMod, 12345, clap::kInvalidId, 0};
const clap::Id kUnknownIds[] = {12345, clap::kInvalidId, 0};
const int64_t kSteadyTimes[] = {-1, 0, 1, 4096, 48000 * 30, -5, INT64_MAX - 4096};
constexpr uint32_t kMaxFrames = 1024;
// Input that has never been wilder than test_signal (a few units) gives
// output within this; the engine's low-rate test holds the filter to it.
constexpr float kOrdinaryPeak = 100.0f;

// Row of a parameter ID in the engine's table, or -1.
int row_of(clap::Id id) {
    for (int row = 0; row < 4; ++row)
        if (kIds[row] == id) return row;
    return -1;
}

double snapped(int row, double v) { return vexo::param_snap_row(v, vexo::kParams[row]); }

bool whole_step(int row, double v) {
    return std::isfinite(v) && v == std::floor(v) && v >= vexo::kParams[row].minimum && v <= vexo::kParams[row].maximum;
}

const clap::PluginFactory* factory() {
    static const clap::PluginFactory* f = [] {
        CHECK(clap_entry.init("/nonexistent/brume-vexo.clap"));
        return static_cast<const clap::PluginFactory*>(clap_entry.get_factory(clap::kPluginFactoryId));
    }();
    return f;
}

// ---------------------------------------------------------------------------
// Host-side lists

// Input events as raw bytes, each at least a header and at least as long as
// its header says (what a host guarantees); anything else in them is fuzzed.
struct EventList {
    clap::InputEvents list{this, size_fn, get_fn};
    std::vector<std::vector<unsigned char>> events;
    static uint32_t size_fn(const clap::InputEvents* l) {
        return static_cast<uint32_t>(static_cast<EventList*>(l->ctx)->events.size());
    }
    static const clap::EventHeader* get_fn(const clap::InputEvents* l, uint32_t i) {
        auto& e = static_cast<EventList*>(l->ctx)->events;
        return i < e.size() ? reinterpret_cast<const clap::EventHeader*>(e[i].data()) : nullptr;
    }
    void add(const void* event, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(event);
        events.emplace_back(p, p + size);
    }
};

double fuzz_value(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.PickValueInArray(kValues) : in.ConsumeFloatingPoint<double>();
}

void add_events(FuzzedDataProvider& in, EventList& list, uint32_t frames) {
    const int count = in.ConsumeIntegralInRange<int>(0, 6);
    for (int k = 0; k < count; ++k) {
        const uint32_t time =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, frames + 2) : in.ConsumeIntegral<uint32_t>();
        const uint32_t flags = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
            case 1: {  // a parameter value or modulation
                clap::EventParamValue e{};
                const bool mod = in.ConsumeBool();
                e.header = {sizeof e, time, clap::kCoreEventSpaceId,
                            mod ? clap::kEventParamMod : clap::kEventParamValue, flags};
                e.param_id = in.ConsumeBool() ? in.PickValueInArray(kIds) : in.ConsumeIntegral<uint32_t>();
                // A cookie the plug-in never handed out: it must not be followed.
                e.cookie = in.ConsumeBool() ? nullptr : reinterpret_cast<void*>(in.ConsumeIntegral<uintptr_t>() | 1);
                e.note_id = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int32_t>();
                e.port_index = e.channel = e.key = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int16_t>();
                e.value = fuzz_value(in);
                list.add(&e, sizeof e);
                break;
            }
            case 2: {  // a gesture
                clap::EventParamGesture g{};
                g.header = {sizeof g, time, clap::kCoreEventSpaceId,
                            in.ConsumeBool() ? clap::kEventParamGestureBegin : clap::kEventParamGestureEnd, flags};
                g.param_id = in.PickValueInArray(kIds);
                list.add(&g, sizeof g);
                break;
            }
            case 3: {  // any header over fuzzed bytes
                const uint32_t size = in.ConsumeIntegralInRange<uint32_t>(0, 96);
                std::vector<unsigned char> bytes(size < sizeof(clap::EventHeader) ? sizeof(clap::EventHeader) : size);
                const std::vector<unsigned char> body = in.ConsumeBytes<unsigned char>(bytes.size());
                if (!body.empty()) std::memcpy(bytes.data(), body.data(), body.size());
                clap::EventHeader h{size, time, static_cast<uint16_t>(in.ConsumeIntegralInRange<int>(0, 2)),
                                    static_cast<uint16_t>(in.ConsumeIntegralInRange<int>(0, 14)), flags};
                std::memcpy(bytes.data(), &h, sizeof h);
                if (bytes.size() >= sizeof(clap::EventParamValue) && in.ConsumeBool()) {
                    const clap::Id id = in.PickValueInArray(kIds);
                    std::memcpy(bytes.data() + offsetof(clap::EventParamValue, param_id), &id, sizeof id);
                }
                list.add(bytes.data(), bytes.size());
                break;
            }
        }
    }
}

// Output events as the plug-in pushed them; the list takes `room` events
// (-1: any number) and refuses the rest.
struct OutList {
    clap::OutputEvents list{this, push_fn};
    struct Event {
        uint32_t size, time;
        uint16_t space, type;
        clap::Id id;
        double value;
        bool operator==(const Event& o) const {
            return size == o.size && time == o.time && space == o.space && type == o.type && id == o.id &&
                   std::memcmp(&value, &o.value, sizeof value) == 0;
        }
    };
    std::vector<Event> events;
    int room = -1;
    bool refused = false;
    static bool push_fn(const clap::OutputEvents* l, const clap::EventHeader* h) {
        OutList* o = static_cast<OutList*>(l->ctx);
        CHECK(h && h->size >= sizeof(clap::EventHeader));
        if (o->room == 0) {
            o->refused = true;
            return false;
        }
        if (o->room > 0) --o->room;
        Event e{h->size, h->time, h->space_id, h->type, 0, 0.0};
        if (h->type == clap::kEventParamValue && h->size >= sizeof(clap::EventParamValue)) {
            clap::EventParamValue v;
            std::memcpy(&v, h, sizeof v);
            e.id = v.param_id;
            e.value = v.value;
        }
        o->events.push_back(e);
        return true;
    }
};

// ---------------------------------------------------------------------------
// One instance with what the fuzzer knows of it.

struct Instance {
    TestHost host;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    bool active = false;
    bool ordinary_input = true;  // nothing wilder than test_signal since the filter was last cleared
    double host_mod = -1;        // the Modulated Cutoff the host last received
    // Two input channels, two output buses of two channels each.
    std::vector<float> in[2], out[2][2];
    OutList out_events;

    Instance() {
        // No editor: no window system here, and none of its extensions offered.
        host.offer_gui = host.offer_timer = host.offer_fd = false;
        for (auto& v : in) v.assign(kMaxFrames, 0.0f);
        for (auto& bus : out)
            for (auto& v : bus) v.assign(kMaxFrames, 0.0f);
        create();
    }
    ~Instance() { destroy(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void create() {
        plugin = factory()->create_plugin(factory(), &host.host, kClapId);
        CHECK(plugin && plugin->init(plugin));
        params = static_cast<const clap::PluginParams*>(plugin->get_extension(plugin, clap::kExtParams));
        state = static_cast<const clap::PluginState*>(plugin->get_extension(plugin, clap::kExtState));
        CHECK(params && state);
        active = false;
        ordinary_input = true;
        host_mod = -1;
    }
    // In whatever state it is: active and processing ones too.
    void destroy() {
        if (plugin) plugin->destroy(plugin);
        plugin = nullptr;
    }
    double value(clap::Id id) const {
        double v = kNaN;
        CHECK(params->get_value(plugin, id, &v));
        return v;
    }
    std::vector<unsigned char> save() {
        OutStream s;
        CHECK(state->save(plugin, &s.stream));
        return s.bytes;
    }
    bool load(const std::vector<unsigned char>& bytes, uint64_t chunk = 0, int64_t fail_after = -1,
              uint64_t endless = 0) {
        InStream s(bytes);
        s.chunk = chunk;
        s.fail_after = fail_after;
        s.endless = endless;
        return state->load(plugin, &s.stream);
    }
    // After a call that takes up the values (process while active, flush):
    // what get_value says is what the instance holds and saves.
    void check_values_settled() {
        const Triple saved = values_in(save());
        CHECK((Triple{static_cast<float>(value(kClapCutoff)), static_cast<float>(value(kClapLfoAmt)),
                      static_cast<float>(value(kClapLfoSpeed))}) == saved);
    }
    // What a host learns from the events of one call.
    void check_out_events(uint32_t frames) {
        uint32_t last_time = 0;
        for (const OutList::Event& e : out_events.events) {
            // No editor, so the only parameter the plug-in changes itself.
            CHECK(e.space == clap::kCoreEventSpaceId && e.type == clap::kEventParamValue);
            CHECK(e.size == sizeof(clap::EventParamValue) && e.id == kClapMod);
            CHECK(whole_step(3, e.value));
            CHECK(e.time >= last_time && (e.time == 0 || e.time < frames));
            last_time = e.time;
            host_mod = e.value;
        }
        if (!out_events.refused && !out_events.events.empty()) CHECK(value(kClapMod) == host_mod);
    }
};

struct Layout {
    uint32_t frames;
    uint32_t in_buses, in_channels, out_buses, out_channels;
    bool in_place;       // the first output channel is the first input channel
    bool null_data;      // the first bus of each side has no data32
    bool null_channel;   // the first channel pointer of each side is null
    int64_t steady_time;
};

// Process as a host makes it, with the instance's buffers in `layout`.
int32_t run(Instance& t, const Layout& l, const EventList* events, bool with_out_list) {
    float* ins[2] = {t.in[0].data(), t.in[1].data()};
    float* outs[2][2] = {{t.out[0][0].data(), t.out[0][1].data()}, {t.out[1][0].data(), t.out[1][1].data()}};
    if (l.in_place) outs[0][0] = ins[0];
    if (l.null_channel) ins[0] = outs[0][0] = nullptr;
    clap::AudioBuffer ib[2] = {{ins, nullptr, l.in_channels, 0, 0}, {ins, nullptr, l.in_channels, 0, 0}};
    clap::AudioBuffer ob[2] = {{outs[0], nullptr, l.out_channels, 0, ~0ull}, {outs[1], nullptr, l.out_channels, 0, ~0ull}};
    if (l.null_data) ib[0].data32 = ob[0].data32 = nullptr;
    clap::Process p{};
    p.steady_time = l.steady_time;
    p.frames_count = l.frames;
    p.audio_inputs = l.in_buses ? ib : nullptr;
    p.audio_inputs_count = l.in_buses;
    p.audio_outputs = l.out_buses ? ob : nullptr;
    p.audio_outputs_count = l.out_buses;
    p.in_events = events ? &events->list : nullptr;
    p.out_events = with_out_list ? &t.out_events.list : nullptr;
    const int32_t r = t.plugin->process(t.plugin, &p);
    CHECK(r >= clap::kProcessError && r <= clap::kProcessSleep);
    // Every sample written: no output channel is constant by promise.
    for (uint32_t b = 0; b < l.out_buses; ++b)
        if (ob[b].data32 && l.frames > 0) CHECK(ob[b].constant_mask == 0);
    return r;
}

// The output channels a layout gives the plug-in (bus, channel), in order.
std::vector<std::pair<int, int>> output_channels(const Layout& l) {
    std::vector<std::pair<int, int>> v;
    for (uint32_t b = 0; b < l.out_buses; ++b) {
        if (b == 0 && l.null_data) continue;
        for (uint32_t ch = 0; ch < l.out_channels; ++ch) {
            if (b == 0 && ch == 0 && l.null_channel) continue;
            v.emplace_back(static_cast<int>(b), static_cast<int>(ch));
        }
    }
    return v;
}

const float* channel(const Instance& t, const Layout& l, int bus, int ch) {
    if (bus == 0 && ch == 0 && l.in_place) return t.in[0].data();
    return t.out[bus][ch].data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto a = std::make_unique<Instance>(), b = std::make_unique<Instance>(), maker = std::make_unique<Instance>();
    Instance* twins[2] = {a.get(), b.get()};

    for (int call = 0; call < 200 && in.remaining_bytes() > 0; ++call) {
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0: {  // activate at any rate and frame bounds
                const double rate = in.ConsumeBool() ? in.PickValueInArray(kRates) : in.ConsumeFloatingPoint<double>();
                const uint32_t lo = in.ConsumeIntegral<uint32_t>(), hi = in.ConsumeIntegral<uint32_t>();
                for (Instance* t : twins) {
                    const bool ok = t->plugin->activate(t->plugin, rate, lo, hi);
                    CHECK(ok == (!t->active && vexo::sample_rate_usable(rate)));
                    if (ok) {
                        t->active = true;
                        t->ordinary_input = true;
                    }
                }
                break;
            }
            case 1:  // deactivate, also when not active or still processing
                for (Instance* t : twins) {
                    t->plugin->deactivate(t->plugin);
                    t->active = false;
                }
                break;
            case 2:  // start processing: only an active instance can
                for (Instance* t : twins) CHECK(t->plugin->start_processing(t->plugin) == t->active);
                break;
            case 3:
                for (Instance* t : twins) t->plugin->stop_processing(t->plugin);
                break;
            case 4:  // reset clears the filter
                for (Instance* t : twins) {
                    t->plugin->reset(t->plugin);
                    if (t->active) t->ordinary_input = true;
                }
                break;
            case 5: {  // process
                Layout l{};
                l.frames = in.ConsumeIntegralInRange<uint32_t>(0, kMaxFrames);
                const bool usual = in.ConsumeBool();  // one mono bus each way, most of the time
                l.in_buses = usual ? 1 : in.ConsumeIntegralInRange<uint32_t>(0, 2);
                l.out_buses = usual ? 1 : in.ConsumeIntegralInRange<uint32_t>(0, 2);
                l.in_channels = usual ? 1 : in.ConsumeIntegralInRange<uint32_t>(0, 2);
                l.out_channels = usual ? 1 : in.ConsumeIntegralInRange<uint32_t>(0, 2);
                l.in_place = in.ConsumeBool();
                l.null_data = !usual && in.ConsumeBool();
                l.null_channel = !usual && in.ConsumeBool();
                l.steady_time = in.ConsumeBool() ? in.PickValueInArray(kSteadyTimes) : in.ConsumeIntegral<int64_t>();
                std::vector<float> signal = test_signal(l.frames, in.ConsumeIntegral<uint32_t>());
                const int wild = in.ConsumeIntegralInRange<int>(0, 2);
                for (int k = 0; k < wild && l.frames > 0; ++k)
                    signal[in.ConsumeIntegralInRange<uint32_t>(0, l.frames - 1)] = in.PickValueInArray(kWildSamples);
                EventList events;
                add_events(in, events, l.frames);
                const bool with_events = in.ConsumeIntegralInRange<int>(0, 7) != 0;
                const bool with_out_list = in.ConsumeIntegralInRange<int>(0, 7) != 0;
                const int room = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<int>(0, 3);
                const bool settle_check = in.ConsumeBool();  // a save each time costs: not always
                int32_t r[2];
                for (int i = 0; i < 2; ++i) {
                    Instance& t = *twins[i];
                    std::copy(signal.begin(), signal.end(), t.in[0].begin());
                    std::copy(signal.rbegin(), signal.rend(), t.in[1].begin());
                    for (auto& bus : t.out)
                        for (auto& v : bus) std::fill(v.begin(), v.end(), 1234.5f);
                    t.out_events.events.clear();
                    t.out_events.room = room;
                    t.out_events.refused = false;
                    r[i] = run(t, l, with_events ? &events : nullptr, with_out_list);
                    // The plug-in filters when it has its first input and output channel.
                    const bool audio = l.frames > 0 && l.in_buses > 0 && l.out_buses > 0 && l.in_channels > 0 &&
                                       l.out_channels > 0 && !l.null_data && !l.null_channel;
                    if (!t.active) {
                        CHECK(r[i] == clap::kProcessError && t.out_events.events.empty());
                    } else if (audio) {
                        CHECK(r[i] == clap::kProcessContinue || r[i] == clap::kProcessSleep);
                        if (wild > 0) t.ordinary_input = false;
                    } else {
                        CHECK(r[i] == (l.frames == 0 ? clap::kProcessContinue : clap::kProcessError));
                    }
                    const bool filtered = t.active && audio;
                    const float* first = channel(t, l, 0, 0);
                    for (auto [bus, ch] : output_channels(l)) {
                        const float* o = channel(t, l, bus, ch);
                        for (uint32_t k = 0; k < l.frames; ++k) {
                            CHECK(std::isfinite(o[k]));
                            if (!filtered || bus > 0) CHECK(o[k] == 0.0f);
                            else if (t.ordinary_input) CHECK(std::fabs(o[k]) < kOrdinaryPeak);
                        }
                        if (filtered && bus == 0) CHECK(std::memcmp(o, first, l.frames * sizeof(float)) == 0);
                    }
                    if (with_out_list) t.check_out_events(l.frames);
                    if (t.active && settle_check) t.check_values_settled();
                }
                CHECK(r[0] == r[1]);
                CHECK(a->out_events.events == b->out_events.events);
                for (auto [bus, ch] : output_channels(l))
                    CHECK(std::memcmp(channel(*a, l, bus, ch), channel(*b, l, bus, ch), l.frames * sizeof(float)) == 0);
                break;
            }
            case 6: {  // flush, inactive (main thread) or active (audio thread)
                EventList events;
                add_events(in, events, 0);
                const bool with_events = in.ConsumeIntegralInRange<int>(0, 7) != 0;
                const bool with_out_list = in.ConsumeIntegralInRange<int>(0, 7) != 0;
                const int room = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<int>(0, 2);
                for (Instance* t : twins) {
                    t->out_events.events.clear();
                    t->out_events.room = room;
                    t->out_events.refused = false;
                    t->params->flush(t->plugin, with_events ? &events.list : nullptr,
                                     with_out_list ? &t->out_events.list : nullptr);
                    t->check_values_settled();
                    if (!with_out_list) continue;
                    t->check_out_events(1);
                    // flush ends by reporting the Modulated Cutoff as it is now.
                    if (!t->out_events.refused) CHECK(t->value(kClapMod) == t->host_mod);
                    // Inactive: where the next activation starts, the unmodulated cutoff.
                    if (!t->active) CHECK(t->value(kClapMod) == 16 * t->value(kClapCutoff) + 8);
                }
                CHECK(a->out_events.events == b->out_events.events);
                break;
            }
            case 7: {  // save, through a stream that takes a few bytes a call or fails
                const std::vector<unsigned char> whole = a->save();
                CHECK(!whole.empty() && whole == b->save());
                OutStream s;
                s.chunk = in.ConsumeIntegralInRange<uint64_t>(0, 700);
                s.fail_after = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<int64_t>(0, whole.size() + 8);
                const bool ok = a->state->save(a->plugin, &s.stream);
                // The stream fails a call that starts at or past fail_after;
                // the plug-in's calls start at each chunk until all is written.
                const uint64_t last_call = s.chunk ? (whole.size() - 1) / s.chunk * s.chunk : 0;
                CHECK(ok == (s.fail_after < 0 || static_cast<uint64_t>(s.fail_after) > last_call));
                if (ok) CHECK(s.bytes == whole);
                break;
            }
            case 8: {  // load a valid state with other values, a piece at a time
                EventList events;
                for (clap::Id id : {kClapCutoff, kClapLfoAmt, kClapLfoSpeed}) {
                    clap::EventParamValue e{};
                    e.header = {sizeof e, 0, clap::kCoreEventSpaceId, clap::kEventParamValue, 0};
                    e.param_id = id;
                    e.value = fuzz_value(in);
                    events.add(&e, sizeof e);
                }
                maker->params->flush(maker->plugin, &events.list, nullptr);
                const std::vector<unsigned char> bytes = maker->save();
                const uint64_t chunk = in.ConsumeIntegralInRange<uint64_t>(0, 1000);
                for (Instance* t : twins) {
                    CHECK(t->load(bytes, chunk));
                    CHECK(values_in(t->save()) == values_in(bytes));
                    for (int row = 0; row < 3; ++row)
                        CHECK(t->value(kIds[row]) == maker->value(kIds[row]));
                }
                break;
            }
            case 9: {  // load damaged, foreign or arbitrary bytes, or a stream that fails or never ends
                const std::vector<unsigned char> valid = maker->save();
                std::vector<unsigned char> bytes = damaged(in, valid);
                const uint64_t chunk = in.ConsumeIntegralInRange<uint64_t>(0, 1000);
                const int64_t fail_after = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<int64_t>(0, bytes.size() + 8);
                const uint64_t endless = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? (2ull << 20) : 0;
                const std::vector<unsigned char> before = a->save();
                const bool ok = a->load(bytes, chunk, fail_after, endless);
                CHECK(ok == b->load(bytes, chunk, fail_after, endless));
                if (fail_after >= 0 && static_cast<uint64_t>(fail_after) <= bytes.size()) CHECK(!ok);
                if (endless) CHECK(!ok);
                if (!ok) {
                    CHECK(a->save() == before);
                    break;
                }
                const Triple t = values_in(bytes);
                CHECK(std::isfinite(t.c) && std::isfinite(t.a) && std::isfinite(t.s));
                const Triple want{static_cast<float>(snapped(0, t.c)), static_cast<float>(snapped(1, t.a)),
                                  static_cast<float>(snapped(2, t.s))};
                CHECK(values_in(a->save()) == want);
                break;
            }
            case 10: {  // an instance's own state, saved and loaded back, changes nothing it plays
                Instance& t = in.ConsumeBool() ? *a : *b;
                const std::vector<unsigned char> own = t.save();
                CHECK(t.load(own, in.ConsumeIntegralInRange<uint64_t>(0, 64)));
                CHECK(t.save() == own);
                // And a new instance takes the same values from it.
                Instance fresh;
                CHECK(fresh.load(own));
                CHECK(values_in(fresh.save()) == values_in(own));
                break;
            }
            case 11: {  // values and infos
                for (int row = 0; row < 4; ++row) {
                    const double v = a->value(kIds[row]);
                    CHECK(whole_step(row, v) && v == b->value(kIds[row]));
                }
                double untouched = 42;
                CHECK(!a->params->get_value(a->plugin, in.PickValueInArray(kUnknownIds), &untouched) && untouched == 42);
                const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, 6);
                clap::ParamInfo info;
                const bool ok = a->params->get_info(a->plugin, index, &info);
                CHECK(ok == (index < a->params->count(a->plugin)));
                if (ok) {
                    CHECK(row_of(info.id) == static_cast<int>(index));
                    CHECK(std::memchr(info.name, 0, sizeof info.name) && std::memchr(info.module, 0, sizeof info.module));
                    CHECK(info.min_value <= info.default_value && info.default_value <= info.max_value);
                }
                break;
            }
            case 12: {  // value_to_text into a small buffer: never past it, terminated, reads back
                const clap::Id id = in.PickValueInArray(kIds);
                const int row = row_of(id);
                const double v = fuzz_value(in);
                const uint32_t capacity = in.ConsumeIntegralInRange<uint32_t>(0, 40);
                char small[48], big[256];
                std::memset(small, 0x7E, sizeof small);
                const bool ok = a->params->value_to_text(a->plugin, id, v, small, capacity);
                for (size_t k = capacity; k < sizeof small; ++k) CHECK(small[k] == 0x7E);
                const bool big_ok = a->params->value_to_text(a->plugin, id, v, big, sizeof big);
                CHECK(big_ok == (row >= 0));
                if (ok) CHECK(std::strlen(small) < capacity && std::strcmp(small, big) == 0);
                else if (big_ok) CHECK(std::strlen(big) + 1 > capacity);
                CHECK(!a->params->value_to_text(a->plugin, id, v, nullptr, capacity));
                if (!big_ok) break;
                double back = -1;
                CHECK(a->params->text_to_value(a->plugin, id, big, &back));
                CHECK(back == snapped(row, v));
                break;
            }
            case 13: {  // text_to_value of any string
                const clap::Id id = in.PickValueInArray(kIds);
                const int row = row_of(id);
                const std::string text = in.ConsumeRandomLengthString(80);
                double v = 42;
                const bool ok = a->params->text_to_value(a->plugin, id, text.c_str(), &v);
                if (!ok) {
                    CHECK(v == 42);
                    break;
                }
                CHECK(row >= 0 && whole_step(row, v));
                char again[64];
                CHECK(a->params->value_to_text(a->plugin, id, v, again, sizeof again));
                double back = -1;
                CHECK(a->params->text_to_value(a->plugin, id, again, &back) && back == v);
                break;
            }
            case 14: {  // the main-thread calls of a host without an editor
                for (Instance* t : twins) {
                    t->plugin->on_main_thread(t->plugin);
                    CHECK(t->plugin->init(t->plugin));  // again: nothing changes
                }
                // As the plug-in reads it: up to the first NUL.
                const std::string id = in.ConsumeRandomLengthString(40).c_str();
                const void* ext = a->plugin->get_extension(a->plugin, id.c_str());
                for (const char* known : {clap::kExtAudioPorts, clap::kExtParams, clap::kExtState, clap::kExtLatency,
                                          clap::kExtTail})
                    if (id == known) CHECK(ext != nullptr);
                // The editor's extensions are offered wherever its files are
                // found, whatever the host offers.
                if (ext) CHECK(id == clap::kExtAudioPorts || id == clap::kExtParams || id == clap::kExtState ||
                               id == clap::kExtLatency || id == clap::kExtTail || id == clap::kExtGui ||
                               id == clap::kExtTimerSupport || id == clap::kExtPosixFdSupport);
                break;
            }
            case 15:  // destroy in whatever state, and start again
                for (Instance* t : twins) {
                    t->destroy();
                    t->create();
                }
                break;
        }
    }
    return 0;
}
