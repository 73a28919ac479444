// The Windows editor host, driven for real under Wine: the WebView2 loader
// (ours, or the shipped one dropped in its place; nothing here depends on
// which) finds the stand-in browser runtime through the registry, and the
// editor thread, its windows, the synchronous calls between the threads,
// start failures and the retried start, the page protocol and navigation
// are observed through the stand-in's call log and through the process's
// windows, classes, threads, handles and temporary files. This thread is
// the owner thread of every editor it creates.
//
// Arguments: the folder holding WebView2Loader.dll, the built stand-in runtime.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/editor_test_support.h"
#include "ui/ui_host.h"

using namespace vexo;
using namespace editor_test;

namespace {

// Full path of argv[1], set once in main; every FrontEnd starts with it as its binary folder, so
// the host finds the loader here unless a test points it somewhere else.
std::string g_loader_dir;        // holds WebView2Loader.dll
// The expected Navigate line is built from this string through file_uri_of, so its non-ASCII
// character checks the host's UTF-8 path conversion and its percent-encoding together.
std::string g_resources_dir;     // UTF-8, with a non-ASCII character
std::wstring g_resources_dir_w;
std::wstring g_opener_log;       // where the stand-in rundll32.exe writes

// The file: URI a browser loads for a Windows path (UTF-8 here): forward
// slashes, and every byte outside the plainly safe ones percent-encoded.
std::string file_uri_of(const std::string& path) {
    std::string uri = "file:///";
    for (unsigned char c : path) {
        if (c == '\\') {
            uri += '/';
        } else if (isalnum(c) || strchr("-._~:!$&'()*+,;=@/", c)) {
            uri += static_cast<char>(c);
        } else {
            // Room for "%", two hex digits and the terminator; snprintf is bounded by the buffer,
            // so it cannot write past it.
            char esc[4];
            snprintf(esc, sizeof esc, "%%%02X", c);
            uri += esc;
        }
    }
    return uri;
}

// Builds the class name a host is expected to register: the prefix letter, then the host pointer
// in upper-case hex with no leading zeros. A host at 0x1A2B0 with prefix 'c' gives "c1A2B0". One
// letter plus at most 16 digits plus the terminator fits in 24 bytes. The tests compare this
// against real class names, so it has to follow the host's format exactly.
std::string class_name(char prefix, const UiHost* host) {
    char buf[24];
    snprintf(buf, sizeof buf, "%c%llX", prefix, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
    return buf;
}

// The editor host registers its classes without an instance handle, which
// makes them the process module's; a null handle here would ask for system
// classes only.
bool class_registered(const std::string& name) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // GetClassInfoExA succeeds only while the class exists, so this going false after close is how
    // the tests check that the host unregistered its classes.
    return GetClassInfoExA(GetModuleHandleA(nullptr), name.c_str(), &wc) != 0;
}

// ---------------------------------------------------------------------------
// A front-end: records every edit with the thread it ran on.

struct Edit {
    // 'b', 's' or 'e', one letter for each callback that recorded it.
    char kind;
    uint32_t index;
    // The float's bit pattern rather than its value, so -0.0 and NaN payloads compare exactly.
    uint32_t bits;
    // Compared with the owner thread's id to check where callbacks run.
    DWORD thread;
};

// Stands in for the plug-in front-end. callbacks() gives the host a data pointer to this object,
// so a FrontEnd must keep its address for as long as a host built from it is alive.
struct FrontEnd {
    // Copied defaults; the failure tests overwrite these before open() to aim the host at a
    // missing loader or at a path that is not valid UTF-8.
    std::string binary_dir = g_loader_dir;
    std::string resources_dir = g_resources_dir;
    std::vector<Edit> edits;
    // Called inside each edit callback, after recording it.
    std::function<void(const Edit&)> inside;
    UiHost* host = nullptr;

    static FrontEnd* of(void* d) { return static_cast<FrontEnd*>(d); }
    // Pushes the edit first and then runs the hook with edits.back(), so the hook sees its own
    // edit already recorded.
    static void record(void* d, char kind, uint32_t index, float value) {
        FrontEnd* f = of(d);
        f->edits.push_back({kind, index, bits_of(value), GetCurrentThreadId()});
        if (f->inside) f->inside(f->edits.back());
    }
    // The lambdas capture nothing, so they convert to the plain function pointers the callback
    // table holds. The directory getters return c_str() of member strings, which stay valid as
    // long as those strings are left unchanged.
    UiHostCallbacks callbacks() {
        UiHostCallbacks c{};
        c.data = this;
        c.format = "test";
        c.get_binary_dir = [](void* d) { return of(d)->binary_dir.c_str(); };
        c.get_resources_dir = [](void* d) { return of(d)->resources_dir.c_str(); };
        c.begin_edit = [](void* d, uint32_t i, float v) { record(d, 'b', i, v); };
        c.set_value = [](void* d, uint32_t i, float v) { record(d, 's', i, v); };
        c.end_edit = [](void* d, uint32_t i, float v) { record(d, 'e', i, v); };
        return c;
    }
};

// An editor for one test: a parent window (when embedded) and the host.
struct Editor {
    HWND parent = nullptr;
    FrontEnd front;
    UiHost* host = nullptr;
    const UiHostMessageHandler* handler = nullptr;

    explicit Editor(bool embedded, const UiHostMessageHandler* on_message = nullptr, bool open_now = true)
        : handler(on_message) {
        if (embedded)
            parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700, nullptr,
                                     nullptr, nullptr, nullptr);
        if (open_now) open();
    }
    // Builds the callback table afresh on each call, so folder changes made after construction
    // take effect. The start test checks the 800 x 600 size; the tests below use indices 0 to 3
    // and see index 4 refused. front.host is stored even when the start failed and it is null.
    UiHost* open() {
        UiHostCallbacks c = front.callbacks();
        host = ui_host_create(parent ? 1 : 0, parent, &c, handler, 800, 600, 4);
        front.host = host;
        return host;
    }
    // Null before a successful open and after close.
    HWND window() const { return host ? static_cast<HWND>(ui_host_window(host)) : nullptr; }
    // Clears host, so the destructor does not destroy it a second time; a host whose window was
    // closed from outside still has to be destroyed here.
    void close() {
        if (host) ui_host_destroy(host);
        host = nullptr;
    }
    // Destroys the host before the parent window it may be embedded in. A test that has already
    // destroyed the parent sets parent to null, so this does not destroy it again.
    ~Editor() {
        close();
        if (parent) DestroyWindow(parent);
    }
};

class UiHostTest : public testing::Test {
protected:
    void SetUp() override {
        g_api.reset();
        DeleteFileW(g_opener_log.c_str());
    }
};

// ---------------------------------------------------------------------------
// Start and stop

struct StartCase {
    const char* name;
    bool embedded;
};

// Runs the start test once embedded and once top-level; StartCase::name becomes the test-name
// suffix.
class UiHostStart : public UiHostTest, public testing::WithParamInterface<StartCase> {};

TEST_P(UiHostStart, OpensThePageLockedDownAndLeavesNothingBehind) {
    Watchdog dog(60000, "start and stop");
    const bool embedded = GetParam().embedded;
    // Not opened yet, so the Snapshot below is taken before the host makes any threads, windows or
    // files.
    Editor e(embedded, nullptr, false);
    const Snapshot before = Snapshot::take();
    ASSERT_NE(e.open(), nullptr);
    const HWND editor = e.window();
    ASSERT_TRUE(IsWindow(editor));
    // set_parameter and the page's edits therefore cross between two threads, which the later
    // tests rely on.
    EXPECT_NE(GetWindowThreadProcessId(editor, nullptr), GetCurrentThreadId()) << "the editor window has its own thread";

    // The editor window.
    char name[64] = {};
    GetClassNameA(editor, name, sizeof name);
    EXPECT_EQ(std::string(name), class_name('c', e.host));
    // The window's first extra slot holds the host pointer; the relay window below is checked for
    // the same value.
    EXPECT_EQ(GetWindowLongPtrA(editor, 0), reinterpret_cast<LONG_PTR>(e.host));
    EXPECT_EQ(GetWindowTextLengthA(editor), 0);
    RECT r;
    GetWindowRect(editor, &r);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
    const LONG_PTR style = GetWindowLongPtrA(editor, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrA(editor, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_VISIBLE);
    if (embedded) {
        EXPECT_EQ(GetAncestor(editor, GA_PARENT), e.parent);
        // Apart from WS_VISIBLE and WS_CLIPSIBLINGS, no style bit may be set on the embedded
        // editor window; the hex output shows the whole style when this fails.
        EXPECT_EQ(style & ~static_cast<LONG_PTR>(WS_VISIBLE | WS_CLIPSIBLINGS), 0) << std::hex << style;
        EXPECT_TRUE(ex_style & WS_EX_NOACTIVATE);
    } else {
        EXPECT_EQ(GetAncestor(editor, GA_PARENT), GetDesktopWindow());
        EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
        EXPECT_FALSE(ex_style & WS_EX_NOACTIVATE);
    }

    // The relay window: this thread's, hidden, 0 x 0.
    const std::string relay_class = class_name('d', e.host);
    // The embedded relay is looked for among the parent's children, and the top-level relay by its
    // class alone; either way it must belong to this, the owner thread.
    HWND relay = embedded ? FindWindowExA(e.parent, nullptr, relay_class.c_str(), nullptr)
                          : FindWindowA(relay_class.c_str(), nullptr);
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(relay, nullptr), GetCurrentThreadId());
    EXPECT_EQ(GetWindowLongPtrA(relay, 0), reinterpret_cast<LONG_PTR>(e.host));
    EXPECT_FALSE(IsWindowVisible(relay));
    GetWindowRect(relay, &r);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    // The relay is a child window when embedded and a popup otherwise, and never both.
    EXPECT_EQ(GetWindowLongPtrA(relay, GWL_STYLE) & (WS_CHILD | WS_POPUP), embedded ? WS_CHILD : WS_POPUP);

    // What the runtime was asked: a private user-data folder named after the
    // reserved temporary file, the options, the locked-down settings in
    // order, the page, then visible.
    const auto entry = log_with("entry ");
    // Exactly one environment start per editor.
    ASSERT_EQ(entry.size(), 1u);
    // Log lines have the form "entry 1 0 <folder>"; the folder is everything after that prefix.
    const std::string folder = entry[0].substr(strlen("entry 1 0 "));
    EXPECT_TRUE(starts_with(entry[0], "entry 1 0 " + utf8(temp_dir()) + "dor")) << entry[0];
    EXPECT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the runtime made the folder";
    // The folder exists but its ".tmp" twin is gone: the reserved name was used and then released.
    EXPECT_EQ(GetFileAttributesA((folder + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "the reserved file is deleted";
    std::vector<std::string> expected = {
        "options AdditionalBrowserArguments --allow-file-access-from-files",
        "options Language (null)",
        "options TargetCompatibleBrowserVersion 131.0.2903.40",
        "options AllowSingleSignOnUsingOSPrimaryAccount 0",
        "put_AreDefaultContextMenusEnabled 0",
        "put_AreDevToolsEnabled 0",
        "put_IsStatusBarEnabled 0",
        "put_IsZoomControlEnabled 0",
        "put_AreDefaultScriptDialogsEnabled 0",
        "put_AreBrowserAcceleratorKeysEnabled 0",
        "put_IsPasswordAutosaveEnabled 0",
        "put_IsGeneralAutofillEnabled 0",
        "put_IsPinchZoomEnabled 0",
        "put_IsSwipeNavigationEnabled 0",
        "put_AllowExternalDrop 0",
        "put_IsScriptEnabled 1",
        "put_AreHostObjectsAllowed 1",
        "add_WebMessageReceived",
        "add_NavigationStarting",
        "add_NewWindowRequested",
        "Navigate " + file_uri_of(g_resources_dir + "\\index.html"),
        "put_IsVisible 1",
    };
    // Each expected line must appear at a later index than the last one found. A missing line
    // fails its check but leaves last unchanged, so the lines after it are still checked in order.
    int last = -1;
    for (const auto& line : expected) {
        int at = log_index_of(line);
        EXPECT_GT(at, last) << line << " missing or out of order";
        if (at > last) last = at;
    }
    char controller_line[64];
    snprintf(controller_line, sizeof controller_line, "CreateCoreWebView2Controller %016llX",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(editor)));
    EXPECT_EQ(log_index_of(controller_line) >= 0, true) << "the controller lives in the editor window";

    // The WebView covers the client area, and follows resizing and focus.
    RECT client;
    GetClientRect(editor, &client);
    char bounds[64];
    // The last put_Bounds must equal the editor's client rectangle, with the WebView placed at its
    // origin.
    snprintf(bounds, sizeof bounds, "put_Bounds 0 0 %ld %ld", client.right, client.bottom);
    ASSERT_FALSE(log_with("put_Bounds").empty());
    EXPECT_EQ(log_with("put_Bounds").back(), bounds);
    // The resize is handled on the editor thread, so the new bounds are waited for rather than
    // read at once.
    SetWindowPos(editor, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(editor, &client);
    snprintf(bounds, sizeof bounds, "put_Bounds 0 0 %ld %ld", client.right, client.bottom);
    EXPECT_TRUE(wait_log(bounds)) << bounds;
    // A focus message sent to the editor window must pass focus on to the WebView.
    SendMessageW(editor, WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(wait_log("MoveFocus 0"));

    // Computed before close, because close sets e.host to null and class_name needs the pointer.
    const std::string editor_class = class_name('c', e.host);
    e.close();
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_FALSE(IsWindow(relay));
    EXPECT_FALSE(class_registered(editor_class));
    EXPECT_FALSE(class_registered(relay_class));
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "user-data folder deleted";
    EXPECT_GE(log_index_of("Close"), 0);
    // Compares handles, threads, windows and temporary files with the Snapshot taken before open.
    expect_nothing_left(before, "after destroy");
}

INSTANTIATE_TEST_SUITE_P(Modes, UiHostStart, testing::Values(StartCase{"Embedded", true}, StartCase{"TopLevel", false}),
                         [](const testing::TestParamInfo<StartCase>& i) { return i.param.name; });

TEST_F(UiHostTest, OlderRuntimeWithoutNewerInterfacesStillStarts) {
    g_api.set_old_runtime(1);
    Editor e(true);
    ASSERT_NE(e.host, nullptr) << standin_log_text(g_api);
    EXPECT_TRUE(log_with("put_AreBrowserAcceleratorKeysEnabled").empty());
    EXPECT_TRUE(log_with("put_AllowExternalDrop").empty());
    EXPECT_GE(log_index_of("put_IsScriptEnabled 1"), 0) << standin_log_text(g_api);
    e.close();
    EXPECT_EQ(g_api.live_objects(), 0);
}

// Two hosts at once, one embedded and one top-level: separate windows, classes and user-data
// folders. Each posts its own value, and closing one leaves the other working.
TEST_F(UiHostTest, TwoEditorsAtOnceAreSeparate) {
    Editor a(true), b(false);
    ASSERT_NE(a.host, nullptr);
    ASSERT_NE(b.host, nullptr);
    EXPECT_NE(a.window(), b.window());
    EXPECT_TRUE(class_registered(class_name('c', a.host)));
    EXPECT_TRUE(class_registered(class_name('c', b.host)));
    const auto entries = log_with("entry ");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0], entries[1]) << "each editor has its own user-data folder";
    ui_host_set_parameter(a.host, 0, 1.0f);
    ui_host_set_parameter(b.host, 0, 2.0f);
    EXPECT_EQ(log_with("PostWebMessageAsString").size(), 2u);
    a.close();
    EXPECT_TRUE(IsWindow(b.window()));
    EXPECT_EQ(ui_host_set_parameter(b.host, 1, 3.0f), 0);
    b.close();
    EXPECT_EQ(g_api.live_objects(), 0);
}

// ---------------------------------------------------------------------------
// Start failures: null, and nothing left behind

struct FailCase {
    const char* name;
    // Negative values select the local cases handled by the switch below; other values are passed
    // to fail_times.
    int step;          // a StandinStep, or one of the local cases below
    HRESULT result;
    // How often in a row the step fails. The loader tries the environment
    // start again once after a failure at once and once after a late one, so
    // a start fails for good when its step fails twice.
    int times = 1;
};
constexpr int kNoLoader = -1, kLoaderWithoutEntry = -2, kInvalidUtf8Resources = -3, kNoRuntime = -4,
              kLateThenAtOnce = -5;
// Makes gtest print a FailCase by its name in failure messages.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class UiHostStartFailure : public UiHostTest, public testing::WithParamInterface<FailCase> {};

TEST_P(UiHostStartFailure, ReturnsNullAndLeavesNothing) {
    Watchdog dog(60000, GetParam().name);
    const FailCase& c = GetParam();
    // Both modes in one test, each with a fresh log, a fresh Snapshot and a new Editor.
    for (bool embedded : {true, false}) {
        SCOPED_TRACE(embedded ? "embedded" : "top-level");
        g_api.reset();
        Editor e(embedded, nullptr, false);
        const Snapshot before = Snapshot::take();
        // A failed embedded start must not leave a child window under the host's parent.
        const int children_before = e.parent ? child_windows(e.parent) : 0;
        // A folder without a working loader, used by the two loader cases; it is made in each
        // iteration and removed at its end.
        std::wstring empty_dir = temp_dir() + L"vexo-ui-empty";
        CreateDirectoryW(empty_dir.c_str(), nullptr);
        std::unique_ptr<StandinInstall> reinstall;
        switch (c.step) {
            case kNoLoader:
                e.front.binary_dir = utf8(empty_dir);
                break;
            case kLoaderWithoutEntry:
                // Any DLL without the entry point, under the loader's name.
                CopyFileW(g_standin_built.c_str(), (empty_dir + L"\\WebView2Loader.dll").c_str(), FALSE);
                e.front.binary_dir = utf8(empty_dir);
                break;
            case kInvalidUtf8Resources:
                // Ends in bytes that are not valid UTF-8, so the host cannot convert the page path
                // and has to fail the start.
                e.front.resources_dir = "C:\\bad\xff\xfe";
                break;
            case kNoRuntime:
                break;
            case kLateThenAtOnce:
                // Both of the environment start's tries fail, one late and one at once, which the
                // FailCase comment says fails the start for good.
                arm_start_failures({STANDIN_FAIL_ENVIRONMENT_LATE, STANDIN_FAIL_ENTRY}, c.result);
                break;
            default:
                // With times 1, a single failure at that step must already make the start return
                // null.
                g_api.fail_times(c.step, c.result, c.times);
        }
        if (c.step == kNoRuntime) {
            // The open runs with the runtime taken away; the helper's own result must be true, as
            // well as the open returning null.
            ASSERT_TRUE(without_runtime([&] { EXPECT_EQ(e.open(), nullptr); }));
        } else {
            EXPECT_EQ(e.open(), nullptr);
        }
        expect_nothing_left(before, c.name);
        if (e.parent) {
            EXPECT_EQ(child_windows(e.parent), children_before);
        }
        // Removes the copied loader, if any, so that RemoveDirectoryW can delete the folder.
        DeleteFileW((empty_dir + L"\\WebView2Loader.dll").c_str());
        RemoveDirectoryW(empty_dir.c_str());
        // The user-data folder is deleted whenever the runtime was started.
        for (const auto& line : log_with("entry ")) {
            const std::string folder = line.substr(strlen("entry 1 0 "));
            EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
        }
    }
}

// EnvironmentAtOnce and EnvironmentLate fail twice, so the single retry fails too.
// ScriptEnabledNotExactlyOk returns S_FALSE, a success code, and still expects null: that step has
// to return exactly S_OK.
INSTANTIATE_TEST_SUITE_P(
    Steps, UiHostStartFailure,
    testing::Values(FailCase{"LoaderMissing", kNoLoader, 0}, FailCase{"LoaderWithoutEntry", kLoaderWithoutEntry, 0},
                    FailCase{"ResourcesPathNotUtf8", kInvalidUtf8Resources, 0}, FailCase{"NoRuntime", kNoRuntime, 0},
                    FailCase{"EnvironmentAtOnce", STANDIN_FAIL_ENTRY, E_ACCESSDENIED, 2},
                    FailCase{"EnvironmentLate", STANDIN_FAIL_ENVIRONMENT_LATE, E_ABORT, 2},
                    FailCase{"EnvironmentLateThenAtOnce", kLateThenAtOnce, E_FAIL},
                    FailCase{"ControllerAtOnce", STANDIN_FAIL_CREATE_CONTROLLER, E_FAIL},
                    FailCase{"ControllerLate", STANDIN_FAIL_CONTROLLER_LATE, E_ABORT},
                    FailCase{"ControllerNull", STANDIN_NULL_CONTROLLER_LATE, S_OK},
                    FailCase{"GetCoreWebView2", STANDIN_FAIL_GET_COREWEBVIEW2, E_FAIL},
                    FailCase{"GetSettings", STANDIN_FAIL_GET_SETTINGS, E_FAIL},
                    FailCase{"ScriptEnabledNotExactlyOk", STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED, S_FALSE},
                    FailCase{"HostObjects", STANDIN_FAIL_PUT_HOST_OBJECTS_ALLOWED, E_FAIL},
                    FailCase{"Bounds", STANDIN_FAIL_PUT_BOUNDS, E_INVALIDARG},
                    FailCase{"AddWebMessageReceived", STANDIN_FAIL_ADD_WEB_MESSAGE_RECEIVED, E_FAIL},
                    FailCase{"AddNavigationStarting", STANDIN_FAIL_ADD_NAVIGATION_STARTING, E_FAIL},
                    FailCase{"AddNewWindowRequested", STANDIN_FAIL_ADD_NEW_WINDOW_REQUESTED, E_FAIL},
                    FailCase{"Navigate", STANDIN_FAIL_NAVIGATE, E_INVALIDARG},
                    FailCase{"Visible", STANDIN_FAIL_PUT_IS_VISIBLE, E_FAIL}),
    [](const testing::TestParamInfo<FailCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// A start that fails once is tried again and opens the editor

struct RetryCase {
    const char* name;
    // Passed in order to arm_start_failures; each failure costs one more environment start.
    std::vector<int> failures;  // the environment start's failures, in order
    HRESULT code;
    // The expected number of entry lines: the failures plus the successful try.
    size_t entry_calls;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class UiHostStartRetried : public UiHostTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(UiHostStartRetried, OpensTheEditorAndLeavesNothingWhenClosed) {
    Watchdog dog(60000, GetParam().name);
    const RetryCase& c = GetParam();
    Editor e(true, nullptr, false);
    const Snapshot before = Snapshot::take();
    arm_start_failures(c.failures, c.code);
    ASSERT_NE(e.open(), nullptr) << standin_log_text(g_api);
    // Every try asked for the same user-data folder; the editor got one
    // environment and made one controller.
    const auto entries = log_with("entry ");
    ASSERT_EQ(entries.size(), c.entry_calls) << standin_log_text(g_api);
    for (const auto& line : entries) EXPECT_EQ(line, entries[0]);
    const std::string folder = entries[0].substr(strlen("entry 1 0 "));
    EXPECT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    // However many tries it took, there is one controller and one put_IsVisible.
    EXPECT_EQ(log_with("CreateCoreWebView2Controller").size(), 1u);
    EXPECT_EQ(log_with("put_IsVisible 1").size(), 1u);
    EXPECT_TRUE(IsWindow(e.window()));
    EXPECT_EQ(ui_host_set_parameter(e.host, 1, 2.0f), 0);
    // Index 1 as eight hex digits, then the bit pattern of 2.0f, posted before the call returned.
    EXPECT_EQ(log_with("PostWebMessageAsString s 00000001 40000000").size(), 1u);
    e.close();
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "user-data folder deleted";
    expect_nothing_left(before, c.name);
}

// AtOnceThenLate fails twice with different steps and still opens, after three entry calls.
INSTANTIATE_TEST_SUITE_P(
    Failures, UiHostStartRetried,
    testing::Values(RetryCase{"AtOnceOnce", {STANDIN_FAIL_ENTRY}, E_ACCESSDENIED, 2},
                    RetryCase{"LateOnce", {STANDIN_FAIL_ENVIRONMENT_LATE}, E_ABORT, 2},
                    RetryCase{"AtOnceThenLate", {STANDIN_FAIL_ENTRY, STANDIN_FAIL_ENVIRONMENT_LATE},
                              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 3}),
    [](const testing::TestParamInfo<RetryCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// One hundred editors opened and closed

TEST_F(UiHostTest, HundredCyclesLeaveTheProcessAsItWas) {
    // Five minutes for the 100 opens and closes.
    Watchdog dog(300000, "100 cycles");
    const Snapshot before = Snapshot::take();
    for (int i = 0; i < 100; ++i) {
        // Alternates embedded and top-level editors; each Editor is destroyed at the end of its
        // iteration.
        Editor e(i % 2 == 0);
        ASSERT_NE(e.host, nullptr) << "cycle " << i;
        ui_host_set_parameter(e.host, static_cast<uint32_t>(i % 4), static_cast<float>(i));
    }
    const Snapshot after = Snapshot::take();
    // Printed even when the test passes, so that the resource counts show in the run's output.
    printf("[ leaks    ] 100 cycles: handles %d -> %d, threads %d -> %d, top-level windows %d -> %d, dora entries %zu -> %zu\n",
           before.handles, after.handles, before.threads, after.threads, before.windows, after.windows, before.dora,
           after.dora);
    expect_nothing_left(before, "after 100 cycles");
}

// ---------------------------------------------------------------------------
// The page protocol through the host

TEST_F(UiHostTest, ValuesReachThePageBitExact) {
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    struct {
        uint32_t index;
        float value;
        const char* posted;
    } cases[] = {
        {0, 1.0f, "s 00000000 3f800000"},
        {0, -0.0f, "s 00000000 80000000"},
        {3, 1000.0f, "s 00000003 447a0000"},
        {2, from_bits(0x7fc01234u), "s 00000002 7fc01234"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so exactly one post is expected per call.
        g_api.reset();
        EXPECT_EQ(ui_host_set_parameter(e.host, c.index, c.value), 0);
        // Synchronous: posted before the call returned.
        EXPECT_EQ(log_with("PostWebMessageAsString"), std::vector<std::string>{std::string("PostWebMessageAsString ") + c.posted});
    }
    g_api.reset();
    // Nothing is posted for a refused index.
    EXPECT_EQ(ui_host_set_parameter(e.host, 4, 1.0f), -1) << "an index beyond the values is refused";
    EXPECT_TRUE(log_with("PostWebMessageAsString").empty());

    ui_host_send_message(e.host, "");
    ui_host_send_message(e.host, "h\xc3\xa9llo");
    // Of the three messages, only the empty one and the valid UTF-8 one are posted; the expected
    // list below leaves out the one that is not valid UTF-8.
    ui_host_send_message(e.host, "bad \xff");
    EXPECT_EQ(log_with("PostWebMessageAsString"),
              (std::vector<std::string>{"PostWebMessageAsString m ", "PostWebMessageAsString m h\xc3\xa9llo"}));
}

// An LFO's ticks every 5 ms, each passed on twice, as a host passes output
// values at its own rate: the page gets at most one Modulated Cutoff per
// paint interval, never the one it shows, and the sweep's last value (from
// the editor window's timer, with nothing more from the host).
TEST_F(UiHostTest, TheModulatedCutoffReachesThePageAtMostAsOftenAsItPaints) {
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    g_api.reset();
    const ULONGLONG start = GetTickCount64();
    float last = 0.0f;
    // 200 rounds of 5 ms, about one second, with values cycling from 100 to 149 and each value
    // passed to the host twice.
    for (int i = 0; i < 200; ++i) {
        last = static_cast<float>(100 + i % 50);
        EXPECT_EQ(ui_host_set_parameter(e.host, 3, last), 0);
        EXPECT_EQ(ui_host_set_parameter(e.host, 3, last), 0);
        // A predicate that never holds simply pumps this thread's messages for the 5 ms.
        pump_until([] { return false; }, 5);
    }
    const double elapsed_ms = static_cast<double>(GetTickCount64() - start);
    char final_text[kUiValueMessageLength + 1];
    // Formats the last value exactly as the host posts it, into a buffer of kUiValueMessageLength
    // plus the terminator.
    ui_format_value(final_text, 3, last);
    const std::string final_line = std::string("PostWebMessageAsString ") + final_text;
    // The last value must arrive within a second even though no call follows it, so the host's
    // timer sends it.
    EXPECT_TRUE(pump_until([&] {
        const auto posted = log_with("PostWebMessageAsString");
        return !posted.empty() && posted.back() == final_line;
    }, 1000)) << "the sweep's last value arrives";
    const auto posted = log_with("PostWebMessageAsString");
    // At most one post per kUiLiveIntervalMs over the elapsed time, with a slack of two posts.
    EXPECT_LE(static_cast<double>(posted.size()), elapsed_ms / kUiLiveIntervalMs + 2)
        << posted.size() << " values in " << elapsed_ms << " ms";
    EXPECT_GE(posted.size(), 5u) << "the page follows the sweep while it runs";
    // No value is posted twice in a row, so each doubled call is merged into one post.
    for (size_t i = 1; i < posted.size(); ++i) EXPECT_NE(posted[i], posted[i - 1]) << "sent again";

    // The value it shows, repeated by the host: nothing.
    g_api.reset();
    // The value the page already shows, repeated 20 times with pauses and then a final 200 ms:
    // none of it may be posted.
    for (int i = 0; i < 20; ++i) {
        ui_host_set_parameter(e.host, 3, last);
        pump_until([] { return false; }, 10);
    }
    pump_until([] { return false; }, 200);
    EXPECT_TRUE(log_with("PostWebMessageAsString").empty());
}

std::string g_handled_text;
DWORD g_handler_thread;
// Records the text and the calling thread in globals; kRecordMessage below is the object whose
// address the Editor receives as the handler.
void record_message(UiHost*, const char* text) {
    g_handled_text = text;
    g_handler_thread = GetCurrentThreadId();
}
const UiHostMessageHandler kRecordMessage = record_message;

struct PageCase {
    const char* name;
    std::wstring message;     // as the page posts it (UTF-16)
    std::string edits;        // edits seen by the front-end: "s 1 41200000"
    std::string result;       // the handler's result in the log
};

class UiHostPage : public UiHostTest, public testing::WithParamInterface<PageCase> {};

TEST_P(UiHostPage, MessageFromThePage) {
    const PageCase& c = GetParam();
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    // Fills all four values, then clears the log, so only what the page's message causes is seen.
    for (uint32_t i = 0; i < 4; ++i) ui_host_set_parameter(e.host, i, static_cast<float>(i + 1));
    g_api.reset();
    ASSERT_EQ(g_api.page_post_string(c.message.data(), static_cast<int>(c.message.size())), 1);
    ASSERT_TRUE(wait_log("WebMessageReceived"));
    EXPECT_EQ(log_with("WebMessageReceived")[0], "WebMessageReceived " + c.result);
    std::string edits;
    for (const auto& ed : e.front.edits) {
        char buf[40];
        // Formats each edit as PageCase::edits spells it: the kind letter, a decimal index and
        // lower-case 8-digit bits, joined by "; ".
        snprintf(buf, sizeof buf, "%s%c %u %08x", edits.empty() ? "" : "; ", ed.kind, ed.index, ed.bits);
        edits += buf;
        EXPECT_EQ(ed.thread, GetCurrentThreadId()) << "edits run on the owner thread";
    }
    EXPECT_EQ(edits, c.edits);
    // An edit from the page is answered with no post back to the page.
    EXPECT_TRUE(log_with("PostWebMessageAsString").empty()) << "the host answers an edit with nothing";
}

// Cases: only lower-case kind letters count; "0X2" is read as index 2 and upper-case hex bits are
// accepted; a colon works as a separator; index 4, a missing number or a single character give no
// edit. The 5000-character message (12 characters plus 4988) still yields its edit. A text message
// with no handler gives no edit, and an unpaired surrogate makes the handler report a failure
// code.
INSTANTIATE_TEST_SUITE_P(
    Messages, UiHostPage,
    testing::Values(PageCase{"Set", L"s 1 41200000", "s 1 41200000", "0x00000000"},
                    PageCase{"BeginAndEnd", L"b 0 3f800000", "b 0 3f800000", "0x00000000"},
                    PageCase{"UpperCaseHex", L"e 0X2 3F800000", "e 2 3f800000", "0x00000000"},
                    PageCase{"Separator", L"s:1 3f800000", "s 1 3f800000", "0x00000000"},
                    PageCase{"UpperCaseKind", L"B 1 3f800000", "", "0x00000000"},
                    PageCase{"IndexTooHigh", L"s 4 3f800000", "", "0x00000000"},
                    PageCase{"OneNumber", L"s 1", "", "0x00000000"},
                    PageCase{"OneCharacter", L"s", "", "0x00000000"},
                    PageCase{"FiveThousand", L"s 3 447a0000" + std::wstring(4988, L'x'), "s 3 447a0000", "0x00000000"},
                    PageCase{"NonAscii", L"m \u00e9\u4e2d", "", "0x00000000"},
                    PageCase{"UnpairedSurrogate", std::wstring(L"s 1 3f800000 ") + wchar_t(0xD800), "", "0x80070459"}),
    [](const testing::TestParamInfo<PageCase>& i) { return i.param.name; });

// The page posts something that is not a string: the handler logs a failure code and no edit
// reaches the front-end.
TEST_F(UiHostTest, NonStringMessageIsDropped) {
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    g_api.reset();
    ASSERT_EQ(g_api.page_post_non_string(), 1);
    ASSERT_TRUE(wait_log("WebMessageReceived"));
    EXPECT_EQ(log_with("WebMessageReceived")[0], "WebMessageReceived 0x80070057");
    EXPECT_TRUE(e.front.edits.empty());
}

// The values 0 to 3 are set first; the page then edits index 2, and "g" must answer with all four
// values from the host's cache, index 2 carrying the page's bits rather than the earlier set.
TEST_F(UiHostTest, GetAnswersWithTheCacheIncludingPageValues) {
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    for (uint32_t i = 0; i < 4; ++i) ui_host_set_parameter(e.host, i, static_cast<float>(i));
    const std::wstring edit = L"s 2 41700000";
    g_api.page_post_string(edit.c_str(), -1);
    ASSERT_TRUE(pump_until([&] { return e.front.edits.size() == 1; }));
    // The edit's own report comes after its handler returns: wait for it, or
    // it could stand in for the report of "g" below.
    ASSERT_TRUE(wait_log("WebMessageReceived"));
    g_api.reset();
    g_api.page_post_string(L"g", -1);
    ASSERT_TRUE(wait_log("WebMessageReceived"));
    EXPECT_EQ(log_with("PostWebMessageAsString"),
              (std::vector<std::string>{"PostWebMessageAsString s 00000000 00000000", "PostWebMessageAsString s 00000001 3f800000",
                                        "PostWebMessageAsString s 00000002 41700000", "PostWebMessageAsString s 00000003 40400000"}));
}

TEST_F(UiHostTest, TextMessagesGoToTheHandlerOnTheEditorThread) {
    // Run once without a handler, when the text must be left unhandled, and once with one, when it
    // must receive "hello" without the "m " prefix, on the editor window's thread.
    for (bool with_handler : {false, true}) {
        g_handled_text = "(none)";
        Editor e(true, with_handler ? &kRecordMessage : nullptr);
        ASSERT_NE(e.host, nullptr);
        g_api.reset();
        g_api.page_post_string(L"m hello", -1);
        ASSERT_TRUE(wait_log("WebMessageReceived"));
        EXPECT_EQ(g_handled_text, with_handler ? "hello" : "(none)");
        if (with_handler) {
            EXPECT_EQ(g_handler_thread, GetWindowThreadProcessId(e.window(), nullptr));
        }
    }
}

// ---------------------------------------------------------------------------
// The two threads

TEST_F(UiHostTest, ValueSetInsideAnEditCallbackReachesThePageBeforeItReturns) {
    Watchdog dog(30000, "nested set");
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    bool seen_in_time = false;
    // Runs on the owner thread inside the edit callback. The post must already be in the log when
    // ui_host_set_parameter returns, even when it is called from inside an edit callback.
    e.front.inside = [&](const Edit& ed) {
        // A front-end snaps the value and shows it back, from inside the callback.
        const float snapped = std::round(from_bits(ed.bits));
        EXPECT_EQ(ui_host_set_parameter(e.host, ed.index, snapped), 0);
        char line[64];
        snprintf(line, sizeof line, "PostWebMessageAsString s %08x %08x", ed.index, bits_of(snapped));
        seen_in_time = log_index_of(line) >= 0;
    };
    g_api.reset();
    g_api.page_post_string(L"s 1 41233333", -1);  // 10.2
    ASSERT_TRUE(pump_until([&] { return !e.front.edits.empty(); }));
    // The nested set had reached the page before the callback ended.
    EXPECT_TRUE(seen_in_time);
    // The editor thread is free again: another edit and a plain set both work.
    g_api.page_post_string(L"e 1 41200000", -1);
    ASSERT_TRUE(pump_until([&] { return e.front.edits.size() == 2; }));
    EXPECT_EQ(ui_host_set_parameter(e.host, 0, 3.0f), 0);
}

// Gestures from the page while the owner thread and a third thread set
// values as fast as they can: every call finishes, and the front-end sees
// the page's edits in the page's order (no set before its begin), although
// many of them have to wait for the call lock.
TEST_F(UiHostTest, PageEditsKeepTheirOrderWhileOtherThreadsSetValues) {
    Watchdog dog(60000, "edits and sets at once");
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    // Shared with the third thread. Only stop is atomic; calls and failures are read after the
    // thread has been joined.
    struct Setter {
        UiHost* host;
        std::atomic<bool> stop{false};
        int calls = 0, failures = 0;
    } setter{e.host};
    HANDLE third = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* st = static_cast<Setter*>(p);
            // The third thread sets index 1 as fast as it can until told to stop, counting every
            // call that does not return 0.
            for (; !st->stop.load(); ++st->calls)
                if (ui_host_set_parameter(st->host, 1, static_cast<float>(st->calls % 16)) != 0) ++st->failures;
            return 0;
        },
        &setter, 0, nullptr);
    std::vector<std::string> sent;
    // 60 gestures of four messages each, 240 edits on index 2. The value is the running count mod
    // 16, so any reordering within a run of 16 shows up as a mismatch.
    for (int gesture = 0; gesture < 60; ++gesture) {
        char line[40];
        for (char kind : {'b', 's', 's', 'e'}) {
            snprintf(line, sizeof line, "%c 2 %08x", kind, bits_of(static_cast<float>(sent.size() % 16)));
            sent.push_back(line);
            ASSERT_TRUE(g_api.page_post_string(std::wstring(line, line + strlen(line)).c_str(), -1));
        }
    }
    int owner_calls = 0;
    // Each check of the predicate also makes a set from the owner thread, which must succeed,
    // while waiting up to 30 s for all the edits.
    const bool all = pump_until([&] {
        EXPECT_EQ(ui_host_set_parameter(e.host, 0, static_cast<float>(owner_calls++ % 16)), 0);
        return e.front.edits.size() >= sent.size();
    }, 30000);
    // Stopped and joined before the counters are read.
    setter.stop = true;
    WaitForSingleObject(third, INFINITE);
    CloseHandle(third);
    ASSERT_TRUE(all) << e.front.edits.size() << " of " << sent.size() << " edits arrived";
    std::vector<std::string> received;
    for (const Edit& ed : e.front.edits) {
        char line[40];
        snprintf(line, sizeof line, "%c %x %08x", ed.kind, ed.index, ed.bits);
        received.push_back(line);
        EXPECT_EQ(ed.thread, GetCurrentThreadId());
    }
    // The front-end saw exactly the page's messages, in the page's order.
    EXPECT_EQ(received, sent);
    EXPECT_GT(setter.calls, 0);
    EXPECT_EQ(setter.failures, 0);
    EXPECT_GT(owner_calls, 0);
}

TEST_F(UiHostTest, DestroyWhileThePageSendsEdits) {
    Watchdog dog(60000, "destroy during edits");
    // Ten rounds, alternating embedded and top-level editors.
    for (int round = 0; round < 10; ++round) {
        Editor e(round % 2 == 0);
        ASSERT_NE(e.host, nullptr);
        // A second thread plays the page, sending edits as fast as it can.
        std::atomic<bool> stop{false};
        struct Page {
            std::atomic<bool>* stop;
            int sent = 0;
        } page{&stop};
        HANDLE sender = CreateThread(
            nullptr, 0,
            [](void* p) -> DWORD {
                auto* pg = static_cast<Page*>(p);
                while (!pg->stop->load()) {
                    if (g_api.page_post_string(L"s 0 3f800000", -1)) ++pg->sent;
                    Sleep(0);
                }
                return 0;
            },
            &page, 0, nullptr);
        // Waits until at least 5 edits arrived or 2 s passed, so that close happens while edits
        // are flowing.
        pump_until([&] { return e.front.edits.size() >= 5; }, 2000);
        e.close();  // returns although edits keep arriving
        stop = true;
        WaitForSingleObject(sender, INFINITE);
        CloseHandle(sender);
        // The front-end never saw more edits than the page sent.
        EXPECT_LE(static_cast<int>(e.front.edits.size()), page.sent);
    }
    EXPECT_TRUE(pump_until([] { return g_api.live_objects() == 0; }, 2000));
}

struct GoneCase {
    const char* name;
    bool embedded;
};
class UiHostGone : public UiHostTest, public testing::WithParamInterface<GoneCase> {};

// The user closes a top-level editor, or the host destroys the window the
// editor lives in: the editor shuts down on its own, and a later destroy
// returns at once.
TEST_P(UiHostGone, EditorWindowClosedFromOutside) {
    Watchdog dog(30000, GetParam().name);
    // Taken before the host's window exists: the test destroys that window too.
    const Snapshot before = Snapshot::take();
    Editor e(GetParam().embedded, nullptr, false);
    ASSERT_NE(e.open(), nullptr);
    // The user-data folder from the only entry line, checked below once the editor has shut itself
    // down.
    const std::string folder = log_with("entry ")[0].substr(strlen("entry 1 0 "));
    const HWND editor = e.window();
    // Embedded: the host destroys the parent, and parent is cleared so that the Editor destructor
    // does not destroy it again. Top-level: WM_CLOSE is posted, as when the user closes the
    // window.
    if (e.parent) {
        DestroyWindow(e.parent);
        e.parent = nullptr;
    } else {
        PostMessageW(editor, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(pump_until([&] { return !IsWindow(editor); }));
    EXPECT_TRUE(pump_until([&] { return GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES; }))
        << "the editor deletes its user-data folder when it shuts down on its own";
    // Once the editor has shut down, a set is refused.
    EXPECT_EQ(ui_host_set_parameter(e.host, 0, 1.0f), -1);
    // Still required to free the host, and it has to return at once.
    e.close();
    expect_nothing_left(before, "after the window was closed from outside");
}

INSTANTIATE_TEST_SUITE_P(Ways, UiHostGone,
                         testing::Values(GoneCase{"UserClosesTopLevel", false}, GoneCase{"HostDestroysParent", true}),
                         [](const testing::TestParamInfo<GoneCase>& i) { return i.param.name; });

TEST_F(UiHostTest, LateControllerReportAfterTheStartChangesNothing) {
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    g_api.reset();
    ASSERT_EQ(g_api.repeat_controller_completed(E_ABORT), 1);
    ASSERT_TRUE(wait_log("ControllerCompleted"));
    // Gives any reaction to the late report 200 ms to show up before the window and the post path
    // are checked.
    pump_until([] { return false; }, 200);
    EXPECT_TRUE(IsWindow(e.window()));
    EXPECT_EQ(ui_host_set_parameter(e.host, 0, 1.0f), 0);
    EXPECT_EQ(log_with("PostWebMessageAsString").size(), 1u);
}

// ---------------------------------------------------------------------------
// Navigation: only local files load inside the editor

std::vector<std::string> opener_calls() {
    std::vector<std::string> out;
    HANDLE f = CreateFileW(g_opener_log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD n = 0;
    ReadFile(f, buf, sizeof buf, &n, nullptr);
    CloseHandle(f);
    // Splits on '\n' and drops '\r'; only lines that end in a newline are returned.
    std::string all(buf, n), line;
    for (char ch : all) {
        if (ch == '\n') {
            out.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    return out;
}

struct NavCase {
    const char* name;
    bool new_window;
    std::wstring uri;
    std::string log;      // the stand-in's record of the event
    // Empty when the opener must not run at all.
    std::string opened;   // the opener's command line, or empty
};

class UiHostNavigation : public UiHostTest, public testing::WithParamInterface<NavCase> {};

TEST_P(UiHostNavigation, LocalFilesStayEverythingElseOpensOutside) {
    Watchdog dog(60000, GetParam().name);
    const NavCase& c = GetParam();
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    g_api.reset();
    ASSERT_EQ(c.new_window ? g_api.page_open_window(c.uri.c_str()) : g_api.page_navigate(c.uri.c_str()), 1);
    const char* event = c.new_window ? "NewWindowRequested" : "NavigationStarting";
    ASSERT_TRUE(wait_log(event, 30000));
    EXPECT_EQ(log_with(event)[0], c.log);
    const auto opened = opener_calls();
    if (c.opened.empty()) {
        EXPECT_TRUE(opened.empty());
    } else {
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], c.opened);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Uris, UiHostNavigation,
    testing::Values(
        NavCase{"WebAddress", false, L"https://example.org/x",
                "NavigationStarting https://example.org/x cancel=1 result=0x00000000",
                "rundll32 url.dll,FileProtocolHandler \"https://example.org/x\""},
        NavCase{"AboutBlank", false, L"about:blank", "NavigationStarting about:blank cancel=1 result=0x00000000",
                "rundll32 url.dll,FileProtocolHandler \"about:blank\""},
        NavCase{"UpperCaseFileScheme", false, L"FILE:///C:/x.html",
                "NavigationStarting FILE:///C:/x.html cancel=1 result=0x00000000",
                "rundll32 url.dll,FileProtocolHandler \"FILE:///C:/x.html\""},
        NavCase{"QuoteInUri", false, L"https://example.org/a\"b",
                "NavigationStarting https://example.org/a\"b cancel=1 result=0x00000000",
                "rundll32 url.dll,FileProtocolHandler \"https://example.org/a%22b\""},
        NavCase{"LocalFile", false, L"file:///C:/other.html",
                "NavigationStarting file:///C:/other.html cancel=0 result=0x00000000", ""},
        NavCase{"NewWindowWeb", true, L"https://example.org/y",
                "NewWindowRequested https://example.org/y handled=1 result=0x00000000",
                "rundll32 url.dll,FileProtocolHandler \"https://example.org/y\""},
        NavCase{"NewWindowLocal", true, L"file:///C:/y.html",
                "NewWindowRequested file:///C:/y.html handled=0 result=0x00000000", ""}),
    [](const testing::TestParamInfo<NavCase>& i) { return i.param.name; });

TEST_F(UiHostTest, NavigationWhoseUriCannotBeReadIsLeftAlone) {
    Editor e(true);
    ASSERT_NE(e.host, nullptr);
    g_api.reset();
    // Reading the address fails with E_OUTOFMEMORY: the navigation is not cancelled, the handler's
    // result in the log is that same code, and nothing is opened.
    g_api.fail(STANDIN_FAIL_GET_URI, E_OUTOFMEMORY);
    g_api.page_navigate(L"https://example.org/");
    ASSERT_TRUE(wait_log("NavigationStarting"));
    EXPECT_EQ(log_with("NavigationStarting")[0], "NavigationStarting https://example.org/ cancel=0 result=0x8007000E");
    EXPECT_TRUE(opener_calls().empty());
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Checked after InitGoogleTest, which removes gtest's own flags from argv.
    if (argc < 3) {
        fprintf(stderr, "usage: ui_host_tests <folder of WebView2Loader.dll> <stand-in runtime dll>\n");
        return 2;
    }
    g_loader_dir = full_path(argv[1]);

    // A resources folder whose name is not ASCII: the page path must come
    // through the UTF-8 to UTF-16 conversion intact. The page need not exist
    // for the stand-in.
    g_resources_dir_w = temp_dir() + L"vexo-ui-r\u00e9sources";
    CreateDirectoryW(g_resources_dir_w.c_str(), nullptr);
    g_resources_dir = utf8(g_resources_dir_w);
    // The stand-in rundll32.exe beside this program records its command line here.
    g_opener_log = temp_dir() + L"vexo-ui-opener-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    SetEnvironmentVariableW(L"VEXO_TEST_OPENER_LOG", g_opener_log.c_str());

    if (!install_standin(full_path(argv[2]))) {
        fprintf(stderr, "cannot install the stand-in runtime\n");
        return 2;
    }
    // The first editor loads what stays loaded (COM, the runtime), and the
    // first failed look-up of a runtime whatever a loader keeps from it; the
    // resource checks count from after both.
    std::string why;
    // The temporary Editor opens a top-level editor and is destroyed at the end of the expression,
    // which closes it again.
    if (!warm_up([] { return Editor(false).host != nullptr; }, &why)) {
        fprintf(stderr, "warm-up: %s\n", why.c_str());
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    g_install.reset();
    DeleteFileW(g_opener_log.c_str());
    RemoveDirectoryW(g_resources_dir_w.c_str());
    return result;
}
