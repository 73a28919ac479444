// What the editor tests share (see editor_test_support.h).
#include "tests/editor_test_support.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace editor_test {

std::unique_ptr<StandinInstall> g_install;
StandinApi g_api{};
// Kept in wide form so that without_runtime can install again from the same build after the
// uninstall.
std::wstring g_standin_built;
namespace {
// Set only when warm_up succeeds. expect_nothing_left records a failure while it is false, because
// a baseline taken earlier would count one-time setup as something a start left behind.
bool g_warmed_up = false;
}  // namespace

// Each byte of the narrow path becomes one wide character. The && means standin_api_load runs only
// when the install succeeded; either failing gives false.
bool install_standin(const std::string& built_dll) {
    g_standin_built.assign(built_dll.begin(), built_dll.end());
    g_install = std::make_unique<StandinInstall>(g_standin_built.c_str());
    return g_install->ok() && standin_api_load(&g_api, g_install->dll_path().c_str());
}

// The order matters: resetting the owner uninstalls before `body` runs, and the fresh install
// comes after it. The result reports only the new install and load, so callers capture what `body`
// found themselves, as warm_up does with `opened`.
bool without_runtime(const std::function<void()>& body) {
    g_install.reset();  // unregistered and removed
    body();
    g_install = std::make_unique<StandinInstall>(g_standin_built.c_str());
    return g_install->ok() && standin_api_load(&g_api, g_install->dll_path().c_str());
}

// Every listed step is armed with the same code, in the order given.
void arm_start_failures(const std::vector<int>& steps, HRESULT code) {
    for (int step : steps) g_api.fail(step, code);
}

// Slashes become backslashes first. GetFullPathNameA returns 0 on failure, and a length of
// MAX_PATH or more when the buffer is too small; both cases give an empty string. For example,
// "x/a.dll" run from C:\t gives "C:\t\x\a.dll".
std::string full_path(const char* path) {
    std::string s(path);
    for (char& ch : s)
        if (ch == '/') ch = '\\';
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(s.c_str(), MAX_PATH, buf, nullptr);
    return std::string(buf, n < MAX_PATH ? n : 0);
}

// The first call passes -1, so n counts the terminating null: L"ab" gives n = 3 and a string of 2
// chars. The second call writes all n bytes, putting the null into the slot std::string keeps
// after its last character. Empty input gives n = 1, and no second call is made.
std::string utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

// GetTempPathW's result ends in a backslash, so dora_entries can append its pattern directly. On
// failure n is 0 and the result is empty.
std::wstring temp_dir() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, buf);
    return std::wstring(buf, n);
}

// memcpy reinterprets the four bytes without breaking aliasing rules. from_bits is the exact
// inverse.
uint32_t bits_of(float v) {
    uint32_t b;
    memcpy(&b, &v, 4);
    return b;
}
float from_bits(uint32_t b) {
    float v;
    memcpy(&v, &b, 4);
    return v;
}

// Runs this thread's messages (the relay window's among them) until `done`
// holds or the time is up.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) { return standin_pump_until(done, timeout_ms); }

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const int n = g_api.log_count();
    for (int i = 0; i < n; ++i) {
        char buf[8192];
        if (g_api.log_line(i, buf, sizeof buf) >= 0) lines.emplace_back(buf);
    }
    return lines;
}

// An empty prefix always matches. A string shorter than the prefix compares only its own
// characters and therefore never matches.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Lines of the log that start with `prefix`, in order.
std::vector<std::string> log_with(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : log_lines())
        if (starts_with(l, prefix)) out.push_back(l);
    return out;
}

// Exact whole-line match, first occurrence, or -1. The index is into log_lines' result, so tests
// can compare the order of two calls.
int log_index_of(const std::string& line) {
    auto lines = log_lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
    return -1;
}

// Waits (pumping) until the log has a line starting with `prefix`.
bool wait_log(const std::string& prefix, DWORD timeout_ms) {
    return pump_until([&] { return !log_with(prefix).empty(); }, timeout_ms);
}

// Manual-reset, unsignalled event. The thread starts at once, so the time limit counts from
// construction.
Watchdog::Watchdog(DWORD ms, const char* what) : ms_(ms), what_(what) {
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
}

// Signal first, then join, so run has returned before the event and thread handles are closed.
// Closing them earlier would leave run waiting on a dead handle.
Watchdog::~Watchdog() {
    SetEvent(done_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(done_);
}

// A wait that times out ends the whole process with exit code 3 after flushing the message. A
// signalled event returns quietly.
DWORD WINAPI Watchdog::run(void* p) {
    auto* w = static_cast<Watchdog*>(p);
    if (WaitForSingleObject(w->done_, w->ms_) == WAIT_TIMEOUT) {
        fprintf(stderr, "\nDEADLOCK: '%s' did not finish within %lu ms\n", w->what_, w->ms_);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// What the process holds, by the measures that work under Wine.

namespace {

// Probes every multiple of 4 from 4 to 65532. GetHandleInformation succeeds only for values that
// are open handles of this process, so the list is the open handles in that range.
std::vector<uintptr_t> list_handles() {
    std::vector<uintptr_t> values;
    for (uintptr_t h = 4; h <= 65532; h += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) values.push_back(h);
    }
    return values;
}

// The object type of a handle ("Event", "Key", "Thread", ...), for messages.
std::string handle_type(uintptr_t h) {
    using QueryObjectFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up once, on first use, through void* to convert the procedure address to the function
    // type. If the export is missing, every type reads "?".
    static const auto query = reinterpret_cast<QueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    alignas(8) unsigned char info[1024] = {};
    const int kObjectTypeInformation = 2;  // starts with the type name as a UNICODE_STRING
    if (!query || query(reinterpret_cast<HANDLE>(h), kObjectTypeInformation, info, sizeof info, nullptr) < 0) {
        return "?";
    }
    // The USHORT length in bytes sits at offset 0 and the buffer pointer at offset 8, the 64-bit
    // layout of UNICODE_STRING. The length is divided by sizeof(wchar_t) to get characters.
    const auto length = *reinterpret_cast<const USHORT*>(info);
    const auto* name = *reinterpret_cast<const wchar_t* const*>(info + 8);
    return name ? utf8(std::wstring(name, length / sizeof(wchar_t))) : "?";
}

// The handles in `now` that `before` did not have, with their types.
std::string new_handles(const std::vector<uintptr_t>& before, const std::vector<uintptr_t>& now) {
    std::string text;
    for (uintptr_t h : now) {
        if (std::find(before.begin(), before.end(), h) != before.end()) continue;
        char item[64];
        snprintf(item, sizeof item, " 0x%llx", static_cast<unsigned long long>(h));
        text += item + (" " + handle_type(h));
    }
    return text.empty() ? " (none)" : text;
}

}  // namespace

int open_handles() { return static_cast<int>(list_handles().size()); }

// The snapshot covers threads of every process, so entries are filtered by owner. -1 when the
// snapshot cannot be taken.
int thread_count() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// The counter's address travels in the LPARAM. Returning TRUE keeps the enumeration going over
// every top-level window.
int top_level_windows() {
    int n = 0;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == GetCurrentProcessId()) ++*reinterpret_cast<int*>(p);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

int child_windows(HWND parent) {
    int n = 0;
    EnumChildWindows(
        parent, [](HWND, LPARAM p) -> BOOL { return ++*reinterpret_cast<int*>(p), TRUE; }, reinterpret_cast<LPARAM>(&n));
    return n;
}

// Temporary files and folders the editor reserves: GetTempFileNameW takes
// the first three characters of the "dora" prefix.
std::vector<std::wstring> dora_entries() {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    // Matches files and folders alike and records names only. A failed search, including no
    // matches, gives an empty list.
    HANDLE f = FindFirstFileW((temp_dir() + L"dor*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return out;
}

Snapshot Snapshot::take() {
    // One listing serves both the count and the values, so the count and the named handles always
    // agree.
    std::vector<uintptr_t> handles = list_handles();
    return {static_cast<int>(handles.size()), thread_count(), top_level_windows(), dora_entries().size(),
            std::move(handles)};
}

// The process holds what it held before: no window, thread, handle (the
// semaphores and the thread handle among them), temporary file or folder,
// and no live object of the runtime.
void expect_nothing_left(const Snapshot& before, const char* when) {
    // Window destruction and thread exit finish asynchronously under Wine.
    pump_until([&] {
        // The wait ends early only when threads, windows and handles all match. Temporary entries
        // and live objects are not waited for.
        Snapshot now = Snapshot::take();
        return now.threads == before.threads && now.windows == before.windows && now.handles == before.handles;
    }, 2000);
    // Taken again whether or not the wait succeeded, so each expectation reports the final state.
    Snapshot now = Snapshot::take();
    EXPECT_EQ(now.windows, before.windows) << when;
    EXPECT_EQ(now.threads, before.threads) << when;
    EXPECT_EQ(now.handles, before.handles) << when << "; new handles:" << new_handles(before.handle_values, now.handle_values);
    EXPECT_EQ(now.dora, before.dora) << when;
    EXPECT_EQ(g_api.live_objects(), 0) << when;
    EXPECT_TRUE(g_warmed_up) << when << ": the baseline was taken before the warm-up";
}

bool warm_up(const std::function<bool()>& open_close, std::string* why) {
    // The log is cleared before the first start, and again after a successful warm-up, so each
    // test begins with an empty log.
    g_api.reset();
    if (!open_close()) {
        *why = "the first editor did not start:\n" + standin_log_text(g_api);
        return false;
    }
    // Overwritten by the body. The warm-up fails if an editor opened while no runtime was
    // installed.
    bool opened = true;
    if (!without_runtime([&] { opened = open_close(); })) {
        *why = "cannot install the stand-in runtime again";
        return false;
    }
    if (opened) {
        *why = "an editor started with no runtime installed";
        return false;
    }
    g_api.reset();
    g_warmed_up = true;
    return true;
}
}  // namespace editor_test
