// The stand-in browser runtime, EmbeddedBrowserWebView.dll: built for tests
// only, never shipped. It answers the WebView2 loader's runtime entry with
// working environment, controller, web view, settings and event-argument
// objects, records every call the editor host makes in a call log, and lets a
// test play the page (messages, navigations, new windows) through the control
// functions of standin_control.h.
//
// Like a real runtime it never invokes a handler from inside the call that
// asked for it: each invocation is queued to a hidden message-only window
// created on the thread that called the entry (the editor thread) and runs
// there during message dispatch. When the last object of an entry call dies
// the window and its class go too, so that a leak check of the process sees
// nothing of the runtime after the editor has closed.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/webview2_standin/standin_bridge.h"
#include "tests/webview2_standin/standin_control.h"
#include "ui/webview2_abi.h"

namespace {

// What a real runtime answers once its controller has been closed.
constexpr HRESULT kClosed = static_cast<HRESULT>(0x8007139Fu);  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)

// Each post of this message stands for exactly one queued task, and the window procedure pops one
// task per message. If the queue was emptied by a retire in between, the message finds nothing and
// does no work.
constexpr UINT kRunTaskMessage = WM_APP + 1;  // one queued task per message
// Posted by session_release when the last user goes away on a thread other than the session's. A
// window can only be destroyed by the thread that created it, so the retire has to happen on the
// session thread.
constexpr UINT kRetireMessage = WM_APP + 2;   // the last object died on another thread

// ---------------------------------------------------------------------------
// Shared state: the log, the armed failures and the lists of live objects are
// touched by the editor thread and the test thread, always under g_lock.

struct Lock {
    // A function-local static, so the critical section is initialized on first use, whatever order
    // the globals that lock it are built in. It is never deleted.
    static CRITICAL_SECTION* section() {
        struct Section {
            CRITICAL_SECTION cs;
            Section() { InitializeCriticalSection(&cs); }
        };
        static Section s;
        return &s.cs;
    }
    // A CRITICAL_SECTION is recursive on its owning thread, so a Lock taken while the same thread
    // already holds g_lock enters again instead of blocking.
    Lock() { EnterCriticalSection(section()); }
    ~Lock() { LeaveCriticalSection(section()); }
    // Not copyable, so each Lock object matches exactly one Enter with one Leave.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// One string per logged call, in call order. standin_log_count and standin_log_line read it, and
// standin_reset clears it.
std::vector<std::string> g_log;
// Indexed by StandinStep. armed_failure counts it down, and standin_reset sets every entry back to
// zero.
int g_armed[STANDIN_STEP_COUNT];  // occurrences still to fail, per step
// Only one result is kept per step. A later arming of the same step replaces the result for every
// occurrence still pending.
HRESULT g_armed_result[STANDIN_STEP_COUNT];
// The armed failures of the environment start, one per entry call, in the
// order they were armed.
struct StartFailure {
    StandinStep step;  // STANDIN_FAIL_ENTRY or STANDIN_FAIL_ENVIRONMENT_LATE
    HRESULT result;
};
// The two start steps share one FIFO, and each entry call pops at most one item. Arming ENTRY and
// then ENVIRONMENT_LATE therefore makes the first call fail synchronously and the second fail
// through its handler.
std::deque<StartFailure> g_start_failures;
// One record per entry call. It is appended before any failure check, so calls that fail are
// recorded too; the call's `returning` lambda later writes in its result.
std::vector<StandinEntryCall> g_entry_calls;
// The threads on which an environment-completed handler of this runtime is
// running, once per running invocation. A plain list under g_lock, not a
// thread_local: that would pull in the C runtime's thread-local storage,
// whose first use in each loaded copy of this library creates semaphores
// that a leak check would count.
std::vector<DWORD> g_invoking_threads;

// True while the calling thread is inside an environment-completed Invoke made by this runtime.
// Each entry call stores the answer in its StandinEntryCall record.
bool inside_environment_handler() {
    Lock lock;
    return std::find(g_invoking_threads.begin(), g_invoking_threads.end(), GetCurrentThreadId()) !=
           g_invoking_threads.end();
}
// When set, the settings and controller objects refuse their newer interface IDs. The flag is read
// at each QueryInterface, so flipping it also affects objects that already exist.
bool g_old_runtime = false;
// Counts PostWebMessageAsString calls that passed their checks and reached bridge_post.
long g_posted = 0;
// Atomic because object_init and object_release run outside g_lock. It counts every live Object of
// any kind; DllCanUnloadNow and standin_live_objects read it.
std::atomic<long> g_live{0};
// Starts at 1, so no token is zero. It only grows, and standin_reset does not rewind it.
int64_t g_next_token = 1;
// One counter serves both web views and controllers, so an id is unique across both lists and
// across sessions. Queued actions look objects up by id instead of keeping a pointer that may
// already be freed.
uint64_t g_next_id = 1;

// Looks up this library's own handle from the address of one of its functions. UNCHANGED_REFCOUNT
// keeps the lookup from adding a load reference. The handle is used as the hInstance for the
// window class.
HMODULE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// Converts text to UTF-8 for log lines. Null gives "(null)"; an empty string returns before
// calling the API. A length of -1 is measured with wcslen, so the terminator is not converted. If
// the size query fails, the result is empty.
std::string utf8(const wchar_t* text, int length = -1) {
    if (!text) return "(null)";
    if (length < 0) length = static_cast<int>(wcslen(text));
    if (length == 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// Formats in two passes: first a measuring vsnprintf with no buffer, then a write into a string of
// exactly that size. va_copy is needed because the first pass uses up `args`. Only the push into
// g_log holds the lock. The format attribute lets the compiler check the arguments.
__attribute__((format(gnu_printf, 1, 2))) void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(static_cast<size_t>(n > 0 ? n : 0), '\0');
    // The size passed includes room for the terminator, which lands in the slot std::string keeps
    // past size(). The stored line therefore holds exactly n characters.
    vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    Lock lock;
    g_log.push_back(std::move(line));
}

// True if the test armed `step` (and uses up one arming); *result is then the
// code to fail with. Not for the two environment-start steps.
bool armed_failure(StandinStep step, HRESULT* result) {
    // Every call that sees a positive count uses up one arming. Example:
    // standin_fail_times(STANDIN_FAIL_NAVIGATE, hr, 2) makes the next two Navigate calls return
    // hr, and the third goes through.
    Lock lock;
    if (g_armed[step] <= 0) return false;
    --g_armed[step];
    *result = g_armed_result[step];
    return true;
}

// The failure armed for this entry call, if any (used up).
bool next_start_failure(StartFailure* failure) {
    // Takes the front of the start queue under the lock. When it returns false, *failure is left
    // as the caller set it.
    Lock lock;
    if (g_start_failures.empty()) return false;
    *failure = g_start_failures.front();
    g_start_failures.pop_front();
    return true;
}

// These two steps go into g_start_failures; every other step goes into the g_armed counters.
bool is_start_step(int step) { return step == STANDIN_FAIL_ENTRY || step == STANDIN_FAIL_ENVIRONMENT_LATE; }

// Read under the lock because the test thread may change the flag while the editor thread is
// answering QueryInterface.
bool old_runtime() {
    Lock lock;
    return g_old_runtime;
}

// Out strings are allocated with CoTaskMemAlloc, so the caller can free them with CoTaskMemFree as
// COM requires. The copy includes the terminator, and the result is null if allocation fails.
wchar_t* co_task_copy(const std::wstring& text) {
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy) memcpy(copy, text.c_str(), bytes);
    return copy;
}

// ---------------------------------------------------------------------------
// Session: the hidden window and task queue of one runtime entry call. Every
// live object of the session, and every queued invocation that holds a
// reference, counts as a user; when the count reaches zero the window and its
// class are destroyed on the thread that created them.

struct Task {
    // Runs on the session thread, from session_window_proc.
    std::function<void()> run;
    // True when posting the task added one to users. Dispatch then takes that user back off after
    // the task has run.
    bool holds_user;  // page actions hold nothing and may be dropped
};

struct Session {
    // A message-only window. Its GWLP_USERDATA points back at this Session.
    HWND window = nullptr;
    // The thread that created the window, and so the only thread that may destroy it or unregister
    // its class.
    DWORD thread = 0;
    // Counts live objects plus queued tasks that hold a user; the session retires when this
    // reaches zero.
    long users = 0;          // under g_lock
    // Above zero while a task is running, and above one if a handler pumps messages and dispatches
    // another task. Retiring waits until it is back at zero.
    int dispatch_depth = 0;  // session thread only
    std::deque<Task> tasks;  // under g_lock
    // Built from the session's address, so every live session registers a class name of its own.
    wchar_t class_name[64] = {};
};

// Tears down a session that has no users. Any task still queued here holds no user (page actions
// and repeated completions); it is swapped out under the lock and destroyed, without running, when
// `dropped` leaves scope.
void session_retire(Session* s) {
    // The window goes first, because a class that still has windows cannot be unregistered.
    DestroyWindow(s->window);
    UnregisterClassW(s->class_name, this_module());
    std::deque<Task> dropped;
    {
        Lock lock;
        dropped.swap(s->tasks);
    }
    // Deleted last; nothing may touch the session after this.
    delete s;
}

// Called by object_init, so each new object counts as one user until it is destroyed.
void session_acquire(Session* s) {
    Lock lock;
    ++s->users;
}

// Takes one user off. At zero it retires the session now, posts the retire to the session thread,
// or leaves it to a running dispatch.
void session_release(Session* s) {
    {
        Lock lock;
        if (--s->users != 0) return;
    }
    // On another thread the session can't be destroyed directly. The retire message handler checks
    // the count again, since a user may have been added in the meantime.
    if (GetCurrentThreadId() != s->thread) {
        PostMessageW(s->window, kRetireMessage, 0, 0);
    } else if (s->dispatch_depth == 0) {
        session_retire(s);
    }
    // Otherwise a task of this session is running: its dispatch retires the
    // session when it unwinds.
}

// Queues `run` for the session's thread. Called with g_lock held or not.
void session_post(Session* s, std::function<void()> run, bool holds_user) {
    // Because the lock is recursive, queue_page_action and standin_repeat_controller_completed can
    // call this while they already hold g_lock.
    Lock lock;
    // Counted before the task is queued, so the session cannot retire between the post and the
    // run.
    if (holds_user) ++s->users;
    s->tasks.push_back(Task{std::move(run), holds_user});
    // Exactly one message per task, which keeps pops and tasks in step.
    PostMessageW(s->window, kRunTaskMessage, 0, 0);
}

LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that arrive before SetWindowLongPtrW, such as the creation messages, find a null
    // session and go to DefWindowProcW.
    auto* s = reinterpret_cast<Session*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (s && message == kRunTaskMessage) {
        // The task is moved out under the lock and run outside it, so other threads can take
        // g_lock while editor handlers run.
        Task task;
        bool have = false;
        {
            Lock lock;
            if (!s->tasks.empty()) {
                task = std::move(s->tasks.front());
                s->tasks.pop_front();
                have = true;
            }
        }
        if (!have) return 0;
        // Raised so that a release reaching zero users inside the task does not delete the session
        // out from under this frame.
        ++s->dispatch_depth;
        task.run();
        // Destroys the closure and its captures, such as a test's outcome callback, while retiring
        // is still held back.
        task.run = nullptr;
        --s->dispatch_depth;
        bool retire;
        {
            Lock lock;
            // Only tasks that held a user give one back; page actions leave the count alone.
            if (task.holds_user) --s->users;
            retire = s->users == 0;
        }
        // With nested dispatch, only the outermost frame, at depth zero, performs the retire.
        if (retire && s->dispatch_depth == 0) session_retire(s);
        return 0;
    }
    if (s && message == kRetireMessage) {
        bool retire;
        {
            Lock lock;
            // Checks the count again, because a user may have been added after the retire message
            // was posted.
            retire = s->users == 0;
        }
        if (retire && s->dispatch_depth == 0) session_retire(s);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Creates the session's window on the calling thread; null on failure.
Session* session_create() {
    // Registers a per-session class and creates the window on the calling thread. On failure it
    // frees what it made and returns null, and the entry call turns GetLastError into its result.
    auto* s = new Session;
    s->thread = GetCurrentThreadId();
    swprintf(s->class_name, 64, L"VexoStandinRuntime%p", static_cast<void*>(s));
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = session_window_proc;
    wc.hInstance = this_module();
    wc.lpszClassName = s->class_name;
    if (!RegisterClassExW(&wc)) {
        delete s;
        return nullptr;
    }
    // HWND_MESSAGE makes the window message-only: it is never shown and receives no broadcast
    // messages.
    s->window = CreateWindowExW(0, s->class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
    if (!s->window) {
        UnregisterClassW(s->class_name, this_module());
        delete s;
        return nullptr;
    }
    // Until this line runs, the window procedure sees a null session and hands every message to
    // DefWindowProcW.
    SetWindowLongPtrW(s->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    return s;
}

// ---------------------------------------------------------------------------
// Objects. Each begins with its table pointer, so the interface pointer is
// the object's address; all share one QueryInterface/AddRef/Release.

struct Object {
    // Must stay the first member. Every concrete object struct begins with `Object base`, so the
    // interface pointer, the Object and the concrete object all share one address.
    const void* table;
    // Atomic because AddRef and Release may arrive from either the editor thread or the test
    // thread.
    std::atomic<ULONG> refs;
    Session* session;
    // IUnknown is not listed here; object_query answers it for every object.
    bool (*answers)(const GUID* iid);  // the object's own interface IDs
    void (*destroy)(Object* self);     // frees what the object holds, then the object
};

// The starting count of 1 belongs to the creator. Each object also takes one session user, which
// it gives back when it is destroyed.
void object_init(Object* o, const void* table, Session* s, bool (*answers)(const GUID*), void (*destroy)(Object*)) {
    o->table = table;
    o->refs = 1;
    o->session = s;
    o->answers = answers;
    o->destroy = destroy;
    ++g_live;
    session_acquire(s);
}

// Zeroes *out before any check, so it is null on every failure. IUnknown and the object's own IDs
// all return the same pointer with one more reference.
HRESULT object_query(Object* self, const GUID* iid, void** out) {
    if (!out) return WV2_E_POINTER;
    *out = nullptr;
    if (!iid) return WV2_E_INVALIDARG;
    if (!wv2_same_iid(iid, wv2_iid::IUnknown_) && !self->answers(iid)) return WV2_E_NOINTERFACE;
    ++self->refs;
    *out = self;
    return WV2_S_OK;
}

// Reads the session before `destroy` frees the object. session_release comes last because it may
// delete the session itself.
ULONG object_release(Object* self) {
    ULONG n = --self->refs;
    if (n == 0) {
        Session* s = self->session;
        self->destroy(self);
        --g_live;
        session_release(s);
    }
    return n;
}

// One instantiation per interface type, so each function pointer exactly matches the slot type in
// its table.
template <class Self>
HRESULT STDMETHODCALLTYPE query_interface(Self* self, const GUID* iid, void** out) {
    return object_query(reinterpret_cast<Object*>(self), iid, out);
}
template <class Self>
ULONG STDMETHODCALLTYPE add_ref(Self* self) {
    // Returns the new count.
    return ++reinterpret_cast<Object*>(self)->refs;
}
template <class Self>
ULONG STDMETHODCALLTYPE release(Self* self) {
    return object_release(reinterpret_cast<Object*>(self));
}
// Fills the three IUnknown slots of a table with designated initializers.
#define IUNKNOWN_ENTRIES(Self) \
    .QueryInterface = query_interface<Self>, .AddRef = add_ref<Self>, .Release = release<Self>

// Every slot the editor never calls.
HRESULT STDMETHODCALLTYPE not_implemented() { return WV2_E_NOTIMPL; }
// Fills every table slot the editor does not use; any call to such a slot returns WV2_E_NOTIMPL.
#define STUB reinterpret_cast<void*>(&not_implemented)

template <class T>
T* as(Object* o) {
    return reinterpret_cast<T*>(o);
}

// Holds one reference to a COM object of the editor (a handler) or of ours.
template <class T>
void add_ref_any(T* p) {
    // Does nothing for null.
    if (p) p->lpVtbl->AddRef(p);
}
template <class T>
void release_any(T*& p) {
    if (p) p->lpVtbl->Release(p);
    p = nullptr;
}

// ---------------------------------------------------------------------------
// Event arguments

struct WebMessageArgs {
    Object base;
    // The message body handed out by TryGetWebMessageAsString.
    std::wstring text;
    // False models a message that is not a string; TryGetWebMessageAsString then returns
    // WV2_E_INVALIDARG with a null result.
    bool is_string;
};

// Hands the caller a CoTaskMem copy of the text, which the caller frees.
HRESULT STDMETHODCALLTYPE message_try_get_string(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* message) {
    if (!message) return WV2_E_POINTER;
    *message = nullptr;
    auto* a = reinterpret_cast<WebMessageArgs*>(self);
    if (!a->is_string) return WV2_E_INVALIDARG;
    *message = co_task_copy(a->text);
    return *message ? WV2_S_OK : WV2_E_OUTOFMEMORY;
}

const ICoreWebView2WebMessageReceivedEventArgsVtbl kWebMessageArgsTable = {
    IUNKNOWN_ENTRIES(ICoreWebView2WebMessageReceivedEventArgs),
    .get_Source = STUB,
    .get_WebMessageAsJson = STUB,
    .TryGetWebMessageAsString = message_try_get_string,
};

// Navigation starting and new window requested carry the same state: a URI
// (whose get_Uri may be armed to fail) and one flag (cancel or handled).
struct UriArgs {
    Object base;
    std::wstring uri;
    // Decided once when the arguments are created, using up one STANDIN_FAIL_GET_URI arming. Every
    // get_Uri on this object then fails with fail_uri_result.
    bool fail_uri;
    HRESULT fail_uri_result;
    // Cancel for a navigation and Handled for a new window. It starts FALSE and is read back by
    // page_uri_event after the handler returns.
    BOOL flag;
};

// Shared by both argument tables, since both kinds of argument object are the same UriArgs.
HRESULT uri_args_get_uri(void* self, LPWSTR* uri) {
    if (!uri) return WV2_E_POINTER;
    *uri = nullptr;
    auto* a = static_cast<UriArgs*>(self);
    if (a->fail_uri) return a->fail_uri_result;
    *uri = co_task_copy(a->uri);
    return *uri ? WV2_S_OK : WV2_E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE navigation_get_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
    return uri_args_get_uri(self, uri);
}
HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    // Stores a normalized TRUE or FALSE, whatever nonzero value the caller passed.
    reinterpret_cast<UriArgs*>(self)->flag = cancel ? TRUE : FALSE;
    return WV2_S_OK;
}

const ICoreWebView2NavigationStartingEventArgsVtbl kNavigationArgsTable = {
    IUNKNOWN_ENTRIES(ICoreWebView2NavigationStartingEventArgs),
    .get_Uri = navigation_get_uri,
    .get_IsUserInitiated = STUB,
    .get_IsRedirected = STUB,
    .get_RequestHeaders = STUB,
    .get_Cancel = STUB,
    .put_Cancel = navigation_put_cancel,
    .get_NavigationId = STUB,
};

HRESULT STDMETHODCALLTYPE new_window_get_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
    return uri_args_get_uri(self, uri);
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    reinterpret_cast<UriArgs*>(self)->flag = handled ? TRUE : FALSE;
    return WV2_S_OK;
}

const ICoreWebView2NewWindowRequestedEventArgsVtbl kNewWindowArgsTable = {
    IUNKNOWN_ENTRIES(ICoreWebView2NewWindowRequestedEventArgs),
    .get_Uri = new_window_get_uri,
    .put_NewWindow = STUB,
    .get_NewWindow = STUB,
    .put_Handled = new_window_put_handled,
    .get_Handled = STUB,
    .get_IsUserInitiated = STUB,
    .GetDeferral = STUB,
    .get_WindowFeatures = STUB,
};

// Each argument object answers only its own event-args interface, besides IUnknown.
bool answers_web_message_args(const GUID* iid) { return wv2_same_iid(iid, wv2_iid::WebMessageReceivedEventArgs); }
bool answers_navigation_args(const GUID* iid) { return wv2_same_iid(iid, wv2_iid::NavigationStartingEventArgs); }
bool answers_new_window_args(const GUID* iid) { return wv2_same_iid(iid, wv2_iid::NewWindowRequestedEventArgs); }
void destroy_web_message_args(Object* o) { delete as<WebMessageArgs>(o); }
void destroy_uri_args(Object* o) { delete as<UriArgs>(o); }

// Returns the object with one reference, owned by the caller.
WebMessageArgs* new_web_message_args(Session* s, std::wstring text, bool is_string) {
    auto* a = new WebMessageArgs{};
    object_init(&a->base, &kWebMessageArgsTable, s, answers_web_message_args, destroy_web_message_args);
    a->text = std::move(text);
    a->is_string = is_string;
    return a;
}

// The `navigation` flag chooses the table, and with it which interface the object answers.
UriArgs* new_uri_args(Session* s, bool navigation, std::wstring uri) {
    auto* a = new UriArgs{};
    if (navigation) {
        object_init(&a->base, &kNavigationArgsTable, s, answers_navigation_args, destroy_uri_args);
    } else {
        object_init(&a->base, &kNewWindowArgsTable, s, answers_new_window_args, destroy_uri_args);
    }
    a->uri = std::move(uri);
    // Read at creation, so each event uses up at most one arming of this step.
    a->fail_uri = armed_failure(STANDIN_FAIL_GET_URI, &a->fail_uri_result);
    a->flag = FALSE;
    return a;
}

// ---------------------------------------------------------------------------
// Settings: one object for ICoreWebView2Settings and Settings2 to 6. Each
// setter the editor calls logs "put_<Name> <0|1>".

struct Settings {
    Object base;
};

// Logs before checking for an armed failure, so failed calls still show in the log. Setters built
// with STANDIN_OK can never fail; result is S_OK unless armed_failure writes over it.
HRESULT put_setting(const char* name, BOOL value, StandinStep step) {
    log_line("put_%s %d", name, value ? 1 : 0);
    HRESULT result = WV2_S_OK;
    if (step != STANDIN_OK) armed_failure(step, &result);
    return result;
}

// Generates settings_put_<Name>. Its first parameter has the interface type of the table level
// that holds the slot.
#define SETTING_SETTER(Name, Self, step) \
    HRESULT STDMETHODCALLTYPE settings_put_##Name(Self*, BOOL value) { return put_setting(#Name, value, step); }

// Of these setters, only IsScriptEnabled and AreHostObjectsAllowed can be armed to fail.
SETTING_SETTER(IsScriptEnabled, ICoreWebView2Settings, STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED)
SETTING_SETTER(AreDefaultScriptDialogsEnabled, ICoreWebView2Settings, STANDIN_OK)
SETTING_SETTER(IsStatusBarEnabled, ICoreWebView2Settings, STANDIN_OK)
SETTING_SETTER(AreDevToolsEnabled, ICoreWebView2Settings, STANDIN_OK)
SETTING_SETTER(AreDefaultContextMenusEnabled, ICoreWebView2Settings, STANDIN_OK)
SETTING_SETTER(AreHostObjectsAllowed, ICoreWebView2Settings, STANDIN_FAIL_PUT_HOST_OBJECTS_ALLOWED)
SETTING_SETTER(IsZoomControlEnabled, ICoreWebView2Settings, STANDIN_OK)
SETTING_SETTER(AreBrowserAcceleratorKeysEnabled, ICoreWebView2Settings3, STANDIN_OK)
SETTING_SETTER(IsPasswordAutosaveEnabled, ICoreWebView2Settings4, STANDIN_OK)
SETTING_SETTER(IsGeneralAutofillEnabled, ICoreWebView2Settings4, STANDIN_OK)
SETTING_SETTER(IsPinchZoomEnabled, ICoreWebView2Settings5, STANDIN_OK)
SETTING_SETTER(IsSwipeNavigationEnabled, ICoreWebView2Settings6, STANDIN_OK)
#undef SETTING_SETTER

const ICoreWebView2Settings6Vtbl kSettingsTable = {
    .base = {.base = {.base = {.base =
                                   {
                                       IUNKNOWN_ENTRIES(ICoreWebView2Settings),
                                       .get_IsScriptEnabled = STUB,
                                       .put_IsScriptEnabled = settings_put_IsScriptEnabled,
                                       .get_IsWebMessageEnabled = STUB,
                                       .put_IsWebMessageEnabled = STUB,
                                       .get_AreDefaultScriptDialogsEnabled = STUB,
                                       .put_AreDefaultScriptDialogsEnabled = settings_put_AreDefaultScriptDialogsEnabled,
                                       .get_IsStatusBarEnabled = STUB,
                                       .put_IsStatusBarEnabled = settings_put_IsStatusBarEnabled,
                                       .get_AreDevToolsEnabled = STUB,
                                       .put_AreDevToolsEnabled = settings_put_AreDevToolsEnabled,
                                       .get_AreDefaultContextMenusEnabled = STUB,
                                       .put_AreDefaultContextMenusEnabled = settings_put_AreDefaultContextMenusEnabled,
                                       .get_AreHostObjectsAllowed = STUB,
                                       .put_AreHostObjectsAllowed = settings_put_AreHostObjectsAllowed,
                                       .get_IsZoomControlEnabled = STUB,
                                       .put_IsZoomControlEnabled = settings_put_IsZoomControlEnabled,
                                       .get_IsBuiltInErrorPageEnabled = STUB,
                                       .put_IsBuiltInErrorPageEnabled = STUB,
                                   },
                               .get_UserAgent = STUB,
                               .put_UserAgent = STUB,
                               .get_AreBrowserAcceleratorKeysEnabled = STUB,
                               .put_AreBrowserAcceleratorKeysEnabled = settings_put_AreBrowserAcceleratorKeysEnabled},
                      .get_IsPasswordAutosaveEnabled = STUB,
                      .put_IsPasswordAutosaveEnabled = settings_put_IsPasswordAutosaveEnabled,
                      .get_IsGeneralAutofillEnabled = STUB,
                      .put_IsGeneralAutofillEnabled = settings_put_IsGeneralAutofillEnabled},
             .get_IsPinchZoomEnabled = STUB,
             .put_IsPinchZoomEnabled = settings_put_IsPinchZoomEnabled},
    .get_IsSwipeNavigationEnabled = STUB,
    .put_IsSwipeNavigationEnabled = settings_put_IsSwipeNavigationEnabled,
};

// Settings and Settings2 are always answered; Settings3 to 6 only when the old-runtime flag is
// off. Example: after standin_set_old_runtime(1), QueryInterface for Settings4 returns
// WV2_E_NOINTERFACE.
bool answers_settings(const GUID* iid) {
    if (wv2_same_iid(iid, wv2_iid::Settings) || wv2_same_iid(iid, wv2_iid::Settings2)) return true;
    const GUID* newer[] = {&wv2_iid::Settings3, &wv2_iid::Settings4, &wv2_iid::Settings5, &wv2_iid::Settings6};
    for (const GUID* id : newer) {
        if (wv2_same_iid(iid, *id)) return !old_runtime();
    }
    return false;
}
void destroy_settings(Object* o) { delete as<Settings>(o); }

// ---------------------------------------------------------------------------
// Web view. Holds its settings and the three event handlers the editor
// registers; the controller's Close releases the handlers.

struct WebView {
    Object base;
    // Taken from g_next_id; queued page actions find the view again by this id.
    uint64_t id;
    // The web view owns one reference, which destroy_web_view releases.
    Settings* settings;
    // Set by controller_shut; from then on the web view's calls return kClosed.
    bool closed;
    // Each handler slot holds one reference, or is null until the add_* call for its event.
    ICoreWebView2WebMessageReceivedEventHandler* on_message;
    ICoreWebView2NavigationStartingEventHandler* on_navigation;
    ICoreWebView2NewWindowRequestedEventHandler* on_new_window;
};

std::vector<WebView*> g_web_views;  // live web views, oldest first; under g_lock

// Leaves all three slots null, so the has_*_handler checks then skip this view.
void web_view_drop_handlers(WebView* v) {
    release_any(v->on_message);
    release_any(v->on_navigation);
    release_any(v->on_new_window);
}

// Order of checks: log, armed failure, closed. Each success returns the web view's single settings
// object with one added reference.
HRESULT STDMETHODCALLTYPE web_view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    if (!settings) return WV2_E_POINTER;
    *settings = nullptr;
    log_line("get_Settings");
    auto* v = reinterpret_cast<WebView*>(self);
    HRESULT failure;
    if (armed_failure(STANDIN_FAIL_GET_SETTINGS, &failure)) return failure;
    if (v->closed) return kClosed;
    ++v->settings->base.refs;
    *settings = reinterpret_cast<ICoreWebView2Settings*>(v->settings);
    return WV2_S_OK;
}

// Logs every call, failures included. Checks run in the order armed failure, closed, null URI;
// only a call that passes them all reaches bridge_navigate.
HRESULT STDMETHODCALLTYPE web_view_navigate(ICoreWebView2* self, LPCWSTR uri) {
    log_line("Navigate %s", utf8(uri).c_str());
    HRESULT failure;
    if (armed_failure(STANDIN_FAIL_NAVIGATE, &failure)) return failure;
    if (reinterpret_cast<WebView*>(self)->closed) return kClosed;
    if (!uri) return WV2_E_INVALIDARG;
    bridge_navigate(uri);
    return WV2_S_OK;
}

// The three add_* calls: keep one handler per event (a second registration
// replaces the first), write a fresh token.
template <class Handler>
HRESULT add_handler(WebView* v, const char* name, StandinStep step, Handler* handler, Handler** slot,
                    Wv2EventToken* token) {
    log_line("%s", name);
    HRESULT failure;
    if (armed_failure(step, &failure)) return failure;
    if (!handler || !token) return WV2_E_POINTER;
    if (v->closed) return kClosed;
    // The new handler gets its reference before the old one is released, so registering the same
    // handler twice never drops it to zero in between.
    add_ref_any(handler);
    release_any(*slot);
    *slot = handler;
    Lock lock;
    // g_next_token is shared by every web view, so it is read and advanced under the lock.
    token->value = g_next_token++;
    return WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE web_view_add_navigation_starting(ICoreWebView2* self,
                                                           ICoreWebView2NavigationStartingEventHandler* handler,
                                                           Wv2EventToken* token) {
    auto* v = reinterpret_cast<WebView*>(self);
    return add_handler(v, "add_NavigationStarting", STANDIN_FAIL_ADD_NAVIGATION_STARTING, handler, &v->on_navigation,
                       token);
}
HRESULT STDMETHODCALLTYPE web_view_add_web_message_received(ICoreWebView2* self,
                                                            ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                            Wv2EventToken* token) {
    auto* v = reinterpret_cast<WebView*>(self);
    return add_handler(v, "add_WebMessageReceived", STANDIN_FAIL_ADD_WEB_MESSAGE_RECEIVED, handler, &v->on_message,
                       token);
}
HRESULT STDMETHODCALLTYPE web_view_add_new_window_requested(ICoreWebView2* self,
                                                            ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                            Wv2EventToken* token) {
    auto* v = reinterpret_cast<WebView*>(self);
    return add_handler(v, "add_NewWindowRequested", STANDIN_FAIL_ADD_NEW_WINDOW_REQUESTED, handler, &v->on_new_window,
                       token);
}

// Only posts that reach the page are logged and counted.
HRESULT STDMETHODCALLTYPE web_view_post_string(ICoreWebView2* self, LPCWSTR message) {
    // The closed and null checks come before logging, so a rejected post leaves no log line and is
    // not counted.
    if (reinterpret_cast<WebView*>(self)->closed) return kClosed;
    if (!message) return WV2_E_INVALIDARG;
    log_line("PostWebMessageAsString %s", utf8(message).c_str());
    bridge_post(message);
    Lock lock;
    ++g_posted;
    return WV2_S_OK;
}

const ICoreWebView2Vtbl kWebViewTable = {
    IUNKNOWN_ENTRIES(ICoreWebView2),
    .get_Settings = web_view_get_settings,
    .get_Source = STUB,
    .Navigate = web_view_navigate,
    .NavigateToString = STUB,
    .add_NavigationStarting = web_view_add_navigation_starting,
    .remove_NavigationStarting = STUB,
    .add_ContentLoading = STUB,
    .remove_ContentLoading = STUB,
    .add_SourceChanged = STUB,
    .remove_SourceChanged = STUB,
    .add_HistoryChanged = STUB,
    .remove_HistoryChanged = STUB,
    .add_NavigationCompleted = STUB,
    .remove_NavigationCompleted = STUB,
    .add_FrameNavigationStarting = STUB,
    .remove_FrameNavigationStarting = STUB,
    .add_FrameNavigationCompleted = STUB,
    .remove_FrameNavigationCompleted = STUB,
    .add_ScriptDialogOpening = STUB,
    .remove_ScriptDialogOpening = STUB,
    .add_PermissionRequested = STUB,
    .remove_PermissionRequested = STUB,
    .add_ProcessFailed = STUB,
    .remove_ProcessFailed = STUB,
    .AddScriptToExecuteOnDocumentCreated = STUB,
    .RemoveScriptToExecuteOnDocumentCreated = STUB,
    .ExecuteScript = STUB,
    .CapturePreview = STUB,
    .Reload = STUB,
    .PostWebMessageAsJson = STUB,
    .PostWebMessageAsString = web_view_post_string,
    .add_WebMessageReceived = web_view_add_web_message_received,
    .remove_WebMessageReceived = STUB,
    .CallDevToolsProtocolMethod = STUB,
    .get_BrowserProcessId = STUB,
    .get_CanGoBack = STUB,
    .get_CanGoForward = STUB,
    .GoBack = STUB,
    .GoForward = STUB,
    .GetDevToolsProtocolEventReceiver = STUB,
    .Stop = STUB,
    .add_NewWindowRequested = web_view_add_new_window_requested,
    .remove_NewWindowRequested = STUB,
    .add_DocumentTitleChanged = STUB,
    .remove_DocumentTitleChanged = STUB,
    .get_DocumentTitle = STUB,
    .AddHostObjectToScript = STUB,
    .RemoveHostObjectFromScript = STUB,
    .OpenDevToolsWindow = STUB,
    .add_ContainsFullScreenElementChanged = STUB,
    .remove_ContainsFullScreenElementChanged = STUB,
    .get_ContainsFullScreenElement = STUB,
    .add_WebResourceRequested = STUB,
    .remove_WebResourceRequested = STUB,
    .AddWebResourceRequestedFilter = STUB,
    .RemoveWebResourceRequestedFilter = STUB,
    .add_WindowCloseRequested = STUB,
    .remove_WindowCloseRequested = STUB,
};

bool answers_web_view(const GUID* iid) { return wv2_same_iid(iid, wv2_iid::WebView); }

// Unlists the view first, under the lock, so queued actions can no longer find it. Then it
// releases its handlers and its reference to the settings.
void destroy_web_view(Object* o) {
    auto* v = as<WebView>(o);
    {
        Lock lock;
        std::erase(g_web_views, v);
    }
    web_view_drop_handlers(v);
    // Goes through object_release, so the settings object is destroyed, and gives back its session
    // user, once no one else holds it.
    object_release(&v->settings->base);
    delete v;
}

// Settings first: the web view takes over the settings' initial reference. The view's own initial
// reference goes to the caller.
WebView* new_web_view(Session* s) {
    auto* settings = new Settings{};
    object_init(&settings->base, &kSettingsTable, s, answers_settings, destroy_settings);
    auto* v = new WebView{};
    object_init(&v->base, &kWebViewTable, s, answers_web_view, destroy_web_view);
    v->settings = settings;
    Lock lock;
    // The id is taken and the view listed under one lock, so a lookup never sees a listed view
    // without its id.
    v->id = g_next_id++;
    g_web_views.push_back(v);
    return v;
}

// ---------------------------------------------------------------------------
// Controller: one object for ICoreWebView2Controller and Controller2 to 4.
// It keeps the environment alive, holds the web view, and keeps the
// controller-completed handler so that a test can make the runtime invoke it
// once more.

struct Environment {
    Object base;
};

struct Controller {
    Object base;
    uint64_t id;
    // A counted reference, released in destroy_controller, so the environment lives at least as
    // long as the controller.
    Environment* environment;
    // The reference new_web_view returned; destroy_controller releases it.
    WebView* web_view;
    // One reference, kept so that standin_repeat_controller_completed can invoke the handler
    // again. controller_shut drops it.
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* completed;
    bool closed;
};

std::vector<Controller*> g_controllers;  // live controllers, oldest first; under g_lock

// What Close does, and what the final Release does when Close never came:
// drop every handler, which breaks the cycles through the editor's objects.
void controller_shut(Controller* c) {
    // bridge_close runs only on the first shut, because `closed` is set right after.
    if (!c->closed) bridge_close();
    c->closed = true;
    // Marking the web view closed makes its calls return kClosed even while the editor still holds
    // it.
    c->web_view->closed = true;
    web_view_drop_handlers(c->web_view);
    release_any(c->completed);
}

// Logs, then applies an armed failure, then answers kClosed once the controller is closed.
HRESULT STDMETHODCALLTYPE controller_put_is_visible(ICoreWebView2Controller* self, BOOL visible) {
    log_line("put_IsVisible %d", visible ? 1 : 0);
    HRESULT failure;
    if (armed_failure(STANDIN_FAIL_PUT_IS_VISIBLE, &failure)) return failure;
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller* self, RECT bounds) {
    log_line("put_Bounds %ld %ld %ld %ld", static_cast<long>(bounds.left), static_cast<long>(bounds.top),
             static_cast<long>(bounds.right), static_cast<long>(bounds.bottom));
    HRESULT failure;
    if (armed_failure(STANDIN_FAIL_PUT_BOUNDS, &failure)) return failure;
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

// Cannot be armed: only the closed state changes its result.
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller* self, Wv2MoveFocusReason reason) {
    log_line("MoveFocus %d", static_cast<int>(reason));
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

// Logged on every call. A second Close returns kClosed and does no further work.
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
    log_line("Close");
    auto* c = reinterpret_cast<Controller*>(self);
    if (c->closed) return kClosed;
    controller_shut(c);
    return WV2_S_OK;
}

// Each success returns the same web view with one added reference.
HRESULT STDMETHODCALLTYPE controller_get_web_view(ICoreWebView2Controller* self, ICoreWebView2** web_view) {
    if (!web_view) return WV2_E_POINTER;
    *web_view = nullptr;
    log_line("get_CoreWebView2");
    auto* c = reinterpret_cast<Controller*>(self);
    HRESULT failure;
    if (armed_failure(STANDIN_FAIL_GET_COREWEBVIEW2, &failure)) return failure;
    if (c->closed) return kClosed;
    ++c->web_view->base.refs;
    *web_view = reinterpret_cast<ICoreWebView2*>(c->web_view);
    return WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE controller_put_allow_external_drop(ICoreWebView2Controller4* self, BOOL allow) {
    log_line("put_AllowExternalDrop %d", allow ? 1 : 0);
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

// The display scale calls, logged so that tests see what the editor asked
// for ("put_RasterizationScale 1.500").
HRESULT STDMETHODCALLTYPE controller_put_rasterization_scale(ICoreWebView2Controller4* self, double scale) {
    // Three decimals are kept, so 1.5 logs as "put_RasterizationScale 1.500".
    log_line("put_RasterizationScale %.3f", scale);
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE controller_put_should_detect_monitor_scale_changes(ICoreWebView2Controller4* self,
                                                                            BOOL value) {
    log_line("put_ShouldDetectMonitorScaleChanges %d", value ? 1 : 0);
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE controller_put_bounds_mode(ICoreWebView2Controller4* self, Wv2BoundsMode mode) {
    log_line("put_BoundsMode %d", static_cast<int>(mode));
    return reinterpret_cast<Controller*>(self)->closed ? kClosed : WV2_S_OK;
}

const ICoreWebView2Controller4Vtbl kControllerTable = {
    .base =
        {
            IUNKNOWN_ENTRIES(ICoreWebView2Controller),
            .get_IsVisible = STUB,
            .put_IsVisible = controller_put_is_visible,
            .get_Bounds = STUB,
            .put_Bounds = controller_put_bounds,
            .get_ZoomFactor = STUB,
            .put_ZoomFactor = STUB,
            .add_ZoomFactorChanged = STUB,
            .remove_ZoomFactorChanged = STUB,
            .SetBoundsAndZoomFactor = STUB,
            .MoveFocus = controller_move_focus,
            .add_MoveFocusRequested = STUB,
            .remove_MoveFocusRequested = STUB,
            .add_GotFocus = STUB,
            .remove_GotFocus = STUB,
            .add_LostFocus = STUB,
            .remove_LostFocus = STUB,
            .add_AcceleratorKeyPressed = STUB,
            .remove_AcceleratorKeyPressed = STUB,
            .get_ParentWindow = STUB,
            .put_ParentWindow = STUB,
            .NotifyParentWindowPositionChanged = STUB,
            .Close = controller_close,
            .get_CoreWebView2 = controller_get_web_view,
        },
    .get_DefaultBackgroundColor = STUB,
    .put_DefaultBackgroundColor = STUB,
    .get_RasterizationScale = STUB,
    .put_RasterizationScale = controller_put_rasterization_scale,
    .get_ShouldDetectMonitorScaleChanges = STUB,
    .put_ShouldDetectMonitorScaleChanges = controller_put_should_detect_monitor_scale_changes,
    .add_RasterizationScaleChanged = STUB,
    .remove_RasterizationScaleChanged = STUB,
    .get_BoundsMode = STUB,
    .put_BoundsMode = controller_put_bounds_mode,
    .get_AllowExternalDrop = STUB,
    .put_AllowExternalDrop = controller_put_allow_external_drop,
};

// Controller is always answered; Controller2 to 4 only while the old-runtime flag is off.
bool answers_controller(const GUID* iid) {
    if (wv2_same_iid(iid, wv2_iid::Controller)) return true;
    const GUID* newer[] = {&wv2_iid::Controller2, &wv2_iid::Controller3, &wv2_iid::Controller4};
    for (const GUID* id : newer) {
        if (wv2_same_iid(iid, *id)) return !old_runtime();
    }
    return false;
}

// Order: unlist, shut if Close never came, then release the web view and the environment. Either
// release can destroy its object and give back a session user.
void destroy_controller(Object* o) {
    auto* c = as<Controller>(o);
    {
        Lock lock;
        std::erase(g_controllers, c);
    }
    if (!c->closed) controller_shut(c);
    object_release(&c->web_view->base);
    object_release(&c->environment->base);
    delete c;
}

// Runs inside the queued completion task on the session thread. The new controller's own reference
// goes to the caller; it takes extra references on the environment and the handler.
Controller* new_controller(Environment* environment,
                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    Session* s = environment->base.session;
    auto* c = new Controller{};
    object_init(&c->base, &kControllerTable, s, answers_controller, destroy_controller);
    ++environment->base.refs;
    c->environment = environment;
    c->web_view = new_web_view(s);
    add_ref_any(handler);
    c->completed = handler;
    Lock lock;
    c->id = g_next_id++;
    g_controllers.push_back(c);
    return c;
}

// ---------------------------------------------------------------------------
// Environment

HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    // The parent HWND is logged as 16 hexadecimal digits.
    log_line("CreateCoreWebView2Controller %016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(parent)));
    HRESULT failure;
    // This arming fails the call itself: nothing is queued and the handler is never invoked.
    if (armed_failure(STANDIN_FAIL_CREATE_CONTROLLER, &failure)) return failure;
    if (!handler) return WV2_E_POINTER;
    auto* environment = reinterpret_cast<Environment*>(self);
    HRESULT late = WV2_S_OK;
    bool create = true;
    // Only one of these two armings is used per call. CONTROLLER_LATE invokes the handler with the
    // armed error and no controller. NULL_CONTROLLER_LATE leaves `late` at S_OK, so the handler
    // gets success with a null controller.
    if (armed_failure(STANDIN_FAIL_CONTROLLER_LATE, &late)) {
        create = false;
    } else if (armed_failure(STANDIN_NULL_CONTROLLER_LATE, &failure)) {
        create = false;
    }
    // The queued invocation keeps the environment and the handler alive; the
    // controller is made when the invocation runs, as a real runtime makes it
    // only once its browser process has answered.
    ++environment->base.refs;
    add_ref_any(handler);
    session_post(
        environment->base.session,
        [environment, handler, late, create]() mutable {
            // The task owns the new controller's first reference and releases it after Invoke, so
            // the controller outlives the call only if the handler AddRefs it.
            Controller* c = create ? new_controller(environment, handler) : nullptr;
            HRESULT result = handler->lpVtbl->Invoke(handler, late, reinterpret_cast<ICoreWebView2Controller*>(c));
            // Logs what the editor's handler returned.
            log_line("ControllerCompleted 0x%08lX", static_cast<unsigned long>(result));
            release_any(handler);
            if (c) object_release(&c->base);
            // The controller holds its own reference to the environment, so releasing the task's
            // reference here does not cut the controller off.
            object_release(&environment->base);
        },
        true);
    return WV2_S_OK;
}

const ICoreWebView2EnvironmentVtbl kEnvironmentTable = {
    IUNKNOWN_ENTRIES(ICoreWebView2Environment),
    .CreateCoreWebView2Controller = environment_create_controller,
    .CreateWebResourceResponse = STUB,
    .get_BrowserVersionString = STUB,
    .add_NewBrowserVersionAvailable = STUB,
    .remove_NewBrowserVersionAvailable = STUB,
};

// answers_nothing_more gives an environment that answers only IUnknown; it is used when
// STANDIN_ENVIRONMENT_WITHOUT_INTERFACE is armed.
bool answers_environment(const GUID* iid) { return wv2_same_iid(iid, wv2_iid::Environment); }
bool answers_nothing_more(const GUID*) { return false; }
void destroy_environment(Object* o) { delete as<Environment>(o); }

// ---------------------------------------------------------------------------
// Runtime entry helpers

// Reads the editor's options through their table, as the runtime does, and
// logs each value.
void read_options(Wv2Unknown* unknown) {
    // If QueryInterface fails or yields null, only its result is logged and no options are read.
    ICoreWebView2EnvironmentOptions* options = nullptr;
    HRESULT hr = unknown->lpVtbl->QueryInterface(unknown, &wv2_iid::EnvironmentOptions, reinterpret_cast<void**>(&options));
    if (hr < 0 || !options) {
        log_line("options QueryInterface 0x%08lX", static_cast<unsigned long>(hr));
        return;
    }
    using Getter = HRESULT(STDMETHODCALLTYPE*)(ICoreWebView2EnvironmentOptions*, LPWSTR*);
    // Name and getter pairs, so the three string getters share one loop and one log format.
    const struct {
        const char* name;
        Getter get;
    } strings[] = {
        {"AdditionalBrowserArguments", options->lpVtbl->get_AdditionalBrowserArguments},
        {"Language", options->lpVtbl->get_Language},
        {"TargetCompatibleBrowserVersion", options->lpVtbl->get_TargetCompatibleBrowserVersion},
    };
    for (const auto& s : strings) {
        LPWSTR value = nullptr;
        // A getter that succeeds with a null string logs "(null)".
        hr = s.get(options, &value);
        if (hr < 0) {
            log_line("options %s error 0x%08lX", s.name, static_cast<unsigned long>(hr));
        } else {
            log_line("options %s %s", s.name, utf8(value).c_str());
        }
        // CoTaskMemFree ignores null, so a getter that wrote nothing is fine here.
        CoTaskMemFree(value);
    }
    BOOL allow = FALSE;
    hr = options->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &allow);
    if (hr < 0) {
        log_line("options AllowSingleSignOnUsingOSPrimaryAccount error 0x%08lX", static_cast<unsigned long>(hr));
    } else {
        log_line("options AllowSingleSignOnUsingOSPrimaryAccount %d", allow ? 1 : 0);
    }
    options->lpVtbl->Release(options);
}

// Creates the user-data folder with one file in it, as a real runtime fills
// it with its profile, so that the editor's deletion of it can be observed.
HRESULT create_user_data_folder(LPCWSTR folder) {
    // An existing folder is accepted. CreateDirectoryW makes only the last level, so a missing
    // parent folder fails the entry call.
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    std::wstring file = std::wstring(folder) + L"\\Local State";
    // Writes "Local State" holding "{}", replacing any earlier copy.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    WriteFile(h, "{}", 2, &written, nullptr);
    CloseHandle(h);
    return WV2_S_OK;
}

// Queues a page action for the newest open web view that has the handler
// `wanted` picks; 0 if there is none. The action runs on the editor thread
// and finds the web view again by its id (it may be gone by then).
int queue_page_action(bool (*wanted)(const WebView*), std::function<void(WebView*)> action) {
    // Walks newest first, and only the first open view that has the wanted handler gets the
    // action. The task holds no user, so it does not keep the session alive; it is dropped if the
    // session retires before it runs.
    Lock lock;
    for (auto it = g_web_views.rbegin(); it != g_web_views.rend(); ++it) {
        WebView* v = *it;
        if (v->closed || !wanted(v)) continue;
        uint64_t id = v->id;
        session_post(
            v->base.session,
            [id, action = std::move(action)] {
                WebView* found = nullptr;
                {
                    Lock inner;
                    for (WebView* w : g_web_views) {
                        // Ids are unique, so at most one view can match.
                        if (w->id == id) found = w;
                    }
                    if (found) ++found->base.refs;
                }
                // The view was destroyed after the action was queued, so the action is skipped.
                if (!found) return;
                action(found);
                object_release(&found->base);
            },
            false);
        return 1;
    }
    return 0;
}

bool has_message_handler(const WebView* v) { return v->on_message != nullptr; }
bool has_navigation_handler(const WebView* v) { return v->on_navigation != nullptr; }
bool has_new_window_handler(const WebView* v) { return v->on_new_window != nullptr; }

// The handler is read again when the task runs, since it may have been replaced or dropped after
// queueing.
int page_post_message(std::wstring text, bool is_string) {
    return queue_page_action(has_message_handler, [text = std::move(text), is_string](WebView* v) {
        ICoreWebView2WebMessageReceivedEventHandler* handler = v->on_message;
        if (!handler) return;
        // Holding a reference across Invoke keeps the handler alive even if the editor closes the
        // controller inside its own handler.
        add_ref_any(handler);
        WebMessageArgs* args = new_web_message_args(v->base.session, text, is_string);
        HRESULT result = handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(v),
                                                 reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
        log_line("WebMessageReceived 0x%08lX", static_cast<unsigned long>(result));
        // Arguments the handler kept a reference to outlive this release.
        object_release(&args->base);
        release_any(handler);
    });
}

// A top-level navigation (`navigation`) or a window.open of `uri`: the
// handler gets the arguments, then the outcome is logged.
int page_uri_event(const wchar_t* uri, bool navigation, std::function<void(bool)> outcome = nullptr) {
    // A null URI queues nothing and returns 0.
    if (!uri) return 0;
    return queue_page_action(
        navigation ? has_navigation_handler : has_new_window_handler,
        [uri = std::wstring(uri), navigation, outcome = std::move(outcome)](WebView* v) {
            // Picks the navigation or new-window handler by kind; both are read when the task
            // runs.
            Wv2Unknown* handler = navigation ? reinterpret_cast<Wv2Unknown*>(v->on_navigation)
                                             : reinterpret_cast<Wv2Unknown*>(v->on_new_window);
            if (!handler) return;
            add_ref_any(handler);
            UriArgs* args = new_uri_args(v->base.session, navigation, uri);
            auto* sender = reinterpret_cast<ICoreWebView2*>(v);
            HRESULT result;
            if (navigation) {
                auto* h = reinterpret_cast<ICoreWebView2NavigationStartingEventHandler*>(handler);
                result = h->lpVtbl->Invoke(h, sender, reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
            } else {
                auto* h = reinterpret_cast<ICoreWebView2NewWindowRequestedEventHandler*>(handler);
                result = h->lpVtbl->Invoke(h, sender, reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
            }
            std::string text = utf8(uri.c_str());
            // Example: a navigation to a.html that the handler lets through logs
            // "NavigationStarting a.html cancel=0 result=0x00000000", then "navigated a.html".
            log_line("%s %s %s=%d result=0x%08lX", navigation ? "NavigationStarting" : "NewWindowRequested", text.c_str(),
                     navigation ? "cancel" : "handled", args->flag ? 1 : 0, static_cast<unsigned long>(result));
            // "navigated" is logged only when the handler did not cancel.
            if (navigation && !args->flag) log_line("navigated %s", text.c_str());
            // The test's outcome callback gets the flag before the arguments are released.
            if (outcome) outcome(args->flag != FALSE);
            object_release(&args->base);
            release_any(handler);
        });
}

}  // namespace

// Entry points used by the bridge; they queue the same page actions as the exported functions.
int standin_bridge_page_message(const std::wstring& text, bool is_string) { return page_post_message(text, is_string); }

int standin_bridge_page_uri(const std::wstring& uri, bool navigation, std::function<void(bool flag)> outcome) {
    return page_uri_event(uri.c_str(), navigation, std::move(outcome));
}

// ---------------------------------------------------------------------------
// Exports

extern "C" {

// [editor thread] The runtime entry the loader calls.
HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, Wv2Unknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Example: a call with false, 0 and a null folder logs "entry 0 0 (null)".
    log_line("entry %d %d %s", check_running_instance ? 1 : 0, runtime_type, utf8(user_data_folder).c_str());
    StandinEntryCall call{};
    call.check_running_instance = check_running_instance ? 1 : 0;
    call.runtime_type = runtime_type;
    call.user_data_folder_is_null = user_data_folder ? 0 : 1;
    if (user_data_folder) {
        // `call` starts zeroed and at most size-1 characters are copied, so the path always ends
        // in a terminator; a longer path is cut short.
        wcsncpy(call.user_data_folder, user_data_folder, std::size(call.user_data_folder) - 1);
    }
    // The options and handler pointers are stored as given, without an AddRef.
    call.options = options;
    call.handler = handler;
    call.thread = GetCurrentThreadId();
    call.inside_environment_handler = inside_environment_handler() ? 1 : 0;
    size_t index;
    {
        Lock lock;
        // The index lets `returning` write into this call's record. The bounds check covers a
        // standin_reset that cleared the list in the meantime.
        index = g_entry_calls.size();
        g_entry_calls.push_back(call);
    }
    auto returning = [index](HRESULT hr) {
        Lock lock;
        if (index < g_entry_calls.size()) g_entry_calls[index].returned = hr;
        return hr;
    };

    // Exactly one queued start failure is used per entry call, whichever step it is.
    StartFailure planned{STANDIN_OK, WV2_S_OK};
    next_start_failure(&planned);
    // ENTRY fails before anything else: no options are read, no folder is made and no session is
    // created.
    if (planned.step == STANDIN_FAIL_ENTRY) return returning(planned.result);
    if (!handler) return returning(WV2_E_POINTER);
    // Options are read before the folder is created, so their log lines come first.
    if (options) read_options(options);
    if (user_data_folder) {
        HRESULT hr = create_user_data_folder(user_data_folder);
        if (hr < 0) return returning(hr);
    }
    // The session belongs to the calling thread, and every handler of this call runs there.
    Session* s = session_create();
    if (!s) return returning(HRESULT_FROM_WIN32(GetLastError()));
    HRESULT late = WV2_S_OK;
    Environment* environment = nullptr;
    // With ENVIRONMENT_LATE no environment exists; the handler gets the armed error and a null
    // environment.
    if (planned.step == STANDIN_FAIL_ENVIRONMENT_LATE) {
        late = planned.result;
    } else {
        HRESULT unused;
        // Uses up one STANDIN_ENVIRONMENT_WITHOUT_INTERFACE arming; only its presence matters, not
        // its result.
        const bool bare = armed_failure(STANDIN_ENVIRONMENT_WITHOUT_INTERFACE, &unused);
        environment = new Environment{};
        object_init(&environment->base, &kEnvironmentTable, s, bare ? answers_nothing_more : answers_environment,
                    destroy_environment);
    }
    // The queued invocation holds the runtime's own reference to the
    // environment and drops it once the handler has returned.
    add_ref_any(handler);
    // The task holds a user, so the session stays alive until the handler has run.
    session_post(
        s,
        [environment, handler, late]() mutable {
            // Recorded before Invoke, so an entry call made from inside the handler sees
            // inside_environment_handler as true.
            const DWORD thread = GetCurrentThreadId();
            {
                Lock lock;
                g_invoking_threads.push_back(thread);
            }
            HRESULT result =
                handler->lpVtbl->Invoke(handler, late, reinterpret_cast<ICoreWebView2Environment*>(environment));
            {
                Lock lock;
                // Erases only one occurrence, so nested invocations on the same thread stay
                // balanced.
                g_invoking_threads.erase(std::find(g_invoking_threads.begin(), g_invoking_threads.end(), thread));
            }
            log_line("EnvironmentCompleted 0x%08lX", static_cast<unsigned long>(result));
            release_any(handler);
            // Drops the environment's initial reference. If the handler kept none, the environment
            // dies here, and retiring the session waits for the dispatch to unwind.
            if (environment) object_release(&environment->base);
        },
        true);
    // Returns success before the handler has run; the handler runs only when the editor thread
    // dispatches messages.
    return returning(WV2_S_OK);
}

// S_FALSE while any object is alive. Queued tasks and sessions are not counted.
HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return g_live.load() == 0 ? S_OK : S_FALSE; }

// Clears the log, entry records, armings, the old-runtime flag and the post count. Live objects,
// ids, tokens and g_armed_result stay as they are.
void standin_reset(void) {
    Lock lock;
    g_log.clear();
    g_entry_calls.clear();
    g_start_failures.clear();
    for (int i = 0; i < STANDIN_STEP_COUNT; ++i) g_armed[i] = 0;
    g_old_runtime = false;
    g_posted = 0;
}

// Ignores an out-of-range step or a count below 1. A start step is queued `times` times; any other
// step adds to its counter and replaces its result.
void standin_fail_times(int step, HRESULT result, int times) {
    if (step <= STANDIN_OK || step >= STANDIN_STEP_COUNT || times < 1) return;
    Lock lock;
    if (is_start_step(step)) {
        for (int i = 0; i < times; ++i) g_start_failures.push_back(StartFailure{static_cast<StandinStep>(step), result});
        return;
    }
    g_armed[step] += times;
    g_armed_result[step] = result;
}

void standin_fail(int step, HRESULT result) { standin_fail_times(step, result, 1); }

int standin_entry_call_count(void) {
    Lock lock;
    return static_cast<int>(g_entry_calls.size());
}

// Returns 0 for a null `out` or a bad index; otherwise copies the record and returns 1.
int standin_entry_call(int index, StandinEntryCall* out) {
    Lock lock;
    if (!out || index < 0 || index >= static_cast<int>(g_entry_calls.size())) return 0;
    *out = g_entry_calls[static_cast<size_t>(index)];
    return 1;
}

void standin_set_old_runtime(int old) {
    Lock lock;
    g_old_runtime = old != 0;
}

long standin_live_objects(void) { return g_live.load(); }

long standin_posted_messages(void) {
    Lock lock;
    return g_posted;
}

int standin_log_count(void) {
    Lock lock;
    return static_cast<int>(g_log.size());
}

// Copies at most size-1 characters and always terminates. It returns the full length, or -1 for a
// bad index. Example: a 10-character line with size 4 copies 3 characters and returns 10; a null
// buffer asks only for the length.
int standin_log_line(int index, char* buffer, int size) {
    Lock lock;
    if (index < 0 || index >= static_cast<int>(g_log.size())) return -1;
    const std::string& line = g_log[static_cast<size_t>(index)];
    if (buffer && size > 0) {
        size_t n = line.size() < static_cast<size_t>(size - 1) ? line.size() : static_cast<size_t>(size - 1);
        memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(line.size());
}

int standin_page_post_string(const wchar_t* text, int length) {
    if (!text) return 0;
    // A negative length means the text is measured with wcslen; otherwise exactly `length`
    // characters are taken, zeros included.
    return page_post_message(std::wstring(text, length < 0 ? wcslen(text) : static_cast<size_t>(length)), true);
}

// Sends a message whose body is "{}" but that is not a string, so TryGetWebMessageAsString rejects
// it.
int standin_page_post_non_string(void) { return page_post_message(std::wstring(L"{}"), false); }

int standin_page_navigate(const wchar_t* uri) { return page_uri_event(uri, true); }

int standin_page_open_window(const wchar_t* uri) { return page_uri_event(uri, false); }

// Picks the newest controller that still holds a completed handler and queues an Invoke with
// `error` and a null controller. Returns 1 if something was queued, else 0.
int standin_repeat_controller_completed(HRESULT error) {
    Lock lock;
    for (auto it = g_controllers.rbegin(); it != g_controllers.rend(); ++it) {
        Controller* c = *it;
        if (!c->completed) continue;
        uint64_t id = c->id;
        session_post(
            c->base.session,
            [id, error] {
                ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler = nullptr;
                {
                    Lock inner;
                    for (Controller* k : g_controllers) {
                        if (k->id == id) handler = k->completed;
                    }
                    // The reference is taken before the lock is left; Invoke then runs outside the
                    // lock.
                    add_ref_any(handler);
                }
                if (!handler) return;
                HRESULT result = handler->lpVtbl->Invoke(handler, error, nullptr);
                log_line("ControllerCompleted 0x%08lX", static_cast<unsigned long>(result));
                release_any(handler);
            },
            false);
        return 1;
    }
    return 0;
}

}  // extern "C"

// Fails the build if the exported entry's signature stops matching the Wv2RuntimeEntryFn type from
// the ABI header.
static_assert(std::is_same_v<decltype(&CreateWebViewEnvironmentWithOptionsInternal), Wv2RuntimeEntryFn>);
