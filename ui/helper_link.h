// The line protocol between the Linux editor host (in the plug-in, on the
// host's UI thread) and the editor helper process (GTK and WebKitGTK, which
// must never be loaded into a host's process). One stream socket joins the
// two; every message is one line: a command word, a space, and a text with
// backslash and newline escaped, so that any page message fits on a line.
//
// Plug-in to helper:
//   "post s 00000003 447a0000\n"   a string message for the page (its
//                                  window.chrome.webview "message" event)
//   "zoom 1500\n"                  draw the page at this scale (thousandths)
//   "quit\n"                       end now
// Helper to plug-in:
//   "window 41943043\n"            the helper's X window (decimal), now a
//                                  child of the plug-in's window
//   "loaded\n"                     the page has finished loading
//   "page g\n"                     a string message the page posted
//   "fail no display\n"            the helper could not start (a reason)
//
// Texts are escaped: "\\" for a backslash, "\n" for a newline; nothing else
// changes. A line longer than kHelperLineMax bytes is dropped whole by the
// reader (no page message is that long).
//
// Plain code: no allocation, no system calls. Both sides and the fuzzer use it.
#pragma once

#include <cstddef>

namespace vexo {

constexpr size_t kHelperLineMax = 65536;

// Appends `text` escaped to `out` (capacity `cap` bytes, `*len` used),
// followed by '\n'. Returns false (and leaves *len as it was) when it does
// not fit.
bool helper_line_append(char* out, size_t cap, size_t* len, const char* command, const char* text);

// Undoes the escaping in place: returns the text's new length. A backslash
// followed by anything but 'n' or '\\' is kept as it is.
size_t helper_unescape(char* text, size_t len);

// Collects lines from a byte stream in a fixed buffer.
struct HelperLineReader {
    char buffer[kHelperLineMax + 1];
    size_t used;
    bool discarding;  // inside a line that grew past kHelperLineMax
};

void helper_reader_init(HelperLineReader* r);

// Room to read into: where and how much. Never 0 bytes.
char* helper_reader_space(HelperLineReader* r, size_t* room);

// After `n` bytes were read into the space: calls `on_line` for every
// complete line, with the command (NUL-terminated) and the unescaped text
// (NUL-terminated; "" when the line has no text), in order.
void helper_reader_commit(HelperLineReader* r, size_t n, void* data,
                          void (*on_line)(void* data, const char* command, char* text, size_t text_len));

}  // namespace vexo
