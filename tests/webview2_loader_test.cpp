// Our WebView2Loader.dll against the stand-in browser runtime: where it finds
// the runtime, what it hands the runtime's entry, how it retries a failed
// start (once after a failure returned at once, once after one reported
// late, the caller hearing only the final result), and that it never lets
// the completion handler run when it reports a failure. Then the stand-in
// itself, driven directly, so that a broken double cannot hide a broken
// editor host: COM rules on every object, queued (never nested) handler
// calls, page events, failure injection, and nothing of it left once
// everything is released.
//
// The shipped loader library can replace ours in the built bundles; every
// test here holds for it too, except those whose names contain "OurLoader":
// they check what only ours promises.
//
// Usage: webview2_loader_tests <WebView2Loader.dll> <EmbeddedBrowserWebView.dll>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/webview2_standin/standin_install.h"
#include "ui/webview2_abi.h"

namespace {

// Set by main from the two command-line paths before any test runs; loader() reads g_loader_path
// on its first call, and the Standin fixture loads g_standin_path directly.
std::wstring g_loader_path;
std::wstring g_standin_path;

constexpr HRESULT kProcNotFound = static_cast<HRESULT>(0x8007007Fu);  // HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)
// E_ABORT, the code most failure-injection tests arm; the retry cases also pair it with other
// codes.
constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004u);

// Converts an ANSI argument with the active code page. The first call measures the length
// including the terminating NUL, so "ab" gives n = 3 and a string of 2 units. The second call
// writes those 3 units, with the NUL landing at out[size()]. A failed conversion (n = 0) yields an
// empty string.
std::wstring widen(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    return out;
}

// Converts to UTF-8 so paths and versions can be compared with the runtime's log text and printed
// in test output; it works the same two-call way as widen.
std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// GetTempPathW returns a folder ending in a backslash, so the name is appended directly. The
// process id keeps parallel test processes apart, for example "vexo-loader-data-4242".
std::wstring temp_path(const wchar_t* name) {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    wchar_t unique[64];
    swprintf(unique, 64, L"%ls-%lu", name, GetCurrentProcessId());
    return std::wstring(buffer) + unique;
}

// Returns whether `done` became true before the timeout; five seconds by default.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 5000) {
    return standin_pump_until(done, timeout_ms);
}

// Lets queued work run for a while; used where the check is that nothing happens.
void pump_for(DWORD ms) {
    // The predicate never holds, so this always runs for the full `ms` while queued work is
    // processed.
    pump_until([] { return false; }, ms);
}

// The message-only windows of this process (the stand-in's hidden windows).
int message_only_windows() {
    // FindWindowExW under HWND_MESSAGE walks the message-only windows of every process, so each
    // one is filtered by owning process. Tests compare the count before and after a start to see
    // that the runtime's hidden window went away.
    int count = 0;
    HWND w = nullptr;
    while ((w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) ++count;
    }
    return count;
}

// Size of a CoTaskMemAlloc block.
size_t allocation_bytes(void* block) {
    // Returns 0 when the task allocator cannot be obtained. The tests read a string's length from
    // its block size, so embedded NULs and the trailing NUL can be checked.
    IMalloc* malloc = nullptr;
    if (CoGetMalloc(1, &malloc) < 0) return 0;
    size_t size = malloc->GetSize(block);
    malloc->Release();
    return size;
}

// Appends the newline so the match must end where a log line ends; "Close" would not match a line
// "Closed".
bool has_line(const StandinApi& api, const std::string& line) {
    return standin_log_text(api).find(line + "\n") != std::string::npos;
}

// Walks the log one line at a time and compares the prefix at each line start; a final line
// without a newline is still checked. For the log "entry 1 0 x\nClose\n" and the prefix "entry ",
// the result is 1.
int count_lines_starting(const StandinApi& api, const std::string& prefix) {
    std::string text = standin_log_text(api);
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0) ++n;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

// Removes a user-data folder the runtime made, also when a test fails.
struct FolderGuard {
    // The folder the runtime creates under this name; the destructor removes it even after an
    // ASSERT returns early.
    std::wstring path;
    ~FolderGuard() {
        // RemoveDirectoryW only removes an empty folder, so the one file the runtime writes there
        // is deleted first; a folder holding anything else stays.
        DeleteFileW((path + L"\\Local State").c_str());
        RemoveDirectoryW(path.c_str());
    }
};

// ---------------------------------------------------------------------------
// Test-side COM objects: a completion handler for each of the two creation
// steps, three event handlers and an options object, each counting what is
// done to it.

template <class Iface, class Arg>
struct CompletionHandler {
    // Mirrors the COM vtable layout of Iface. Because `table` is the first member, a
    // CompletionHandler* can be passed as an Iface*.
    struct Table {
        HRESULT(STDMETHODCALLTYPE* QueryInterface)(CompletionHandler*, const GUID*, void**);
        ULONG(STDMETHODCALLTYPE* AddRef)(CompletionHandler*);
        ULONG(STDMETHODCALLTYPE* Release)(CompletionHandler*);
        HRESULT(STDMETHODCALLTYPE* Invoke)(CompletionHandler*, HRESULT, Arg*);
    };
    const Table* table;
    // Starts at 1 for the test's own reference. Release never frees, since the object lives on the
    // test's stack, and tests check that the count returns to 1.
    LONG refs = 1;
    const GUID* iid;
    int calls = 0;
    // Overwritten by every call, so after a repeated call it holds the latest error.
    HRESULT error = 0;
    Arg* result = nullptr;  // kept with a reference
    // Counts calls made while in_request is set, that is, calls nested inside the API call that
    // asked for the handler; these are expected to be 0.
    int calls_inside_request = 0;
    bool in_request = false;

    // Answers IUnknown and the single IID given at construction, each time with a new reference.
    static HRESULT STDMETHODCALLTYPE query(CompletionHandler* self, const GUID* iid, void** out) {
        if (!out) return WV2_E_POINTER;
        *out = nullptr;
        if (!wv2_same_iid(iid, wv2_iid::IUnknown_) && !wv2_same_iid(iid, *self->iid)) return WV2_E_NOINTERFACE;
        InterlockedIncrement(&self->refs);
        *out = self;
        return WV2_S_OK;
    }
    static ULONG STDMETHODCALLTYPE add_ref(CompletionHandler* self) { return InterlockedIncrement(&self->refs); }
    static ULONG STDMETHODCALLTYPE release(CompletionHandler* self) { return InterlockedDecrement(&self->refs); }
    // Keeps only the first non-null result, with its own reference. Later calls bring no extra
    // reference, so a repeated call cannot leave one behind.
    static HRESULT STDMETHODCALLTYPE invoke(CompletionHandler* self, HRESULT error, Arg* result) {
        ++self->calls;
        if (self->in_request) ++self->calls_inside_request;
        self->error = error;
        if (result && !self->result) {
            result->lpVtbl->AddRef(result);
            self->result = result;
        }
        return WV2_S_OK;
    }
    static constexpr Table kTable = {query, add_ref, release, invoke};

    // The IID is held by pointer, so the GUID must outlive the handler; the wv2_iid constants do.
    explicit CompletionHandler(const GUID& id) : table(&kTable), iid(&id) {}
    Iface* as() { return reinterpret_cast<Iface*>(this); }
    // The tests call this before waiting for live_objects() to reach 0, because the kept reference
    // keeps the runtime's objects alive.
    void drop_result() {
        if (result) result->lpVtbl->Release(result);
        result = nullptr;
    }
};
using EnvironmentHandler =
    CompletionHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>;
using ControllerHandler =
    CompletionHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// One of the three web view event handlers; `body` sees the arguments.
template <class Iface, class Args>
struct EventHandler {
    // Same layout trick as CompletionHandler: the table pointer comes first so the struct can be
    // passed as Iface*.
    struct Table {
        HRESULT(STDMETHODCALLTYPE* QueryInterface)(EventHandler*, const GUID*, void**);
        ULONG(STDMETHODCALLTYPE* AddRef)(EventHandler*);
        ULONG(STDMETHODCALLTYPE* Release)(EventHandler*);
        HRESULT(STDMETHODCALLTYPE* Invoke)(EventHandler*, ICoreWebView2*, Args*);
    };
    const Table* table;
    LONG refs = 1;
    std::function<HRESULT(Args*)> body;

    // Refuses every IID, IUnknown included, with null out and E_NOINTERFACE.
    static HRESULT STDMETHODCALLTYPE query(EventHandler* self, const GUID*, void** out) {
        if (!out) return WV2_E_POINTER;
        *out = nullptr;
        (void)self;
        return WV2_E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(EventHandler* self) { return InterlockedIncrement(&self->refs); }
    static ULONG STDMETHODCALLTYPE release(EventHandler* self) { return InterlockedDecrement(&self->refs); }
    static HRESULT STDMETHODCALLTYPE invoke(EventHandler* self, ICoreWebView2*, Args* args) { return self->body(args); }
    static constexpr Table kTable = {query, add_ref, release, invoke};

    explicit EventHandler(std::function<HRESULT(Args*)> b) : table(&kTable), body(std::move(b)) {}
    Iface* as() { return reinterpret_cast<Iface*>(this); }
};

// Options as the editor gives them, counting every call made on them and
// checking that each arrives on this very object.
struct CountingOptions {
    // First member, so the struct can be passed as ICoreWebView2EnvironmentOptions*.
    const ICoreWebView2EnvironmentOptionsVtbl* table;
    LONG refs = 1;
    // Counts only queries for the options IID; PassesTheOptionsObjectThrough expects exactly one.
    int queries_for_options = 0;
    // Counts every getter call, including one made with a null out-pointer.
    int getter_calls = 0;
    int foreign_self = 0;

    static CountingOptions* self_of(ICoreWebView2EnvironmentOptions* p) { return reinterpret_cast<CountingOptions*>(p); }
    static HRESULT STDMETHODCALLTYPE query(ICoreWebView2EnvironmentOptions* p, const GUID* iid, void** out) {
        if (!out) return WV2_E_POINTER;
        *out = nullptr;
        if (wv2_same_iid(iid, wv2_iid::EnvironmentOptions)) ++self_of(p)->queries_for_options;
        if (!wv2_same_iid(iid, wv2_iid::IUnknown_) && !wv2_same_iid(iid, wv2_iid::EnvironmentOptions)) {
            return WV2_E_NOINTERFACE;
        }
        InterlockedIncrement(&self_of(p)->refs);
        *out = p;
        return WV2_S_OK;
    }
    static ULONG STDMETHODCALLTYPE add_ref(ICoreWebView2EnvironmentOptions* p) {
        return InterlockedIncrement(&self_of(p)->refs);
    }
    static ULONG STDMETHODCALLTYPE release(ICoreWebView2EnvironmentOptions* p) {
        return InterlockedDecrement(&self_of(p)->refs);
    }
    // Copies `text` with its NUL into a CoTaskMemAlloc block the caller frees. For the arguments
    // string (30 characters) that is 31 units, 62 bytes. A null `text` gives a null out-string
    // with S_OK, which the runtime logs as "(null)".
    static HRESULT string_out(ICoreWebView2EnvironmentOptions* p, LPWSTR* value, const wchar_t* text) {
        ++self_of(p)->getter_calls;
        if (!value) return WV2_E_POINTER;
        *value = nullptr;
        if (!text) return WV2_S_OK;
        size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        memcpy(*value, text, bytes);
        return WV2_S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_arguments(ICoreWebView2EnvironmentOptions* p, LPWSTR* v) {
        return string_out(p, v, L"--allow-file-access-from-files");
    }
    static HRESULT STDMETHODCALLTYPE get_language(ICoreWebView2EnvironmentOptions* p, LPWSTR* v) {
        return string_out(p, v, nullptr);
    }
    static HRESULT STDMETHODCALLTYPE get_version(ICoreWebView2EnvironmentOptions* p, LPWSTR* v) {
        return string_out(p, v, L"131.0.2903.40");
    }
    static HRESULT STDMETHODCALLTYPE get_sso(ICoreWebView2EnvironmentOptions* p, BOOL* v) {
        ++self_of(p)->getter_calls;
        if (!v) return WV2_E_POINTER;
        *v = FALSE;
        return WV2_S_OK;
    }
    // All setters refuse with E_NOTIMPL, so the loader and runtime can only read these options.
    static HRESULT STDMETHODCALLTYPE put_string(ICoreWebView2EnvironmentOptions*, LPCWSTR) { return WV2_E_NOTIMPL; }
    static HRESULT STDMETHODCALLTYPE put_sso(ICoreWebView2EnvironmentOptions*, BOOL) { return WV2_E_NOTIMPL; }
    // Entries follow the vtable order, a getter then its setter for each property: arguments,
    // language, target version, single sign-on. put_string fills all three string setter slots.
    static constexpr ICoreWebView2EnvironmentOptionsVtbl kTable = {
        query,      add_ref,    release,     get_arguments, put_string, get_language,
        put_string, get_version, put_string, get_sso,       put_sso,
    };
    CountingOptions() : table(&kTable) {}
    ICoreWebView2EnvironmentOptions* as() { return reinterpret_cast<ICoreWebView2EnvironmentOptions*>(this); }
};

// The loader's exports, resolved once.
struct Loader {
    // The module handle and each export stay null when loading or lookup fails; tests assert on
    // them before use.
    HMODULE module = nullptr;
    Wv2CreateEnvironmentWithOptionsFn create = nullptr;
    Wv2GetBrowserVersionFn version = nullptr;
    HRESULT(STDMETHODCALLTYPE* compare)(LPCWSTR, LPCWSTR, int*) = nullptr;
};

const Loader& loader() {
    // A function-local static, built on the first call only. The module is never freed, so the
    // resolved exports stay valid for the whole run.
    static Loader l = [] {
        Loader x;
        x.module = LoadLibraryW(g_loader_path.c_str());
        if (!x.module) return x;
        auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(x.module, name)); };
        x.create = reinterpret_cast<Wv2CreateEnvironmentWithOptionsFn>(find("CreateCoreWebView2EnvironmentWithOptions"));
        x.version = reinterpret_cast<Wv2GetBrowserVersionFn>(find("GetAvailableCoreWebView2BrowserVersionString"));
        x.compare = reinterpret_cast<decltype(x.compare)>(find("CompareBrowserVersions"));
        return x;
    }();
    return l;
}

// ---------------------------------------------------------------------------
// Where the loader finds the runtime

enum class Place { none, machine, user };
const wchar_t kUnsearchedChannel[] = L"{00000000-0000-0000-0000-000000000000}";

// Place::none is written under HKEY_CURRENT_USER, like Place::user; with a null channel it is
// reachable only through explicit_folder_of.
struct Registered {
    Place place;
    const wchar_t* channel;
    const wchar_t* version;
    enum { standin, nowhere, no_entry } what;  // no_entry: a DLL without the runtime entry
};

struct FindCase {
    // Also used as the gtest case name.
    const char* name;
    std::vector<Registered> registered;
    int explicit_folder_of;  // index into `registered`, or -1 for the registry search
    HRESULT result;
    int used;  // index into `registered` of the install that must receive the entry, or -1
};

// Makes gtest print a failing case by its name instead of a byte dump.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

// Each case lists the installs in order, the expected loader result, and which install must
// receive the entry. In stable_before_beta the beta install comes first, yet index 1, the stable
// one, must be used.
const FindCase kFindCases[] = {
    {"per_user", {{Place::user, kStandinStableChannel, kStandinVersion, Registered::standin}}, -1, WV2_S_OK, 0},
    {"per_machine", {{Place::machine, kStandinStableChannel, kStandinVersion, Registered::standin}}, -1, WV2_S_OK, 0},
    {"stable_before_beta",
     {{Place::user, kStandinBetaChannel, L"132.0.1.2", Registered::standin},
      {Place::user, kStandinStableChannel, kStandinVersion, Registered::standin}},
     -1,
     WV2_S_OK,
     1},
    {"value_pointing_nowhere_is_skipped",
     {{Place::machine, kStandinStableChannel, kStandinVersion, Registered::nowhere},
      {Place::user, kStandinStableChannel, kStandinVersion, Registered::standin}},
     -1,
     WV2_S_OK,
     1},
    {"only_a_value_pointing_nowhere", {{Place::user, kStandinStableChannel, kStandinVersion, Registered::nowhere}}, -1,
     WV2_E_FILE_NOT_FOUND, -1},
    {"nothing_registered", {}, -1, WV2_E_FILE_NOT_FOUND, -1},
    // The shipped loader also reads the version resource of the runtime's
    // files in an explicit folder, which the stand-in does not carry.
    {"OurLoader_explicit_folder_wins_over_registry",
     {{Place::user, kStandinStableChannel, kStandinVersion, Registered::standin},
      {Place::none, nullptr, L"120.0.5.6", Registered::standin}},
     1,
     WV2_S_OK,
     1},
    {"runtime_without_entry", {{Place::user, kStandinStableChannel, kStandinVersion, Registered::no_entry}}, -1,
     kProcNotFound, -1},
};

class LoaderFinds : public ::testing::TestWithParam<FindCase> {};

TEST_P(LoaderFinds, TheRegisteredRuntimeAndHandsItTheRequest) {
    const FindCase& c = GetParam();
    ASSERT_TRUE(loader().create && loader().version) << "loader exports missing";
    // Taken before anything is installed, so the end of the test can see that the runtime's hidden
    // window is gone.
    const int windows_before = message_only_windows();

    // Install every registration; keep the control functions of each copy.
    std::vector<std::unique_ptr<StandinInstall>> installs;
    // Each registration is undone when its object is destroyed, including after an ASSERT returns
    // early.
    std::vector<std::unique_ptr<StandinRegistration>> registrations;
    // One slot per registration. Only Registered::standin entries get a loaded control API; the
    // others keep a null module, which the later loops skip.
    std::vector<StandinApi> apis(c.registered.size(), StandinApi{});
    // Gets exactly one entry per registration, in case order, so folders[i] belongs to
    // c.registered[i] and explicit_folder_of can index it.
    std::vector<std::wstring> folders;
    for (size_t i = 0; i < c.registered.size(); ++i) {
        const Registered& r = c.registered[i];
        HKEY root = r.place == Place::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        if (r.what == Registered::nowhere) {
            // A version folder under the temp directory that is never created, so the registry
            // value points to nothing.
            folders.push_back(temp_path(L"vexo-nowhere") + L"\\" + r.version);
            registrations.push_back(std::make_unique<StandinRegistration>(root, r.channel, folders.back()));
            ASSERT_TRUE(registrations.back()->ok());
            continue;
        }
        // An install of no searched channel is found only through the explicit folder.
        const wchar_t* channel = r.channel ? r.channel : kUnsearchedChannel;
        // no_entry installs the loader DLL itself as the runtime file, so the loader finds a DLL
        // but not the runtime entry and returns kProcNotFound.
        const std::wstring& built = r.what == Registered::no_entry ? g_loader_path : g_standin_path;
        installs.push_back(std::make_unique<StandinInstall>(built.c_str(), root, channel, r.version));
        ASSERT_TRUE(installs.back()->ok());
        folders.push_back(installs.back()->version_folder());
        if (r.what == Registered::standin) {
            ASSERT_TRUE(standin_api_load(&apis[i], installs.back()->dll_path().c_str()));
            // Clears whatever was logged or armed, so the entry counts below see only this
            // request.
            apis[i].reset();
        }
    }
    // Null makes the loader search the registry; otherwise the folder of the chosen install is
    // given explicitly.
    const wchar_t* browser_folder = c.explicit_folder_of >= 0 ? folders[c.explicit_folder_of].c_str() : nullptr;

    FolderGuard user_data{temp_path(L"vexo-loader-data")};
    CountingOptions options;
    EnvironmentHandler handler(wv2_iid::EnvironmentCompletedHandler);
    // Set around the call so a handler call made synchronously inside create is counted in
    // calls_inside_request.
    handler.in_request = true;
    HRESULT hr = loader().create(browser_folder, user_data.path.c_str(), options.as(), handler.as());
    handler.in_request = false;
    EXPECT_EQ(hr, c.result);

    if (c.used < 0) {
        // Gives a wrongly queued handler call 300 ms to show up before the check that none
        // happened.
        pump_for(300);
        EXPECT_EQ(handler.calls, 0) << "a failed request must never reach the handler";
        for (const StandinApi& api : apis) {
            if (api.module) {
                EXPECT_EQ(count_lines_starting(api, "entry "), 0);
            }
        }
    } else {
        // The handler must run later from the message pump, and exactly the chosen install may log
        // an "entry " line.
        ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }));
        EXPECT_EQ(handler.calls_inside_request, 0);
        EXPECT_EQ(handler.error, WV2_S_OK);
        EXPECT_NE(handler.result, nullptr);
        for (size_t i = 0; i < apis.size(); ++i) {
            if (!apis[i].module) continue;
            int expected = static_cast<int>(i) == c.used ? 1 : 0;
            EXPECT_EQ(count_lines_starting(apis[i], "entry "), expected) << "install " << i;
        }
        const StandinApi& used = apis[c.used];
        // The entry's second argument is 1 when an explicit folder was given and 0 for the
        // registry search; the line reads, for example, "entry 1 0 " followed by the user-data
        // path.
        int type = c.explicit_folder_of >= 0 ? 1 : 0;
        EXPECT_TRUE(has_line(used, "entry 1 " + std::to_string(type) + " " + narrow(user_data.path)))
            << standin_log_text(used);
        // Dropped first, because the kept environment holds the runtime's objects and its hidden
        // window.
        handler.drop_result();
        EXPECT_TRUE(pump_until([&] { return used.live_objects() == 0 && message_only_windows() == windows_before; }));
        // Extra time for a second, late handler call, which would raise `calls` above 1.
        pump_for(100);
        EXPECT_EQ(handler.calls, 1);
    }
    // Checked on both paths: a failed request must also give back every reference it took.
    EXPECT_EQ(handler.refs, 1) << "every reference the loader or runtime took is given back";
    EXPECT_EQ(options.refs, 1);

    // Preset to a non-null value so the test sees the loader clear the out-pointer on failure.
    LPWSTR version = reinterpret_cast<LPWSTR>(1);
    hr = loader().version(browser_folder, &version);
    // Only not-found failures check the version call; runtime_without_entry, where the runtime DLL
    // exists, is left unchecked.
    if (c.used < 0 && c.result == WV2_E_FILE_NOT_FOUND) {
        EXPECT_EQ(hr, WV2_E_FILE_NOT_FOUND);
        EXPECT_EQ(version, nullptr);
    } else if (c.used >= 0) {
        ASSERT_EQ(hr, WV2_S_OK);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(narrow(version), narrow(c.registered[c.used].version));
    }
    // Only a successful call hands over a block to free.
    if (hr >= 0) CoTaskMemFree(version);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderFinds, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The runtime's entry gets (1, 0, the folder, the caller's options object
// itself); the runtime reads the options through that object.
TEST(Loader, PassesTheOptionsObjectThrough) {
    // One install with the constructor's defaults, found through the registry search because the
    // folder argument below is null.
    StandinInstall install(g_standin_path.c_str());
    ASSERT_TRUE(install.ok());
    StandinApi api;
    ASSERT_TRUE(standin_api_load(&api, install.dll_path().c_str()));
    api.reset();

    FolderGuard user_data{temp_path(L"vexo-loader-options")};
    CountingOptions options;
    EnvironmentHandler handler(wv2_iid::EnvironmentCompletedHandler);
    ASSERT_EQ(loader().create(nullptr, user_data.path.c_str(), options.as(), handler.as()), WV2_S_OK);
    // One query for the options interface and four getter calls, one per property; refs back at 1
    // show that whatever was taken was released.
    EXPECT_EQ(options.queries_for_options, 1);
    EXPECT_EQ(options.getter_calls, 4);
    EXPECT_EQ(options.refs, 1);
    // The runtime logs each option as "options <name> <value>": the null language as "(null)" and
    // FALSE as 0.
    for (const char* line : {"options AdditionalBrowserArguments --allow-file-access-from-files",
                             "options Language (null)", "options TargetCompatibleBrowserVersion 131.0.2903.40",
                             "options AllowSingleSignOnUsingOSPrimaryAccount 0"}) {
        EXPECT_TRUE(has_line(api, line)) << line << "\n" << standin_log_text(api);
    }
    // Checked before any pumping, so the folder exists by the time create returns.
    DWORD attributes = GetFileAttributesW(user_data.path.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << "the runtime creates the user-data folder";

    ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }));
    handler.drop_result();
    EXPECT_TRUE(pump_until([&] { return api.live_objects() == 0; }));
}

// ---------------------------------------------------------------------------
// A failed start is tried again

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr StandinStep kAtOnce = STANDIN_FAIL_ENTRY;          // the entry returns the failure
constexpr StandinStep kLate = STANDIN_FAIL_ENVIRONMENT_LATE;  // the entry accepts, the handler gets the failure

// One installed stand-in for a whole suite, warmed up by one successful
// start, so that what a loader keeps from its first start (a pinned runtime
// library) is in every baseline.
class LoaderStart : public ::testing::Test {
protected:
    // The suite objects are static, so a setup failure cannot ASSERT here. It returns early with
    // warmed_ still false, and each test's SetUp reports it. The warm-up passes null options.
    static void SetUpTestSuite() {
        install_ = new StandinInstall(g_standin_path.c_str());
        if (!install_->ok() || !standin_api_load(&api_, install_->dll_path().c_str())) return;
        api_.reset();
        FolderGuard user_data{temp_path(L"vexo-loader-warm")};
        EnvironmentHandler handler(wv2_iid::EnvironmentCompletedHandler);
        if (loader().create && loader().create(nullptr, user_data.path.c_str(), nullptr, handler.as()) == WV2_S_OK) {
            pump_until([&] { return handler.calls > 0; });
        }
        handler.drop_result();
        pump_until([] { return api_.live_objects() == 0; });
        // The warm-up only counts when the handler ran exactly once with S_OK.
        warmed_ = handler.calls == 1 && handler.error == WV2_S_OK;
    }
    static void TearDownTestSuite() {
        delete install_;
        install_ = nullptr;
        // Cleared so nothing later sees the module of an install that was deleted.
        api_ = StandinApi{};
    }
    void SetUp() override {
        ASSERT_TRUE(loader().create) << "loader exports missing";
        ASSERT_TRUE(install_ && install_->ok() && api_.module) << "stand-in not installed";
        ASSERT_TRUE(warmed_) << "the warm-up start failed:\n" << standin_log_text(api_);
        // Clears the log and any armed steps left by the warm-up or an earlier test.
        api_.reset();
        windows_before_ = message_only_windows();
        // Taken after the warm-up, so a library load the loader keeps from its first start is part
        // of the baseline and not reported as left over.
        loads_before_ = standin_module_load_count(api_.module);
    }

    // Runs everything the runtime queued, drops the environment the handler
    // kept, and checks that nothing of the start is left: no object or
    // hidden window of the runtime, no reference on the caller's handler or
    // options, the runtime library loaded as often as before, and no late
    // second call of the handler.
    void expect_nothing_left(EnvironmentHandler& handler, const CountingOptions& options) {
        // Recorded before dropping the result, so any later call counts as a second report.
        const int calls = handler.calls;
        handler.drop_result();
        EXPECT_TRUE(pump_until([&] { return api_.live_objects() == 0 && message_only_windows() == windows_before_; }))
            << "live objects " << api_.live_objects() << ", hidden windows " << message_only_windows() << " of "
            << windows_before_;
        pump_for(100);
        EXPECT_EQ(handler.calls, calls) << "the handler was called again";
        EXPECT_EQ(handler.refs, 1) << "references left on the caller's handler";
        EXPECT_EQ(options.refs, 1) << "references left on the options";
        // Every load of the runtime library made for this start must have been undone by its end.
        EXPECT_EQ(standin_module_load_count(api_.module), loads_before_) << "loads of the runtime library left";
    }

    static StandinInstall* install_;
    static StandinApi api_;
    static bool warmed_;
    int windows_before_ = 0;
    int loads_before_ = 0;
};
StandinInstall* LoaderStart::install_ = nullptr;
StandinApi LoaderStart::api_{};
bool LoaderStart::warmed_ = false;

struct RetryCase {
    std::string name;
    std::vector<StandinStep> failures;  // what the entry calls do, in order; later calls succeed
    HRESULT code;                       // the failure every armed call reports
    int entry_calls;
    HRESULT returned;                   // the loader call's result
    int handler_calls;                  // 0 or 1
    HRESULT handler_error;
    bool environment;                   // the handler gets an environment
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// Builds NoFailure plus each plan crossed with each of the four codes, 41 cases in all.
// Late2x_E_ABORT, for example, expects 2 entry calls, S_OK returned, and one handler call with
// E_ABORT and no environment.
std::vector<RetryCase> retry_cases() {
    struct Plan {
        const char* name;
        std::vector<StandinStep> failures;
        int entry_calls;
        bool returns_failure;  // the loader call returns the failure, the handler is never called
        bool handler_fails;    // the handler gets the failure and no environment
    };
    // One retry follows a failure at once and one follows a late failure. In AtOnceThenLate the
    // first call fails at once, its retry fails late, and a third call succeeds. In LateThenAtOnce
    // the retry made inside the late report fails at once, so the handler receives that failure.
    const Plan plans[] = {
        {"AtOnce1x", {kAtOnce}, 2, false, false},
        {"AtOnce2x", {kAtOnce, kAtOnce}, 2, true, false},
        {"AtOnce3x", {kAtOnce, kAtOnce, kAtOnce}, 2, true, false},
        {"Late1x", {kLate}, 2, false, false},
        {"Late2x", {kLate, kLate}, 2, false, true},
        {"Late3x", {kLate, kLate, kLate}, 2, false, true},
        {"AtOnceThenLate", {kAtOnce, kLate}, 3, false, false},
        {"AtOnceThenLate2x", {kAtOnce, kLate, kLate}, 3, false, true},
        {"AtOnceThenLateThenAtOnce", {kAtOnce, kLate, kAtOnce}, 3, false, true},
        {"LateThenAtOnce", {kLate, kAtOnce}, 2, false, true},
    };
    const struct {
        const char* name;
        HRESULT code;
    } codes[] = {{"E_ACCESSDENIED", kAccessDenied}, {"E_ABORT", kAbort}, {"FileNotFound", WV2_E_FILE_NOT_FOUND},
                 {"E_FAIL", WV2_E_FAIL}};
    // Nothing is armed, so its code is S_OK and a single entry call gives an environment.
    std::vector<RetryCase> cases = {{"NoFailure", {}, WV2_S_OK, 1, WV2_S_OK, 1, WV2_S_OK, true}};
    for (const Plan& p : plans) {
        for (const auto& code : codes) {
            // A returned failure means no handler call. Otherwise the handler runs once and gets
            // an environment only when the plan does not end in a failure.
            cases.push_back({std::string(p.name) + "_" + code.name, p.failures, code.code, p.entry_calls,
                             p.returns_failure ? code.code : WV2_S_OK, p.returns_failure ? 0 : 1,
                             p.handler_fails ? code.code : WV2_S_OK, !p.returns_failure && !p.handler_fails});
        }
    }
    return cases;
}

class LoaderRetries : public LoaderStart, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(LoaderRetries, AFailedStartOnceForEachKindOfFailure) {
    const RetryCase& c = GetParam();
    // Each fail call arms one more entry call, used in arming order (see
    // StandinStartFailuresInOrder).
    for (StandinStep step : c.failures) api_.fail(step, c.code);
    FolderGuard user_data{temp_path(L"vexo-loader-retry")};
    CountingOptions options;
    EnvironmentHandler handler(wv2_iid::EnvironmentCompletedHandler);
    handler.in_request = true;
    const HRESULT returned = loader().create(nullptr, user_data.path.c_str(), options.as(), handler.as());
    handler.in_request = false;
    // Read right after create returns and before any pumping, to separate the retries made inside
    // the call from those made later.
    const int calls_during_the_call = api_.entry_call_count();
    if (c.handler_calls > 0) {
        ASSERT_TRUE(pump_until([&] { return handler.calls > 0; })) << standin_log_text(api_);
    }
    // Time for a wrong extra try or a second report to show.
    pump_for(200);
    // A snapshot taken after pumping, so retries made from the message loop are included.
    const std::vector<StandinEntryCall> calls = standin_entry_calls(api_);
    // Prints the observed behaviour of each case, which shows how a replacement loader behaves
    // even when an expectation fails.
    printf("[ retry    ] %s: entry calls %zu (%d inside the loader call), loader returned 0x%08lX, handler calls %d",
           c.name.c_str(), calls.size(), calls_during_the_call, static_cast<unsigned long>(returned), handler.calls);
    if (handler.calls > 0) {
        printf(", handler got 0x%08lX and %s", static_cast<unsigned long>(handler.error),
               handler.result ? "an environment" : "no environment");
    }
    printf("\n");

    EXPECT_EQ(returned, c.returned);
    ASSERT_EQ(static_cast<int>(calls.size()), c.entry_calls) << standin_log_text(api_);
    // The retry after a failure at once is made before the loader call returns.
    EXPECT_EQ(calls_during_the_call, !c.failures.empty() && c.failures[0] == kAtOnce ? 2 : 1);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("entry call " + std::to_string(i));
        const StandinEntryCall& call = calls[i];
        EXPECT_EQ(call.check_running_instance, 1);
        EXPECT_EQ(call.runtime_type, 0);
        EXPECT_EQ(call.user_data_folder_is_null, 0);
        EXPECT_EQ(std::wstring(call.user_data_folder), user_data.path);
        EXPECT_EQ(call.options, static_cast<const void*>(options.as())) << "the caller's options object itself";
        // The loader passes its own handler on every try and reports to the caller's handler only
        // once.
        EXPECT_EQ(call.handler, calls[0].handler) << "one handler object for every try";
        EXPECT_NE(call.handler, static_cast<const void*>(handler.as())) << "the loader's own handler, not the caller's";
        // Every try, including those made from a handler, runs on the test thread.
        EXPECT_EQ(call.thread, GetCurrentThreadId());
        // A retry after a late failure is made inside the report of it.
        const bool after_late = i > 0 && i - 1 < c.failures.size() && c.failures[i - 1] == kLate;
        EXPECT_EQ(call.inside_environment_handler, after_late ? 1 : 0);
        // Only calls armed as at-once failures return the code; late failures and unarmed calls
        // return S_OK.
        const bool fails_at_once = i < c.failures.size() && c.failures[i] == kAtOnce;
        EXPECT_EQ(call.returned, fails_at_once ? c.code : WV2_S_OK);
    }
    EXPECT_EQ(handler.calls, c.handler_calls);
    EXPECT_EQ(handler.calls_inside_request, 0) << "never called inside the loader call";
    if (c.handler_calls > 0) {
        EXPECT_EQ(handler.error, c.handler_error);
        EXPECT_EQ(handler.result != nullptr, c.environment);
        if (handler.result) {
            // The environment must answer its own IID; the reference the query adds is released
            // right away.
            void* answer = nullptr;
            EXPECT_EQ(handler.result->lpVtbl->QueryInterface(handler.result, &wv2_iid::Environment, &answer), WV2_S_OK);
            if (answer) handler.result->lpVtbl->Release(handler.result);
        }
    }
    expect_nothing_left(handler, options);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderRetries, ::testing::ValuesIn(retry_cases()),
                         [](const auto& info) { return info.param.name; });

// An environment that does not answer as one reaches the caller as
// E_NOINTERFACE and no environment; that is not retried.
TEST_F(LoaderStart, EnvironmentThatDoesNotAnswerIsRefused) {
    // This step is armed with S_OK because it does not fail a call; it makes the environment
    // refuse its own IID.
    api_.fail(STANDIN_ENVIRONMENT_WITHOUT_INTERFACE, WV2_S_OK);
    FolderGuard user_data{temp_path(L"vexo-loader-bare")};
    CountingOptions options;
    EnvironmentHandler handler(wv2_iid::EnvironmentCompletedHandler);
    ASSERT_EQ(loader().create(nullptr, user_data.path.c_str(), options.as(), handler.as()), WV2_S_OK);
    ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }));
    pump_for(200);
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.error, WV2_E_NOINTERFACE);
    EXPECT_EQ(handler.result, nullptr);
    // A single entry call shows that the loader did not retry this outcome.
    EXPECT_EQ(api_.entry_call_count(), 1);
    expect_nothing_left(handler, options);
}

struct CompareCase {
    const char* name;
    const wchar_t* a;
    const wchar_t* b;
    HRESULT result;
    // The expected sign of the comparison: -1, 0 or 1.
    int order;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// numeric_not_text: 100 is greater than 40 as a number, though "1" sorts before "4" as text.
// missing_parts_are_zero: "131" equals 131.0.0.0. channel_suffix_ignored: the text after the space
// is dropped, so 132 is greater than 131.
const CompareCase kCompareCases[] = {
    {"equal", L"131.0.2903.40", L"131.0.2903.40", WV2_S_OK, 0},
    {"major_lower", L"120.0.2903.40", L"131.0.2903.40", WV2_S_OK, -1},
    {"numeric_not_text", L"131.0.2903.100", L"131.0.2903.40", WV2_S_OK, 1},
    {"missing_parts_are_zero", L"131", L"131.0.0.0", WV2_S_OK, 0},
    {"channel_suffix_ignored", L"132.0.1.2 beta", L"131.0.2903.40", WV2_S_OK, 1},
    {"not_a_version", L"abc", L"131.0.2903.40", WV2_E_INVALIDARG, 0},
    {"OurLoader_empty_part", L"131..2903.40", L"131.0.2903.40", WV2_E_INVALIDARG, 0},
};

class LoaderCompares : public ::testing::TestWithParam<CompareCase> {};

TEST_P(LoaderCompares, BrowserVersions) {
    const CompareCase& c = GetParam();
    ASSERT_NE(loader().compare, nullptr);
    // Preset to a value no comparison returns, so an order left unwritten shows up.
    int order = 7;
    EXPECT_EQ(loader().compare(c.a, c.b, &order), c.result);
    if (c.result == WV2_S_OK) {
        EXPECT_EQ(order, c.order);
        // Swapping the arguments must negate the order; major_lower gives -1, then 1.
        EXPECT_EQ(loader().compare(c.b, c.a, &order), WV2_S_OK);
        EXPECT_EQ(order, -c.order);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderCompares, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The stand-in, driven directly (no loader, no editor host)

Wv2RuntimeEntryFn standin_entry(const StandinApi& api) {
    return reinterpret_cast<Wv2RuntimeEntryFn>(
        reinterpret_cast<void*>(GetProcAddress(api.module, "CreateWebViewEnvironmentWithOptionsInternal")));
}

template <class T>
Wv2Unknown* unknown(T* p) {
    // Every COM interface starts with QueryInterface, AddRef and Release, so any interface pointer
    // can be driven through this IUnknown-shaped view.
    return reinterpret_cast<Wv2Unknown*>(p);
}

// What QueryInterface gets wrong on `object`, as text; empty when it obeys
// the rules: IUnknown and each own IID give the object itself with a new
// reference, anything else E_NOINTERFACE and null, a null out-pointer
// E_POINTER, and AddRef/Release count in step.
std::string query_faults(Wv2Unknown* object, std::vector<const GUID*> answers, std::vector<const GUID*> refuses) {
    std::string faults;
    // Appended last, so answers[0] below is the first own IID, or IUnknown when none was given.
    answers.push_back(&wv2_iid::IUnknown_);
    for (const GUID* iid : answers) {
        void* out = nullptr;
        HRESULT hr = object->lpVtbl->QueryInterface(object, iid, &out);
        if (hr != WV2_S_OK || out != object) faults += " refused an own IID;";
        if (out) object->lpVtbl->Release(object);
    }
    for (const GUID* iid : refuses) {
        // Preset to non-null so a refusal that leaves the out-pointer unwritten is caught.
        void* out = reinterpret_cast<void*>(1);
        HRESULT hr = object->lpVtbl->QueryInterface(object, iid, &out);
        if (hr != WV2_E_NOINTERFACE || out != nullptr) faults += " answered a foreign IID;";
        // Releases only a reference a wrong answer added.
        if (hr == WV2_S_OK && out) object->lpVtbl->Release(object);
    }
    if (object->lpVtbl->QueryInterface(object, answers[0], nullptr) != WV2_E_POINTER) faults += " no E_POINTER;";
    ULONG after_add = object->lpVtbl->AddRef(object);
    ULONG after_release = object->lpVtbl->Release(object);
    // AddRef then Release must return counts one apart, such as 3 then 2.
    if (after_release + 1 != after_add) faults += " AddRef/Release out of step;";
    return faults;
}

// A full run of the stand-in: environment, controller, web view, settings.
struct StandinRun {
    StandinApi api{};
    EnvironmentHandler environment_handler{wv2_iid::EnvironmentCompletedHandler};
    ControllerHandler controller_handler{wv2_iid::ControllerCompletedHandler};
    ICoreWebView2* web_view = nullptr;
    ICoreWebView2Settings* settings = nullptr;
    FolderGuard user_data{temp_path(L"vexo-standin-data")};

    // Borrowed pointers; the references are owned by the handlers' kept results.
    ICoreWebView2Environment* environment() { return environment_handler.result; }
    ICoreWebView2Controller* controller() { return controller_handler.result; }

    // Releases in reverse order of acquisition and nulls each pointer, so calling it from TearDown
    // and again from the destructor is harmless.
    void release_all() {
        if (settings) settings->lpVtbl->Release(settings);
        if (web_view) web_view->lpVtbl->Release(web_view);
        settings = nullptr;
        web_view = nullptr;
        controller_handler.drop_result();
        environment_handler.drop_result();
    }
    ~StandinRun() { release_all(); }
};

class Standin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin_api_load(&run_.api, g_standin_path.c_str()));
        run_.api.reset();
        ASSERT_EQ(run_.api.live_objects(), 0);
        windows_before_ = message_only_windows();
    }
    void TearDown() override {
        run_.release_all();
        // Every object and the hidden window must go once the test's references are released.
        EXPECT_TRUE(pump_until([&] { return run_.api.live_objects() == 0 && message_only_windows() == windows_before_; }))
            << "live objects " << run_.api.live_objects() << ", hidden windows " << message_only_windows();
    }

    // Runs the entry and the controller creation as the editor does, with
    // checks that neither handler runs inside the call that asked for it.
    void start() {
        Wv2RuntimeEntryFn entry = standin_entry(run_.api);
        ASSERT_NE(entry, nullptr);
        run_.environment_handler.in_request = true;
        // Arguments as the loader passes them: 1, runtime type 0, the folder, and here null
        // options.
        ASSERT_EQ(entry(true, 0, run_.user_data.path.c_str(), nullptr, run_.environment_handler.as()), WV2_S_OK);
        run_.environment_handler.in_request = false;
        // Checked right after the entry returns, so the hidden window is made inside the entry
        // call.
        EXPECT_EQ(message_only_windows(), windows_before_ + 1) << "the runtime's hidden window";
        ASSERT_TRUE(pump_until([&] { return run_.environment_handler.calls > 0; }));
        EXPECT_EQ(run_.environment_handler.calls_inside_request, 0);
        ASSERT_NE(run_.environment(), nullptr);

        ICoreWebView2Environment* env = run_.environment();
        run_.controller_handler.in_request = true;
        // This handle is never created as a window; it appears in the log as
        // "CreateCoreWebView2Controller 0000000000001234".
        ASSERT_EQ(env->lpVtbl->CreateCoreWebView2Controller(env, reinterpret_cast<HWND>(0x1234),
                                                            run_.controller_handler.as()),
                  WV2_S_OK);
        run_.controller_handler.in_request = false;
        ASSERT_TRUE(pump_until([&] { return run_.controller_handler.calls > 0; }));
        EXPECT_EQ(run_.controller_handler.calls_inside_request, 0);
        ASSERT_NE(run_.controller(), nullptr);
        ICoreWebView2Controller* c = run_.controller();
        // The web view and settings come with references that run_ owns and release_all gives
        // back.
        ASSERT_EQ(c->lpVtbl->get_CoreWebView2(c, &run_.web_view), WV2_S_OK);
        ASSERT_EQ(run_.web_view->lpVtbl->get_Settings(run_.web_view, &run_.settings), WV2_S_OK);
    }

    StandinRun run_;
    int windows_before_ = 0;
};

TEST_F(Standin, EveryObjectObeysTheQueryInterfaceRules) {
    ASSERT_NO_FATAL_FAILURE(start());
    using namespace wv2_iid;
    std::string message_faults, navigation_faults, window_faults;
    // The event arguments are probed inside each handler, so they are tested while the event is
    // being delivered; the fault text is captured by reference.
    EventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs> on_message(
        [&](ICoreWebView2WebMessageReceivedEventArgs* a) {
            message_faults = query_faults(unknown(a), {&WebMessageReceivedEventArgs}, {&NavigationStartingEventArgs});
            return WV2_S_OK;
        });
    EventHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs> on_navigation(
        [&](ICoreWebView2NavigationStartingEventArgs* a) {
            navigation_faults = query_faults(unknown(a), {&NavigationStartingEventArgs}, {&NewWindowRequestedEventArgs});
            return WV2_S_OK;
        });
    EventHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs> on_new_window(
        [&](ICoreWebView2NewWindowRequestedEventArgs* a) {
            window_faults = query_faults(unknown(a), {&NewWindowRequestedEventArgs}, {&WebMessageReceivedEventArgs});
            return WV2_S_OK;
        });
    // The same token is reused for all three registrations; its value is not checked here.
    Wv2EventToken token{};
    ICoreWebView2* v = run_.web_view;
    ASSERT_EQ(v->lpVtbl->add_WebMessageReceived(v, on_message.as(), &token), WV2_S_OK);
    ASSERT_EQ(v->lpVtbl->add_NavigationStarting(v, on_navigation.as(), &token), WV2_S_OK);
    ASSERT_EQ(v->lpVtbl->add_NewWindowRequested(v, on_new_window.as(), &token), WV2_S_OK);

    struct Case {
        const char* name;
        Wv2Unknown* object;
        std::vector<const GUID*> answers;
        std::vector<const GUID*> refuses;
    };
    // For each object: the IIDs it must answer and some IIDs of the other objects that it must
    // refuse.
    const Case cases[] = {
        {"environment", unknown(run_.environment()), {&Environment}, {&Controller, &EnvironmentOptions}},
        {"controller", unknown(run_.controller()), {&Controller, &Controller2, &Controller3, &Controller4},
         {&Environment, &WebView}},
        {"web view", unknown(v), {&WebView}, {&Settings, &Controller}},
        {"settings", unknown(run_.settings), {&Settings, &Settings2, &Settings3, &Settings4, &Settings5, &Settings6},
         {&WebView, &Controller4}},
    };
    for (const Case& c : cases) EXPECT_EQ(query_faults(c.object, c.answers, c.refuses), "") << c.name;

    // With old-runtime mode on, newer interfaces are refused: Controller2 to 4 and Settings3 to 6,
    // while Settings2 is still answered.
    run_.api.set_old_runtime(1);
    EXPECT_EQ(query_faults(unknown(run_.controller()), {&Controller}, {&Controller2, &Controller3, &Controller4}), "");
    EXPECT_EQ(query_faults(unknown(run_.settings), {&Settings, &Settings2}, {&Settings3, &Settings4, &Settings5,
                                                                            &Settings6}),
              "");
    run_.api.set_old_runtime(0);

    // A return of 1 means the event was queued for a registered handler.
    ASSERT_EQ(run_.api.page_post_string(L"x", -1), 1);
    ASSERT_EQ(run_.api.page_navigate(L"file:///a"), 1);
    ASSERT_EQ(run_.api.page_open_window(L"https://example.org/"), 1);
    // Waits for the last of the three events and relies on the queue running them in the order
    // posted.
    ASSERT_TRUE(pump_until([&] { return count_lines_starting(run_.api, "NewWindowRequested ") == 1; }));
    EXPECT_EQ(message_faults, "");
    EXPECT_EQ(navigation_faults, "");
    EXPECT_EQ(window_faults, "");

    ICoreWebView2Controller* c = run_.controller();
    // Close must drop the runtime's reference on each registered handler, returning each count to
    // 1.
    EXPECT_EQ(c->lpVtbl->Close(c), WV2_S_OK);
    EXPECT_EQ(on_message.refs, 1);
    EXPECT_EQ(on_navigation.refs, 1);
    EXPECT_EQ(on_new_window.refs, 1);
}

// Page events reach the registered handlers later, on this thread, with the
// exact arguments, and their results and effects are logged.
TEST_F(Standin, PageEventsReachTheHandlers) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::wstring> received;
    std::vector<HRESULT> receive_results;
    EventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs> on_message(
        [&](ICoreWebView2WebMessageReceivedEventArgs* a) {
            // Preset to non-null so a failed call that leaves the out-pointer unwritten is seen.
            LPWSTR text = reinterpret_cast<LPWSTR>(1);
            HRESULT hr = a->lpVtbl->TryGetWebMessageAsString(a, &text);
            receive_results.push_back(hr);
            // The whole allocation: the units the page sent and one NUL.
            received.push_back(text ? std::wstring(text, allocation_bytes(text) / sizeof(wchar_t)) : L"(null)");
            CoTaskMemFree(text);
            return static_cast<HRESULT>(1);  // S_FALSE, so the log shows the handler's own result
        });
    std::vector<HRESULT> uri_results;
    // A generic lambda that serves both argument types. It cancels anything not starting with
    // "file:". If get_Uri fails it returns that error without cancelling, which the log then shows
    // as cancel=0 with that result.
    auto cancel_web = [&](auto* a, auto put) {
        LPWSTR uri = nullptr;
        HRESULT hr = a->lpVtbl->get_Uri(a, &uri);
        uri_results.push_back(hr);
        if (hr < 0) return hr;
        if (wcsncmp(uri, L"file:", 5) != 0) put(a);
        CoTaskMemFree(uri);
        return WV2_S_OK;
    };
    EventHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs> on_navigation(
        [&](ICoreWebView2NavigationStartingEventArgs* a) {
            return cancel_web(a, [](auto* x) { x->lpVtbl->put_Cancel(x, TRUE); });
        });
    EventHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs> on_new_window(
        [&](ICoreWebView2NewWindowRequestedEventArgs* a) {
            return cancel_web(a, [](auto* x) { x->lpVtbl->put_Handled(x, TRUE); });
        });

    ICoreWebView2* v = run_.web_view;
    // Returns 0 while no message handler is registered, so nothing is queued.
    EXPECT_EQ(run_.api.page_post_string(L"early", -1), 0) << "no handler registered yet";
    Wv2EventToken tokens[3] = {};
    ASSERT_EQ(v->lpVtbl->add_WebMessageReceived(v, on_message.as(), &tokens[0]), WV2_S_OK);
    ASSERT_EQ(v->lpVtbl->add_NavigationStarting(v, on_navigation.as(), &tokens[1]), WV2_S_OK);
    ASSERT_EQ(v->lpVtbl->add_NewWindowRequested(v, on_new_window.as(), &tokens[2]), WV2_S_OK);
    EXPECT_NE(tokens[0].value, tokens[1].value);
    // 2: the test's own reference plus the runtime's.
    EXPECT_EQ(on_message.refs, 2) << "the runtime keeps a reference to a registered handler";

    const wchar_t with_nul[] = {L'a', 0, L'b'};
    const wchar_t lone_surrogate[] = {0xD800};
    // A length of -1 sends a NUL-terminated string.
    ASSERT_EQ(run_.api.page_post_string(L"s 1 41200000", -1), 1);
    ASSERT_EQ(run_.api.page_post_string(with_nul, 3), 1);
    ASSERT_EQ(run_.api.page_post_string(lone_surrogate, 1), 1);
    ASSERT_EQ(run_.api.page_post_non_string(), 1);
    EXPECT_TRUE(received.empty()) << "page events are queued, never delivered inside the call";
    ASSERT_TRUE(pump_until([&] { return received.size() == 4; }));
    // 12 characters plus the NUL make 13 units. with_nul (3 units) arrives as 4, the lone
    // surrogate (1 unit) as 2, and the non-string message gives null text with E_INVALIDARG.
    EXPECT_EQ(received[0], std::wstring(L"s 1 41200000", 13));
    EXPECT_EQ(received[1], std::wstring(L"a\0b\0", 4));
    EXPECT_EQ(received[2], std::wstring(L"\xD800\0", 2));
    EXPECT_EQ(received[3], L"(null)");
    EXPECT_EQ(receive_results, (std::vector<HRESULT>{WV2_S_OK, WV2_S_OK, WV2_S_OK, WV2_E_INVALIDARG}));
    // The handler returns S_FALSE every time, including for the non-string message, so all four
    // log lines carry 0x00000001.
    EXPECT_EQ(count_lines_starting(run_.api, "WebMessageReceived 0x00000001"), 4);

    // The https navigation is cancelled, the file navigation goes ahead, and the new window is
    // marked handled.
    run_.api.page_navigate(L"https://example.org/");
    run_.api.page_navigate(L"file:///C:/editor/index.html");
    run_.api.page_open_window(L"https://example.org/w");
    ASSERT_TRUE(pump_until([&] { return uri_results.size() == 3; }));
    // Arms one failing get_Uri, consumed by the next navigation.
    run_.api.fail(STANDIN_FAIL_GET_URI, kAbort);
    run_.api.page_navigate(L"https://example.org/late");
    ASSERT_TRUE(pump_until([&] { return uri_results.size() == 4; }));
    EXPECT_EQ(uri_results[3], kAbort);
    for (const char* line : {"NavigationStarting https://example.org/ cancel=1 result=0x00000000",
                             "NavigationStarting file:///C:/editor/index.html cancel=0 result=0x00000000",
                             "navigated file:///C:/editor/index.html",
                             "NewWindowRequested https://example.org/w handled=1 result=0x00000000",
                             "NavigationStarting https://example.org/late cancel=0 result=0x80004004"}) {
        EXPECT_TRUE(has_line(run_.api, line)) << line << "\n" << standin_log_text(run_.api);
    }
    // A cancelled navigation never logs "navigated".
    EXPECT_FALSE(has_line(run_.api, "navigated https://example.org/"));

    EXPECT_EQ(v->lpVtbl->PostWebMessageAsString(v, L"s 00000000 3f800000"), WV2_S_OK);
    EXPECT_TRUE(has_line(run_.api, "PostWebMessageAsString s 00000000 3f800000"));
    // The runtime counts each message the editor posts to the page.
    EXPECT_EQ(run_.api.posted_messages(), 1);

    ICoreWebView2Controller* c = run_.controller();
    EXPECT_EQ(c->lpVtbl->Close(c), WV2_S_OK);
    EXPECT_TRUE(has_line(run_.api, "Close"));
    EXPECT_EQ(on_message.refs, 1) << "Close releases every registered handler";
    EXPECT_EQ(on_navigation.refs, 1);
    EXPECT_EQ(on_new_window.refs, 1);
    // After Close, posting fails, is not counted or logged, and page events are no longer
    // accepted.
    EXPECT_LT(v->lpVtbl->PostWebMessageAsString(v, L"after close"), 0);
    EXPECT_EQ(run_.api.posted_messages(), 1);
    EXPECT_FALSE(has_line(run_.api, "PostWebMessageAsString after close"));
    EXPECT_EQ(run_.api.page_post_string(L"after close", -1), 0);
}

// The calls the editor makes are logged in the agreed formats.
TEST_F(Standin, LogsTheEditorsCalls) {
    ASSERT_NO_FATAL_FAILURE(start());
    ICoreWebView2Controller* c = run_.controller();
    ICoreWebView2Settings* s = run_.settings;
    ICoreWebView2Settings6* s6 = nullptr;
    ICoreWebView2Controller4* c4 = nullptr;
    // Each query adds a reference, released again further down.
    ASSERT_EQ(s->lpVtbl->QueryInterface(s, &wv2_iid::Settings6, reinterpret_cast<void**>(&s6)), WV2_S_OK);
    ASSERT_EQ(c->lpVtbl->QueryInterface(c, &wv2_iid::Controller4, reinterpret_cast<void**>(&c4)), WV2_S_OK);
    s->lpVtbl->put_AreDefaultContextMenusEnabled(s, FALSE);
    // Settings6 reaches Settings3's setter through its chain of base tables; the cast matches that
    // level.
    s6->lpVtbl->base.base.base.put_AreBrowserAcceleratorKeysEnabled(
        reinterpret_cast<ICoreWebView2Settings3*>(s6), FALSE);
    s6->lpVtbl->put_IsSwipeNavigationEnabled(s6, FALSE);
    // Armed with S_FALSE: an armed step returns exactly the armed code, even one that is not a
    // failure.
    run_.api.fail(STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED, static_cast<HRESULT>(1));
    EXPECT_EQ(s->lpVtbl->put_IsScriptEnabled(s, TRUE), static_cast<HRESULT>(1));
    EXPECT_EQ(s->lpVtbl->put_IsScriptEnabled(s, TRUE), WV2_S_OK) << "armed for one call only";
    c4->lpVtbl->put_AllowExternalDrop(c4, FALSE);
    c->lpVtbl->put_Bounds(c, RECT{0, 0, 800, 600});
    c->lpVtbl->put_IsVisible(c, TRUE);
    // Logged as "MoveFocus 0".
    c->lpVtbl->MoveFocus(c, WV2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    run_.web_view->lpVtbl->Navigate(run_.web_view, L"C:\\editor\\index.html");
    s6->lpVtbl->base.base.base.base.Release(reinterpret_cast<ICoreWebView2Settings*>(s6));
    c4->lpVtbl->base.Release(reinterpret_cast<ICoreWebView2Controller*>(c4));
    for (const char* line : {"entry 1 0 " , "CreateCoreWebView2Controller 0000000000001234", "get_CoreWebView2",
                             "get_Settings", "put_AreDefaultContextMenusEnabled 0",
                             "put_AreBrowserAcceleratorKeysEnabled 0", "put_IsSwipeNavigationEnabled 0",
                             "put_IsScriptEnabled 1", "put_AllowExternalDrop 0", "put_Bounds 0 0 800 600",
                             "put_IsVisible 1", "MoveFocus 0", "Navigate C:\\editor\\index.html",
                             "EnvironmentCompleted 0x00000000", "ControllerCompleted 0x00000000"}) {
        std::string want = line;
        // The entry line ends with the user-data path, which is known only at run time.
        if (want == "entry 1 0 ") want += narrow(run_.user_data.path);
        EXPECT_TRUE(has_line(run_.api, want)) << want << "\n" << standin_log_text(run_.api);
    }
    // A repeated controller-completed call comes with no controller.
    ASSERT_EQ(run_.api.repeat_controller_completed(kAbort), 1);
    ASSERT_TRUE(pump_until([&] { return run_.controller_handler.calls == 2; }));
    EXPECT_EQ(run_.controller_handler.error, kAbort);
    EXPECT_EQ(c->lpVtbl->Close(c), WV2_S_OK);
    EXPECT_EQ(run_.api.repeat_controller_completed(kAbort), 0) << "nothing to repeat after Close";
    // Close dropped the reference the runtime held on the controller handler.
    EXPECT_EQ(run_.controller_handler.refs, 1);
}

// Failure injection: each armed step fails the way the editor must survive,
// and the runtime still leaves nothing behind.
struct InjectCase {
    const char* name;
    StandinStep step;
    HRESULT entry_result;       // what the entry returns
    HRESULT environment_error;  // what the environment handler gets (if called)
    HRESULT create_result;      // what CreateCoreWebView2Controller returns (if reached)
    HRESULT controller_error;   // what the controller handler gets (if called)
    bool controller;            // a controller arrives
};
void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

// Fields for stages that a case never reaches are 0. null_controller_late reports S_OK yet
// delivers no controller.
const InjectCase kInjectCases[] = {
    {"none", STANDIN_OK, WV2_S_OK, WV2_S_OK, WV2_S_OK, WV2_S_OK, true},
    {"entry", STANDIN_FAIL_ENTRY, kAbort, 0, 0, 0, false},
    {"environment_late", STANDIN_FAIL_ENVIRONMENT_LATE, WV2_S_OK, kAbort, 0, 0, false},
    {"create_controller", STANDIN_FAIL_CREATE_CONTROLLER, WV2_S_OK, WV2_S_OK, kAbort, 0, false},
    {"controller_late", STANDIN_FAIL_CONTROLLER_LATE, WV2_S_OK, WV2_S_OK, WV2_S_OK, kAbort, false},
    {"null_controller_late", STANDIN_NULL_CONTROLLER_LATE, WV2_S_OK, WV2_S_OK, WV2_S_OK, WV2_S_OK, false},
};

class StandinInjects : public Standin, public ::testing::WithParamInterface<InjectCase> {};

// Runs the stages in order and stops at the first one whose armed failure is expected.
TEST_P(StandinInjects, TheArmedFailure) {
    const InjectCase& c = GetParam();
    if (c.step != STANDIN_OK) run_.api.fail(c.step, kAbort);
    Wv2RuntimeEntryFn entry = standin_entry(run_.api);
    EnvironmentHandler& eh = run_.environment_handler;
    ASSERT_EQ(entry(true, 0, run_.user_data.path.c_str(), nullptr, eh.as()), c.entry_result);
    if (c.entry_result < 0) {
        pump_for(200);
        EXPECT_EQ(eh.calls, 0);
        // Unlike a successful entry, which creates the folder before it returns, a refused entry
        // creates none.
        EXPECT_EQ(GetFileAttributesW(run_.user_data.path.c_str()), INVALID_FILE_ATTRIBUTES)
            << "a refused entry leaves no folder";
        return;
    }
    ASSERT_TRUE(pump_until([&] { return eh.calls > 0; }));
    EXPECT_EQ(eh.error, c.environment_error);
    if (c.environment_error < 0) {
        EXPECT_EQ(eh.result, nullptr);
        return;
    }
    ASSERT_NE(eh.result, nullptr);
    ControllerHandler& ch = run_.controller_handler;
    ICoreWebView2Environment* env = eh.result;
    // A null parent window is accepted here; only the armed step decides the result.
    ASSERT_EQ(env->lpVtbl->CreateCoreWebView2Controller(env, nullptr, ch.as()), c.create_result);
    if (c.create_result < 0) {
        pump_for(200);
        EXPECT_EQ(ch.calls, 0);
        return;
    }
    ASSERT_TRUE(pump_until([&] { return ch.calls > 0; }));
    EXPECT_EQ(ch.error, c.controller_error);
    EXPECT_EQ(ch.result != nullptr, c.controller);
    if (ch.result) {
        // Close releases what the runtime holds; the test's reference is dropped in TearDown.
        EXPECT_EQ(ch.result->lpVtbl->Close(ch.result), WV2_S_OK);
    }
    EXPECT_EQ(ch.refs, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandinInjects, ::testing::ValuesIn(kInjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Start failures armed together are used by the entry calls in the order
// they were armed, one per call; the call after them succeeds.
struct ArmCase {
    const char* name;
    std::vector<StandinStep> failures;
    // Only set where every failure in the list is the same step, since only failures[0] is armed.
    bool as_times;  // armed with one standin_fail_times call (all failures alike)
};
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

const ArmCase kArmCases[] = {
    {"AtOnceTwice", {kAtOnce, kAtOnce}, false},
    {"AtOnceThreeTimes", {kAtOnce, kAtOnce, kAtOnce}, true},
    {"LateTwice", {kLate, kLate}, true},
    {"AtOnceThenLate", {kAtOnce, kLate}, false},
    {"LateThenAtOnce", {kLate, kAtOnce}, false},
    {"LateAtOnceLate", {kLate, kAtOnce, kLate}, false},
};

class StandinArms : public Standin, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(StandinArms, StartFailuresInOrder) {
    const ArmCase& c = GetParam();
    if (c.as_times) {
        // A single arming with a count of N does the same as N separate fail calls.
        run_.api.fail_times(c.failures[0], kAccessDenied, static_cast<int>(c.failures.size()));
    } else {
        for (StandinStep step : c.failures) run_.api.fail(step, kAccessDenied);
    }
    Wv2RuntimeEntryFn entry = standin_entry(run_.api);
    ASSERT_NE(entry, nullptr);
    std::vector<std::unique_ptr<EnvironmentHandler>> handlers;
    // One more call than failures, each with a fresh handler; the last call must succeed.
    for (size_t i = 0; i <= c.failures.size(); ++i) {
        SCOPED_TRACE("entry call " + std::to_string(i));
        handlers.push_back(std::make_unique<EnvironmentHandler>(wv2_iid::EnvironmentCompletedHandler));
        EnvironmentHandler& h = *handlers.back();
        const StandinStep step = i < c.failures.size() ? c.failures[i] : STANDIN_OK;
        const HRESULT hr = entry(true, 0, run_.user_data.path.c_str(), nullptr, h.as());
        EXPECT_EQ(hr, step == kAtOnce ? kAccessDenied : WV2_S_OK);
        if (step == kAtOnce) {
            pump_for(100);
            EXPECT_EQ(h.calls, 0);
            continue;
        }
        ASSERT_TRUE(pump_until([&] { return h.calls > 0; }));
        EXPECT_EQ(h.error, step == kLate ? kAccessDenied : WV2_S_OK);
        // A late failure delivers no environment.
        EXPECT_EQ(h.result != nullptr, step != kLate);
        h.drop_result();
    }
    const std::vector<StandinEntryCall> calls = standin_entry_calls(run_.api);
    ASSERT_EQ(calls.size(), c.failures.size() + 1);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].returned, i < c.failures.size() && c.failures[i] == kAtOnce ? kAccessDenied : WV2_S_OK);
        EXPECT_EQ(calls[i].handler, static_cast<const void*>(handlers[i]->as()));
        // Every call here is made from the test loop and never from inside a handler.
        EXPECT_EQ(calls[i].inside_environment_handler, 0);
    }
    // Each handler's reference was given back, including by calls that failed at once.
    for (const auto& h : handlers) EXPECT_EQ(h->refs, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandinArms, ::testing::ValuesIn(kArmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Any other step armed N times fails its next N occurrences.
TEST_F(Standin, OtherStepsArmedSeveralTimes) {
    ASSERT_NO_FATAL_FAILURE(start());
    ICoreWebView2Settings* s = run_.settings;
    // Two armings from fail_times plus one from fail add up to three failing calls.
    run_.api.fail_times(STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED, static_cast<HRESULT>(1), 2);
    run_.api.fail(STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED, static_cast<HRESULT>(1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->lpVtbl->put_IsScriptEnabled(s, TRUE), static_cast<HRESULT>(1)) << i;
    EXPECT_EQ(s->lpVtbl->put_IsScriptEnabled(s, TRUE), WV2_S_OK) << "three armings, three failures";
    run_.api.fail_times(STANDIN_FAIL_PUT_IS_SCRIPT_ENABLED, static_cast<HRESULT>(1), 2);
    // Armed twice but reset before use.
    run_.api.reset();
    EXPECT_EQ(s->lpVtbl->put_IsScriptEnabled(s, TRUE), WV2_S_OK) << "reset clears the armed count";
}

// Releasing the controller without Close also drops the handlers; the
// environment lives as long as the controller holds it.
TEST_F(Standin, FinalReleaseWithoutCloseDropsHandlers) {
    ASSERT_NO_FATAL_FAILURE(start());
    EventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs> on_message(
        [](ICoreWebView2WebMessageReceivedEventArgs*) { return WV2_S_OK; });
    Wv2EventToken token{};
    ASSERT_EQ(run_.web_view->lpVtbl->add_WebMessageReceived(run_.web_view, on_message.as(), &token), WV2_S_OK);
    EXPECT_EQ(on_message.refs, 2);
    // The controller still holds the environment, so four objects stay alive.
    run_.environment_handler.drop_result();
    EXPECT_EQ(run_.api.live_objects(), 4) << "environment, controller, web view, settings";
    // The controller's final release drops the handler reference and the environment even though
    // Close was never called.
    run_.release_all();
    EXPECT_EQ(on_message.refs, 1);
    EXPECT_EQ(run_.api.live_objects(), 0);
    EXPECT_FALSE(has_line(run_.api, "Close")) << "the editor never called Close";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <WebView2Loader.dll> <EmbeddedBrowserWebView.dll>\n", argv[0]);
        // Exits with 2, separate from the test result, when the paths are missing.
        return 2;
    }
    g_loader_path = widen(argv[1]);
    g_standin_path = widen(argv[2]);
    // A single-threaded apartment on the thread that runs every test and pumps every queued call;
    // the retry test checks that each entry call arrives on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
