// Test helpers around the stand-in browser runtime: install it where the
// WebView2 loader looks for a runtime, and reach its control functions.
// Windows only; used by test programs, never by the plug-in.
//
// Everything installed is removed again by the destructors, also when a test
// fails, because registry entries persist in the Wine prefix.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/webview2_standin/standin_control.h"

// Release channels the loader searches, most stable first.
inline constexpr wchar_t kStandinStableChannel[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kStandinBetaChannel[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
// The runtime version the stand-in is installed as (its version folder name).
inline constexpr wchar_t kStandinVersion[] = L"131.0.2903.40";

// One registration: EBWebView = <version folder> under
// SOFTWARE\Microsoft\EdgeUpdate\ClientState\<channel> of `root` (32-bit
// view). The destructor removes it and restores what was there before.
class StandinRegistration {
public:
    StandinRegistration(HKEY root, const wchar_t* channel, const std::wstring& version_folder);
    ~StandinRegistration();
    StandinRegistration(const StandinRegistration&) = delete;
    StandinRegistration& operator=(const StandinRegistration&) = delete;
    bool ok() const { return ok_; }

private:
    HKEY root_;
    std::wstring key_;
    bool ok_ = false;
    bool created_key_ = false;
    bool had_value_ = false;
    std::wstring old_value_;
};

// A copy of the built stand-in at
//   <temp>\vexo-standin-<pid>-<process start>-<n>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
// registered under `root` and `channel`. Each install gets its own folder
// (n counts installs in this process), because a runtime the loader has
// loaded stays loaded. The destructor removes the registration and as much
// of the folder as is not in use; folders left by ended processes are
// removed by the next install.
class StandinInstall {
public:
    explicit StandinInstall(const wchar_t* built_dll, HKEY root = HKEY_CURRENT_USER,
                            const wchar_t* channel = kStandinStableChannel, const wchar_t* version = kStandinVersion);
    ~StandinInstall();
    StandinInstall(const StandinInstall&) = delete;
    StandinInstall& operator=(const StandinInstall&) = delete;
    bool ok() const { return registration_ && registration_->ok(); }
    // The installed copy: the very file the loader loads.
    const std::wstring& dll_path() const { return dll_path_; }
    // <...>\<version>: the registered folder, also usable as the loader's
    // explicit browser folder.
    const std::wstring& version_folder() const { return version_folder_; }

private:
    std::wstring top_folder_;
    std::wstring version_folder_;
    std::wstring dll_path_;
    std::unique_ptr<StandinRegistration> registration_;
};

// The control functions of one loaded stand-in module.
struct StandinApi {
    HMODULE module;
    StandinResetFn reset;
    StandinFailFn fail;
    StandinFailTimesFn fail_times;
    StandinEntryCallCountFn entry_call_count;
    StandinEntryCallFn entry_call;
    StandinSetOldRuntimeFn set_old_runtime;
    StandinLiveObjectsFn live_objects;
    StandinLiveObjectsFn posted_messages;
    StandinLogCountFn log_count;
    StandinLogLineFn log_line;
    StandinPagePostStringFn page_post_string;
    StandinPageActionFn page_post_non_string;
    StandinPageUriFn page_navigate;
    StandinPageUriFn page_open_window;
    StandinRepeatFn repeat_controller_completed;
};

// Loads `dll_path` (pass StandinInstall::dll_path(), so that it is the module
// the loader loads) and resolves every function; false if any is missing.
// The module stays loaded.
bool standin_api_load(StandinApi* api, const wchar_t* dll_path);

// The call log as one string, one line per entry, each ended by '\n'.
std::string standin_log_text(const StandinApi& api);

// Every entry call recorded since the last reset, in order.
std::vector<StandinEntryCall> standin_entry_calls(const StandinApi& api);

// How many times `module` is loaded, as the process's module list records it
// (the loaded-module record's load count: LoadLibrary adds one, FreeLibrary
// takes one away; under Wine 8 a pinned module reads -1). -2 when the
// module is not loaded. Read without the loader lock: call it while no
// other thread of the process loads or frees libraries.
int standin_module_load_count(HMODULE module);

// Dispatches this thread's messages (the runtime's queued handler calls run
// among them) until `done` holds or `timeout_ms` has passed; false on timeout.
bool standin_pump_until(const std::function<bool()>& done, DWORD timeout_ms = 5000);
