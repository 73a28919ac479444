// JavaScript string literals for texts that come from the plug-in: strict
// UTF-8 decoding and ASCII-only output. Never emits anything but one literal.
#include "ui/linux_helper/js_literal.h"

#include <cstdint>

namespace vexo {

namespace {

void put_unit(std::string* out, uint32_t unit) {
    static const char kHex[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                            kHex[unit & 15]};
    out->append(escape, 6);
}

void put_code_point(std::string* out, uint32_t cp) {
    if (cp == '"' || cp == '\\') {
        out->push_back('\\');
        out->push_back(static_cast<char>(cp));
    } else if (cp >= 0x20 && cp < 0x7f) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
        put_unit(out, cp);
    } else {
        cp -= 0x10000;
        put_unit(out, 0xd800 + (cp >> 10));
        put_unit(out, 0xdc00 + (cp & 0x3ff));
    }
}

}  // namespace

void append_js_string_literal(std::string* out, const char* bytes, size_t len) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    out->push_back('"');
    size_t i = 0;
    while (i < len) {
        const unsigned b = s[i];
        if (b < 0x80) {
            put_code_point(out, b);
            ++i;
            continue;
        }
        // Lead byte: how many continuation bytes follow, and the range the
        // first of them must lie in (this rules out overlong forms,
        // surrogates and values past U+10FFFF).
        int need = 0;
        unsigned lower = 0x80, upper = 0xbf;
        uint32_t cp = 0;
        if (b >= 0xc2 && b <= 0xdf) {
            need = 1;
            cp = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            need = 2;
            cp = b & 0x0f;
            if (b == 0xe0) lower = 0xa0;
            if (b == 0xed) upper = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xf0) lower = 0x90;
            if (b == 0xf4) upper = 0x8f;
        } else {
            put_unit(out, 0xfffd);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= len || s[j] < lower || s[j] > upper) {
                ok = false;
                break;
            }
            lower = 0x80;
            upper = 0xbf;
            cp = (cp << 6) | (s[j] & 0x3f);
        }
        // A broken sequence is replaced as a whole up to the byte that broke
        // it; that byte is read again as the start of what follows.
        put_code_point(out, ok ? cp : 0xfffd);
        i = j;
    }
    out->push_back('"');
}

}  // namespace vexo
