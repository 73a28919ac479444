// The editor helper's command line. Plain code: no allocation, no system
// calls; a bad command line is a result, never an exception.
#include "ui/linux_helper/helper_args.h"

#include <climits>
#include <cstring>

namespace vexo {

namespace {

// A decimal number in [min, max]: digits only, no sign, no spaces, no
// leading '+' or "0x", nothing after it.
bool parse_decimal(const char* text, unsigned long long min, unsigned long long max, unsigned long long* out) {
    if (!text || !*text) return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (v > (max - digit) / 10) return false;  // would pass max
        v = v * 10 + digit;
    }
    if (v < min) return false;
    *out = v;
    return true;
}

enum Option { kFd, kParent, kPage, kWidth, kHeight, kParentPid, kOptionCount };

const char* const kNames[kOptionCount] = {"--fd", "--parent", "--page", "--width", "--height", "--parent-pid"};

}  // namespace

bool parse_helper_args(int argc, const char* const* argv, HelperArgs* out, const char** reason) {
    const char* values[kOptionCount] = {};
    const char* error = nullptr;
    for (int i = 1; i < argc && !error; i += 2) {
        int which = -1;
        for (int k = 0; k < kOptionCount; ++k)
            if (std::strcmp(argv[i], kNames[k]) == 0) which = k;
        if (which < 0) error = "unknown option";
        else if (i + 1 >= argc) error = "option without a value";
        else if (values[which]) error = "option given twice";
        else values[which] = argv[i + 1];
    }

    // The socket first: with it the caller can report every other fault.
    unsigned long long v = 0;
    out->fd = values[kFd] && parse_decimal(values[kFd], 0, INT_MAX, &v) ? static_cast<int>(v) : -1;
    if (!error && out->fd < 0) error = values[kFd] ? "bad --fd" : "missing --fd";

    if (!error) {
        if (!values[kParent]) error = "missing --parent";
        else if (!parse_decimal(values[kParent], 1, 0xFFFFFFFFull, &v)) error = "bad --parent";
        else out->parent = static_cast<unsigned long>(v);
    }
    if (!error) {
        if (!values[kPage]) error = "missing --page";
        else if (values[kPage][0] != '/') error = "--page is not an absolute path";
        else out->page = values[kPage];
    }
    if (!error) {
        if (!values[kWidth]) error = "missing --width";
        else if (!parse_decimal(values[kWidth], 1, kHelperMaxSide, &v)) error = "bad --width";
        else out->width = static_cast<int>(v);
    }
    if (!error) {
        if (!values[kHeight]) error = "missing --height";
        else if (!parse_decimal(values[kHeight], 1, kHelperMaxSide, &v)) error = "bad --height";
        else out->height = static_cast<int>(v);
    }
    if (!error) {
        if (!values[kParentPid]) error = "missing --parent-pid";
        else if (!parse_decimal(values[kParentPid], 1, INT_MAX, &v)) error = "bad --parent-pid";
        else out->parent_pid = static_cast<pid_t>(v);
    }
    if (error) {
        *reason = error;
        return false;
    }
    return true;
}

}  // namespace vexo
