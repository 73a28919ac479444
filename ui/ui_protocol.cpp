// The page protocol: formatting the value message and parsing what the page
// sends. No allocation, no system calls.
#include "ui/ui_protocol.h"

#include <cstring>

namespace vexo {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes exactly eight lower-case digits with no terminator, filling from out[7] back to out[0],
// so 3 becomes "00000003".
void put_hex32(char* out, uint32_t v) {
    for (int i = 7; i >= 0; --i) {
        out[i] = kHexDigits[v & 0xF];
        v >>= 4;
    }
}

// Any other character, the terminating NUL included, gives -1, which ends the digit loops at the
// end of the text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%x" conversion: returns the position after the number, or null.
const char* read_hex32(const char* p, uint32_t* out) {
    while (is_space(*p)) ++p;
    // The prefix is skipped only when a digit follows it, so "0x" alone reads as 0 and stops at
    // the "x".
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
    if (hex_value(*p) < 0) return nullptr;
    uint64_t v = 0;
    for (int d; (d = hex_value(*p)) >= 0; ++p) {
        v = (v << 4) | static_cast<uint64_t>(d);
        // The sum is kept in 64 bits so that a ninth significant digit is caught here; leading
        // zeros never overflow, so "000000001" still reads as 1.
        if (v > 0xFFFFFFFFu) return nullptr;
    }
    *out = static_cast<uint32_t>(v);
    return p;
}

}  // namespace

// Fixed layout: index in bytes 2 to 9, space at 10, bits in 11 to 18, NUL at 19. Index 3 with
// 1000.0 gives "s 00000003 447a0000".
void ui_format_value(char out[kUiValueMessageLength + 1], uint32_t index, float value) {
    const uint32_t bits = ui_bits_of(value);
    out[0] = 's';
    out[1] = ' ';
    put_hex32(out + 2, index);
    out[10] = ' ';
    put_hex32(out + 11, bits);
    out[19] = '\0';
}

bool ui_parse_index_value(const char* payload, uint32_t* index, uint32_t* bits) {
    uint32_t i, b;
    // The second number is read from where the first ended. The results go to locals first, so
    // both outputs stay untouched on failure.
    const char* p = read_hex32(payload, &i);
    if (!p || !read_hex32(p, &b)) return false;
    *index = i;
    *bits = b;
    return true;
}

void ui_dispatch_page_message(const UiPageTarget* target, const char* text) {
    const char kind = text[0];
    if (kind == '\0') return;
    // The payload starts after the separator; a one-character message has none.
    const char* payload = text[1] != '\0' ? text + 2 : nullptr;
    switch (kind) {
        case 'b':
        case 's':
        case 'e': {
            uint32_t index, bits;
            if (!payload || !ui_parse_index_value(payload, &index, &bits)) return;
            // The index is checked against the cache size before anything is stored.
            if (index >= target->value_count) return;
            const float value = ui_float_of(bits);
            target->values[index] = value;
            const UiHostCallbacks& e = target->edits;
            // The value is cached even when the chosen callback is null.
            auto edit = kind == 'b' ? e.begin_edit : kind == 's' ? e.set_value : e.end_edit;
            if (edit) edit(e.data, index, value);
            return;
        }
        case 'g':
            for (size_t i = 0; i < target->value_count; ++i) target->send_value(target->host, static_cast<uint32_t>(i));
            return;
        case 'm':
            if (payload && target->on_message) target->on_message(target->host, payload);
            return;
        default:
            return;
    }
}

UiRateLimit::Offer UiRateLimit::offer(uint64_t now_ms, float value) {
    const uint32_t bits = ui_bits_of(value);
    // A repeat of the last sent bits also drops any held value.
    if (has_sent_ && bits == sent_bits_) {
        holding_ = false;
        return Offer::unchanged;
    }
    // The first value always goes out at once, whatever the clock reads.
    if (!has_sent_ || due(now_ms)) {
        sent(now_ms, value);
        return Offer::send_now;
    }
    holding_ = true;
    held_bits_ = bits;
    return Offer::held;
}

bool UiRateLimit::take_due(uint64_t now_ms, float* value) {
    if (!holding_ || !due(now_ms)) return false;
    *value = ui_float_of(held_bits_);
    sent(now_ms, *value);
    return true;
}

void UiRateLimit::sent(uint64_t now_ms, float value) {
    has_sent_ = true;
    holding_ = false;
    sent_bits_ = ui_bits_of(value);
    sent_at_ = now_ms;
}

uint64_t UiRateLimit::wait_ms(uint64_t now_ms) const {
    if (!holding_ || due(now_ms)) return 0;
    // With the 67 ms interval, a value sent at 100 and asked about at 130 has 37 ms left. The due
    // check above keeps this subtraction from wrapping.
    return interval_ms_ - (now_ms - sent_at_);
}

}  // namespace vexo
