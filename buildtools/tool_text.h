// Text the build tools write into the bundles' files (moduleinfo.json, the
// LV2 presets, the .vstpreset files); plain code, no platform.
//
// quoted_string: a double-quoted string literal as JSON and Turtle both read
// it: quotes and backslashes escaped, control characters as \u escapes,
// everything else (UTF-8 included) as it is.
//   quoted_string("a \"b\"\n")  gives  "a \"b\"\u000A"
//
// class_id_text: a class ID's four 32-bit groups as 32 upper-case hex digits,
// as moduleinfo.json and the .vstpreset header carry it.
#pragma once

#include <cstdint>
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

inline std::string class_id_text(const uint32_t* groups) {
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", static_cast<unsigned>(groups[0]),
                  static_cast<unsigned>(groups[1]), static_cast<unsigned>(groups[2]),
                  static_cast<unsigned>(groups[3]));
    return text;
}

}  // namespace vexo
