// The editor host on platforms that have no editor (Linux): creating one
// fails, so the front-ends report that there is no editor and the plug-in
// works without it.
#include "ui/ui_host.h"

namespace vexo {

UiHost* ui_host_create(int, void*, const UiHostCallbacks*, const UiHostMessageHandler*, int32_t, int32_t, size_t) {
    return nullptr;
}
int ui_host_set_parameter(UiHost*, uint32_t, float) { return -1; }
void ui_host_send_message(UiHost*, const char*) {}
void ui_host_idle(UiHost*) {}
void ui_host_destroy(UiHost*) {}
const char* ui_host_platform_type() { return nullptr; }
bool ui_host_closed(const UiHost*) { return true; }
uintptr_t ui_host_start_idle_timer(UiHost*, uintptr_t, uint32_t) { return 0; }
void ui_host_stop_idle_timer(UiHost*, uintptr_t) {}
bool ui_host_window_size(const UiHost*, int32_t*, int32_t*) { return false; }
void ui_host_window_resize(UiHost*, int32_t, int32_t) {}

}  // namespace vexo
