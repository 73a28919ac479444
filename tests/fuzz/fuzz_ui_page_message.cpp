// libFuzzer target: any bytes as a message from the editor page. The
// dispatcher must never read past the text, never write outside the value
// cache, and forward only indices below the value count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/ui_protocol.h"

namespace {

constexpr size_t kCount = 4;

void check_edit(void*, uint32_t index, float) {
    if (index >= kCount) std::abort();
}
void check_send(void*, uint32_t index) {
    if (index >= kCount) std::abort();
}
void check_message(void*, const char* text) {
    volatile size_t n = std::strlen(text);  // must stay inside the text
    (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text as the editor host hands it over: NUL-terminated, in a block
    // of exactly that size so AddressSanitizer sees any read beyond it.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    // Guard entries around the cache catch writes outside it.
    float cache[kCount + 2];
    std::memset(cache, 0xA5, sizeof cache);
    vexo::UiPageTarget target{};
    target.values = cache + 1;
    target.value_count = kCount;
    target.edits.begin_edit = check_edit;
    target.edits.set_value = check_edit;
    target.edits.end_edit = check_edit;
    target.send_value = check_send;
    target.on_message = check_message;
    vexo::ui_dispatch_page_message(&target, text.data());
    const uint8_t* guard = reinterpret_cast<const uint8_t*>(cache);
    for (size_t i = 0; i < sizeof(float); ++i)
        if (guard[i] != 0xA5 || guard[(kCount + 1) * sizeof(float) + i] != 0xA5) std::abort();
    return 0;
}
