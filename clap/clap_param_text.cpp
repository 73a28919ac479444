// Parameter values as text and back (see clap_param_text.h).
#include "clap_param_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/filter.h"
#include "engine/lfo_tables.h"
#include "engine/params.h"

namespace vexo {

namespace {

// Whole hertz of an 8-bit cutoff's frequency, rounded as printf's "%.0f"
// (to nearest, ties to even), as the page shows it.
long cutoff_whole_hz(int cutoff8) {
    const double hz = static_cast<double>(kCutoffCurve[static_cast<uint32_t>(cutoff8)]) *
                      static_cast<double>(kRegisterStepHz);
    return std::lrint(hz);
}

// The LFO's swing of the 8-bit cutoff at an amount step: 127 * amount / 15,
// halves rounded up (the sine tables' peak).
int swing(int amount) { return (127 * amount * 2 + 15) / 30; }

// The LFO rate of a speed step in hundredths of a hertz: phase step * 100
// ticks / 256 per turn, ties to even, in integers so both builds agree.
int rate_centihz(int speed) {
    const int num = static_cast<int>(kLfoSpeedSteps[static_cast<uint32_t>(speed)]) * 10000;
    int q = num / 256;
    const int r = num % 256;
    if (2 * r > 256 || (2 * r == 256 && (q & 1))) ++q;
    return q;
}

constexpr char kDot[] = "\xC2\xB7";      // U+00B7 MIDDLE DOT
constexpr char kPlusMinus[] = "\xC2\xB1";  // U+00B1 PLUS-MINUS SIGN

int format_step(uint32_t row, int v, char* out, size_t capacity) {
    switch (row) {
        case kParamCutoff:
            return std::snprintf(out, capacity, "%d %s %ld Hz", v, kDot, cutoff_whole_hz(v * 16 + 8));
        case kParamLfoAmt:
            return v == 0 ? std::snprintf(out, capacity, "off") : std::snprintf(out, capacity, "%s%d", kPlusMinus, swing(v));
        case kParamLfoSpeed: {
            const int c = rate_centihz(v);
            return std::snprintf(out, capacity, "%d.%02d Hz", c / 100, c % 100);
        }
        case kParamCutoffMod:
            return std::snprintf(out, capacity, "%d %s %ld Hz", v, kDot, cutoff_whole_hz(v));
        default:
            return -1;
    }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A plain decimal number: optional sign, digits with at most one point, at
// least one digit, nothing else.
bool plain_number(const char* s, size_t n, double* out) {
    size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    double whole = 0.0, scale = 1.0;
    bool digits = false, point = false;
    for (; i < n; ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digits = true;
            if (point) {
                scale *= 0.1;
                whole += (s[i] - '0') * scale;
            } else {
                whole = whole * 10.0 + (s[i] - '0');
            }
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    *out = negative ? -whole : whole;
    return true;
}

}  // namespace

bool param_value_text(uint32_t row, double value, char* out, uint32_t capacity) {
    if (row >= kParamCount || !out || capacity == 0) return false;
    const int v = static_cast<int>(param_snap_row(value, kParams[row]));
    const int n = format_step(row, v, out, capacity);
    if (n < 0 || static_cast<uint32_t>(n) >= capacity) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool param_text_value(uint32_t row, const char* text, double* out) {
    if (row >= kParamCount || !text || !out) return false;
    size_t begin = 0, end = std::strlen(text);
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    const char* s = text + begin;
    const size_t n = end - begin;
    const ParamInfo& p = kParams[row];
    char step_text[64];
    for (int v = static_cast<int>(p.minimum); v <= static_cast<int>(p.maximum); ++v) {
        const int len = format_step(row, v, step_text, sizeof step_text);
        if (len >= 0 && static_cast<size_t>(len) == n && std::memcmp(step_text, s, n) == 0) {
            *out = v;
            return true;
        }
    }
    double number = 0.0;
    if (!plain_number(s, n, &number)) return false;
    *out = param_snap_row(number, p);
    return true;
}

}  // namespace vexo
