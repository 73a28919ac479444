// WebView2Loader.dll: finds the installed WebView2 runtime and hands the
// caller's environment request to the runtime's client library. It exports
// the same names, with the same behaviour, as the loader library that ships
// with WebView2, so a user can drop that one in its place.
//
// Like that loader it retries a failed start once for each of the two ways a
// start can fail: once right away when a try fails at once (inside the
// loader call), and once when the runtime reports a failure later through
// the completion handler (inside that report). Every try is a whole new
// start with the caller's arguments. The runtime never gets the caller's
// handler but one of ours, the same object on every try, which passes only
// the final result on, exactly once; when the loader call itself returns a
// failure, the caller's handler is never called.
#include <windows.h>

#include <string>

#include "ui/webview2_abi.h"

namespace {

const wchar_t kClientDll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
const wchar_t kVersionValue[] = L"EBWebView";
const wchar_t kFolderOverride[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// Release channels, most stable first: the first one installed wins.
const wchar_t* const kChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};
// Per-machine installs before per-user ones.
const HKEY kRoots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};

enum RuntimeType : int { kInstalledRuntime = 0, kFixedVersionRuntime = 1 };

struct Runtime {
    std::wstring folder;      // the version folder (or the caller's fixed-version folder)
    std::wstring client_dll;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
    int type = kInstalledRuntime;
};

bool file_exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring without_trailing_separators(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// Reads a REG_SZ value; false if the key, the value or the type is missing.
bool read_string_value(HKEY root, const std::wstring& subkey, const wchar_t* name, std::wstring* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
        // The stored string need not end in a terminator: keep room for one.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
                 ERROR_SUCCESS &&
             type == REG_SZ;
        if (ok) {
            value.resize(wcsnlen(value.c_str(), value.size()));
            *out = std::move(value);
        }
    }
    RegCloseKey(key);
    return ok;
}

// The runtime to use, in the order the shipped loader searches: an explicit
// folder (argument, or the override variable, which takes precedence), else
// the registered installs by channel and root. A registration whose client
// library does not exist is skipped.
bool find_runtime(LPCWSTR browser_folder, Runtime* runtime) {
    std::wstring fixed;
    wchar_t override_folder[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(kFolderOverride, override_folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        fixed = override_folder;
    } else if (browser_folder && browser_folder[0]) {
        fixed = browser_folder;
    }
    if (!fixed.empty()) {
        runtime->folder = without_trailing_separators(fixed);
        runtime->client_dll = runtime->folder + kClientDll;
        runtime->type = kFixedVersionRuntime;
        return file_exists(runtime->client_dll);
    }
    for (const wchar_t* channel : kChannels) {
        for (HKEY root : kRoots) {
            std::wstring folder;
            if (!read_string_value(root, std::wstring(kClientStateKey) + channel, kVersionValue, &folder)) continue;
            folder = without_trailing_separators(folder);
            if (folder.empty() || !file_exists(folder + kClientDll)) continue;
            runtime->folder = folder;
            runtime->client_dll = folder + kClientDll;
            runtime->type = kInstalledRuntime;
            return true;
        }
    }
    return false;
}

wchar_t* co_task_copy(const std::wstring& text) {
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy) memcpy(copy, text.c_str(), bytes);
    return copy;
}

// Parses "131.0.2903.40" into up to four numbers; false on anything else.
bool parse_version(LPCWSTR text, unsigned long long parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    int index = 0;
    const wchar_t* p = text;
    while (*p == L' ') ++p;
    for (;;) {
        if (*p < L'0' || *p > L'9' || index == 4) return false;
        unsigned long long value = 0;
        while (*p >= L'0' && *p <= L'9') {
            value = value * 10 + static_cast<unsigned>(*p - L'0');
            if (value > 0xFFFFFFFFull) return false;
            ++p;
        }
        parts[index++] = value;
        if (*p != L'.') break;
        ++p;
    }
    return *p == L'\0' || *p == L' ';
}

// Keeps a runtime's client library loaded for the rest of the process.
// Objects the runtime hands out live in that library and outlive every call
// made here; a runtime is meant to keep itself loaded while they live, but
// pinning it makes that safe with any runtime. Each try still frees the load
// it made, so a start, failed or not, adds nothing to the library's count.
void pin(Wv2RuntimeEntryFn entry) {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(entry)), &pinned);
}

// A Win32 error as an HRESULT that is never a success (a failed call that
// left no error code would otherwise read as S_OK).
HRESULT failure_from_win32(DWORD error) {
    HRESULT hr = HRESULT_FROM_WIN32(error);
    return FAILED(hr) ? hr : WV2_E_FAIL;
}

// One environment request: the caller's arguments, kept for every try, and
// the completion handler the runtime gets in place of the caller's. Lives
// while this loader call runs or the runtime holds it, whichever is longer.
struct StartRequest {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler iface;  // first: the runtime's pointer is the object's
    LONG refs = 1;
    // One reference, held until this object dies, so that retries change
    // nothing in what the caller's handler sees of its references.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* caller;
    // Passed on unchanged to every try. No reference is taken, so that once
    // the call has returned the options carry none of the loader's, as
    // behind the shipped loader; a caller keeps its options alive until its
    // handler has been called (the editor host keeps them for its life).
    ICoreWebView2EnvironmentOptions* options;
    bool has_browser_folder, has_user_data_folder;
    std::wstring browser_folder, user_data_folder;
    bool late_retry_used = false;  // the one retry after a failure reported late
    bool reported = false;         // the final result went to the caller (or was returned)

    static StartRequest* create(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                ICoreWebView2EnvironmentOptions* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* caller) {
        StartRequest* r = nullptr;
        try {
            r = new StartRequest(browser_folder, user_data_folder, options, caller);
        } catch (...) {
            return nullptr;
        }
        return r;
    }

    // One try: registry, client library, entry, with the same arguments
    // every time. The entry's result, or why the runtime was not reached.
    // The caller of start() holds a reference for its length: the loader
    // call its own, a report the runtime's reference for that call.
    HRESULT start() {
        Runtime runtime;
        try {
            if (!find_runtime(has_browser_folder ? browser_folder.c_str() : nullptr, &runtime)) {
                return WV2_E_FILE_NOT_FOUND;
            }
        } catch (...) {
            return WV2_E_OUTOFMEMORY;
        }
        HMODULE client = LoadLibraryW(runtime.client_dll.c_str());
        if (!client) return failure_from_win32(GetLastError());
        auto entry = reinterpret_cast<Wv2RuntimeEntryFn>(
            reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
        if (!entry) {
            FreeLibrary(client);
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        pin(entry);
        HRESULT hr = entry(true, runtime.type, has_user_data_folder ? user_data_folder.c_str() : nullptr,
                           reinterpret_cast<Wv2Unknown*>(options), &iface);
        FreeLibrary(client);
        return hr;
    }

    // [the thread the runtime reports on] The runtime's report of one try.
    HRESULT completed(HRESULT error, ICoreWebView2Environment* environment) {
        if (reported) return WV2_S_OK;  // the request is over; a stray report changes nothing
        if (FAILED(error) && !late_retry_used) {
            late_retry_used = true;
            HRESULT again = start();
            // Accepted: that try reports later, through this same object.
            if (SUCCEEDED(again)) return WV2_S_OK;
            error = again;
        }
        reported = true;
        // Only what answers as an environment is passed on, with a reference
        // of its own for the length of the call.
        ICoreWebView2Environment* passed = nullptr;
        if (SUCCEEDED(error)) {
            void* answer = nullptr;
            if (!environment ||
                FAILED(environment->lpVtbl->QueryInterface(environment, &wv2_iid::Environment, &answer)) || !answer) {
                error = WV2_E_NOINTERFACE;
            }
            passed = static_cast<ICoreWebView2Environment*>(answer);
        }
        HRESULT result = caller->lpVtbl->Invoke(caller, error, passed);
        if (passed) passed->lpVtbl->Release(passed);
        return result;
    }

    ULONG add_ref() { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG release() {
        const LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    ~StartRequest() { caller->lpVtbl->Release(caller); }

private:
    StartRequest(LPCWSTR browser, LPCWSTR user_data, ICoreWebView2EnvironmentOptions* opts,
                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
        : caller(handler),
          options(opts),
          has_browser_folder(browser != nullptr),
          has_user_data_folder(user_data != nullptr),
          browser_folder(browser ? browser : L""),
          user_data_folder(user_data ? user_data : L"") {
        iface.lpVtbl = &kTable;
        caller->lpVtbl->AddRef(caller);
    }

    static StartRequest* of(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self) {
        return reinterpret_cast<StartRequest*>(self);
    }
    static HRESULT STDMETHODCALLTYPE query_interface(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self,
                                                     const GUID* iid, void** out) {
        if (!out) return WV2_E_POINTER;
        *out = nullptr;
        if (!wv2_same_iid(iid, wv2_iid::IUnknown_) && !wv2_same_iid(iid, wv2_iid::EnvironmentCompletedHandler)) {
            return WV2_E_NOINTERFACE;
        }
        of(self)->add_ref();
        *out = self;
        return WV2_S_OK;
    }
    static ULONG STDMETHODCALLTYPE add_ref_slot(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self) {
        return of(self)->add_ref();
    }
    static ULONG STDMETHODCALLTYPE release_slot(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self) {
        return of(self)->release();
    }
    static HRESULT STDMETHODCALLTYPE invoke(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self,
                                           HRESULT error, ICoreWebView2Environment* environment) {
        try {
            return of(self)->completed(error, environment);
        } catch (...) {
            return WV2_E_OUTOFMEMORY;
        }
    }
    static constexpr ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl kTable = {
        query_interface, add_ref_slot, release_slot, invoke};
};

}  // namespace

extern "C" {

// [caller's thread, single-threaded COM apartment]
// S_OK: the handler is called exactly once, later, on this thread (or on the
// thread the runtime reports on). A failure: the handler is never called.
HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return WV2_E_POINTER;
    StartRequest* request = StartRequest::create(browser_folder, user_data_folder, options, handler);
    if (!request) return WV2_E_OUTOFMEMORY;
    HRESULT hr = request->start();
    // A try that failed at once is tried again once, right away.
    if (FAILED(hr) && !request->reported) hr = request->start();
    // The caller learns this failure from the result; nothing reaches its
    // handler any more, even if a runtime reports something after all.
    if (FAILED(hr)) request->reported = true;
    request->release();
    return hr;
}

// [caller's thread] The same with the installed runtime and no options.
HRESULT STDAPICALLTYPE
CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

// [any thread] The version of the runtime that would be used: the last
// component of its folder, e.g. "131.0.2903.40", allocated with
// CoTaskMemAlloc. No runtime: 0x80070002 and null.
HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browser_folder,
                                                                                          LPWSTR* version) {
    if (!version) return WV2_E_POINTER;
    *version = nullptr;
    Runtime runtime;
    if (!find_runtime(browser_folder, &runtime)) return WV2_E_FILE_NOT_FOUND;
    size_t slash = runtime.folder.find_last_of(L"\\/");
    *version = co_task_copy(slash == std::wstring::npos ? runtime.folder : runtime.folder.substr(slash + 1));
    return *version ? WV2_S_OK : WV2_E_OUTOFMEMORY;
}

// [any thread] -1, 0 or 1 as version1 is lower than, equal to or higher than
// version2; E_INVALIDARG for text that is not a dotted version.
HRESULT STDAPICALLTYPE CompareBrowserVersions(LPCWSTR version1, LPCWSTR version2,
                                                                    int* result) {
    if (!version1 || !version2 || !result) return WV2_E_POINTER;
    unsigned long long a[4], b[4];
    if (!parse_version(version1, a) || !parse_version(version2, b)) return WV2_E_INVALIDARG;
    *result = 0;
    for (int i = 0; i < 4 && *result == 0; ++i) *result = a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
    return WV2_S_OK;
}

}  // extern "C"
