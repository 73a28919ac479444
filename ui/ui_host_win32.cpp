// The Windows editor host: the editor thread with its window and message
// loop, the owner thread's relay window, and the synchronous calls between
// the two threads.
//
// Two threads, three semaphores:
//   reply       editor -> owner: start ended, a request was carried out, a nested
//               value was taken, the editor has shut down
//   relay_done  owner -> editor: an edit callback returned, or a nested value is ready
//   call_lock   one cross-thread call at a time, in either direction
// A thread waiting for call_lock keeps serving the other side (the owner runs
// pending edit callbacks, the editor carries out pending requests), so the
// two never wait on each other forever. An edit callback that sets a value
// hands it over through pending_index / pending_value instead of posting,
// because the editor thread is then waiting for that very callback.
//
// The WebView2 side lives in webview2_glue.cpp.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/ui_host_win32.h"

namespace vexo {

namespace {

constexpr LONG_PTR kNoStyle = 0;
constexpr UINT kFrameChangedOnly = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED;  // 0x27

LPARAM bits_of(float value) { return static_cast<LPARAM>(ui_bits_of(value)); }

void signal(HANDLE semaphore) { ReleaseSemaphore(semaphore, 1, nullptr); }

// SetWindowLongPtrA returns the previous value, which is legitimately 0: a
// zero result is a failure only when the last error says so.
bool set_window_long(HWND window, int slot, LONG_PTR value) {
    SetLastError(0);
    return SetWindowLongPtrA(window, slot, value) != 0 || GetLastError() == 0;
}

UiHost* host_of(HWND window) { return reinterpret_cast<UiHost*>(GetWindowLongPtrA(window, 0)); }

void format_class_name(char out[24], char prefix, const UiHost* host) {
    snprintf(out, 24, "%c%llX", prefix, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
}

// Waits for `object` without time limit, while answering messages that other
// threads send (not post) to this thread's windows. An embedded editor window
// is a child of the host's window on another thread, so parenting, resizing
// and destroying it sends messages between the two threads; a wait that did
// not answer them would deadlock. Posted messages stay queued. Both threads
// wait this way.
bool wait_answering_sent(HANDLE object) {
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return true;
        if (r != WAIT_OBJECT_0 + 1) return false;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// ---------------------------------------------------------------------------
// Owner thread: the relay window runs the front-end's edit callbacks.

LRESULT CALLBACK relay_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    UiHost* host = host_of(window);
    if (!host || message < WM_UIHOST_BEGIN_EDIT || message > WM_UIHOST_END_EDIT)
        return DefWindowProcA(window, message, wparam, lparam);
    const UiHostCallbacks& c = host->callbacks;
    auto edit = message == WM_UIHOST_BEGIN_EDIT ? c.begin_edit : message == WM_UIHOST_SET_EDIT ? c.set_value : c.end_edit;
    host->in_relay = 1;
    if (edit) edit(c.data, static_cast<uint32_t>(wparam), ui_float_of(static_cast<uint32_t>(lparam)));
    host->in_relay = 0;
    signal(host->relay_done);
    return 0;
}

// Takes call_lock on the owner thread; while the editor thread holds it (it
// may be waiting for an edit callback), runs the relay window's messages.
// Never sleeps.
bool owner_lock_poll(UiHost* host) {
    for (;;) {
        DWORD r = WaitForSingleObject(host->call_lock, 0);
        if (r == WAIT_OBJECT_0) return true;
        if (r != WAIT_TIMEOUT) return false;
        MSG msg;
        while (PeekMessageA(&msg, host->relay_window, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// Takes call_lock for a thread that is neither owner nor editor. It cannot
// serve the other side, so it simply waits: the owner thread serves the
// editor's pending edit meanwhile.
bool foreign_lock_wait(UiHost* host) { return WaitForSingleObject(host->call_lock, INFINITE) == WAIT_OBJECT_0; }

// ---------------------------------------------------------------------------
// Editor thread: requests from the owner, and relaying page edits to it.

enum class LockPoll { acquired, failed, closing };

// The private message a message of the editor thread is, or 0. Only those
// addressed to the editor window count: other windows of this thread (the
// browser runtime's, COM's) may use the same numbers for their own purposes,
// and taking one of theirs for a close request would end the editor.
UINT editor_message(const UiHost* host, const MSG& msg) {
    if (msg.message == WM_QUIT) return WM_QUIT;
    if (msg.hwnd != host->editor_window || msg.message < WM_UIHOST_READY || msg.message > WM_UIHOST_LAST_REQUEST) return 0;
    return msg.message;
}

// Carries out a value or text request from the owner thread and answers it.
void carry_out_request(UiHost* host, const MSG& msg) {
    if (msg.message == WM_UIHOST_SET_VALUE) {
        webview_update_value(host, static_cast<uint32_t>(msg.wParam), ui_float_of(static_cast<uint32_t>(msg.lParam)));
    } else if (msg.message == WM_UIHOST_SET_SCALE) {
        host->scale = static_cast<double>(msg.lParam) / 1000.0;
        if (host->controller) webview_apply_scale(host);
    } else {
        webview_send_text(host, reinterpret_cast<const char*>(msg.lParam));
    }
    signal(host->reply);
}

// Takes call_lock on the editor thread; while the owner holds it (it may be
// waiting for a request to be carried out), carries out the owner's requests
// and answers messages sent from other threads. Other posted messages wait in
// the queue: dispatching them here would run the next page message inside
// this one, and the page's edits would reach the front-end out of order (a
// set before its begin). A close request, or the window's destruction, ends
// the poll and is left for the main loop. Never sleeps.
LockPoll editor_lock_poll(UiHost* host) {
    for (;;) {
        if (host->close_requested) return LockPoll::closing;
        DWORD r = WaitForSingleObject(host->call_lock, 0);
        if (r == WAIT_OBJECT_0) return LockPoll::acquired;
        if (r != WAIT_TIMEOUT) return LockPoll::failed;
        MSG msg;
        while (!host->close_requested &&
               PeekMessageA(&msg, host->editor_window, WM_UIHOST_CLOSE, WM_UIHOST_LAST_REQUEST, PM_REMOVE)) {
            if (msg.message == WM_UIHOST_CLOSE)
                host->close_requested = true;
            else
                carry_out_request(host, msg);
        }
    }
}

// One page edit to the owner thread; returns after the front-end's callback
// has returned there, or at once when the edit is dropped.
void relay_edit(UiHost* host, UINT message, uint32_t index, float value) {
    if (editor_lock_poll(host) != LockPoll::acquired) return;
    if (PostMessageA(host->relay_window, message, index, bits_of(value))) {
        wait_answering_sent(host->relay_done);
        // The callback set a value from inside: send it before it goes on.
        while (host->in_relay) {
            webview_send_value(host, host->pending_index, host->pending_value);
            signal(host->reply);
            wait_answering_sent(host->relay_done);
        }
    }
    signal(host->call_lock);
}

void relay_begin_edit(void* data, uint32_t index, float value) {
    relay_edit(static_cast<UiHost*>(data), WM_UIHOST_BEGIN_EDIT, index, value);
}
void relay_set_value(void* data, uint32_t index, float value) {
    relay_edit(static_cast<UiHost*>(data), WM_UIHOST_SET_EDIT, index, value);
}
void relay_end_edit(void* data, uint32_t index, float value) {
    relay_edit(static_cast<UiHost*>(data), WM_UIHOST_END_EDIT, index, value);
}

LRESULT CALLBACK editor_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    UiHost* host = host_of(window);
    if (host) {
        switch (message) {
            case WM_DESTROY:
                // Destroyed by the user or with the host's window: the main
                // loop ends, also when this happens inside a lock poll.
                host->close_requested = true;
                PostQuitMessage(0);
                break;
            case WM_SETFOCUS:
                if (host->controller) webview_focus(host);
                break;
            case WM_TIMER:
                if (wparam == kLiveTimerId) {
                    webview_send_held_value(host);
                    return 0;
                }
                break;
            case WM_SIZE:
                if (host->controller) {
                    webview_resize(host);
                    return 0;
                }
                break;
            default:
                break;
        }
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// The WebView is ready: parent the window, show the page, let
// ui_host_create return.
bool finish_start(UiHost* host, HWND parent) {
    SetLastError(0);
    if (!SetParent(host->editor_window, parent) && GetLastError() != 0) return false;
    if (!SetWindowPos(host->editor_window, nullptr, 0, 0, 0, 0, kFrameChangedOnly)) return false;
    if (FAILED(webview_show(host))) return false;
    host->start_reported = true;
    if (!ReleaseSemaphore(host->reply, 1, nullptr)) return false;
    ShowWindow(host->editor_window, SW_SHOW);
    return true;
}

struct EditorThreadState {
    char class_name[24];
    bool class_registered;
    bool com_entered;
};

// Ends the editor thread. Normal: the WebView is stopped, the window and its
// class go, COM is left. Failure: the same as far as the start got, and
// editor_window becomes null so that ui_host_create knows. After the last
// signal the host may be freed at any moment: nothing touches it afterwards.
DWORD shut_down(UiHost* host, EditorThreadState& s, bool failed) {
    // Ending before the page was ready (the window closed during the start,
    // say) is a failed start, whatever ended it.
    failed = failed || !host->start_reported;
    if (s.com_entered) webview_stop(host);
    if (!failed && host->editor_window) DestroyWindow(host->editor_window);
    if (!failed && s.class_registered) UnregisterClassA(s.class_name, nullptr);
    if (s.com_entered) CoUninitialize();
    if (failed) {
        if (host->editor_window) DestroyWindow(host->editor_window);
        if (s.class_registered) UnregisterClassA(s.class_name, nullptr);
        host->editor_window = nullptr;
    }
    InterlockedExchange(&host->editor_ended, 1);
    signal(host->reply);
    return 0;
}

DWORD WINAPI editor_thread_main(void* param) {
    const EditorThreadArgs* args = static_cast<const EditorThreadArgs*>(param);
    UiHost* host = args->host;
    const HWND parent = args->parent;
    EditorThreadState s{};
    host->controller = nullptr;
    format_class_name(s.class_name, 'c', host);

    HANDLE cursor = LoadImageA(nullptr, MAKEINTRESOURCEA(32512), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
    if (!cursor) return shut_down(host, s, true);
    WNDCLASSA wc{};
    wc.lpfnWndProc = editor_window_proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = static_cast<HCURSOR>(cursor);
    wc.lpszClassName = s.class_name;
    if (!RegisterClassA(&wc)) return shut_down(host, s, true);
    s.class_registered = true;

    if (args->embedded) {
        host->editor_window = CreateWindowExA(WS_EX_NOACTIVATE, s.class_name, nullptr, 0, 0, 0, args->width,
                                              args->height, nullptr, nullptr, nullptr, nullptr);
        if (!host->editor_window || !set_window_long(host->editor_window, GWL_STYLE, kNoStyle))
            return shut_down(host, s, true);
    } else {
        host->editor_window = CreateWindowExA(0, s.class_name, nullptr, WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0,
                                              args->width, args->height, nullptr, nullptr, nullptr, nullptr);
        if (!host->editor_window) return shut_down(host, s, true);
    }
    if (!set_window_long(host->editor_window, 0, reinterpret_cast<LONG_PTR>(host))) return shut_down(host, s, true);

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        return shut_down(host, s, true);
    s.com_entered = true;
    if (!webview_start(host, args)) return shut_down(host, s, true);
    // From here on the start record may be gone once the start is reported.
    args = nullptr;

    MSG msg;
    for (;;) {
        if (host->close_requested) return shut_down(host, s, false);
        BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == -1) return shut_down(host, s, true);
        if (r == 0) return shut_down(host, s, false);
        switch (editor_message(host, msg)) {
            case WM_UIHOST_READY:
                // Runtimes have been seen to report a controller again while
                // a window closes; once the start is over, reports change nothing.
                if (host->start_reported) break;
                if (msg.wParam == 0 || !host->controller || !finish_start(host, parent))
                    return shut_down(host, s, true);
                break;
            case WM_UIHOST_CLOSE:
                return shut_down(host, s, false);
            case WM_UIHOST_SET_VALUE:
            case WM_UIHOST_SEND_TEXT:
            case WM_UIHOST_SET_SCALE:
                carry_out_request(host, msg);
                break;
            default:
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
        }
    }
}

// Frees what ui_host_create made on the owner thread (the editor thread has
// ended). Every handle may be null when creation stopped early.
void free_owner_side(UiHost* host) {
    if (host->call_lock) CloseHandle(host->call_lock);
    if (host->relay_done) CloseHandle(host->relay_done);
    if (host->relay_window) DestroyWindow(host->relay_window);
    if (host->relay_class_name[0]) UnregisterClassA(host->relay_class_name, nullptr);
    free(host->values);
    if (host->reply) CloseHandle(host->reply);
    HMODULE loader = host->loader_module;
    free(host);
    FreeLibrary(loader);
}

// Sends a request to the editor thread and waits for it to be carried out.
// The caller is the owner thread or a third thread; -1 when the editor is
// gone or the lock could not be had.
int request(UiHost* host, UINT message, WPARAM wparam, LPARAM lparam) {
    const bool owner = GetCurrentThreadId() == host->owner_thread_id;
    if (!(owner ? owner_lock_poll(host) : foreign_lock_wait(host))) return -1;
    int status = -1;
    if (!host->editor_ended && PostMessageA(host->editor_window, message, wparam, lparam)) {
        wait_answering_sent(host->reply);
        status = 0;
    }
    signal(host->call_lock);
    return status;
}

}  // namespace

void ui_host_send_cached(void* data, uint32_t index) {
    UiHost* host = static_cast<UiHost*>(data);
    webview_send_value(host, index, host->values[index]);
}

UiHost* ui_host_create(int embedded, void* parent, const UiHostCallbacks* callbacks,
                       const UiHostMessageHandler* on_message, int32_t width, int32_t height, size_t value_count) {
    if (!callbacks || !callbacks->get_binary_dir || !callbacks->get_resources_dir) return nullptr;
    if (value_count > SIZE_MAX / sizeof(float)) return nullptr;

    // 1. The loader library beside the module.
    const char* binary_dir = callbacks->get_binary_dir(callbacks->data);
    if (!binary_dir) return nullptr;
    const size_t dir_len = strlen(binary_dir);
    char* loader_path = static_cast<char*>(malloc(dir_len + sizeof("\\WebView2Loader.dll")));
    if (!loader_path) return nullptr;
    snprintf(loader_path, dir_len + sizeof("\\WebView2Loader.dll"), "%s\\WebView2Loader.dll", binary_dir);
    HMODULE loader = LoadLibraryA(loader_path);
    free(loader_path);
    if (!loader) return nullptr;
    auto create_environment = reinterpret_cast<Wv2CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create_environment) {
        FreeLibrary(loader);
        return nullptr;
    }

    // 2. The page path: "<resources dir>\index.html" in UTF-16.
    static const wchar_t kPageName[] = L"\\index.html";
    const char* resources_dir = callbacks->get_resources_dir(callbacks->data);
    const int dir_units = resources_dir ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, resources_dir, -1, nullptr, 0) : 0;
    wchar_t* page_path = dir_units > 0 ? static_cast<wchar_t*>(malloc((dir_units + ARRAYSIZE(kPageName)) * sizeof(wchar_t))) : nullptr;
    if (!page_path) {
        FreeLibrary(loader);
        return nullptr;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, resources_dir, -1, page_path, dir_units);
    wcscat(page_path, kPageName);

    // 3, 4. The host record and its value cache.
    UiHost* host = static_cast<UiHost*>(calloc(1, sizeof(UiHost)));
    if (!host) {
        free(page_path);
        FreeLibrary(loader);
        return nullptr;
    }
    host->loader_module = loader;
    host->live = UiRateLimit(kUiLiveIntervalMs);
    host->owner_thread_id = GetCurrentThreadId();
    host->callbacks = *callbacks;
    host->page_callbacks = UiHostCallbacks{host, callbacks->format, callbacks->get_binary_dir,
                                           callbacks->get_resources_dir, relay_begin_edit, relay_set_value,
                                           relay_end_edit};
    host->on_message = on_message ? *on_message : nullptr;
    host->value_count = value_count;
    // Zeroed, so that a page asking for values before the front-end has set
    // them never receives uninitialised memory.
    host->values = static_cast<float*>(calloc(value_count ? value_count : 1, sizeof(float)));
    wchar_t* temp_file = nullptr;
    bool ok = (host->reply = CreateSemaphoreA(nullptr, 0, 1, nullptr)) != nullptr && host->values;

    // 5. Reserve the user-data folder's name with a temporary file.
    wchar_t temp_dir[262];
    if (ok) {
        const DWORD n = GetTempPathW(ARRAYSIZE(temp_dir), temp_dir);
        temp_file = static_cast<wchar_t*>(malloc(MAX_PATH * sizeof(wchar_t)));
        ok = n > 0 && n < ARRAYSIZE(temp_dir) && temp_file && GetTempFileNameW(temp_dir, L"dora", 0, temp_file) != 0;
        if (!ok) {
            free(temp_file);
            temp_file = nullptr;
        }
    }

    // 6, 7. The relay window and the two other semaphores.
    if (ok) {
        format_class_name(host->relay_class_name, 'd', host);
        WNDCLASSA rc{};
        rc.lpfnWndProc = relay_window_proc;
        rc.cbWndExtra = sizeof(void*);
        rc.lpszClassName = host->relay_class_name;
        if (!RegisterClassA(&rc)) host->relay_class_name[0] = '\0';
        const bool embed = (embedded & 0xFF) != 0;
        ok = host->relay_class_name[0] &&
             (host->relay_window = CreateWindowExA(0, host->relay_class_name, "", embed ? WS_CHILD : WS_POPUP, 0, 0,
                                                   0, 0, embed ? static_cast<HWND>(parent) : nullptr, nullptr,
                                                   nullptr, nullptr)) != nullptr;
        host->in_relay = 0;
        ok = ok && set_window_long(host->relay_window, 0, reinterpret_cast<LONG_PTR>(host)) &&
             (host->relay_done = CreateSemaphoreA(nullptr, 0, 1, nullptr)) != nullptr &&
             (host->call_lock = CreateSemaphoreA(nullptr, 1, 1, nullptr)) != nullptr;
    }

    // 8, 9. The editor thread; wait until it has started or failed.
    if (ok) {
        EditorThreadArgs args{host,       static_cast<BYTE>(embedded & 0xFF), static_cast<HWND>(parent), width, height,
                              create_environment, page_path, temp_file};
        host->editor_thread = CreateThread(nullptr, 0, editor_thread_main, &args, 0, &host->editor_thread_id);
        ok = host->editor_thread && wait_answering_sent(host->reply) && host->editor_window;
        if (!ok && host->editor_thread) {
            wait_answering_sent(host->editor_thread);
            CloseHandle(host->editor_thread);
        }
    }

    // The temporary file's name has served its purpose either way.
    if (temp_file) {
        DeleteFileW(temp_file);
        free(temp_file);
    }
    free(page_path);
    if (ok) return host;
    free_owner_side(host);
    return nullptr;
}

int ui_host_set_parameter(UiHost* host, uint32_t index, float value) {
    if (!host || index >= host->value_count) return -1;
    const DWORD self = GetCurrentThreadId();
    if (self == host->editor_thread_id) {
        webview_update_value(host, index, value);
        return 0;
    }
    if (self == host->owner_thread_id && host->in_relay) {
        // Called from inside an edit callback: the editor thread holds the
        // call lock and waits for this callback, so hand the value over.
        host->pending_index = index;
        host->pending_value = value;
        signal(host->relay_done);
        wait_answering_sent(host->reply);
        return 0;
    }
    return request(host, WM_UIHOST_SET_VALUE, index, bits_of(value));
}

void ui_host_send_message(UiHost* host, const char* text) {
    if (!host || !text) return;
    if (GetCurrentThreadId() == host->editor_thread_id) {
        webview_send_text(host, text);
        return;
    }
    request(host, WM_UIHOST_SEND_TEXT, 0, reinterpret_cast<LPARAM>(text));
}

bool ui_host_set_scale(UiHost* host, double factor) {
    if (!host || host->editor_ended || !ui_scale_valid(factor)) return false;
    return request(host, WM_UIHOST_SET_SCALE, 0, static_cast<LPARAM>(ui_scale_permille(factor))) == 0;
}

void ui_host_idle(UiHost*) {}

// The editor thread runs its own message loop.
bool ui_host_needs_run_loop() { return false; }
int ui_host_poll_fds(const UiHost*, int*, int) { return 0; }
uint32_t ui_host_poll_interval_ms() { return 0; }
const char* ui_host_status(const UiHost*) { return ""; }

const char* ui_host_platform_type() { return "HWND"; }

bool ui_host_closed(const UiHost* host) { return host->editor_ended != 0; }

namespace {
// Runs on the editor thread: the timer belongs to the editor window.
void CALLBACK idle_timer(HWND window, UINT, UINT_PTR, DWORD) { ui_host_idle(host_of(window)); }
}  // namespace

uintptr_t ui_host_start_idle_timer(UiHost* host, uintptr_t id, uint32_t interval_ms) {
    return SetTimer(host->editor_window, id, interval_ms, idle_timer);
}

void ui_host_stop_idle_timer(UiHost* host, uintptr_t id) { KillTimer(host->editor_window, id); }

bool ui_host_window_size(const UiHost* host, int32_t* width, int32_t* height) {
    RECT r;
    if (!GetWindowRect(host->editor_window, &r)) return false;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
}

void ui_host_window_resize(UiHost* host, int32_t width, int32_t height) {
    SetWindowPos(host->editor_window, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);  // 0x216
}

void ui_host_destroy(UiHost* host) {
    if (!host || !owner_lock_poll(host)) return;
    if (!host->editor_ended && PostMessageA(host->editor_window, WM_UIHOST_CLOSE, 0, 0)) {
        wait_answering_sent(host->reply);
    } else if (!host->editor_ended && IsWindow(host->editor_window)) {
        // The editor is running but cannot be reached: leave it alone.
        signal(host->call_lock);
        return;
    }
    // Closed here, or closed by the user or the host before (its window is
    // gone and its thread is ending or has ended). Either way the thread must
    // have left this module's code before anything is freed.
    wait_answering_sent(host->editor_thread);
    CloseHandle(host->editor_thread);
    free_owner_side(host);
}

}  // namespace vexo
