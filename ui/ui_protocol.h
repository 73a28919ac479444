// The text protocol between the editor page and the native editor host, as
// plain code with no Win32 in it, so that it builds and is tested (and
// fuzzed) natively too.
//
// Native to page:  "s 00000003 447a0000"  index 3, value 1000.0 (its IEEE-754 bits)
//                  "m hello"               free text
// Page to native:  "b 1 41200000", "s 1 41200000", "e 1 41200000"  gesture begin, change, end
//                  "g"                     ask for every value
//                  "m hello"               free text
// Byte 1 is the kind, byte 2 a separator that is never looked at, the
// payload follows. Values travel as bits, so they arrive bit-exact.
//
// Runs on the editor thread only; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexo {

// A value's IEEE-754 bits and back: values travel as bits.
inline uint32_t ui_bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float ui_float_of(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// What the front-end hands to the editor host (copied at creation). Every
// callback takes `data` first. The three edit callbacks run on the thread
// that created the editor, never on the editor thread.
struct UiHostCallbacks {
    void* data;
    const char* format;                           // "vst3" or "lv2"; carried, never read
    const char* (*get_binary_dir)(void* data);    // folder of WebView2Loader.dll (8-bit path)
    const char* (*get_resources_dir)(void* data);  // folder of index.html (UTF-8)
    void (*begin_edit)(void* data, uint32_t index, float value);
    void (*set_value)(void* data, uint32_t index, float value);
    void (*end_edit)(void* data, uint32_t index, float value);
};

// Where a parsed page message goes. The editor host fills one per editor;
// tests and the fuzzer fill their own.
struct UiPageTarget {
    void* host;               // first argument of send_value and on_message
    float* values;            // the value cache
    size_t value_count;
    UiHostCallbacks edits;    // begin_edit / set_value / end_edit (called with edits.data)
    // Sends "s" for one index with its cached value (the answer to "g").
    void (*send_value)(void* host, uint32_t index);
    // The "m" handler, or null when none was given.
    void (*on_message)(void* host, const char* text);
};

// The values the front-ends send, by index: the plug-in's parameters in
// the order of the parameter table (0 Cutoff, 1 LFO Amount, 2 LFO Speed,
// 3 Modulated Cutoff), then two that only the host sends and the page never
// edits, so that it can draw the filter as it sounds: the sample rate the
// plug-in runs at, and the reference cutoff in Hz that the filter took when
// the host last activated it. Both are 0 while the front-end does not know
// them. A page that knows only the parameters ignores the two.
constexpr uint32_t kUiIndexSampleRate = 4;
constexpr uint32_t kUiIndexReferenceHz = 5;
constexpr uint32_t kUiValueCount = 6;

// The value that moves with the LFO (the Modulated Cutoff): a host may
// report it at every LFO tick, up to 100 times a second, and pass it on at
// its own update rate whether it changed or not, while the page paints it
// at most kUiLivePaintsPerSecond times a second. The editor hosts pass it
// to the page at most that often (UiRateLimit).
constexpr uint32_t kUiIndexLive = 3;
constexpr uint32_t kUiLivePaintsPerSecond = 15;
constexpr uint64_t kUiLiveIntervalMs = (1000 + kUiLivePaintsPerSecond - 1) / kUiLivePaintsPerSecond;

// Passes a value on at most once per interval, on a clock in milliseconds
// that the caller reads. The latest value wins: one that comes too soon is
// held, and goes out once its interval is over (the caller asks `take_due`
// from a timer or idle call), so the last value of a change always arrives.
// A value equal to the last one sent is not sent again, and drops a held
// one (the page shows it already). Compares bits, so -0 and NaNs pass as
// they are. Plain data, no clock of its own: tested with made-up times.
class UiRateLimit {
public:
    enum class Offer { send_now, held, unchanged };

    explicit UiRateLimit(uint64_t interval_ms) : interval_ms_(interval_ms) {}

    // A new value at `now_ms`. send_now: the caller sends it now (it is
    // recorded as sent); held: it waits for take_due; unchanged: nothing to do.
    Offer offer(uint64_t now_ms, float value);
    // True, with the held value in `value` (recorded as sent), once its
    // interval is over; false while nothing is held or it is too early.
    bool take_due(uint64_t now_ms, float* value);
    // The value went to the page some other way (all values resent, say).
    void sent(uint64_t now_ms, float value);
    // A value is held.
    bool holding() const { return holding_; }
    // Milliseconds until the held value is due (0: due now); 0 when none is held.
    uint64_t wait_ms(uint64_t now_ms) const;

private:
    bool due(uint64_t now_ms) const { return now_ms - sent_at_ >= interval_ms_; }

    uint64_t interval_ms_;
    bool has_sent_ = false;
    bool holding_ = false;
    uint32_t sent_bits_ = 0;
    uint32_t held_bits_ = 0;
    uint64_t sent_at_ = 0;
};

// The display scales a host may give the editor (1.0: the page as designed,
// 800 x 600 CSS pixels). The page keeps its layout in CSS pixels at every
// scale and is drawn larger; a factor outside this range, or not a number,
// is refused and nothing changes.
constexpr double kUiMinScale = 0.5;
constexpr double kUiMaxScale = 4.0;
inline bool ui_scale_valid(double factor) { return factor >= kUiMinScale && factor <= kUiMaxScale; }
// A length in CSS pixels at a scale, in whole physical pixels.
inline int32_t ui_scaled(int32_t css_pixels, double factor) {
    return static_cast<int32_t>(css_pixels * factor + 0.5);
}
// A length in physical pixels at one scale, the same CSS length at another.
inline int32_t ui_rescaled(int32_t physical, double from, double to) {
    return static_cast<int32_t>(physical / from * to + 0.5);
}
// The scale as the Linux helper's "zoom" line carries it: thousandths, so
// that no locale's decimal comma can change it.
inline long ui_scale_permille(double factor) { return static_cast<long>(factor * 1000.0 + 0.5); }

// Length of a value message without its terminator: "s %08x %08x".
constexpr size_t kUiValueMessageLength = 19;

// Writes "s %08x %08x" (lower-case, zero-padded) for `index` and the bits of
// `value` into `out`, NUL-terminated.
void ui_format_value(char out[kUiValueMessageLength + 1], uint32_t index, float value);

// Reads the payload "%x %x" of a "b", "s" or "e" message: white space before
// each number is skipped, digits of either case and a "0x" / "0X" prefix are
// accepted, anything after the second number is ignored. Returns false (and
// leaves both outputs alone) when the payload does not start with two
// numbers or a number does not fit in 32 bits.
bool ui_parse_index_value(const char* payload, uint32_t* index, uint32_t* bits);

// Dispatches one received message (UTF-8, NUL-terminated). "b"/"s"/"e" store
// the value in the cache, then call the matching edit callback; "g" sends
// every cached value in index order; "m" calls on_message with the text from
// the third byte on. Ignored: unknown kinds, an index at or above
// value_count, a payload without two numbers, and a "b", "s", "e" or "m"
// with no payload (a single character), so nothing is read past the text and
// nothing uninitialised is forwarded.
void ui_dispatch_page_message(const UiPageTarget* target, const char* text);

}  // namespace vexo
