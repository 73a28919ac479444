// A double-quoted string literal as JSON and Turtle both read it: quotes and
// backslashes escaped, control characters as \u escapes, everything else
// (UTF-8 included) as it is. For the build tools that write the bundles'
// text files (moduleinfo.json, the LV2 presets); plain code, no platform.
//   quoted_string("a \"b\"\n")  gives  "a \"b\"\u000A"
#pragma once

#include <cstdio>
#include <string>

namespace vexo {

inline std::string quoted_string(const char* s) {
    std::string out = "\"";
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace vexo
