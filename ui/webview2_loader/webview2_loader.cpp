// WebView2Loader.dll: finds the installed WebView2 runtime and hands the
// caller's environment request to the runtime's client library. It exports
// the same names, with the same behaviour, as the loader library that ships
// with WebView2, so a user can drop that one in its place.
//
// It never invokes the completion handler itself: either it returns a failure
// (and the handler is never called) or the runtime has accepted the request
// and calls the handler once, later, on the caller's thread. It never unloads
// the runtime library, because objects from it outlive every call made here.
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

}  // namespace

extern "C" {

// [caller's thread, single-threaded COM apartment]
// Returns the runtime's result: negative means the handler is never called;
// otherwise the runtime calls it exactly once, later.
HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return WV2_E_POINTER;
    Runtime runtime;
    if (!find_runtime(browser_folder, &runtime)) return WV2_E_FILE_NOT_FOUND;
    // Kept loaded for the life of the process: the environment, its
    // controllers and their windows all live in this library.
    HMODULE client = LoadLibraryW(runtime.client_dll.c_str());
    if (!client) return HRESULT_FROM_WIN32(GetLastError());
    auto entry = reinterpret_cast<Wv2RuntimeEntryFn>(
        reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!entry) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return entry(true, runtime.type, user_data_folder, reinterpret_cast<Wv2Unknown*>(options), handler);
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
