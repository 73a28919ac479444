// Installing the stand-in runtime for a test and reaching its control
// functions (see standin_install.h).
#include "tests/webview2_standin/standin_install.h"

#include <cstdio>
#include <cwchar>
#include <type_traits>

namespace {

// Per-channel registration key of the loader; the channel GUID is appended to it.
const wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
const wchar_t kFolderPrefix[] = L"vexo-standin-";

std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // The result is empty when GetTempPathW fails (returns 0) or when the path does not fit,
    // because it then returns the size it needs, which is larger than MAX_PATH.
    std::wstring path(buffer, n > MAX_PATH ? 0 : n);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// Deletes a folder and everything in it; what is in use stays.
void delete_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    // Depth first: files are deleted and subfolders emptied before RemoveDirectoryW, which removes
    // only an empty folder. A file that cannot be deleted, such as a loaded DLL, keeps its folder
    // and every parent folder.
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                delete_tree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// When a process was created, in the units of its FILETIME; 0 if unknown.
unsigned long long process_started(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    // Joins the two halves into one 64-bit count, the same number that is written into folder
    // names.
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Install folders are named "<prefix><pid>-<start>-<n>". Process ids come
// back quickly (under Wine every run of a test program may get the same
// one), so a folder belongs to a live process only when that process also
// started at the recorded time. A test process that was killed leaves its
// folder behind; this removes such folders.
void delete_stale_installs(const std::wstring& temp) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((temp + L"\\" + kFolderPrefix + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        wchar_t* rest = nullptr;
        // Parses "<pid>-<start>-<n>" after the prefix; wcstoul stops at the first dash and leaves
        // rest there. For "vexo-standin-1234-5678-2", pid is 1234 and started is 5678, with
        // parsing stopping at the next dash.
        const unsigned long pid = wcstoul(found.cFileName + wcslen(kFolderPrefix), &rest, 10);
        // A name with no dash after the pid gets started 0, which never counts as live.
        const unsigned long long started = *rest == L'-' ? wcstoull(rest + 1, nullptr, 10) : 0;
        bool live = false;
        // If the process cannot be opened, live stays false and the folder is deleted.
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
            live = started != 0 && process_started(process) == started;
            CloseHandle(process);
        }
        if (!live) delete_tree(temp + L"\\" + found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// A registration left by a killed test process points at a stand-in folder
// that is gone; restoring it would leave a dead runtime registered.
bool dead_standin_path(const std::wstring& path) {
    // True only for a path that contains the prefix and no longer exists; any other path counts as
    // a real registration, whether or not it exists.
    return path.find(kFolderPrefix) != std::wstring::npos && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

StandinRegistration::StandinRegistration(HKEY root, const wchar_t* channel, const std::wstring& version_folder)
    : root_(root), key_(std::wstring(kClientStateKey) + channel) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // KEY_WOW64_32KEY selects the 32-bit registry view, the same view the destructor uses;
    // disposition tells whether the key already existed.
    if (RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key,
                        &disposition) != ERROR_SUCCESS) {
        // On failure ok_ stays false.
        return;
    }
    created_key_ = disposition == REG_CREATED_NEW_KEY;
    wchar_t old[1024];
    DWORD type = 0;
    // One wchar_t is held back so a terminator can always be written; longer values fail the query
    // and are treated as absent.
    DWORD size = sizeof(old) - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // size is in bytes, so size / sizeof(wchar_t) indexes just past the last unit read.
        old[size / sizeof(wchar_t)] = L'\0';
        old_value_ = old;
        had_value_ = !dead_standin_path(old_value_);
    }
    // The byte count includes the terminating NUL, as REG_SZ expects.
    DWORD bytes = static_cast<DWORD>((version_folder.size() + 1) * sizeof(wchar_t));
    ok_ = RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(version_folder.c_str()), bytes) ==
          ERROR_SUCCESS;
    RegCloseKey(key);
}

StandinRegistration::~StandinRegistration() {
    if (created_key_) {
        // A key this object created is removed as a whole; RegDeleteKeyExW removes only a key that
        // has no subkeys.
        RegDeleteKeyExW(root_, key_.c_str(), KEY_WOW64_32KEY, 0);
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, key_.c_str(), 0, KEY_WRITE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return;
    // Otherwise the earlier value is written back, or the value is deleted when there was none.
    if (had_value_) {
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_value_.c_str()),
                       static_cast<DWORD>((old_value_.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, L"EBWebView");
    }
    RegCloseKey(key);
}

StandinInstall::StandinInstall(const wchar_t* built_dll, HKEY root, const wchar_t* channel, const wchar_t* version) {
    // Counts installs in this process, starting at 1; InterlockedIncrement keeps the numbers
    // distinct across threads.
    static LONG installs = 0;
    std::wstring temp = temp_folder();
    // Leftover folders are cleared first, so what a killed run left behind is removed by the next
    // install.
    delete_stale_installs(temp);
    wchar_t name[64];
    swprintf(name, 64, L"%ls%lu-%llu-%ld", kFolderPrefix, GetCurrentProcessId(), process_started(GetCurrentProcess()),
             InterlockedIncrement(&installs));
    top_folder_ = temp + L"\\" + name;
    version_folder_ = top_folder_ + L"\\" + version;
    const std::wstring folders[] = {top_folder_, version_folder_, version_folder_ + L"\\EBWebView",
                                    version_folder_ + L"\\EBWebView\\x64"};
    // Parents are created before children; errors such as an existing folder are ignored, and a
    // real failure shows up as the copy failing.
    for (const std::wstring& folder : folders) CreateDirectoryW(folder.c_str(), nullptr);
    dll_path_ = folders[3] + L"\\EmbeddedBrowserWebView.dll";
    // Without the copied DLL nothing is registered, and ok() stays false because registration_ is
    // empty.
    if (!CopyFileW(built_dll, dll_path_.c_str(), FALSE)) return;
    registration_ = std::make_unique<StandinRegistration>(root, channel, version_folder_);
}

StandinInstall::~StandinInstall() {
    // The registration is removed before the folder, so a deleted folder is not left registered.
    registration_.reset();
    // A folder whose DLL is still loaded survives; a later install's sweep removes it once this
    // process has ended.
    delete_tree(top_folder_);
}

bool standin_api_load(StandinApi* api, const wchar_t* dll_path) {
    *api = StandinApi{};
    api->module = LoadLibraryW(dll_path);
    if (!api->module) return false;
    bool all = true;
    // The generic lambda casts the untyped GetProcAddress result to each field's own pointer type;
    // a missing name makes all false, but the remaining names are still resolved.
    auto resolve = [&](auto* fn, const char* name) {
        *fn = reinterpret_cast<std::remove_reference_t<decltype(*fn)>>(
            reinterpret_cast<void*>(GetProcAddress(api->module, name)));
        all = all && *fn;
    };
    resolve(&api->reset, "standin_reset");
    resolve(&api->fail, "standin_fail");
    resolve(&api->fail_times, "standin_fail_times");
    resolve(&api->entry_call_count, "standin_entry_call_count");
    resolve(&api->entry_call, "standin_entry_call");
    resolve(&api->set_old_runtime, "standin_set_old_runtime");
    resolve(&api->live_objects, "standin_live_objects");
    resolve(&api->posted_messages, "standin_posted_messages");
    resolve(&api->log_count, "standin_log_count");
    resolve(&api->log_line, "standin_log_line");
    resolve(&api->page_post_string, "standin_page_post_string");
    resolve(&api->page_post_non_string, "standin_page_post_non_string");
    resolve(&api->page_navigate, "standin_page_navigate");
    resolve(&api->page_open_window, "standin_page_open_window");
    resolve(&api->repeat_controller_completed, "standin_repeat_controller_completed");
    return all;
}

std::string standin_log_text(const StandinApi& api) {
    std::string text;
    int count = api.log_count();
    for (int i = 0; i < count; ++i) {
        char line[512];
        int n = api.log_line(i, line, sizeof(line));
        // An index out of range gives -1 and is skipped.
        if (n < 0) continue;
        // A line of up to 511 bytes fits together with its NUL; a longer one is read again into
        // exactly n + 1 bytes, so a 600-byte line first returns 600 and is then read whole.
        if (n < static_cast<int>(sizeof(line))) {
            text += line;
        } else {
            std::string whole(static_cast<size_t>(n) + 1, '\0');
            api.log_line(i, whole.data(), n + 1);
            // Drops the NUL that log_line wrote.
            whole.resize(static_cast<size_t>(n));
            text += whole;
        }
        text += '\n';
    }
    return text;
}

std::vector<StandinEntryCall> standin_entry_calls(const StandinApi& api) {
    std::vector<StandinEntryCall> calls;
    const int count = api.entry_call_count();
    for (int i = 0; i < count; ++i) {
        StandinEntryCall call{};
        // An entry that entry_call does not copy (it returns 0) is left out of the vector.
        if (api.entry_call(i, &call)) calls.push_back(call);
    }
    return calls;
}

int standin_module_load_count(HMODULE module) {
    // The loaded-module record (x64 layout, the same in Windows 8 and later
    // and in Wine 8), found by ntdll's LdrFindEntryForAddress: a 16-bit load
    // count at byte 0x6C (the one Wine keeps) and the dependency node at
    // 0x98, whose 32-bit load count at byte 0x18 is the one Windows keeps.
    using FindEntryFn = LONG(NTAPI*)(const void* address, void** record);
    // Looked up once, and the pointer is kept for the life of the process.
    static const auto find_entry = reinterpret_cast<FindEntryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrFindEntryForAddress")));
    void* found = nullptr;
    if (!module || !find_entry || find_entry(module, &found) < 0 || !found) return -2;
    const auto* record = static_cast<const unsigned char*>(found);
    if (*reinterpret_cast<void* const*>(record + 0x30) != module) return -2;  // the image base
    const auto* node = *reinterpret_cast<const unsigned char* const*>(record + 0x98);
    const ULONG node_count = node ? *reinterpret_cast<const ULONG*>(node + 0x18) : 0;
    // The Windows count from the dependency node is preferred; when there is no node or the count
    // is 0, the 16-bit count is returned, read as signed so that a pinned module reads -1.
    if (node_count != 0) return static_cast<int>(node_count);
    return *reinterpret_cast<const short*>(record + 0x6C);
}

bool standin_pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
    // 64-bit ticks do not wrap, so a plain comparison with the deadline is enough.
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG msg;
        // Every queued message is dispatched before done is tested, so a handler that the runtime
        // queued has already run when the check is made.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // done is tested at least once, even with a timeout of 0.
        if (done()) return true;
        if (GetTickCount64() > end) return false;
        // Waits at most 2 ms, or until new input arrives, so the loop neither spins nor leaves
        // messages waiting long.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
}
