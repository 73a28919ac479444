// libFuzzer target: any bytes from the editor's helper process, as the
// Linux editor host reads them off the socket, cut into reads of the sizes
// the input's first bytes choose. Every line handed on must be a
// NUL-terminated command and a NUL-terminated text inside the reader's
// buffer, of the length reported; and a text written with the escaping and
// read back must come back whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/helper_link.h"

namespace {

struct Seen {
    const vexo::HelperLineReader* reader;
    std::vector<std::string> texts;
};

void on_line(void* data, const char* command, char* text, size_t text_len) {
    Seen* seen = static_cast<Seen*>(data);
    const char* begin = seen->reader->buffer;
    const char* end = begin + sizeof seen->reader->buffer;
    if (command < begin || command >= end || text < begin || text + text_len >= end) std::abort();
    if (std::strlen(text) > text_len || text[text_len] != '\0') std::abort();  // NUL at the reported length
    if (std::strlen(command) > vexo::kHelperLineMax) std::abort();
    seen->texts.emplace_back(text, text_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static vexo::HelperLineReader reader;  // 64 KiB: not on the stack
    vexo::helper_reader_init(&reader);
    Seen seen{&reader, {}};
    // Reads of 1 to 256 bytes, their sizes taken from the first byte on.
    const size_t step = static_cast<size_t>(data[0]) + 1;
    for (size_t at = 1; at < size;) {
        size_t room = 0;
        char* space = vexo::helper_reader_space(&reader, &room);
        size_t n = size - at < step ? size - at : step;
        if (n > room) n = room;
        std::memcpy(space, data + at, n);
        vexo::helper_reader_commit(&reader, n, &seen, on_line);
        at += n;
    }

    // Round trip: the input as one text (up to its first NUL, which a
    // C string cannot carry), escaped onto one line and read back.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    static char line[2 * 4096 + 16];
    size_t len = 0;
    if (text.size() <= 4096 && vexo::helper_line_append(line, sizeof line, &len, "page", text.c_str())) {
        vexo::helper_reader_init(&reader);
        Seen back{&reader, {}};
        size_t room = 0;
        char* space = vexo::helper_reader_space(&reader, &room);
        std::memcpy(space, line, len);
        vexo::helper_reader_commit(&reader, len, &back, on_line);
        if (back.texts.size() != 1 || back.texts[0] != text) std::abort();
    }
    return 0;
}
