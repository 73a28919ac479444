// The line protocol between the Linux editor host and its helper process:
// escaping and line collection. No allocation, no system calls.
#include "ui/helper_link.h"

#include <cstring>

namespace vexo {

bool helper_line_append(char* out, size_t cap, size_t* len, const char* command, const char* text) {
    size_t n = *len;
    auto put = [&](char c) {
        if (n >= cap) return false;
        out[n++] = c;
        return true;
    };
    for (const char* p = command; *p; ++p)
        if (!put(*p)) return false;
    if (text) {
        if (!put(' ')) return false;
        for (const char* p = text; *p; ++p) {
            bool ok = true;
            if (*p == '\\') ok = put('\\') && put('\\');
            else if (*p == '\n') ok = put('\\') && put('n');
            else ok = put(*p);
            if (!ok) return false;
        }
    }
    if (!put('\n')) return false;
    *len = n;
    return true;
}

size_t helper_unescape(char* text, size_t len) {
    size_t w = 0;
    for (size_t r = 0; r < len; ++r) {
        if (text[r] == '\\' && r + 1 < len && (text[r + 1] == 'n' || text[r + 1] == '\\')) {
            text[w++] = text[r + 1] == 'n' ? '\n' : '\\';
            ++r;
        } else {
            text[w++] = text[r];
        }
    }
    text[w] = '\0';
    return w;
}

void helper_reader_init(HelperLineReader* r) {
    r->used = 0;
    r->discarding = false;
}

char* helper_reader_space(HelperLineReader* r, size_t* room) {
    *room = kHelperLineMax - r->used;
    if (*room == 0) {
        // A line that filled the buffer without ending: drop what there is
        // and skip the rest of it.
        r->used = 0;
        r->discarding = true;
        *room = kHelperLineMax;
    }
    return r->buffer + r->used;
}

void helper_reader_commit(HelperLineReader* r, size_t n, void* data,
                          void (*on_line)(void* data, const char* command, char* text, size_t text_len)) {
    size_t end = r->used + n;
    size_t start = 0;
    for (size_t i = r->used; i < end; ++i) {
        if (r->buffer[i] != '\n') continue;
        if (r->discarding) {
            r->discarding = false;
        } else {
            char* line = r->buffer + start;
            size_t len = i - start;
            line[len] = '\0';
            char* space = static_cast<char*>(std::memchr(line, ' ', len));
            char* text = line + len;  // the terminator: no text
            if (space) {
                *space = '\0';
                text = space + 1;
            }
            const size_t text_len = helper_unescape(text, static_cast<size_t>(line + len - text));
            on_line(data, line, text, text_len);
        }
        start = i + 1;
    }
    // Keep the unfinished line at the front.
    if (r->discarding) {
        r->used = 0;
    } else {
        std::memmove(r->buffer, r->buffer + start, end - start);
        r->used = end - start;
    }
}

}  // namespace vexo
