// Host-side recorders the editor front-end tests share on both platforms: a
// VST3 component handler and an LV2 UI host (write function and ui:touch)
// that record every call as a line of text, and helpers that write the
// lines a test expects.
#pragma once

#include <lv2/ui/ui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vst3_host.h"

namespace editor_test {

using namespace vst3;

// VST3: a component handler that records every call.

struct Recorder {
    const IComponentHandlerVtbl* vtbl = &kVtbl;
    std::vector<std::string> calls;
    static Recorder* self(void* h) { return static_cast<Recorder*>(h); }
    static tresult qi(void* h, const uint8_t*, void** obj) {
        *obj = h;
        return kResultOk;
    }
    static uint32_t ref(void*) { return 1; }
    static void add(void* h, const char* what, ParamID id, double v = -1) {
        char text[80];
        if (v < 0)
            snprintf(text, sizeof text, "%s %u", what, id);
        else
            snprintf(text, sizeof text, "%s %u %.6f", what, id, v);
        self(h)->calls.emplace_back(text);
    }
    static tresult begin(void* h, ParamID id) { return add(h, "begin", id), kResultOk; }
    static tresult perform(void* h, ParamID id, double v) { return add(h, "perform", id, v), kResultOk; }
    static tresult end(void* h, ParamID id) { return add(h, "end", id), kResultOk; }
    static tresult restart(void*, int32_t) { return kResultOk; }
    static constexpr IComponentHandlerVtbl kVtbl = {qi, ref, ref, begin, perform, end, restart};
};

inline std::string call(const char* what, ParamID id, double v = -1) {
    char text[80];
    if (v < 0)
        snprintf(text, sizeof text, "%s %u", what, id);
    else
        snprintf(text, sizeof text, "%s %u %.6f", what, id, v);
    return text;
}

// LV2: the UI through lv2ui_descriptor.

struct Lv2UiHostSide {
    std::vector<std::string> events;
    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        float v = NAN;
        if (size == sizeof v) memcpy(&v, buffer, sizeof v);
        char text[64];
        snprintf(text, sizeof text, "write %u %g size %u format %u", port, v, size, format);
        static_cast<Lv2UiHostSide*>(c)->events.emplace_back(text);
    }
    static void touch(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
        char text[40];
        snprintf(text, sizeof text, "touch %u %s", port, grabbed ? "grabbed" : "released");
        static_cast<Lv2UiHostSide*>(h)->events.emplace_back(text);
    }
};

inline std::string write_event(uint32_t port, float v) {
    char text[64];
    snprintf(text, sizeof text, "write %u %g size 4 format 0", port, v);
    return text;
}

}  // namespace editor_test
