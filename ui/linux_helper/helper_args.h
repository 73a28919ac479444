// The editor helper's command line, read into a struct. The plug-in starts
// the helper as
//   brume-vexo-editor --fd 3 --parent 41943043 --page /abs/index.html
//                     --width 800 --height 600 --parent-pid 1234
// Every option is required and given once; numbers are plain decimal.
//
// Plain code: no GTK, no X11, no system calls, so that tests can call it.
#pragma once

#include <sys/types.h>

namespace vexo {

struct HelperArgs {
    int fd;                  // the helper's end of the socket to the plug-in
    unsigned long parent;    // the plug-in's X window the helper's window goes into
    const char* page;        // absolute path of index.html (points into argv)
    int width;               // initial size of the helper's window, in pixels
    int height;
    pid_t parent_pid;        // the host's process: the helper ends when it is gone
};

// Largest window side accepted: GTK's and X11's limit for a window size.
constexpr int kHelperMaxSide = 32767;

// Reads argv[1..argc-1]. On success fills `out` and returns true. On failure
// returns false with `*reason` a short static text for a "fail" line, and
// sets `out->fd` to the parsed --fd (or -1 when --fd itself is missing or
// bad), so that the caller can still report on the socket.
bool parse_helper_args(int argc, const char* const* argv, HelperArgs* out, const char** reason);

}  // namespace vexo
