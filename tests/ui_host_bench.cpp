// How fast the editor host's two synchronous paths are, under Wine against
// the stand-in runtime: a value set by the owner thread (a host pushing
// automation to the editor) until ui_host_set_parameter returns, and a page
// edit from the moment the page posts it until the front-end's callback runs
// on the owner thread. Prints median and 99th percentile; a report, not a
// test.
//
// Arguments: the folder holding WebView2Loader.dll (also used as the page
// folder), the built stand-in runtime, optionally the number of calls.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/webview2_standin/standin_install.h"
#include "ui/ui_host.h"

using namespace vexo;

namespace {

double now_us() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

void report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    printf("%-44s n=%zu  median %7.1f us  p99 %7.1f us  max %8.1f us\n", what, us.size(), at(0.5), at(0.99),
           us.back());
}

struct Front {
    std::string dir;
    volatile bool edited = false;
    double edited_at = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: ui_host_bench <folder of WebView2Loader.dll and index.html> <stand-in dll> [calls]\n");
        return 2;
    }
    const int calls = argc > 3 ? atoi(argv[3]) : 2000;
    std::wstring standin(argv[2], argv[2] + strlen(argv[2]));
    auto install = std::make_unique<StandinInstall>(standin.c_str());
    StandinApi api{};
    if (!install->ok() || !standin_api_load(&api, install->dll_path().c_str())) {
        fprintf(stderr, "cannot install the stand-in runtime\n");
        return 2;
    }

    Front front{argv[1]};
    UiHostCallbacks c{};
    c.data = &front;
    c.format = "bench";
    c.get_binary_dir = [](void* d) { return static_cast<Front*>(d)->dir.c_str(); };
    c.get_resources_dir = c.get_binary_dir;
    c.begin_edit = c.end_edit = [](void*, uint32_t, float) {};
    c.set_value = [](void* d, uint32_t, float) {
        auto* f = static_cast<Front*>(d);
        f->edited_at = now_us();
        f->edited = true;
    };
    HWND parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700, nullptr,
                                  nullptr, nullptr, nullptr);
    UiHost* host = ui_host_create(1, parent, &c, nullptr, 800, 600, 4);
    if (!host) {
        fprintf(stderr, "the editor did not start\n");
        return 1;
    }

    // The stand-in logs every call; keep its log short between rounds.
    std::vector<double> set_us, edit_us;
    for (int i = 0; i < calls + 100; ++i) {
        if (i % 200 == 0) api.reset();
        const double t0 = now_us();
        ui_host_set_parameter(host, static_cast<uint32_t>(i % 4), static_cast<float>(i % 16));
        const double t1 = now_us();
        if (i >= 100) set_us.push_back(t1 - t0);
    }
    for (int i = 0; i < calls + 100; ++i) {
        if (i % 200 == 0) api.reset();
        front.edited = false;
        const double t0 = now_us();
        api.page_post_string(L"s 0 41200000", -1);
        while (!front.edited) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (!front.edited) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
        if (i >= 100) edit_us.push_back(front.edited_at - t0);
    }
    report("ui_host_set_parameter round trip (owner)", set_us);
    report("page edit to front-end callback (owner)", edit_us);

    ui_host_destroy(host);
    DestroyWindow(parent);
    install.reset();
    return 0;
}
