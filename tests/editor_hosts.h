// What the Windows editor front-end tests share: the recorders of
// tests/host_recorders.h and the host window an editor is embedded in.
#pragma once

#include <windows.h>

#include <lv2/ui/ui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host_recorders.h"
#include "tests/vst3_host.h"

namespace editor_test {

using namespace vst3;

HWND make_parent() {
    return CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1100, 800, nullptr, nullptr,
                           nullptr, nullptr);
}

}  // namespace editor_test
