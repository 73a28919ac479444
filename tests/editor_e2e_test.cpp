// The editor end to end: the built modules as hosts load them, the native
// editor host under Wine, the stand-in runtime in bridge mode, and the real
// page from the bundle in Chromium (tests/page/bridge.mjs). What the page
// shows is read from its controls; gestures are real mouse and key events.
// Run through tests/editor_e2e.sh, which starts the browser side and sets
// VEXO_STANDIN_BRIDGE.
//
// Arguments: the VST3 module, the LV2 module, the built stand-in runtime.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/editor_hosts.h"
#include "tests/editor_test_support.h"
#include "tests/lv2_host.h"
#include "tests/vst3_host.h"

using namespace editor_test;
using namespace vexo_test;

namespace {

std::string g_vst3_path, g_lv2_path, g_lv2_bundle;
std::wstring g_opener_log;

// ---------------------------------------------------------------------------
// The test's control connection to the browser side. Every command is one
// line and gets one line back ("ok <json>" or "error <text>"); while waiting
// this thread keeps dispatching its messages, because the page's edits reach
// the plug-in through a window of this thread.

class Browser {
public:
    bool connect_to(int port) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        u_long non_blocking = 1;
        ioctlsocket(socket_, FIONBIO, &non_blocking);
        return send_line("hello control");
    }
    // Sends a command; returns the answer line, or "error timeout".
    std::string command(const std::string& line, DWORD timeout_ms = 30000) {
        if (!send_line(line)) return "error send";
        const ULONGLONG end = GetTickCount64() + timeout_ms;
        for (;;) {
            const size_t at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string answer = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return answer;
            }
            if (GetTickCount64() > end) return "error timeout";
            pump_until([] { return false; }, 5);
            char chunk[4096];
            const int n = recv(socket_, chunk, sizeof chunk, 0);
            if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
            else if (n == 0) return "error closed";
        }
    }
    // The page's value of a JavaScript expression, as JSON.
    std::string eval(const std::string& js) {
        const std::string answer = command("eval " + quote(js));
        return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : answer;
    }
    static std::string quote(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

private:
    bool send_line(const std::string& line) {
        const std::string framed = line + "\n";
        return send(socket_, framed.data(), static_cast<int>(framed.size()), 0) == static_cast<int>(framed.size());
    }
    SOCKET socket_ = INVALID_SOCKET;
    std::string buffer_;
};

Browser g_browser;

// Knob values and the Modulated Cutoff as the page shows them: "15,0,7,248".
const char kShown[] =
    "[0,1,2].map(i => document.getElementById('knob-' + i).getAttribute('aria-valuenow'))"
    ".concat(document.getElementById('mod-readout').getAttribute('aria-valuenow')).join(',')";

// Waits (dispatching) until the page shows `expected`; returns what it shows last.
std::string wait_shown(const std::string& expected, DWORD timeout_ms = 10000) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    std::string shown;
    do {
        shown = g_browser.eval(kShown);
        if (shown == "\"" + expected + "\"") return expected;
        pump_until([] { return false; }, 20);
    } while (GetTickCount64() < end);
    return shown;
}

bool ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

// Pumps until `done` or the time is up.
bool settle(const std::function<bool()>& done, DWORD ms = 5000) { return pump_until(done, ms); }


struct Vst3Host {
    LoadedVst3 module{g_vst3_path.c_str()};
    void* controller = nullptr;
    Recorder handler;
    void* view = nullptr;
    HWND parent = make_parent();
    Vst3Host() {
        controller = module.create(module.class_id(1), kIEditControllerIid);
        VCALL(IEditControllerVtbl, controller, initialize, nullptr);
        VCALL(IEditControllerVtbl, controller, setComponentHandler, &handler);
        view = VCALL(IEditControllerVtbl, controller, createView, "editor");
    }
    ~Vst3Host() {
        if (view) release(view);
        VCALL(IEditControllerVtbl, controller, terminate);
        release(controller);
        DestroyWindow(parent);
    }
    tresult attach() { return VCALL(IPlugViewVtbl, view, attached, parent, "HWND"); }
    void set(ParamID id, double normalized) {
        VCALL(IEditControllerVtbl, controller, setParamNormalized, id, normalized);
    }
    double normalized(ParamID id) { return VCALL(IEditControllerVtbl, controller, getParamNormalized, id); }
};

// The calls of one gesture on `id`: begin, performs in whole steps, end.
void expect_gesture(const std::vector<std::string>& calls, ParamID id, double* last_value) {
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), call("begin", id));
    EXPECT_EQ(calls.back(), call("end", id));
    int begins = 0;
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        unsigned got = 0;
        double v = -1;
        ASSERT_EQ(sscanf(calls[i].c_str(), "perform %u %lf", &got, &v), 2) << calls[i];
        EXPECT_EQ(got, id);
        EXPECT_NEAR(v * 15, std::round(v * 15), 1e-4) << "a whole step: " << calls[i];
        *last_value = v;
    }
    for (const std::string& c : calls) begins += c.rfind("begin", 0) == 0;
    EXPECT_EQ(begins, 1);
}

TEST(EndToEnd, Vst3EditorFollowsTheHostAndReportsGestures) {
    Watchdog dog(120000, "vst3 end to end");
    Vst3Host h;
    ASSERT_NE(h.view, nullptr);
    ASSERT_EQ(h.attach(), kResultOk);
    EXPECT_EQ(wait_shown("15,0,7,248"), "15,0,7,248");

    // Host values move the page's controls.
    h.set(kCutoffId, 3.0 / 15);
    h.set(kLfoAmtId, 9.0 / 15);
    h.set(kLfoSpeedId, 12.0 / 15);
    h.set(kModId, 100.0 / 255);
    EXPECT_EQ(wait_shown("3,9,12,100"), "3,9,12,100");

    // A drag of LFO Speed: one gesture of whole steps, and the controller follows.
    h.handler.calls.clear();
    ASSERT_TRUE(ok(g_browser.command("drag \"#knob-2\" 0 -60")));
    settle([&] { return !h.handler.calls.empty() && h.handler.calls.back() == call("end", kLfoSpeedId); });
    double last = -1;
    expect_gesture(h.handler.calls, kLfoSpeedId, &last);
    EXPECT_NE(last, 12.0 / 15) << "the drag moved the value";
    EXPECT_NEAR(h.normalized(kLfoSpeedId), last, 1e-6);  // the recorder keeps six decimals
    const int speed = static_cast<int>(std::lround(last * 15));
    EXPECT_EQ(wait_shown("3,9," + std::to_string(speed) + ",100"), "3,9," + std::to_string(speed) + ",100");

    // A key press is one complete gesture.
    h.handler.calls.clear();
    ASSERT_TRUE(ok(g_browser.command("press \"#knob-1\" \"ArrowUp\"")));
    settle([&] { return !h.handler.calls.empty() && h.handler.calls.back() == call("end", kLfoAmtId); });
    expect_gesture(h.handler.calls, kLfoAmtId, &last);
    EXPECT_NEAR(last, 10.0 / 15, 1e-6);

    // Closed and opened again, the page shows the current values.
    EXPECT_EQ(VCALL(IPlugViewVtbl, h.view, removed), kResultOk);
    ASSERT_EQ(h.attach(), kResultOk);
    EXPECT_EQ(wait_shown("3,10," + std::to_string(speed) + ",100"), "3,10," + std::to_string(speed) + ",100");
}

TEST(EndToEnd, AWebLinkOpensOutsideAndThePageStays) {
    Watchdog dog(60000, "link");
    DeleteFileW(g_opener_log.c_str());
    Vst3Host h;
    ASSERT_EQ(h.attach(), kResultOk);
    EXPECT_EQ(wait_shown("15,0,7,248"), "15,0,7,248");
    ASSERT_TRUE(ok(g_browser.command(
        "eval " + Browser::quote("(() => { const a = document.createElement('a'); a.href = "
                                 "'https://example.org/vexo?a=1'; a.textContent = 'web'; "
                                 "document.body.appendChild(a); a.click(); return true; })()"))));
    std::string opened;
    settle([&] {
        std::ifstream f(utf8(g_opener_log));
        std::stringstream ss;
        ss << f.rdbuf();
        opened = ss.str();
        return !opened.empty();
    }, 10000);
    EXPECT_NE(opened.find("url.dll,FileProtocolHandler \"https://example.org/vexo?a=1\""), std::string::npos)
        << opened;
    EXPECT_EQ(g_browser.eval("location.protocol"), "\"file:\"") << "the page stays";
    EXPECT_EQ(wait_shown("15,0,7,248"), "15,0,7,248");
}

// What the page posts that is not a string reaches the editor thread as a
// non-string message, which the editor host ignores: no edit, and the page
// keeps working.
TEST(EndToEnd, NonStringMessagesFromThePageAreIgnored) {
    Watchdog dog(60000, "non-string");
    Vst3Host h;
    ASSERT_EQ(h.attach(), kResultOk);
    EXPECT_EQ(wait_shown("15,0,7,248"), "15,0,7,248");
    g_api.reset();
    ASSERT_TRUE(ok(g_browser.command(
        "eval " + Browser::quote("(() => { window.chrome.webview.postMessage({ kind: 's', index: 0, value: 3 }); "
                                 "window.chrome.webview.postMessage(42); return true; })()"))));
    EXPECT_TRUE(settle([] { return log_with("WebMessageReceived").size() >= 2; }));
    pump_until([] { return false; }, 100);
    EXPECT_TRUE(h.handler.calls.empty());
    h.set(kCutoffId, 5.0 / 15);
    EXPECT_EQ(wait_shown("5,0,7,248"), "5,0,7,248");
}

TEST(EndToEnd, ModulatedCutoffFollowsTheProcessor) {
    Watchdog dog(60000, "output parameter");
    Vst3Host h;
    ASSERT_EQ(h.attach(), kResultOk);
    Proc p(h.module, h.module.class_id(0));
    ASSERT_NE(p.comp, nullptr);
    p.in_changes.point(kLfoAmtId, 0, 1.0);
    p.in_changes.point(kLfoSpeedId, 0, 1.0);
    std::set<std::string> forwarded, seen;
    for (int block = 0; block < 60; ++block) {
        p.run(480);  // 10 ms at 48 kHz
        const auto points = p.reported();
        if (!points.empty()) {
            h.set(kModId, points.back().value);  // as a host forwards output parameters
            forwarded.insert(std::to_string(std::lround(points.back().value * 255)));
        }
        const std::string shown = g_browser.eval("document.getElementById('mod-readout').getAttribute('aria-valuenow')");
        if (shown.size() > 2) seen.insert(shown.substr(1, shown.size() - 2));
    }
    EXPECT_GE(seen.size(), 3u) << "the display moved with the LFO";
    for (const std::string& v : seen)
        EXPECT_TRUE(v == "248" || forwarded.count(v)) << v << " was never sent";
}

TEST(EndToEnd, Lv2UiFollowsPortsAndReportsGestures) {
    Watchdog dog(60000, "lv2 end to end");
    void* module = vexo::platform_module_load(g_lv2_path.c_str());
    auto fn = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
        vexo::platform_module_symbol(module, "lv2ui_descriptor"));
    ASSERT_NE(fn, nullptr);
    const LV2UI_Descriptor* desc = fn(0);
    Lv2UiHostSide side;
    LV2UI_Touch touch{&side, Lv2UiHostSide::touch};
    HWND parent = make_parent();
    LV2_Feature parent_feature{LV2_UI__parent, parent}, touch_feature{LV2_UI__touch, &touch};
    const LV2_Feature* features[] = {&parent_feature, &touch_feature, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = desc->instantiate(desc, "https://brume-audio.org/plugins/vexo", g_lv2_bundle.c_str(),
                                        Lv2UiHostSide::write, &side, &widget, features);
    ASSERT_NE(ui, nullptr);
    const float ports[4] = {9, 4, 11, 200};
    for (uint32_t i = 0; i < 4; ++i) desc->port_event(ui, 2 + i, sizeof(float), 0, &ports[i]);
    EXPECT_EQ(wait_shown("9,4,11,200"), "9,4,11,200");

    ASSERT_TRUE(ok(g_browser.command("drag \"#knob-0\" 0 -60")));
    settle([&] { return !side.events.empty() && side.events.back() == "touch 2 released"; });
    ASSERT_GE(side.events.size(), 3u);
    EXPECT_EQ(side.events.front(), "touch 2 grabbed");
    EXPECT_EQ(side.events.back(), "touch 2 released");
    for (size_t i = 1; i + 1 < side.events.size(); ++i) {
        unsigned port = 0;
        float v = -1;
        ASSERT_EQ(sscanf(side.events[i].c_str(), "write %u %f", &port, &v), 2) << side.events[i];
        EXPECT_EQ(port, 2u);
        EXPECT_EQ(v, std::round(v)) << "whole steps";
    }
    desc->cleanup(ui);
    DestroyWindow(parent);
    vexo::platform_module_free(module);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char port[16];
    const DWORD n = GetEnvironmentVariableA("VEXO_STANDIN_BRIDGE", port, sizeof port);
    if (argc < 4 || n == 0 || n >= sizeof port) {
        fprintf(stderr, "usage: tests/editor_e2e.sh editor_e2e_tests <VST3 module> <LV2 module> <stand-in dll>\n");
        return 2;
    }
    g_vst3_path = full_path(argv[1]);
    g_lv2_path = full_path(argv[2]);
    g_lv2_bundle = g_lv2_path.substr(0, g_lv2_path.find_last_of('\\'));
    g_opener_log = temp_dir() + L"vexo-e2e-opener-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    SetEnvironmentVariableW(L"VEXO_TEST_OPENER_LOG", g_opener_log.c_str());
    if (!install_standin(full_path(argv[3]))) {
        fprintf(stderr, "cannot install the stand-in runtime\n");
        return 2;
    }
    if (!g_browser.connect_to(atoi(port))) {
        fprintf(stderr, "cannot reach the browser bridge on port %s\n", port);
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    g_browser.command("quit", 2000);
    g_install.reset();
    DeleteFileW(g_opener_log.c_str());
    return result;
}
