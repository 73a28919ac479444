// The control interface of the stand-in browser runtime (EmbeddedBrowserWebView.dll,
// built for tests only and never shipped). A test process loads the same DLL
// that the WebView2 loader loads (same path, so the same module), looks these
// functions up with GetProcAddress and uses them to script the runtime and to
// read back what the editor host did with it.
//
// Everything the editor host calls is recorded as one line of UTF-8 text in a
// call log, in call order, for example:
//   "entry 1 0 C:\users\...\Temp\dora1A2B"      runtime entry: check, type, user-data folder
//   "options AdditionalBrowserArguments --allow-file-access-from-files"
//   "options Language (null)"
//   "options TargetCompatibleBrowserVersion 131.0.2903.40"
//   "options AllowSingleSignOnUsingOSPrimaryAccount 0"
//   "CreateCoreWebView2Controller 0000000000A1B2C3"   parent window, "%016llX"
//   "get_CoreWebView2"
//   "get_Settings"
//   "put_AreDefaultContextMenusEnabled 0"            every settings put_*, with its value
//   "put_AllowExternalDrop 0"
//   "put_Bounds 0 0 800 600"                          left top right bottom
//   "add_WebMessageReceived", "add_NavigationStarting", "add_NewWindowRequested"
//   "Navigate C:\...\index.html"
//   "put_IsVisible 1", "MoveFocus 0", "Close"
//   "PostWebMessageAsString s 00000000 3f800000"     the posted string, converted to UTF-8
//   "WebMessageReceived 0x00000000"                  a delivered page message and the handler's result
//   "NavigationStarting https://example.org/ cancel=1 result=0x00000000"
//   "NewWindowRequested https://example.org/ handled=1 result=0x00000000"
//   "EnvironmentCompleted 0x00000000", "ControllerCompleted 0x00000000"  handler results
//
// Handlers are never invoked from inside the call that registered or asked
// for them: the runtime queues the invocation and runs it later from the
// editor thread's message loop (through a hidden message-only window that it
// creates on the thread that called the runtime entry), as a real runtime does.
#pragma once

#include <windows.h>

extern "C" {

// Steps that a test can make fail. Each arming makes the next occurrence of
// the step fail (standin_fail_times: the next N); standin_reset clears them.
// The two failures of the environment start are one queue, used by the
// entry calls in the order they were armed: arming STANDIN_FAIL_ENTRY, then
// STANDIN_FAIL_ENVIRONMENT_LATE makes the next entry call fail at once and
// the one after it fail late; later entry calls succeed.
enum StandinStep {
    STANDIN_OK = 0,
    STANDIN_FAIL_ENTRY,                    // runtime entry returns the error at once, handler never called
    STANDIN_FAIL_ENVIRONMENT_LATE,         // entry succeeds, the handler later gets the error and no environment
    STANDIN_FAIL_CREATE_CONTROLLER,        // CreateCoreWebView2Controller returns the error at once
    STANDIN_FAIL_CONTROLLER_LATE,          // the controller handler later gets the error and no controller
    STANDIN_NULL_CONTROLLER_LATE,          // the controller handler later gets S_OK and no controller
    STANDIN_FAIL_GET_COREWEBVIEW2,
    STANDIN_FAIL_GET_SETTINGS,
    STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED,    // returns the given code (use S_FALSE to test "exactly S_OK")
    STANDIN_FAIL_PUT_HOST_OBJECTS_ALLOWED,
    STANDIN_FAIL_PUT_BOUNDS,
    STANDIN_FAIL_ADD_WEB_MESSAGE_RECEIVED,
    STANDIN_FAIL_ADD_NAVIGATION_STARTING,
    STANDIN_FAIL_ADD_NEW_WINDOW_REQUESTED,
    STANDIN_FAIL_NAVIGATE,
    STANDIN_FAIL_PUT_IS_VISIBLE,
    STANDIN_FAIL_GET_URI,                  // the next event argument's get_Uri fails
    STANDIN_ENVIRONMENT_WITHOUT_INTERFACE, // the next environment answers IUnknown only (the result is not used)
    STANDIN_STEP_COUNT
};

// One call of the runtime entry, as the runtime received it.
struct StandinEntryCall {
    int check_running_instance;      // 0 or 1
    int runtime_type;
    int user_data_folder_is_null;
    wchar_t user_data_folder[520];   // cut to 519 units
    const void* options;             // the options pointer the entry got
    const void* handler;             // the completion handler it got
    DWORD thread;                    // the calling thread
    int inside_environment_handler;  // 1: called while this runtime was invoking an
                                     // environment-completed handler on that thread
    HRESULT returned;                // what the entry returned
};

// Clears the call log, the record of entry calls, every armed failure and
// the "older runtime" switch.
// Live objects are not touched (a test checks them before it resets).
__declspec(dllexport) void standin_reset(void);

// Arms a failure: `step` fails with `result` (a negative HRESULT, or S_FALSE
// for STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED).
__declspec(dllexport) void standin_fail(int step, HRESULT result);
// The same for the next `times` occurrences (times >= 1).
__declspec(dllexport) void standin_fail_times(int step, HRESULT result, int times);

// The entry calls since the last standin_reset: their number, and call
// `index` copied to *out (1; 0 for an index out of range). Thread-safe.
__declspec(dllexport) int standin_entry_call_count(void);
__declspec(dllexport) int standin_entry_call(int index, StandinEntryCall* out);

// 1: behave like an older runtime whose settings answer no Settings3..6 and
// whose controller answers no Controller4 (E_NOINTERFACE).
__declspec(dllexport) void standin_set_old_runtime(int old);

// Number of COM objects of the runtime that are still alive (environment,
// controller, web view, settings, event arguments). 0 once everything the
// editor was given has been released.
__declspec(dllexport) long standin_live_objects(void);

// Number of PostWebMessageAsString calls that reached the page since the last
// standin_reset (calls after Close fail and are not counted).
__declspec(dllexport) long standin_posted_messages(void);

// The call log. standin_log_count is the number of lines; standin_log_line
// copies line `index` (UTF-8, NUL-terminated, cut to `size` - 1 bytes) and
// returns its full length, or -1 for an index out of range. Thread-safe.
__declspec(dllexport) int standin_log_count(void);
__declspec(dllexport) int standin_log_line(int index, char* buffer, int size);

// Page-side actions. Each queues the event for the editor thread and returns
// at once; the outcome appears in the call log. They do nothing (and return
// 0) while no web view with a registered handler exists; 1 when queued.
//
// A string message as the page's postMessage would send it. `text` is taken
// as UTF-16 units of the given length (so a test can send an unpaired
// surrogate or embedded characters); -1 means NUL-terminated.
__declspec(dllexport) int standin_page_post_string(const wchar_t* text, int length);
// A message that is not a string (TryGetWebMessageAsString answers E_INVALIDARG).
__declspec(dllexport) int standin_page_post_non_string(void);
// A navigation of the top-level page to `uri`; not cancelled, it is logged as
// "navigated <uri>" too.
__declspec(dllexport) int standin_page_navigate(const wchar_t* uri);
// window.open(uri).
__declspec(dllexport) int standin_page_open_window(const wchar_t* uri);
// Invokes the controller-completed handler once more, with `error` and no
// controller, as runtimes have been seen to do while a window closes.
__declspec(dllexport) int standin_repeat_controller_completed(HRESULT error);

}  // extern "C"

// The names a test resolves with GetProcAddress.
using StandinResetFn = void (*)(void);
using StandinFailFn = void (*)(int, HRESULT);
using StandinFailTimesFn = void (*)(int, HRESULT, int);
using StandinEntryCallCountFn = int (*)(void);
using StandinEntryCallFn = int (*)(int, StandinEntryCall*);
using StandinSetOldRuntimeFn = void (*)(int);
using StandinLiveObjectsFn = long (*)(void);
using StandinLogCountFn = int (*)(void);
using StandinLogLineFn = int (*)(int, char*, int);
using StandinPagePostStringFn = int (*)(const wchar_t*, int);
using StandinPageActionFn = int (*)(void);
using StandinPageUriFn = int (*)(const wchar_t*);
using StandinRepeatFn = int (*)(HRESULT);
