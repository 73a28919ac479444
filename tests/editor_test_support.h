// What the editor tests share (editor host and plug-in front-ends under
// Wine): the stand-in runtime installed for the whole test program, its call
// log, a message pump, a watchdog, and what the process holds by the
// measures that work under Wine (handles, threads, top-level windows,
// temporary "dor" entries).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/webview2_standin/standin_install.h"

namespace editor_test {

extern std::unique_ptr<StandinInstall> g_install;
extern StandinApi g_api;
extern std::wstring g_standin_built;  // the stand-in as built

// Installs the built stand-in (a full path) and loads its control functions.
bool install_standin(const std::string& built_dll);

// Runs `body` while no runtime is registered: the stand-in is uninstalled
// (registration and files) before it and installed again after it; g_api
// then controls the new copy. False if the new install failed.
bool without_runtime(const std::function<void()>& body);

// Arms failures of the environment start, met by the runtime entry calls in
// this order (STANDIN_FAIL_ENTRY: the call returns `code`;
// STANDIN_FAIL_ENVIRONMENT_LATE: the handler gets `code` later).
void arm_start_failures(const std::vector<int>& steps, HRESULT code);

// An absolute Windows path for a path given on the command line.
std::string full_path(const char* path);

std::string utf8(const std::wstring& w);
std::wstring temp_dir();
uint32_t bits_of(float v);
float from_bits(uint32_t b);

// Runs this thread's messages until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 5000);

std::vector<std::string> log_lines();
bool starts_with(const std::string& s, const std::string& prefix);
// Lines of the stand-in's log that start with `prefix`, in order.
std::vector<std::string> log_with(const std::string& prefix);
int log_index_of(const std::string& line);
// Waits (pumping) until the log has a line starting with `prefix`.
bool wait_log(const std::string& prefix, DWORD timeout_ms = 5000);

// Ends the process if a test does not finish in time, so that a deadlock
// fails the run instead of hanging it.
class Watchdog {
public:
    Watchdog(DWORD ms, const char* what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI run(void* p);
    DWORD ms_;
    const char* what_;
    HANDLE done_, thread_;
};

int open_handles();
int thread_count();
int top_level_windows();
int child_windows(HWND parent);
std::vector<std::wstring> dora_entries();

struct Snapshot {
    int handles, threads, windows;
    size_t dora;
    std::vector<uintptr_t> handle_values;  // to name the new ones when the count differs
    static Snapshot take();
};

// The process holds what it held before: no window, thread, handle (the
// semaphores and the thread handle among them), temporary file or folder,
// and no live object of the runtime. Waits a little for Wine to finish
// destroying windows and ending threads.
//
// Take `before` only after the test program's warm-up: one start that
// succeeded and one that failed because no runtime was registered, for
// every loader library the program uses (each plug-in bundle has its own).
// What a loader library, or Wine, sets up once at its first start or first
// failed look-up then belongs to every baseline, while anything a start
// leaves behind each time still shows.
void expect_nothing_left(const Snapshot& before, const char* when);

// The warm-up for one loader library: `open_close` opens one editor through
// it, closes it again and says whether it opened. Run once with the runtime
// installed (it must open) and once without one (it must not). False, with
// the reason in *why, when either went otherwise.
bool warm_up(const std::function<bool()>& open_close, std::string* why);

}  // namespace editor_test
