// The WebView2 layer of the editor host, all on the editor thread: the two
// COM objects we hand to WebView2 (environment options and one handler object
// for every completion and event), the locked-down settings, local-only
// navigation with links opened by the system, and sending and receiving page
// messages.
//
// Teardown order (webview_stop): close the controller (WebView2 releases the
// event handlers it holds), delete the user-data folder, drop our own
// references. The handler forgets its host first, so a runtime that calls it
// late finds nothing to touch.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ui/ui_host_win32.h"

namespace vexo {

// The runtime version the page needs at least; also what WebView2 expects to
// find in the options.
static const wchar_t kTargetBrowserVersion[] = L"131.0.2903.40";
// webview_start stores this in the options, where WebView2 reads it through
// get_AdditionalBrowserArguments. It is a Chromium switch that lets a page opened from a file: URI
// read other local files.
static const wchar_t kBrowserArguments[] = L"--allow-file-access-from-files";

namespace {

// A failed allocation sets no Win32 error everywhere; never report it as S_OK.
HRESULT last_error_hresult() {
    // A nonzero code is wrapped with HRESULT_FROM_WIN32. For example, the
    // ERROR_NO_UNICODE_TRANSLATION left by a strict UTF-8 conversion becomes the returned failure.
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : WV2_E_OUTOFMEMORY;
}

// `s` must not be null. The copy includes the terminator, so L"ab" takes 3 units, or 6 bytes. It
// comes from the COM task allocator, so whoever receives it frees it with CoTaskMemFree.
wchar_t* co_copy(const wchar_t* s) {
    const size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy) memcpy(copy, s, bytes);
    return copy;
}

// A null field is reported as success with `*out` null. Otherwise the caller receives and owns a
// fresh copy.
HRESULT string_get(const wchar_t* field, LPWSTR* out) {
    if (!out) return WV2_E_POINTER;
    *out = nullptr;
    if (!field) return WV2_S_OK;
    *out = co_copy(field);
    return *out ? WV2_S_OK : last_error_hresult();
}

// The old value is freed first, so after a failed copy the field is null rather than keeping the
// old string. A null value simply clears it.
HRESULT string_put(wchar_t** field, LPCWSTR value) {
    CoTaskMemFree(*field);
    *field = nullptr;
    if (!value) return WV2_S_OK;
    *field = co_copy(value);
    return *field ? WV2_S_OK : last_error_hresult();
}

// Object must have a LONG `ref_count`. The interlocked increment keeps the count right if the
// runtime calls AddRef from another thread.
template <typename Object>
ULONG add_ref(Object* o) {
    return static_cast<ULONG>(InterlockedIncrement(&o->ref_count));
}

// This returns the count after the decrement. `destroy` runs only when it reaches zero, and after
// that `o` must not be touched.
template <typename Object>
ULONG release(Object* o, void (*destroy)(Object*)) {
    const LONG n = InterlockedDecrement(&o->ref_count);
    if (n == 0) destroy(o);
    return static_cast<ULONG>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// WV2EnvironmentOptions: ICoreWebView2EnvironmentOptions

struct WV2EnvironmentOptions {
    // This must stay the first member, because options_of casts an interface pointer straight to
    // the whole object.
    ICoreWebView2EnvironmentOptions iface;
    // The three strings are allocated with CoTaskMemAlloc, and null means unset.
    wchar_t* additional_browser_arguments;
    wchar_t* language;
    wchar_t* target_compatible_browser_version;
    BOOL allow_single_sign_on;
    // The count starts at 1. That reference belongs to host->options and is dropped in
    // webview_stop.
    volatile LONG ref_count;
};

namespace {

using Options = ICoreWebView2EnvironmentOptions;

WV2EnvironmentOptions* options_of(Options* self) { return reinterpret_cast<WV2EnvironmentOptions*>(self); }

// The strings go back to the task allocator and the object goes to free, matching calloc in
// options_create.
void options_destroy(WV2EnvironmentOptions* o) {
    CoTaskMemFree(o->target_compatible_browser_version);
    CoTaskMemFree(o->language);
    CoTaskMemFree(o->additional_browser_arguments);
    free(o);
}

// Both IIDs yield the same pointer plus a new reference. Any other IID, or a null one, clears
// `*out` and adds none.
HRESULT STDMETHODCALLTYPE options_query_interface(Options* self, const GUID* iid, void** out) {
    if (!out) return WV2_E_POINTER;
    if (wv2_same_iid(iid, wv2_iid::IUnknown_) || wv2_same_iid(iid, wv2_iid::EnvironmentOptions)) {
        add_ref(options_of(self));
        *out = self;
        return WV2_S_OK;
    }
    *out = nullptr;
    return WV2_E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE options_add_ref(Options* self) { return add_ref(options_of(self)); }
ULONG STDMETHODCALLTYPE options_release(Options* self) { return release(options_of(self), options_destroy); }

HRESULT STDMETHODCALLTYPE get_additional_browser_arguments(Options* self, LPWSTR* value) {
    return string_get(options_of(self)->additional_browser_arguments, value);
}
HRESULT STDMETHODCALLTYPE put_additional_browser_arguments(Options* self, LPCWSTR value) {
    return string_put(&options_of(self)->additional_browser_arguments, value);
}
HRESULT STDMETHODCALLTYPE get_language(Options* self, LPWSTR* value) { return string_get(options_of(self)->language, value); }
HRESULT STDMETHODCALLTYPE put_language(Options* self, LPCWSTR value) { return string_put(&options_of(self)->language, value); }
HRESULT STDMETHODCALLTYPE get_target_compatible_browser_version(Options* self, LPWSTR* value) {
    return string_get(options_of(self)->target_compatible_browser_version, value);
}
HRESULT STDMETHODCALLTYPE put_target_compatible_browser_version(Options* self, LPCWSTR value) {
    return string_put(&options_of(self)->target_compatible_browser_version, value);
}
HRESULT STDMETHODCALLTYPE get_allow_single_sign_on(Options* self, BOOL* allow) {
    if (!allow) return WV2_E_POINTER;
    *allow = options_of(self)->allow_single_sign_on;
    return WV2_S_OK;
}
HRESULT STDMETHODCALLTYPE put_allow_single_sign_on(Options* self, BOOL allow) {
    options_of(self)->allow_single_sign_on = allow;
    return WV2_S_OK;
}

// The initialiser is positional and must follow the table's slot order. The compiler rejects
// mismatched signatures, but two slots of the same type, such as get_Language and
// get_TargetCompatibleBrowserVersion, could swap silently.
const ICoreWebView2EnvironmentOptionsVtbl kOptionsTable = {
    options_query_interface,
    options_add_ref,
    options_release,
    get_additional_browser_arguments,
    put_additional_browser_arguments,
    get_language,
    put_language,
    get_target_compatible_browser_version,
    put_target_compatible_browser_version,
    get_allow_single_sign_on,
    put_allow_single_sign_on,
};

// calloc leaves the language and argument strings null. Only the target version is filled here;
// webview_start adds the browser arguments.
WV2EnvironmentOptions* options_create() {
    auto* o = static_cast<WV2EnvironmentOptions*>(calloc(1, sizeof(WV2EnvironmentOptions)));
    if (!o) return nullptr;
    o->iface.lpVtbl = &kOptionsTable;
    o->allow_single_sign_on = FALSE;
    o->ref_count = 1;
    o->target_compatible_browser_version = co_copy(kTargetBrowserVersion);  // stays null if that fails
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// WV2Handler: the five handler interfaces on one object with one count

struct WV2Handler {
    // Each of the five members is a single table pointer. handler_at subtracts a member's offset
    // to get back to the whole object, so each table must be paired with the offset of its own
    // member, as the HANDLER_UNKNOWN aliases do.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler environment_completed;
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler controller_completed;
    ICoreWebView2WebMessageReceivedEventHandler web_message_received;
    ICoreWebView2NavigationStartingEventHandler navigation_starting;
    ICoreWebView2NewWindowRequestedEventHandler new_window_requested;
    volatile LONG ref_count;
    // Every Invoke reads this first and does nothing once webview_stop has cleared it.
    UiHost* host;        // null once the editor has stopped
    wchar_t* start_uri;  // the file: URI of index.html
    // This holds incoming page messages of up to 1024 UTF-8 bytes, terminator included. Longer
    // ones are allocated per message.
    char message_buffer[1024];
    // Each completion is taken once; a repeated one changes nothing.
    bool environment_done;
    bool controller_done;
};

namespace {

// `iface` must point at the member whose offsetof is Offset. Any other pointer yields a wrong
// object.
template <size_t Offset>
WV2Handler* handler_at(void* iface) {
    return reinterpret_cast<WV2Handler*>(static_cast<char*>(iface) - Offset);
}

// start_uri came from CoTaskMemAlloc in file_uri, and the object from calloc in handler_create.
void handler_destroy(WV2Handler* h) {
    CoTaskMemFree(h->start_uri);
    free(h);
}

HRESULT handler_query(WV2Handler* h, const GUID* iid, void** out) {
    if (!out) return WV2_E_POINTER;
    void* found = nullptr;
    // IUnknown always maps to the same member, so every interface of this object answers IUnknown
    // with one pointer, as COM identity requires.
    if (wv2_same_iid(iid, wv2_iid::IUnknown_) || wv2_same_iid(iid, wv2_iid::EnvironmentCompletedHandler))
        found = &h->environment_completed;
    else if (wv2_same_iid(iid, wv2_iid::ControllerCompletedHandler))
        found = &h->controller_completed;
    else if (wv2_same_iid(iid, wv2_iid::WebMessageReceivedEventHandler))
        found = &h->web_message_received;
    else if (wv2_same_iid(iid, wv2_iid::NavigationStartingEventHandler))
        found = &h->navigation_starting;
    else if (wv2_same_iid(iid, wv2_iid::NewWindowRequestedEventHandler))
        found = &h->new_window_requested;
    *out = found;
    // A miss leaves `*out` null and adds no reference. A hit adds one to the shared count,
    // whichever interface was asked for.
    if (!found) return WV2_E_NOINTERFACE;
    add_ref(h);
    return WV2_S_OK;
}

// IUnknown for each of the five interfaces, all acting on the one object.
template <typename Interface, size_t Offset>
struct HandlerUnknown {
    // These are static functions, so their addresses can fill a table directly. Offset turns the
    // interface pointer back into the handler.
    static HRESULT STDMETHODCALLTYPE query_interface(Interface* self, const GUID* iid, void** out) {
        return handler_query(handler_at<Offset>(self), iid, out);
    }
    // The qualified vexo::add_ref is needed because this struct's own static add_ref would
    // otherwise hide the free template.
    static ULONG STDMETHODCALLTYPE add_ref(Interface* self) { return vexo::add_ref(handler_at<Offset>(self)); }
    static ULONG STDMETHODCALLTYPE release(Interface* self) {
        return vexo::release(handler_at<Offset>(self), handler_destroy);
    }
};

// The message is posted, not sent, so the editor window handles it later from its message loop,
// with wParam 1 for ready and 0 for failure.
void report_ready(UiHost* host, bool ready) { PostMessageA(host->editor_window, WM_UIHOST_READY, ready ? 1 : 0, 0); }

// Opens a URI that must not load inside the editor with the system's URL
// handler, and waits for the handler process to end. A double quote inside
// the URI would end the quoted argument early, so it is sent percent-encoded.
void open_external_uri(const wchar_t* uri) {
    static const wchar_t kPrefix[] = L"rundll32 url.dll,FileProtocolHandler \"";
    // The buffer math: the prefix is 38 characters, plus the closing quote and the terminator,
    // which makes the 40 added. Each double quote grows from one character to three, hence the 2 *
    // quotes. For example, a 20-character URI with one quote needs 62 units.
    const size_t len = wcslen(uri);
    size_t quotes = 0;
    for (size_t i = 0; i < len; ++i) quotes += uri[i] == L'"';
    wchar_t* command = static_cast<wchar_t*>(malloc((len + 2 * quotes + 40) * sizeof(wchar_t)));
    if (!command) return;
    wchar_t* p = command;
    wmemcpy(p, kPrefix, ARRAYSIZE(kPrefix) - 1);
    p += ARRAYSIZE(kPrefix) - 1;
    for (size_t i = 0; i < len; ++i) {
        if (uri[i] == L'"') {
            wmemcpy(p, L"%22", 3);
            p += 3;
        } else {
            *p++ = uri[i];
        }
    }
    *p++ = L'"';
    *p = L'\0';
    // `cb` must hold the structure's size for CreateProcessW to accept it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    static_assert(sizeof(STARTUPINFOW) == 104);
    PROCESS_INFORMATION process{};
    // `command` is a writable heap buffer, which CreateProcessW requires when the application name
    // is null. If the process cannot start, the URI is simply not opened.
    if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // This blocks the editor thread until the rundll32 process exits.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    free(command);
}

// The match is case-sensitive and covers only the scheme, so "FILE:" or a null URI counts as not
// local.
bool is_local(const wchar_t* uri) { return uri && wcsncmp(uri, L"file:", 5) == 0; }

// The "s" message of one value; the cache takes the value first.
void post_to_page(UiHost* host, const wchar_t* text) {
    // Before controller_completed has run, or after webview_stop, nothing is sent.
    if (!host->controller) return;
    ICoreWebView2* web_view = nullptr;
    // get_CoreWebView2 hands back a reference, which is released right after the post. The post's
    // own result is not checked.
    if (FAILED(host->controller->lpVtbl->get_CoreWebView2(host->controller, &web_view)) || !web_view) return;
    web_view->lpVtbl->PostWebMessageAsString(web_view, text);
    web_view->lpVtbl->Release(web_view);
}

// This adapter gives UiPageTarget a plain function with a void* context and passes the host on to
// its on_message.
void forward_message(void* host, const char* text) {
    UiHost* h = static_cast<UiHost*>(host);
    h->on_message(h, text);
}

// --- the five Invoke implementations

HRESULT STDMETHODCALLTYPE environment_completed(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self,
                                                HRESULT error, ICoreWebView2Environment* environment) {
    // `self` is the environment_completed member, so that member's offset leads back to the
    // handler.
    WV2Handler* h = handler_at<offsetof(WV2Handler, environment_completed)>(self);
    UiHost* host = h->host;
    // The flag is set before the error is looked at, so a failure is reported at most once, and a
    // second completion does nothing.
    if (!host || h->environment_done) return WV2_S_OK;
    h->environment_done = true;
    // A success code with a null environment is turned into E_POINTER, so the runtime never gets
    // S_OK back for an unusable result.
    if (FAILED(error) || !environment) {
        report_ready(host, false);
        return FAILED(error) ? error : WV2_E_POINTER;
    }
    // The next step continues in controller_completed on the same handler object. If the call
    // fails here, that completion will not come, so the failure is reported now.
    const HRESULT hr =
        environment->lpVtbl->CreateCoreWebView2Controller(environment, host->editor_window, &h->controller_completed);
    if (SUCCEEDED(hr)) return WV2_S_OK;
    report_ready(host, false);
    return hr;
}

HRESULT STDMETHODCALLTYPE controller_completed(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* self,
                                               HRESULT error, ICoreWebView2Controller* controller) {
    // Like environment_completed, this ignores calls after webview_stop and any repeat after the
    // first.
    WV2Handler* h = handler_at<offsetof(WV2Handler, controller_completed)>(self);
    UiHost* host = h->host;
    if (!host || h->controller_done) return WV2_S_OK;
    h->controller_done = true;
    if (FAILED(error) || !controller) {
        report_ready(host, false);
        return error;
    }
    // The web view and the settings are needed only during setup and are released before
    // returning. Only the controller is kept.
    ICoreWebView2* web_view = nullptr;
    if (FAILED(controller->lpVtbl->get_CoreWebView2(controller, &web_view)) || !web_view) {
        report_ready(host, false);
        return WV2_E_FAIL;
    }
    ICoreWebView2Settings* settings = nullptr;
    if (FAILED(web_view->lpVtbl->get_Settings(web_view, &settings)) || !settings) {
        web_view->lpVtbl->Release(web_view);
        report_ready(host, false);
        return WV2_E_FAIL;
    }

    // A plain embedded page: no browser furniture. These may fail on older
    // runtimes; the editor works without them.
    const ICoreWebView2SettingsVtbl* s = settings->lpVtbl;
    // These results are ignored on purpose, per the comment above. Each newer settings interface
    // is asked for separately, since an older runtime may lack it.
    s->put_AreDefaultContextMenusEnabled(settings, FALSE);
    s->put_AreDevToolsEnabled(settings, FALSE);
    s->put_IsStatusBarEnabled(settings, FALSE);
    s->put_IsZoomControlEnabled(settings, FALSE);
    s->put_AreDefaultScriptDialogsEnabled(settings, FALSE);
    void* newer = nullptr;
    // Each QueryInterface adds a reference. It is released through the embedded base tables,
    // because Release lives only in the first three slots of the original table.
    if (SUCCEEDED(s->QueryInterface(settings, &wv2_iid::Settings3, &newer)) && newer) {
        auto* s3 = static_cast<ICoreWebView2Settings3*>(newer);
        s3->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(s3, FALSE);
        s3->lpVtbl->base.Release(reinterpret_cast<ICoreWebView2Settings*>(s3));
    }
    newer = nullptr;
    if (SUCCEEDED(s->QueryInterface(settings, &wv2_iid::Settings4, &newer)) && newer) {
        auto* s4 = static_cast<ICoreWebView2Settings4*>(newer);
        s4->lpVtbl->put_IsPasswordAutosaveEnabled(s4, FALSE);
        s4->lpVtbl->put_IsGeneralAutofillEnabled(s4, FALSE);
        s4->lpVtbl->base.base.Release(reinterpret_cast<ICoreWebView2Settings*>(s4));
    }
    newer = nullptr;
    if (SUCCEEDED(s->QueryInterface(settings, &wv2_iid::Settings5, &newer)) && newer) {
        auto* s5 = static_cast<ICoreWebView2Settings5*>(newer);
        s5->lpVtbl->put_IsPinchZoomEnabled(s5, FALSE);
        s5->lpVtbl->base.base.base.Release(reinterpret_cast<ICoreWebView2Settings*>(s5));
    }
    newer = nullptr;
    if (SUCCEEDED(s->QueryInterface(settings, &wv2_iid::Settings6, &newer)) && newer) {
        auto* s6 = static_cast<ICoreWebView2Settings6*>(newer);
        s6->lpVtbl->put_IsSwipeNavigationEnabled(s6, FALSE);
        s6->lpVtbl->base.base.base.base.Release(reinterpret_cast<ICoreWebView2Settings*>(s6));
    }
    newer = nullptr;
    // The same pattern applies to the controller: external drop is turned off only when the
    // runtime offers Controller4.
    if (SUCCEEDED(controller->lpVtbl->QueryInterface(controller, &wv2_iid::Controller4, &newer)) && newer) {
        auto* c4 = static_cast<ICoreWebView2Controller4*>(newer);
        c4->lpVtbl->put_AllowExternalDrop(c4, FALSE);
        c4->lpVtbl->base.Release(reinterpret_cast<ICoreWebView2Controller*>(c4));
    }

    // What the page needs; each of these must work.
    RECT bounds{};
    // One token is reused for all three registrations. No remove_* call is made, so the values are
    // not kept.
    Wv2EventToken token{};
    const ICoreWebView2Vtbl* w = web_view->lpVtbl;
    // The steps are chained with &&, so the first failure skips the rest. For example, if Navigate
    // would get a null start_uri, it is never called. The bounds are the editor window's client
    // rectangle.
    const bool ok = s->put_IsScriptEnabled(settings, TRUE) == WV2_S_OK &&
                    SUCCEEDED(s->put_AreHostObjectsAllowed(settings, TRUE)) &&
                    GetClientRect(host->editor_window, &bounds) &&
                    SUCCEEDED(controller->lpVtbl->put_Bounds(controller, bounds)) &&
                    SUCCEEDED(w->add_WebMessageReceived(web_view, &h->web_message_received, &token)) &&
                    SUCCEEDED(w->add_NavigationStarting(web_view, &h->navigation_starting, &token)) &&
                    SUCCEEDED(w->add_NewWindowRequested(web_view, &h->new_window_requested, &token)) &&
                    h->start_uri && SUCCEEDED(w->Navigate(web_view, h->start_uri));
    // The settings and web view references are dropped on both paths, before the outcome is
    // reported.
    s->Release(settings);
    w->Release(web_view);
    if (!ok) {
        report_ready(host, false);
        return WV2_E_FAIL;
    }
    // The controller passed to Invoke is only borrowed, so a reference is taken before it is
    // stored. webview_stop releases it.
    controller->lpVtbl->AddRef(controller);
    host->controller = controller;
    // host->controller must be set before this call, because webview_apply_scale reads it.
    webview_apply_scale(host);  // a scale the host gave before the WebView was ready
    report_ready(host, true);
    return WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE web_message_received(ICoreWebView2WebMessageReceivedEventHandler* self, ICoreWebView2*,
                                               ICoreWebView2WebMessageReceivedEventArgs* args) {
    WV2Handler* h = handler_at<offsetof(WV2Handler, web_message_received)>(self);
    UiHost* host = h->host;
    // A missing host or missing arguments is answered with success, so the runtime sees no error
    // after the editor has stopped.
    if (!host || !args) return WV2_S_OK;
    LPWSTR text = nullptr;
    // On success the runtime hands over a string that is freed below with CoTaskMemFree.
    HRESULT hr = args->lpVtbl->TryGetWebMessageAsString(args, &text);
    if (FAILED(hr)) return hr;  // not a string: dropped
    if (!text) return WV2_E_POINTER;
    // With -1 as the length, the size includes the terminator. For example, the 7-character
    // message "v 3 0.5" needs 8 bytes and fits the fixed buffer.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) {  // an unpaired surrogate: dropped
        hr = last_error_hresult();
        CoTaskMemFree(text);
        return hr;
    }
    // Messages of up to 1024 bytes reuse the handler's buffer; longer ones get their own
    // allocation, which is freed after dispatch.
    char* utf8 = bytes <= static_cast<int>(sizeof h->message_buffer) ? h->message_buffer : static_cast<char*>(malloc(bytes));
    if (!utf8) {
        CoTaskMemFree(text);
        return WV2_E_OUTOFMEMORY;
    }
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8, bytes, nullptr, nullptr);
    // The target gives the dispatcher the host's value table, its page callbacks and the
    // cached-send function. forward_message is included only when the host has an on_message.
    const UiPageTarget target{host,
                              host->values,
                              host->value_count,
                              host->page_callbacks,
                              ui_host_send_cached,
                              host->on_message ? forward_message : nullptr};
    ui_dispatch_page_message(&target, utf8);
    if (utf8 != h->message_buffer) free(utf8);
    CoTaskMemFree(text);
    return WV2_S_OK;
}

// Navigations and new windows: only local files load inside the editor;
// anything else is refused (`refuse` cancels or marks handled) and goes to
// the system's URL handler.
template <typename Args, typename Refuse>
HRESULT keep_local(Args* args, Refuse refuse) {
    // `refuse` is any callable taking Args*. Both event argument types keep get_Uri at slot 3, so
    // the same call works for either.
    if (!args) return WV2_E_POINTER;
    LPWSTR uri = nullptr;
    const HRESULT hr = args->lpVtbl->get_Uri(args, &uri);
    if (FAILED(hr)) return hr;
    // A refused URI still produces S_OK. A null URI is refused but not opened.
    if (!is_local(uri)) {
        refuse(args);
        if (uri) open_external_uri(uri);
    }
    CoTaskMemFree(uri);
    return WV2_S_OK;
}

HRESULT STDMETHODCALLTYPE navigation_starting(ICoreWebView2NavigationStartingEventHandler*, ICoreWebView2*,
                                              ICoreWebView2NavigationStartingEventArgs* args) {
    // Cancelling stops the navigation inside the editor, and keep_local then hands the URI to the
    // system.
    return keep_local(args, [](ICoreWebView2NavigationStartingEventArgs* a) { a->lpVtbl->put_Cancel(a, TRUE); });
}

HRESULT STDMETHODCALLTYPE new_window_requested(ICoreWebView2NewWindowRequestedEventHandler*, ICoreWebView2*,
                                               ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Marking the request handled is this event's way of refusing. A local URI is left unmarked.
    return keep_local(args, [](ICoreWebView2NewWindowRequestedEventArgs* a) { a->lpVtbl->put_Handled(a, TRUE); });
}

#define HANDLER_UNKNOWN(Interface, member) HandlerUnknown<Interface, offsetof(WV2Handler, member)>
using EnvUnknown = HANDLER_UNKNOWN(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, environment_completed);
using CtlUnknown = HANDLER_UNKNOWN(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, controller_completed);
using MsgUnknown = HANDLER_UNKNOWN(ICoreWebView2WebMessageReceivedEventHandler, web_message_received);
using NavUnknown = HANDLER_UNKNOWN(ICoreWebView2NavigationStartingEventHandler, navigation_starting);
using WinUnknown = HANDLER_UNKNOWN(ICoreWebView2NewWindowRequestedEventHandler, new_window_requested);
#undef HANDLER_UNKNOWN

// Each table pairs the IUnknown functions built for its member's offset with that interface's
// Invoke.
const ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl kEnvironmentCompletedTable = {
    EnvUnknown::query_interface, EnvUnknown::add_ref, EnvUnknown::release, environment_completed};
const ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl kControllerCompletedTable = {
    CtlUnknown::query_interface, CtlUnknown::add_ref, CtlUnknown::release, controller_completed};
const ICoreWebView2WebMessageReceivedEventHandlerVtbl kWebMessageReceivedTable = {
    MsgUnknown::query_interface, MsgUnknown::add_ref, MsgUnknown::release, web_message_received};
const ICoreWebView2NavigationStartingEventHandlerVtbl kNavigationStartingTable = {
    NavUnknown::query_interface, NavUnknown::add_ref, NavUnknown::release, navigation_starting};
const ICoreWebView2NewWindowRequestedEventHandlerVtbl kNewWindowRequestedTable = {
    WinUnknown::query_interface, WinUnknown::add_ref, WinUnknown::release, new_window_requested};

// The file: URI of an absolute Windows path, as a browser takes it: forward
// slashes, "file:///C:/..." for a drive, "file://server/share/..." for a
// network path, and every byte of the UTF-8 form that is not plainly safe
// in a URI percent-encoded (spaces, '#', '%', non-ASCII letters). A bare
// path is not a URI: a browser does not load it. Null when memory runs out
// or the path is not valid UTF-16.
wchar_t* file_uri(const wchar_t* path) {
    // Strict conversion makes a path with an unpaired surrogate fail here with 0, so null is
    // returned before anything is allocated.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
    char* utf8 = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
    // At most "file:///" and three characters per byte.
    wchar_t* uri = static_cast<wchar_t*>(CoTaskMemAlloc((8 + 3 * static_cast<size_t>(bytes)) * sizeof(wchar_t)));
    if (!utf8 || !uri) {
        free(utf8);
        CoTaskMemFree(uri);
        return nullptr;
    }
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, utf8, bytes, nullptr, nullptr);
    const char* p = utf8;
    size_t n = 0;
    for (const wchar_t* prefix = L"file:"; *prefix; ++prefix) uri[n++] = *prefix;
    if (p[0] == '\\' && p[1] == '\\') {
        p += 2;  // \\server\share: the server becomes the URI's host
        uri[n++] = L'/';
        uri[n++] = L'/';
    } else {
        uri[n++] = L'/';
        uri[n++] = L'/';
        uri[n++] = L'/';
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '/') {
            uri[n++] = L'/';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~:!$&'()*+,;=@", c)) {
            uri[n++] = static_cast<wchar_t>(c);
        } else {
            // Each byte is written as two uppercase hex digits. A space becomes "%20", and the
            // UTF-8 bytes of "é" become "%C3%A9".
            uri[n++] = L'%';
            uri[n++] = static_cast<wchar_t>(kHex[c >> 4]);
            uri[n++] = static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    uri[n] = L'\0';
    free(utf8);
    return uri;
}

WV2Handler* handler_create(UiHost* host, const wchar_t* page_path) {
    // calloc leaves both completion flags false and every other pointer null.
    auto* h = static_cast<WV2Handler*>(calloc(1, sizeof(WV2Handler)));
    if (!h) return nullptr;
    h->environment_completed.lpVtbl = &kEnvironmentCompletedTable;
    h->controller_completed.lpVtbl = &kControllerCompletedTable;
    h->web_message_received.lpVtbl = &kWebMessageReceivedTable;
    h->navigation_starting.lpVtbl = &kNavigationStartingTable;
    h->new_window_requested.lpVtbl = &kNewWindowRequestedTable;
    // This first reference belongs to host->handler. WebView2 takes its own through AddRef.
    h->ref_count = 1;
    h->host = host;
    h->start_uri = file_uri(page_path);  // null if that fails; the start then fails at Navigate
    return h;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations for the editor thread

bool webview_start(UiHost* host, const EditorThreadArgs* args) {
    // The folder is the reserved temporary file's name without its
    // four-character extension, double-NUL terminated for SHFileOperationW.
    const size_t len = wcslen(args->temp_file);
    // The name must be longer than its four-character extension, or no folder name remains.
    if (len <= 4) return false;
    // Two extra zeroed units give the double NUL. For example, "C:\T\vx12.tmp" (13 characters)
    // yields the 9-character "C:\T\vx12" plus two NULs, 11 units.
    host->user_data_folder = static_cast<wchar_t*>(calloc(len - 4 + 2, sizeof(wchar_t)));
    host->options = options_create();
    host->handler = handler_create(host, args->page_path);
    // On an early false return, whatever was allocated stays in `host`, and webview_stop frees it.
    // Because environment_started is still false, no folder is deleted.
    if (!host->user_data_folder || !host->options || !host->handler) return false;
    wmemcpy(host->user_data_folder, args->temp_file, len - 4);

    Options* options = &host->options->iface;
    if (FAILED(options->lpVtbl->put_AdditionalBrowserArguments(options, kBrowserArguments))) return false;
    // A null browser folder is passed, and the rest continues in environment_completed once the
    // runtime calls it.
    if (FAILED(args->create_environment(nullptr, host->user_data_folder, options, &host->handler->environment_completed)))
        return false;
    // Set only after creation started, so webview_stop deletes the user-data folder only when
    // WebView2 may have created it.
    host->environment_started = true;
    return true;
}

// This expects host->controller to be set, which controller_completed does.
void webview_focus(UiHost* host) { host->controller->lpVtbl->MoveFocus(host->controller, WV2_MOVE_FOCUS_REASON_PROGRAMMATIC); }

void webview_resize(UiHost* host) {
    RECT bounds;
    // Like webview_focus, this expects host->controller to be set. If the client rectangle cannot
    // be read, the bounds stay as they were.
    if (GetClientRect(host->editor_window, &bounds)) host->controller->lpVtbl->put_Bounds(host->controller, bounds);
}

void webview_apply_scale(UiHost* host) {
    void* newer = nullptr;
    ICoreWebView2Controller* controller = host->controller;
    // A scale of zero or less means none was given. A runtime without Controller3 leaves the
    // default scaling.
    if (host->scale <= 0 ||
        FAILED(controller->lpVtbl->QueryInterface(controller, &wv2_iid::Controller3, &newer)) || !newer)
        return;
    auto* c3 = static_cast<ICoreWebView2Controller4*>(newer);  // the slots used are Controller3's
    // Monitor scale detection is turned off first, so the runtime does not replace the scale set
    // below. Raw-pixel bounds mode makes put_Bounds take the client rectangle as physical pixels.
    c3->lpVtbl->put_ShouldDetectMonitorScaleChanges(c3, FALSE);
    c3->lpVtbl->put_BoundsMode(c3, WV2_BOUNDS_MODE_USE_RAW_PIXELS);
    c3->lpVtbl->put_RasterizationScale(c3, host->scale);
    c3->lpVtbl->base.Release(reinterpret_cast<ICoreWebView2Controller*>(c3));
    // The bounds are sent again so the runtime reads them under the new bounds mode and scale.
    webview_resize(host);
}

// Unlike the other operations, this returns the runtime's result. It also expects the controller
// to be set.
HRESULT webview_show(UiHost* host) { return host->controller->lpVtbl->put_IsVisible(host->controller, TRUE); }

void webview_stop(UiHost* host) {
    // The handler forgets the host first, so any Invoke that arrives during the rest of the
    // teardown returns at once.
    if (host->handler) host->handler->host = nullptr;
    if (ICoreWebView2Controller* controller = host->controller) {
        host->controller = nullptr;
        // The field is cleared before Close, so a post_to_page reached during closing finds no
        // controller.
        controller->lpVtbl->Close(controller);
        controller->lpVtbl->Release(controller);
    }
    // pFrom needs the double NUL that webview_start placed after the folder name.
    if (host->environment_started) {
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = host->user_data_folder;
        op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;  // 0x414
        SHFileOperationW(&op);
    }
    // These calls drop only the host's initial references. Each object is freed once WebView2
    // holds none.
    if (host->handler) release(host->handler, handler_destroy);
    if (host->options) release(host->options, options_destroy);
    free(host->user_data_folder);
    host->handler = nullptr;
    host->options = nullptr;
    host->user_data_folder = nullptr;
}

void webview_send_value(UiHost* host, uint32_t index, float value) {
    // The value is stored even when no controller exists yet, so the table the page dispatcher
    // reads stays current.
    host->values[index] = value;
    // Recording the send time of a live value is what the rate limiter measures later offers
    // against.
    if (index == kUiIndexLive) host->live.sent(GetTickCount64(), value);
    char text[kUiValueMessageLength + 1];
    ui_format_value(text, index, value);
    wchar_t wide[40];
    // The terminator is copied too. Each byte is widened by a plain cast, which maps ASCII
    // exactly.
    for (size_t i = 0; i <= kUiValueMessageLength; ++i) wide[i] = static_cast<wchar_t>(text[i]);
    post_to_page(host, wide);
}

namespace {

// Arms the timer for a held value (once more when it fired before the
// tick count moved on).
void arm_live_timer(UiHost* host) {
    const uint64_t wait = host->live.wait_ms(GetTickCount64());
    // A wait of 0 is raised to 1 ms, because the timer is armed with an explicit interval.
    SetTimer(host->editor_window, kLiveTimerId, static_cast<UINT>(wait > 0 ? wait : 1), nullptr);
}

}  // namespace

void webview_send_held_value(UiHost* host) {
    // Killing the timer first makes each arming fire once. It is re-armed only while a value is
    // still held.
    KillTimer(host->editor_window, kLiveTimerId);
    float value = 0.0f;
    if (host->live.take_due(GetTickCount64(), &value)) webview_send_value(host, kUiIndexLive, value);
    else if (host->live.holding()) arm_live_timer(host);
}

void webview_update_value(UiHost* host, uint32_t index, float value) {
    if (index == kUiIndexLive) {
        host->values[index] = value;
        // Only the live index goes through the rate limiter, and its value is stored even when it
        // is held. A held value is sent later by webview_send_held_value when the timer fires.
        switch (host->live.offer(GetTickCount64(), value)) {
            case UiRateLimit::Offer::send_now:
                webview_send_value(host, index, value);
                break;
            case UiRateLimit::Offer::held:
                arm_live_timer(host);
                break;
            case UiRateLimit::Offer::unchanged:
                break;
        }
        return;
    }
    // Indexes 64 and above get no bit, so they are never marked delivered and are always sent. For
    // example, index 3 uses bit 8.
    const uint64_t bit = index < 64 ? uint64_t{1} << index : 0;
    // The float's bits are compared, not its value, so 0.0 and -0.0 count as a change, and the
    // same NaN bits count as unchanged.
    if ((host->delivered & bit) && std::memcmp(&host->values[index], &value, sizeof value) == 0) return;
    host->delivered |= bit;
    webview_send_value(host, index, value);
}

void webview_send_text(UiHost* host, const char* text) {
    // Invalid UTF-8 makes the count 0, and nothing is sent. The count includes the terminator.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units == 0) return;
    // Two extra units hold the "m " prefix written before the converted text.
    wchar_t* message = static_cast<wchar_t*>(malloc((units + 2) * sizeof(wchar_t)));
    if (!message) return;
    message[0] = L'm';
    message[1] = L' ';
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, message + 2, units);
    post_to_page(host, message);
    free(message);
}

}  // namespace vexo
